// An update of the helper's executable that lands while the helper is still starting,
// before its watch on the file is set: the watch would hold the new file and never fire,
// so the start compares the file on disk with the one running.

#include "daemon/tests/StartupFixture.h"

namespace qen::test {
namespace {

using ExecutableUpdate = StartupFixture;

TEST_F(ExecutableUpdate, AnUpdateBeforeTheWatchIsSetRestartsAtOnce) {
    // The service manager is asked first of all (the legacy takeover); while the helper
    // waits for it, the executable it runs from is replaced as a package update does it.
    writeText(systemctl.path, "#!/bin/sh\n"
                              "cp '" +
                                  developmentCopy.string() + "' '" + developmentCopy.string() +
                                  ".new' && mv -f '" + developmentCopy.string() + ".new' '" +
                                  developmentCopy.string() +
                                  "'\n"
                                  "exit 3\n");
    helperLog = dir.path() / "helper.log";
    RealHelper helper(
        HelperLaunch{.binary = developmentCopy, .arguments = arguments(root), .log = helperLog});
    EXPECT_EQ(helper.wait(), 0) << readText(helperLog);
    std::vector<std::string> messages;
    for (const auto& event : journal())
        messages.push_back(event.messageEN.value_or(""));
    EXPECT_NE(
        std::find(messages.begin(), messages.end(), "Helper was updated – restarting into the new version"),
        messages.end())
        << readText(helperLog);
}

TEST_F(ExecutableUpdate, AnUnchangedExecutableKeepsRunning) {
    runHelper(developmentCopy);
    EXPECT_EQ(startupMessages(), std::vector<std::string>{"Helper started"}) << readText(helperLog);
    for (const auto& event : journal())
        EXPECT_NE(event.messageEN, "Helper was updated – restarting into the new version");
}

} // namespace
} // namespace qen::test

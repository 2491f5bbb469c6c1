// Which paths root may trust: every step of the way root's alone.

#include "platform/fs/TrustedPath.h"

#include "testsupport/ScratchTools.h"

#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qen {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;
using testing::writeText;

constexpr uid_t nobody = 65534;

TEST(WhyNotRootsAlone, EveryStepOfTheWayCounts) {
    ASSERT_EQ(::geteuid(), 0u) << "the cases hand files to another user";
    struct Case {
        const char* name;
        std::function<void(const fs::path& base)> change; // base holds bundle/bin/helper, all root's
        std::string problem;                              // after base: empty when trusted
    };
    const Case cases[] = {
        {"rootsAlone", [](const fs::path&) {}, ""},
        {"directoryOfAUser",
         [](const fs::path& b) { ASSERT_EQ(::chown((b / "bundle").c_str(), nobody, 0), 0); },
         "/bundle is owned by uid 65534, not by root"},
        {"fileOfAUser",
         [](const fs::path& b) { ASSERT_EQ(::chown((b / "bundle/bin/helper").c_str(), nobody, 0), 0); },
         "/bundle/bin/helper is owned by uid 65534, not by root"},
        {"groupWritableDirectory",
         [](const fs::path& b) { fs::permissions(b / "bundle/bin", fs::perms(0775)); },
         "/bundle/bin is writable by group or others"},
        {"fileWritableByOthers",
         [](const fs::path& b) { fs::permissions(b / "bundle/bin/helper", fs::perms(0646)); },
         "/bundle/bin/helper is writable by group or others"},
        // As /tmp: anyone may add entries, nobody may move root's.
        {"stickySharedDirectory", [](const fs::path& b) { fs::permissions(b / "bundle", fs::perms(01777)); },
         ""},
        {"sharedWithoutSticky", [](const fs::path& b) { fs::permissions(b / "bundle", fs::perms(0777)); },
         "/bundle is writable by group or others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        const fs::path base = scratch.path();
        writeText(base / "bundle/bin/helper", "#!/bin/sh\n");
        for (const char* step : {"bundle", "bundle/bin", "bundle/bin/helper"})
            fs::permissions(base / step, fs::perms(0755)); // whatever the umask
        c.change(base);
        const auto problem = whyNotRootsAlone(base / "bundle/bin/helper");
        if (c.problem.empty())
            EXPECT_EQ(problem, std::nullopt);
        else
            EXPECT_EQ(problem, base.string() + c.problem);
    }
}

TEST(WhyNotRootsAlone, LinksAndWhatTheyNameAreChecked) {
    ScratchDirectory scratch;
    const fs::path base = scratch.path();
    writeText(base / "safe/helper", "x");
    writeText(base / "users/helper", "x");
    for (const char* step : {"safe", "safe/helper", "users", "users/helper"})
        fs::permissions(base / step, fs::perms(0755));
    ASSERT_EQ(::chown((base / "users").c_str(), nobody, 0), 0);

    fs::create_directory_symlink(base / "safe", base / "toSafe");
    EXPECT_EQ(whyNotRootsAlone(base / "toSafe/helper"), std::nullopt);
    EXPECT_EQ(whyNotRootsAlone(base / "safe/../toSafe/./helper"), std::nullopt);

    // A link of root's that leads into a user's directory.
    fs::create_directory_symlink(base / "users", base / "toUsers");
    EXPECT_EQ(whyNotRootsAlone(base / "toUsers/helper"),
              (base / "users").string() + " is owned by uid 65534, not by root");

    // A link the user owns could be replaced by them wherever it may be removed.
    fs::create_directory_symlink(base / "safe", base / "usersLink");
    ASSERT_EQ(::lchown((base / "usersLink").c_str(), nobody, 0), 0);
    EXPECT_EQ(whyNotRootsAlone(base / "usersLink/helper"),
              (base / "usersLink").string() + " is owned by uid 65534, not by root");

    fs::create_symlink("loop", base / "loop");
    EXPECT_EQ(whyNotRootsAlone(base / "loop"),
              (base / "loop").string() + " cannot be examined: Too many levels of symbolic links");
    EXPECT_EQ(whyNotRootsAlone(base / "missing"),
              (base / "missing").string() + " cannot be examined: No such file or directory");
    EXPECT_EQ(whyNotRootsAlone("relative/helper"), "relative/helper is not an absolute path");
}

} // namespace
} // namespace qen

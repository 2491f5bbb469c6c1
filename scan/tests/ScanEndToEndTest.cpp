// Scans through the real helper and qenctl: the built QENHelper copied into a bundle that
// holds a signed copy of the system's nmap, under a temporary root. Every scan targets
// 127.0.0.1 only.

#include "daemon/tests/DaemonFixture.h"
#include "scan/tests/NmapBundle.h"

#include <chrono>
#include <gmock/gmock.h>
#include <thread>

namespace qen::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

class ScanEndToEnd : public DaemonFixture {
  protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        bundle.emplace(dir.path() / "bundle");
        fs::copy_file(helperBinary, bundle->executable(), fs::copy_options::overwrite_existing);
        bundle->withProgram().signedBy(TeamKeys::shared().ours());
        startHelper({}, bundle->executable());
    }

    fs::path jobs() const { return paths.supportDirectory() / "nmap"; }

    std::optional<NmapBundle> bundle;
};

TEST_F(ScanEndToEnd, AStartedScanIsFollowedToItsExitCode) {
    const std::string id = randomUUID();
    const ChildResult started = qenctl({"scan", "custom", "127.0.0.1", "--ports", "T:22,80", "--id", id});
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    EXPECT_THAT(started.out, HasSubstr("job " + id));

    const ChildResult followed = qenctl({"job", "follow", id});
    EXPECT_EQ(followed.exitCode, 0) << followed.err;
    EXPECT_THAT(followed.out, HasSubstr("22/tcp closed"));
    EXPECT_THAT(followed.out, HasSubstr("Nmap done"));
    EXPECT_THAT(followed.out, EndsWith("\nexit code 0\n"));
}

TEST_F(ScanEndToEnd, AnAdvancedScanIsStoppedAndEndsWithTheInterrupt) {
    const fs::path options = dir.path() / "options.json";
    writeText(options, R"({"targets": "127.0.0.1", "discovery": "noPing", "dns": "never", "portMode": "list",
                          "portList": "1-100", "versions": false, "timing": 0})");
    const std::string id = randomUUID();
    const ChildResult started = qenctl({"scan", "advanced", "--options", options.string(), "--id", id});
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    EXPECT_EQ(qenctl({"job", "stop", id}).exitCode, 0);

    const ChildResult followed = qenctl({"--json", "job", "follow", id});
    EXPECT_EQ(followed.exitCode, 1);
    EXPECT_THAT(followed.out, EndsWith("{\"id\":\"" + id + "\",\"exitCode\":2}\n"));
    // The runner journals the end just after it writes the job's end for followers.
    auto ended = [&] {
        const auto events = journal();
        return !events.empty() && events.back()["messageEN"] == "nmap finished (code 2)";
    };
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !ended() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ended()) << (journal().empty() ? std::string("no events") : journal().back().dump());
}

TEST_F(ScanEndToEnd, AnUnsignedNmapIsRefused) {
    fs::remove(signaturePathFor(bundle->program()));
    const ChildResult refused = qenctl({"scan", "quick", "127.0.0.1"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err,
              "failed: The bundled nmap is not signed by the app's team – refusing to run it as root.\n");
    EXPECT_FALSE(fs::exists(jobs()));
}

TEST_F(ScanEndToEnd, JobCommandsTakeOnlyUUIDs) {
    EXPECT_EQ(qenctl({"job", "stop", "not-a-uuid"}).exitCode, 2);
    EXPECT_EQ(qenctl({"scan", "quick", "127.0.0.1", "--id", "42"}).exitCode, 2);
    const ChildResult unknown = qenctl({"job", "follow", randomUUID()});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_THAT(unknown.err, HasSubstr("no job"));
}

} // namespace
} // namespace qen::test

// The scan requests through the dispatcher, with a daemon on a temporary root whose
// executable sits in a bundle holding a signed copy of the system's nmap.

#include "daemon/HelperDaemon.h"
#include "journal/Journal.h"
#include "protocol/Bilingual.h"
#include "scan/NmapRunnerJobFiles.h"
#include "scan/tests/NmapBundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qen {
namespace {

namespace fs = std::filesystem;
using test::NmapBundle;
using test::TeamKeys;
using test::waitFor;

class ScanCasesTest : public ::testing::Test {
  protected:
    ScanCasesTest() : bundle_(dir_.path()), paths_(dir_.path() / "root") {
        bundle_.withProgram().signedBy(TeamKeys::shared().ours());
        HelperOptions options;
        options.root = (dir_.path() / "root").string();
        options.apply = ApplyMode::none;
        fs::create_directories(paths_.configDirectory());
        fs::copy_file(TeamKeys::shared().anchor(), paths_.signingAnchor());
        daemon_ = std::make_unique<HelperDaemon>(options, log_, bundle_.executable());
    }

    void SetUp() override { setCurrentLanguage(AppLanguage::en); }

    HelperReply handle(const HelperRequest& request) { return daemon_->handleMessage(request, session_); }

    std::vector<HelperEvent> events() const { return Journal(paths_, log_).readEvents(); }

    NmapJobFiles files(const std::string& id) const {
        return NmapJobFiles(paths_.supportDirectory() / "nmap", id);
    }

    request::StartAdvancedScan endless(const std::string& id) const {
        request::StartAdvancedScan start{id, {}};
        start.options.targets = "127.0.0.1";
        start.options.discovery = AdvancedScanOptions::Discovery::noPing;
        start.options.dns = AdvancedScanOptions::DNS::never;
        start.options.portMode = AdvancedScanOptions::PortMode::list;
        start.options.portList = "1-100";
        start.options.versions = false;
        start.options.timing = 0; // five minutes between probes
        return start;
    }

    test::TempDir dir_;
    NmapBundle bundle_;
    const SystemPaths paths_;
    mutable CapturingLog log_;
    SessionFlags session_;
    std::unique_ptr<HelperDaemon> daemon_;
};

TEST_F(ScanCasesTest, StartNmapJournalsTheStartWithTheRunnersDetailsAndRepliesWithoutActions) {
    const std::string id = randomUUID();
    const HelperReply reply = handle(request::StartNmap{id, "quick", "127.0.0.1", std::nullopt});
    ASSERT_TRUE(reply.ok) << reply.message.value_or("");
    EXPECT_TRUE(reply.actions.empty());

    const auto journaled = events();
    ASSERT_FALSE(journaled.empty());
    const HelperEvent& start = journaled.front();
    EXPECT_EQ(start.message, "Spuštěn nmap – quick na 127.0.0.1");
    EXPECT_EQ(start.messageEN, "Started nmap – quick on 127.0.0.1");
    EXPECT_FALSE(start.isError);
    ASSERT_TRUE(start.details);
    EXPECT_EQ(start.details, start.detailsEN) << "the runner's one list is stored for both languages";
    EXPECT_EQ(start.details->front(), (LogDetail{"Preset", "quick"}));
    EXPECT_EQ(start.details->back(), (LogDetail{"Output", files(id).text.string()}));

    ASSERT_TRUE(waitFor([&] { return events().size() == 2; }));
    EXPECT_EQ(events().back().messageEN, "nmap finished (code 0)");
}

TEST_F(ScanCasesTest, StartAdvancedScanJournalsItsOwnStartEvent) {
    const std::string id = randomUUID();
    auto start = endless(id);
    start.options.timing = 4;
    start.options.portList = "1";
    ASSERT_TRUE(handle(start).ok);
    const HelperEvent first = events().front();
    EXPECT_EQ(first.message, "Spuštěn pokročilý sken nmap");
    EXPECT_EQ(first.messageEN, "Started an advanced nmap scan");
    EXPECT_EQ(first.details->front(), (LogDetail{"Type", "advanced scan"}));
    ASSERT_TRUE(waitFor([&] { return fs::exists(files(id).done); }));
}

TEST_F(ScanCasesTest, AFailedStartIsOneErrorEventWithTheRequestSummary) {
    const HelperReply reply = handle(request::StartNmap{randomUUID(), "Quick", "127.0.0.1", std::nullopt});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.message, "Unknown preset.");
    const auto journaled = events();
    ASSERT_EQ(journaled.size(), 1u);
    EXPECT_TRUE(journaled[0].isError);
    EXPECT_EQ(journaled[0].messageEN, "Error: Unknown preset.");
    EXPECT_EQ(journaled[0].details,
              (Details{{"Error", "Unknown preset."},
                       {"Request", "nmap"},
                       {"Preset", "Quick"},
                       {"Target", "127.0.0.1"},
                       {"Ports", "—"},
                       {"Result", "nothing was saved – the configuration is unchanged"}}));

    auto invalid = endless(randomUUID());
    invalid.options.targets = "";
    const HelperReply advanced = handle(invalid);
    EXPECT_EQ(advanced.message, "Enter a target.");
    EXPECT_EQ(events().back().details->at(2), (LogDetail{"Command", "nmap"}));
}

TEST_F(ScanCasesTest, StopJobInterruptsARunningScanAndSucceedsForAnyID) {
    EXPECT_TRUE(handle(request::StopJob{randomUUID()}).ok);
    EXPECT_TRUE(handle(request::StopJob{"not an ID"}).ok);
    const std::string id = randomUUID();
    ASSERT_TRUE(handle(endless(id)).ok);
    EXPECT_TRUE(handle(request::StopJob{id}).ok);
    ASSERT_TRUE(waitFor([&] { return fs::exists(files(id).done); }));
    EXPECT_EQ(test::readText(files(id).done), "2");
}

TEST_F(ScanCasesTest, WipeDataStopsEveryScanFirst) {
    const std::string first = randomUUID(), second = randomUUID();
    ASSERT_TRUE(handle(endless(first)).ok);
    ASSERT_TRUE(handle(endless(second)).ok);
    EXPECT_FALSE(fs::exists(files(first).done));
    EXPECT_FALSE(fs::exists(files(second).done));
    EXPECT_TRUE(handle(request::WipeData{}).ok);
    // The end events arrive after the wipe and start a new journal.
    ASSERT_TRUE(waitFor([&] { return events().size() == 2; }));
    for (const auto& event : events())
        EXPECT_EQ(event.messageEN, "nmap finished (code 2)");
}

TEST_F(ScanCasesTest, ATestSessionsScanEndsWithAMarkedEvent) {
    const std::string id = randomUUID();
    ASSERT_TRUE(handle(request::MarkTestSession{}).ok);
    ASSERT_TRUE(handle(request::StartNmap{id, "quick", "127.0.0.1", std::nullopt}).ok);
    ASSERT_TRUE(waitFor([&] { return events().size() == 2; }));
    EXPECT_EQ(events().front().test, true);
    EXPECT_EQ(events().back().messageEN, "nmap finished (code 0)");
    EXPECT_EQ(events().back().test, true);
}

} // namespace
} // namespace qen

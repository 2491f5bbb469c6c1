// The configuration requests through the dispatcher of a daemon on a temporary
// root (--apply none), inside a network namespace whose veth links en0 and en1
// stand for the Mac's adapters.

#include "daemon/HelperDaemon.h"
#include "journal/Journal.h"
#include "journal/StateStore.h"
#include "netconfig/ConfigurationReader.h"
#include "platform/fs/Files.h"
#include "protocol/Bilingual.h"
#include "testsupport/NetprefsTestSupport.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using namespace netprefs_testing;

VLANCreateRequest entry(std::string parent, int64_t tag, int64_t mtu = 1500, bool primary = false) {
    return {std::move(parent), tag, "", {}, primary, mtu};
}

class ConfigurationCasesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setCurrentLanguage(AppLanguage::en);
        space.ip({"link", "add", "en0", "type", "veth", "peer", "name", "peer0"});
        space.ip({"link", "add", "en1", "type", "veth", "peer", "name", "peer1"});
        root.writeStore(R"({"CurrentSet": "/Sets/SET", "Sets": {"SET": {"UserDefinedName": "Automatic",
                           "Network": {"Global": {"IPv4": {"ServiceOrder": []}}, "Service": {}}}}})");
        options.root = root.path().string();
        options.apply = ApplyMode::none;
        daemon = std::make_unique<HelperDaemon>(options, log, "");
    }
    void TearDown() override { setCurrentLanguage(AppLanguage::en); }

    HelperReply handle(const HelperRequest& request) { return daemon->handleMessage(request, session); }
    std::vector<HelperEvent> journal() { return Journal(root.paths(), log).readEvents(); }
    ConfigurationSnapshot snapshot() const { return daemon->configuration().reader.readConfiguration(); }
    std::set<std::string> knownServiceIDs() const { return loadState(root.paths()).knownServiceIDs; }

    TempRoot root;
    NetworkNamespace space;
    NetworkNamespace::Inside inside = space.enter();
    HelperOptions options;
    CapturingLog log;
    SessionFlags session;
    std::unique_ptr<HelperDaemon> daemon;
};

struct CountCase {
    const char* name;
    HelperRequest request;
    std::string error; // empty: the count passes
};

std::vector<std::string> names(std::size_t count, const std::string& prefix) {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < count; ++i)
        list.push_back(prefix + std::to_string(i % 1000));
    return list;
}

std::vector<VLANCreateRequest> entries(int count) {
    std::vector<VLANCreateRequest> list;
    for (int i = 0; i < count; ++i)
        list.push_back(entry(i % 2 ? "en1" : "en0", 100 + i));
    return list;
}

const std::string badID = "not-an-id";

class CountChecks : public ConfigurationCasesTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountChecks, AreMadeBeforeTheWriter) {
    HelperReply reply = handle(GetParam().request);
    if (GetParam().error.empty()) {
        // Past the count check, the writer reports the first entry's own error.
        EXPECT_FALSE(reply.ok);
        EXPECT_NE(reply.message, "Invalid number of VLANs.");
        EXPECT_NE(reply.message, "Invalid number of services.");
    } else {
        EXPECT_EQ(reply.message, GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dispatcher, CountChecks,
    ::testing::Values(
        CountCase{"createNone", request::CreateVLANs{}, "Invalid number of VLANs."},
        CountCase{"create65", request::CreateVLANs{entries(65)}, "Invalid number of VLANs."},
        CountCase{"deleteVLANsNone", request::DeleteVLANs{}, "Invalid number of VLANs."},
        CountCase{"deleteVLANs257", request::DeleteVLANs{names(257, "vlan")}, "Invalid number of VLANs."},
        CountCase{"deleteVLANs256", request::DeleteVLANs{names(256, "vlan")}, ""},
        CountCase{"deleteServicesNone", request::DeleteServices{}, "Invalid number of services."},
        CountCase{"deleteServices65", request::DeleteServices{names(65, badID)},
                  "Invalid number of services."},
        CountCase{"deleteServices64", request::DeleteServices{names(64, badID)}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigurationCasesTest, SixtyFourVLANsAreCreatedKnownJournaledAndReturned) {
    HelperReply reply = handle(request::CreateVLANs{entries(64)});
    ASSERT_TRUE(reply.ok) << reply.message.value_or("");
    ASSERT_EQ(reply.actions.size(), 64u);
    EXPECT_EQ(reply.actions[0].messageEN, "Created VLAN 100 on en0 (“VLAN 100 [en0]”), DHCP");
    auto events = journal();
    ASSERT_EQ(events.size(), 64u);
    EXPECT_EQ(events[63].messageEN, reply.actions[63].messageEN);
    auto services = snapshot().services;
    ASSERT_EQ(services.size(), 64u);
    const std::set<std::string> known = knownServiceIDs();
    for (const auto& service : services)
        EXPECT_TRUE(known.contains(service.id));
}

TEST_F(ConfigurationCasesTest, AFailureTakesTheFailurePathAndSavesNothing) {
    const std::string before = root.readStore();
    HelperReply reply =
        handle(request::CreateVLANs{{entry("en0", 20), entry("en1", 21), entry("en0", 22, 1501)}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.message, "MTU 1501 is outside the range 1280–1500.");
    EXPECT_TRUE(reply.actions.empty());
    EXPECT_EQ(root.readStore(), before);
    EXPECT_TRUE(knownServiceIDs().empty());
    auto events = journal();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].messageEN, "Error: MTU 1501 is outside the range 1280–1500.");
    EXPECT_EQ(events[0].detailsEN->back().value, "nothing was saved – the configuration is unchanged");
}

TEST_F(ConfigurationCasesTest, EveryRequestWorksThroughTheDispatcher) {
    ASSERT_TRUE(handle(request::CreateVLANs{{entry("en0", 10, 1400, true)}}).ok);
    const std::string vlanService = snapshot().services.at(0).id;
    EXPECT_EQ(snapshot().services.at(0).bsdName, "vlan0");

    HelperReply untagged = handle(request::ConfigureUntagged{"en1", "Lab", {}});
    ASSERT_TRUE(untagged.ok) << untagged.message.value_or("");
    const std::string labService = snapshot().services.back().id;
    EXPECT_TRUE(knownServiceIDs().contains(labService));

    HelperReply mtu = handle(request::SetVLANMTU{"vlan0", 1450});
    ASSERT_TRUE(mtu.ok) << mtu.message.value_or("");
    EXPECT_EQ(mtu.actions.at(0).messageEN, "MTU of VLAN 10 (vlan0) set to 1450");

    ServiceConfig manual;
    manual.mode = IPv4Mode::manual;
    manual.address = IPv4Address::parse("10.5.0.2");
    manual.prefix = 24;
    HelperReply update = handle(request::UpdateService{labService, manual, true});
    ASSERT_TRUE(update.ok) << update.message.value_or("");
    EXPECT_EQ(snapshot().serviceOrder.front(), labService);

    HelperReply deleteServices = handle(request::DeleteServices{{labService}});
    ASSERT_TRUE(deleteServices.ok) << deleteServices.message.value_or("");
    HelperReply deleteVLANs = handle(request::DeleteVLANs{{"vlan0"}});
    ASSERT_TRUE(deleteVLANs.ok) << deleteVLANs.message.value_or("");
    EXPECT_TRUE(snapshot().services.empty());
    EXPECT_TRUE(snapshot().vlans.empty());
    EXPECT_EQ(journal().size(), 6u);
    (void)vlanService;
}

// A test session's request journals its events and its failure with the test mark; the events it
// returns are the application's to keep and carry none. Another session's request, handled
// next, is not marked.
TEST_F(ConfigurationCasesTest, ATestSessionsEventsAreMarkedInTheJournalOnly) {
    ASSERT_TRUE(handle(request::MarkTestSession{}).ok);
    HelperReply created = handle(request::CreateVLANs{{entry("en0", 10), entry("en1", 11)}});
    ASSERT_TRUE(created.ok) << created.message.value_or("");
    ASSERT_EQ(created.actions.size(), 2u);
    for (const auto& action : created.actions)
        EXPECT_FALSE(action.test) << action.messageEN.value_or("");
    EXPECT_FALSE(handle(request::CreateVLANs{{entry("en0", 20, 1501)}}).ok);

    SessionFlags other;
    ASSERT_TRUE(daemon->handleMessage(request::SetVLANMTU{"vlan0", 1450}, other).ok);

    const auto events = journal();
    ASSERT_EQ(events.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(events[i].test, true) << events[i].messageEN.value_or("");
    EXPECT_EQ(events[2].messageEN, "Error: MTU 1501 is outside the range 1280–1500.");
    EXPECT_EQ(events[3].messageEN, "MTU of VLAN 10 (vlan0) set to 1450");
    EXPECT_FALSE(events[3].test);
}

TEST_F(ConfigurationCasesTest, NoCaseIsLeftUnserved) {
    for (const HelperRequest& request : {HelperRequest{request::UpdateService{badID, {}, std::nullopt}},
                                         HelperRequest{request::ConfigureUntagged{"vlan3", "x", {}}},
                                         HelperRequest{request::SetVLANMTU{"en0", 1500}}}) {
        HelperReply reply = handle(request);
        EXPECT_FALSE(reply.ok);
        EXPECT_NE(reply.message, "Not available yet.");
    }
}

} // namespace
} // namespace qen

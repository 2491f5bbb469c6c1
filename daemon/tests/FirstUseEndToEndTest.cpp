// A new user's first requests through the real helper and qenctl: a root with no network
// configuration store at all, the helper in a network namespace of the test's own whose veth
// links en0 and en1 stand for the adapters. With --apply kernel, this kernel cannot create
// 802.1Q links, so every new VLAN is saved but cannot be put into force.

#include "daemon/tests/DaemonFixture.h"
#include "testsupport/NetprefsTestSupport.h"

#include <thread>

namespace qen::test {
namespace {

constexpr const char* savedNotInForce = "the changes were saved but are not in force";
constexpr const char* nothingSaved = "nothing was saved – the configuration is unchanged";

class FirstUseEndToEnd : public DaemonFixture {
  protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        space.ip({"link", "add", "en0", "type", "veth", "peer", "name", "peer0"});
        space.ip({"link", "add", "en1", "type", "veth", "peer", "name", "peer1"});
        ASSERT_FALSE(fs::exists(paths.preferencesStore()));
    }

    void start(const std::string& apply) { startHelper({"--apply", apply}, helperBinary, space.name()); }

    // The reply of one qenctl command, as JSON.
    Json reply(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "--json");
        auto result = qenctl(arguments);
        EXPECT_FALSE(result.out.empty()) << result.err << readText(helperLog);
        return result.out.empty() ? Json::object() : Json::parse(result.out);
    }

    Json snapshot() { return Json::parse(qenctl({"config", "show", "--json"}).out); }

    std::string serviceOn(const std::string& bsdName) {
        const Json shown = snapshot();
        for (const auto& service : shown["services"])
            if (service["bsdName"] == bsdName) return service["id"];
        return {};
    }

    std::string storeText() const { return readText(paths.preferencesStore()); }

    // The last journal event, and its Result row.
    Json lastEvent() const { return journal().back(); }
    static std::string result(const Json& event) {
        for (const auto& detail : event["detailsEN"])
            if (detail["label"] == "Result") return detail["value"];
        return "<no Result row>";
    }

    netprefs_testing::NetworkNamespace space;
};

TEST_F(FirstUseEndToEnd, TheFirstVLANAndUntaggedServiceWorkFromAnEmptyRoot) {
    start("none");
    auto vlan = qenctl({"vlan", "create", "en0", "10", "--ip", "10.0.10.5/24", "--router", "10.0.10.1"});
    ASSERT_EQ(vlan.exitCode, 0) << vlan.out << vlan.err << readText(helperLog);
    EXPECT_NE(vlan.out.find("Created VLAN 10 on en0"), std::string::npos) << vlan.out;
    auto untagged = qenctl({"untagged", "en1", "Lab", "--ip", "10.0.20.5/24"});
    ASSERT_EQ(untagged.exitCode, 0) << untagged.out << untagged.err;

    // Both went into the one current set a fresh system has.
    const Json store = Json::parse(storeText());
    ASSERT_EQ(store["Sets"].size(), 1u);
    const std::string setID = store["Sets"].begin().key();
    EXPECT_EQ(store["CurrentSet"], "/Sets/" + setID);
    EXPECT_EQ(store["Sets"][setID]["UserDefinedName"], "Automatic");
    EXPECT_EQ(store["Sets"][setID]["Network"]["Global"]["IPv4"]["ServiceOrder"],
              Json::array({serviceOn("vlan0"), serviceOn("en1")}));
}

TEST_F(FirstUseEndToEnd, AVLANTheKernelCannotCreateIsSavedKnownAndBlocksNothingLater) {
    start("kernel");
    // DHCP, so that the guard would turn it off if it took the helper's own service for a new one.
    Json failed = reply({"vlan", "create", "en0", "10"});
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["message"], "Applying the configuration failed: vlan0: Operation not supported");

    // Saved: the store holds it, the state knows its service, the journal has its event and then
    // the error event that says what became of it.
    const std::string vlanService = serviceOn("vlan0");
    ASSERT_FALSE(vlanService.empty()) << storeText();
    EXPECT_NE(readText(paths.stateFile()).find(vlanService), std::string::npos);
    auto events = journal();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2]["messageEN"], "Created VLAN 10 on en0 (“VLAN 10 [en0]”), DHCP");
    EXPECT_EQ(events.back()["messageEN"],
              "Error: Applying the configuration failed: vlan0: Operation not supported");
    EXPECT_EQ(result(events.back()), savedNotInForce);

    // Past the guard's quiet time the new service still has DHCP: the guard knew it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Json shown = snapshot();
    for (const auto& service : shown["services"]) {
        if (service["id"] == vlanService) {
            EXPECT_EQ(service["config"]["mode"], "dhcp");
        }
    }
    for (const auto& event : journal())
        EXPECT_FALSE(event["messageEN"].get<std::string>().starts_with("DHCP blocked")) << event.dump();

    // A retry says what is true: the VLAN exists.
    EXPECT_EQ(reply({"vlan", "create", "en0", "10"})["message"], "VLAN 10 on en0 already exists.");

    // Later changes that leave the VLAN alone succeed; the log says once that it is not in force.
    Json untagged = reply({"untagged", "en1", "Lab", "--off"});
    ASSERT_EQ(untagged["ok"], true) << untagged.dump();
    Json updated = reply({"service", "update", serviceOn("en1"), "--ip", "10.0.20.5/24"});
    EXPECT_EQ(updated["ok"], true) << updated.dump();
    Json vlanUpdated = reply({"service", "update", vlanService, "--ip", "10.0.10.5/24"});
    EXPECT_EQ(vlanUpdated["ok"], true) << vlanUpdated.dump(); // its IPv4, not the VLAN itself
    const std::string log = readText(helperLog);
    const std::string line = "VLAN vlan0 is stored but not in force: vlan0: Operation not supported";
    const auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;

    // A change of the VLAN itself is that change's failure again, and says it was saved.
    Json mtu = reply({"vlan", "mtu", "vlan0", "1400"});
    EXPECT_EQ(mtu["ok"], false);
    EXPECT_EQ(mtu["message"], "Applying the configuration failed: vlan0: Operation not supported");
    EXPECT_EQ(result(lastEvent()), savedNotInForce);
    EXPECT_EQ(lastEvent()["detailsEN"][0]["label"], "Error");
}

// An MTU above the parent's would be stored and then fail at every apply: it is refused first.
TEST_F(FirstUseEndToEnd, AnMTUAboveTheParentsIsRefusedAndNothingIsSaved) {
    space.ip({"link", "set", "en0", "mtu", "1460"});
    start("none");
    Json created = reply({"vlan", "create", "en0", "10", "--mtu", "1500"});
    EXPECT_EQ(created["ok"], false);
    EXPECT_EQ(created["message"],
              "Setting MTU 1500 on vlan0 failed: the MTU of the parent adapter en0 is only 1460");
    EXPECT_EQ(result(lastEvent()), nothingSaved);
    EXPECT_TRUE(serviceOn("vlan0").empty()) << storeText();

    ASSERT_EQ(reply({"vlan", "create", "en0", "10", "--mtu", "1460"})["ok"], true);
    const std::string before = storeText();
    Json raised = reply({"vlan", "mtu", "vlan0", "1500"});
    EXPECT_EQ(raised["ok"], false);
    EXPECT_EQ(raised["message"], "Setting MTU 1500 failed: the MTU of the parent adapter en0 is only 1460");
    EXPECT_EQ(result(lastEvent()), nothingSaved);
    EXPECT_EQ(storeText(), before);
    EXPECT_EQ(reply({"vlan", "mtu", "vlan0", "1280"})["ok"], true);
}

// The summary of a refused request names every entry, the empty one too.
TEST_F(FirstUseEndToEnd, TheFailureEventShowsAnEmptySearchDomainInItsPlace) {
    start("none");
    ASSERT_EQ(reply({"untagged", "en1", "Lab"})["ok"], true);
    const std::string lab = serviceOn("en1");
    ASSERT_FALSE(lab.empty());
    Json refused = reply({"service", "update", lab, "--search", "", "--search", "a.cz"});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["message"], "Invalid search domain “”.");
    const Json event = lastEvent();
    bool shown = false;
    for (const auto& detail : event["detailsEN"])
        if (detail["label"] == "Requested – Search domains") shown = detail["value"] == ", a.cz";
    EXPECT_TRUE(shown) << event.dump();
}

} // namespace
} // namespace qen::test

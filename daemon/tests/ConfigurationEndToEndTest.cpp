// The configuration commands of qenctl against the real helper (--apply none),
// which runs in a network namespace whose veth links en0 and en1 stand for adapters.

#include "daemon/tests/DaemonFixture.h"
#include "testsupport/NetprefsTestSupport.h"

namespace qen::test {
namespace {

class ConfigurationEndToEnd : public DaemonFixture {
  protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        space.ip({"link", "add", "en0", "type", "veth", "peer", "name", "peer0"});
        space.ip({"link", "add", "en1", "type", "veth", "peer", "name", "peer1"});
        fs::create_directories(paths.preferencesStore().parent_path());
        writeText(paths.preferencesStore(), R"({"CurrentSet": "/Sets/SET", "Sets": {"SET": {
            "UserDefinedName": "Automatic", "Network": {"Global": {"IPv4": {"ServiceOrder": []}}, "Service": {}}}}})");
        startHelper({}, helperBinary, space.name());
    }
    netprefs_testing::NetworkNamespace space;
};

TEST_F(ConfigurationEndToEnd, VLANsAreCreatedShownChangedAndDeleted) {
    auto created = qenctl({"vlan", "create", "en0", "10", "--description", "Office", "--ip", "10.10.0.5/24",
                           "--router", "10.10.0.1", "--mtu", "1400", "+", "en1", "20", "--primary"});
    ASSERT_EQ(created.exitCode, 0) << created.out << created.err << readText(helperLog);
    EXPECT_NE(created.out.find("Created VLAN 10 on en0 (“VLAN 10 – Office [en0]”), 10.10.0.5/24 → 10.10.0.1"),
              std::string::npos)
        << created.out;
    EXPECT_NE(created.out.find("Created VLAN 20 on en1"), std::string::npos);

    auto shown = qenctl({"config", "show"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("VLAN 10 – Office [en0]  [vlan0, VLAN]  10.10.0.5/24 → 10.10.0.1"),
              std::string::npos)
        << shown.out;
    auto json = qenctl({"config", "show", "--json"});
    auto snapshot = Json::parse(json.out);
    ASSERT_EQ(snapshot["services"].size(), 2u);
    std::string office, second;
    for (const auto& service : snapshot["services"])
        (service["bsdName"] == "vlan0" ? office : second) = service["id"];
    EXPECT_EQ(snapshot["serviceOrder"][0], second); // primary: first in the order

    auto mtu = qenctl({"vlan", "mtu", "vlan0", "1501"});
    EXPECT_EQ(mtu.exitCode, 1);
    EXPECT_NE(mtu.err.find("MTU 1501 is outside the range 1280–1500."), std::string::npos) << mtu.err;
    EXPECT_EQ(qenctl({"vlan", "mtu", "vlan0", "1280"}).exitCode, 0);
    EXPECT_EQ(qenctl({"service", "update", office, "--dhcp", "--last"}).exitCode, 0);
    EXPECT_EQ(qenctl({"untagged", "en1", "Lab", "--off"}).exitCode, 0);
    EXPECT_EQ(qenctl({"service", "delete", office}).exitCode, 0);
    auto deleted = qenctl({"vlan", "delete", "vlan0", "vlan1"});
    EXPECT_EQ(deleted.exitCode, 0) << deleted.out;
    EXPECT_NE(deleted.out.find("Removed VLAN 20 (vlan1)"), std::string::npos) << deleted.out;

    auto send = qenctl({"send", R"({"createVLANs":{"_0":[]}})"});
    EXPECT_EQ(replies(send).at(0)["message"], "Invalid number of VLANs.");

    // Each request's events, in order, after the refused MTU's error event.
    std::vector<std::string> messages;
    for (const auto& event : journal())
        messages.push_back(event["messageEN"]);
    auto error =
        std::find(messages.begin(), messages.end(), "Error: MTU 1501 is outside the range 1280–1500.");
    ASSERT_NE(error, messages.end());
    ASSERT_GE(messages.end() - error, 8);
    EXPECT_EQ(error[1], "MTU of VLAN 10 (vlan0) set to 1280");
    EXPECT_EQ(error[2], "Updated service “VLAN 10 – Office [en0]”: DHCP");
    EXPECT_EQ(error[3], "Untagged IP on en1: Off");
    EXPECT_EQ(error[7], "Error: Invalid number of VLANs.");
}

} // namespace
} // namespace qen::test

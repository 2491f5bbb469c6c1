// Every request that names an adapter, through the real helper and qenctl, on a
// namespace whose adapters carry the names a Linux machine gives them: a veth pair
// enp3s0 / wlp2s0. The store also lists a VLAN named the way NetworkManager names
// VLANs, enp3s0.10 (this kernel has no 802.1Q, so it lives in the store only).

#include "daemon/tests/DaemonFixture.h"
#include "platform/base/RandomUUID.h"
#include "scan/tests/NmapBundle.h"
#include "testsupport/ScratchNamespace.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

namespace qen::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

class LinuxNamesEndToEnd : public DaemonFixture {
  protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        space.ip({"link", "add", "enp3s0", "address", "3c:22:fb:01:02:0b", "type", "veth", "peer", "name",
                  "wlp2s0"});
        space.ip({"link", "set", "lo", "up"});
        space.ip({"link", "set", "enp3s0", "up"});
        space.ip({"link", "set", "wlp2s0", "up"});
        fs::create_directories(paths.preferencesStore().parent_path());
        writeText(paths.preferencesStore(), R"({"CurrentSet": "/Sets/SET",
            "Sets": {"SET": {"UserDefinedName": "Automatic",
                             "Network": {"Global": {"IPv4": {"ServiceOrder": []}}, "Service": {}}}},
            "VirtualNetworkInterfaces": {"VLAN": {"enp3s0.10": {"Device": "enp3s0", "Tag": 10,
                                                                "UserDefinedName": "VLAN 10"}}}})");
        // Nothing here is wireless, so saving a network always ends with the fallback tool.
        const fs::path nmcli = dir.path() / "nmcli";
        writeText(nmcli, "#!/bin/sh\nexit 0\n");
        ::chmod(nmcli.c_str(), 0755);
        // The scan needs the helper inside a bundle that carries a signed nmap.
        bundle.emplace(dir.path() / "bundle");
        fs::copy_file(helperBinary, bundle->executable(), fs::copy_options::overwrite_existing);
        bundle->withProgram().signedBy(TeamKeys::shared().ours());
        startHelper({"--tool", "nmcli=" + nmcli.string()}, bundle->executable(), space.name());
    }

    std::vector<Json> send(const std::vector<std::string>& frames) {
        std::vector<std::string> arguments{"send"};
        arguments.insert(arguments.end(), frames.begin(), frames.end());
        auto result = qenctl(arguments);
        auto values = replies(result);
        EXPECT_EQ(values.size(), frames.size()) << result.err << readText(helperLog);
        return values;
    }

    std::vector<std::string> vlansInStore() const {
        std::vector<std::string> names;
        auto store = Json::parse(readText(paths.preferencesStore()));
        for (const auto& [name, vlan] : store["VirtualNetworkInterfaces"]["VLAN"].items())
            names.push_back(name);
        return names;
    }

    testing::ScratchNamespace space{"linux-names"};
    std::optional<NmapBundle> bundle;
};

constexpr const char* dhcp = R"({"mode":"dhcp","dnsServers":[],"searchDomains":[],"routes":[]})";

TEST_F(LinuxNamesEndToEnd, RequestsThatNameAnAdapterWork) {
    const std::string create = std::string(R"({"createVLANs":{"_0":[{"parentBSD":"enp3s0","tag":20,)") +
                               R"("description":"Office","config":)" + dhcp +
                               R"(,"primary":false,"mtu":1500}]}})";
    const std::string untagged =
        std::string(R"({"configureUntagged":{"bsdName":"enp3s0","serviceName":"LAN","config":)") + dhcp +
        "}}";
    auto values = send({create, untagged, R"({"activeMAC":{"bsdName":"enp3s0"}})",
                        R"({"addTempAddress":{"bsdName":"enp3s0","address":"10.99.7.1","prefix":24}})",
                        R"({"removeTempAddress":{"bsdName":"enp3s0","address":"10.99.7.1"}})",
                        // Absent now, as a Wi-Fi adapter may be: the fallback tool stores the network.
                        R"({"rememberWiFi":{"interface":"wlp3s0","ssid":"Office","security":"open"}})",
                        R"({"deleteVLANs":{"_0":["enp3s0.10"]}})",
                        // Present but a veth: the name passes, the adapter is not Wi-Fi.
                        R"({"rememberWiFi":{"interface":"wlp2s0","ssid":"Office","security":"open"}})"});
    ASSERT_EQ(values.size(), 8u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(values[i]["ok"], true) << i << ": " << values[i];
    EXPECT_EQ(values[7]["message"], "Saving the network failed: Interface wlp2s0 is not Wi-Fi.");
    EXPECT_EQ(values[0]["actions"][0]["messageEN"],
              "Created VLAN 20 on enp3s0 (“VLAN 20 – Office [enp3s0]”), DHCP");
    EXPECT_EQ(values[1]["actions"][0]["messageEN"], "Untagged IP on enp3s0: DHCP");
    EXPECT_EQ(values[2]["message"], "3c:22:fb:01:02:0b");
    EXPECT_EQ(values[5]["actions"][0]["messageEN"], "Wi-Fi network “Office” saved to the system");
    EXPECT_EQ(values[6]["actions"][0]["messageEN"], "Removed VLAN 10 (enp3s0.10)");
    // The helper's own VLAN is left; the one NetworkManager named is gone.
    EXPECT_EQ(vlansInStore(), std::vector<std::string>{"vlan0"});
}

TEST_F(LinuxNamesEndToEnd, NamesOfTheWrongFamilyOrFormAreRefused) {
    const std::string untaggedOnVLAN =
        std::string(R"({"configureUntagged":{"bsdName":"enp3s0.10","serviceName":"LAN","config":)") + dhcp +
        "}}";
    auto values =
        send({untaggedOnVLAN, R"({"deleteVLANs":{"_0":["enp3s0"]}})", R"({"activeMAC":{"bsdName":"lo"}})",
              R"({"activeMAC":{"bsdName":"-a"}})",
              R"({"addTempAddress":{"bsdName":"lo","address":"10.99.8.1","prefix":24}})",
              R"({"addTempAddress":{"bsdName":"enx00e04c6800011","address":"10.99.8.1","prefix":24}})",
              R"({"rememberWiFi":{"interface":"a/b","ssid":"Office","security":"open"}})"});
    ASSERT_EQ(values.size(), 7u);
    EXPECT_EQ(values[0]["message"], "Invalid interface enp3s0.10.");
    EXPECT_EQ(values[1]["message"], "Invalid VLAN interface enp3s0.");
    EXPECT_EQ(values[2]["message"], "Invalid interface.");
    EXPECT_EQ(values[3]["message"], "Invalid interface.");
    EXPECT_EQ(values[4]["message"], "Invalid interface or address.");
    EXPECT_EQ(values[5]["message"], "Invalid interface or address.");
    EXPECT_EQ(values[6]["message"], "Invalid Wi-Fi interface.");
    EXPECT_EQ(vlansInStore(), std::vector<std::string>{"enp3s0.10"});
}

TEST_F(LinuxNamesEndToEnd, AnAdvancedScanIsBoundToTheAdapter) {
    // A list scan sends nothing; nmap still has to find the interface it is bound to.
    const fs::path options = dir.path() / "options.json";
    writeText(options, R"({"targets": "127.0.0.1", "interface": "enp3s0", "discovery": "listOnly",
                          "dns": "never", "versions": false, "timing": 3})");
    const std::string id = randomUUID();
    const ChildResult started = qenctl({"scan", "advanced", "--options", options.string(), "--id", id});
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    const ChildResult followed = qenctl({"job", "follow", id});
    EXPECT_THAT(followed.out, HasSubstr("Nmap scan report for 127.0.0.1"));
    EXPECT_THAT(followed.out, EndsWith("\nexit code 0\n"));

    writeText(options, R"({"targets": "127.0.0.1", "interface": "-iL", "discovery": "listOnly"})");
    const ChildResult refused = qenctl({"scan", "advanced", "--options", options.string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, HasSubstr("Invalid interface."));
}

} // namespace
} // namespace qen::test

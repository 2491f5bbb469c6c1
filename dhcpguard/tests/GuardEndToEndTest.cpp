// The guard inside the real daemon: QENHelper runs in a network namespace of the
// test's own with a veth pair named like a USB adapter (en5) and an Apple internal
// network port (anpi0); services are added the way the system does, with the real
// qen-netprefs in the same namespace.

#include "daemon/tests/DaemonFixture.h"

#include <set>

namespace qen::test {
namespace {

const fs::path netprefsBinary = QEN_BINARY_DIR "/bin/qen-netprefs";

class AdapterNamespace {
  public:
    AdapterNamespace() : name_("guard-e2e-" + std::to_string(::getpid())) {
        ip({"netns", "add", name_});
        ip({"-n", name_, "link", "add", "en5", "type", "veth", "peer", "name", "anpi0"});
    }
    ~AdapterNamespace() { runChild({"/usr/sbin/ip", "netns", "delete", name_}, scratch_.path()); }
    AdapterNamespace(const AdapterNamespace&) = delete;
    AdapterNamespace& operator=(const AdapterNamespace&) = delete;
    const std::string& name() const { return name_; }

  private:
    void ip(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "/usr/sbin/ip");
        auto result = runChild(arguments, scratch_.path());
        if (result.exitCode != 0) throw std::runtime_error("ip: " + result.err);
    }
    TempDir scratch_;
    std::string name_;
};

class GuardEndToEndTest : public DaemonFixture {
  protected:
    // qen-netprefs in the adapters' namespace; returns its standard output.
    std::string netprefs(std::vector<std::string> arguments) {
        std::vector<std::string> argv{"/usr/sbin/ip", "netns",  "exec",       adapters.name(),
                                      netprefsBinary, "--root", root.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto result = runChild(argv, dir.path());
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }
    std::string addService(const std::string& bsdName) {
        std::string id = netprefs({"--apply", "none", "add-service", "--interface", bsdName});
        while (!id.empty() && id.back() == '\n')
            id.pop_back();
        return id;
    }
    std::string modeOf(const std::string& id) {
        const Json snapshot = Json::parse(netprefs({"show"}));
        for (const auto& service : snapshot["services"])
            if (service["id"] == id) return service["config"]["mode"];
        return "<missing>";
    }

    std::vector<std::string> messages() {
        std::vector<std::string> texts;
        for (const auto& event : journal())
            texts.push_back(event.value("messageEN", ""));
        return texts;
    }
    // Waits until the journal holds a message beginning with `opening`; gives up
    // after a while so that a guard that never acts fails the test.
    bool waitForMessage(const std::string& opening) {
        for (int i = 0; i < 1000; ++i) {
            for (const auto& text : messages())
                if (text.starts_with(opening)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool waitUntilKnown(const std::string& id) {
        for (int i = 0; i < 1000; ++i) {
            const Json state = Json::parse(readText(paths.stateFile()), nullptr, false);
            if (state.is_object() && state.contains("knownServiceIDs")) {
                for (const auto& known : state["knownServiceIDs"])
                    if (known == id) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    AdapterNamespace adapters;
};

TEST_F(GuardEndToEndTest, TurnsOffANewAdapterServiceAndKeepsAVirtualOne) {
    startHelper({}, helperBinary, adapters.name());
    const std::string adapter = addService("en5");
    const std::string internal = addService("anpi0");

    ASSERT_TRUE(waitForMessage("DHCP blocked")) << readText(helperLog);
    ASSERT_TRUE(waitForMessage("DHCP kept"));
    EXPECT_EQ(modeOf(adapter), "off");
    EXPECT_EQ(modeOf(internal), "dhcp");
    const auto texts = messages();
    EXPECT_EQ(
        std::count(texts.begin(), texts.end(),
                   "DHCP blocked: the system created service “Ethernet” (en5) with DHCP, IPv4 turned off"),
        1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "DHCP kept: virtual interface “Ethernet 2” (anpi0)"), 1);
}

TEST_F(GuardEndToEndTest, AServiceAddedWhileTheGuardIsOffIsNeverTouched) {
    startHelper({}, helperBinary, adapters.name());
    ASSERT_EQ(qenctl({"send", R"({"setDHCPGuard":{"_0":false}})"}).exitCode, 0);
    const std::string adapter = addService("en5");

    // Switched on, the guard registers what was created meanwhile.
    ASSERT_EQ(qenctl({"send", R"({"setDHCPGuard":{"_0":true}})"}).exitCode, 0);
    ASSERT_TRUE(waitUntilKnown(adapter)) << readText(helperLog);
    addService("anpi0");
    ASSERT_TRUE(waitForMessage("DHCP kept"));
    EXPECT_EQ(modeOf(adapter), "dhcp");
    for (const auto& text : messages())
        EXPECT_FALSE(text.starts_with("DHCP blocked")) << text;
}

} // namespace
} // namespace qen::test

// qen-netprefs --store networkmanager against a private NetworkManager: the tool
// runs as a child in that NetworkManager's namespace, on its bus.

#include "platform/fs/Files.h"
#include "platform/process/Process.h"
#include "testsupport/NetprefsTestSupport.h"
#include "testsupport/PrivateNetworkManager.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace qen {
namespace {

using namespace netprefs_testing;

class QenNetprefsNetworkManagerTest : public ::testing::Test {
  protected:
    // The tool's exit status and standard output; standard error goes into `errors`.
    int tool(std::vector<std::string> arguments, std::string& output) {
        arguments.insert(arguments.begin(), {"DBUS_SYSTEM_BUS_ADDRESS=" + networkManager.busAddress(),
                                             std::string(QEN_BINARY_DIR) + "/bin/qen-netprefs", "--root",
                                             root.path().string(), "--store", "networkmanager"});
        NetworkNamespace::Inside inside(networkManager.namespaceName());
        auto result = runCapturing("/usr/bin/env", arguments);
        output = result.output;
        errors = result.errorOutput;
        return result.status;
    }

    testing::PrivateNetworkManager networkManager;
    TempRoot root;
    std::string errors;
};

TEST_F(QenNetprefsNetworkManagerTest, AddShowAndRemoveAServiceAsNetworkManagerNamesIt) {
    std::string output;
    ASSERT_EQ(tool({"show"}, output), 0) << errors;
    EXPECT_EQ(Json::parse(output)["services"], Json::array());

    ASSERT_EQ(tool({"add-service", "--interface", "en0"}, output), 0) << errors;
    const std::string id = output.substr(0, output.find('\n'));
    const std::string profile =
        files::readFile(networkManager.keyfileDirectory() / "Wired connection 1.nmconnection").value_or("");
    EXPECT_NE(profile.find("method=auto"), std::string::npos) << profile;
    EXPECT_NE(profile.find("interface-name=en0"), std::string::npos) << profile;

    ASSERT_EQ(tool({"show"}, output), 0) << errors;
    Json services = Json::parse(output)["services"];
    ASSERT_EQ(services.size(), 1u) << output;
    EXPECT_EQ(services[0]["id"], id);
    EXPECT_EQ(services[0]["name"], "Wired connection 1");
    EXPECT_EQ(services[0]["rawIPv4Method"], "DHCP");
    EXPECT_EQ(services[0]["bsdName"], "en0");
    // The UUID NetworkManager knows is the service ID in lower case.
    std::string lower = id;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(networkManager.nmcli({"-g", "connection.uuid", "connection", "show", "Wired connection 1"})
                  .find(lower),
              std::string::npos);

    ASSERT_EQ(tool({"remove-service", id}, output), 0) << errors;
    EXPECT_FALSE(files::exists(networkManager.keyfileDirectory() / "Wired connection 1.nmconnection"));
    ASSERT_EQ(tool({"show"}, output), 0) << errors;
    EXPECT_EQ(Json::parse(output)["services"], Json::array());
}

TEST_F(QenNetprefsNetworkManagerTest, ANetworkManagerThatIsNotRunningIsReportedAsSuch) {
    networkManager.stopNetworkManager();
    std::string output;
    EXPECT_EQ(tool({"show"}, output), 1);
    EXPECT_EQ(errors, "qen-netprefs: cannot read the network configuration: NetworkManager is not running\n");
}

} // namespace
} // namespace qen

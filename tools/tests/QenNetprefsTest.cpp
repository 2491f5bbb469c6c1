#include "netconfig/ConfigurationReader.h"
#include "testsupport/NetprefsTestSupport.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using namespace netprefs_testing;

struct ToolRun {
    int status = -1;
    std::string output;
    std::string errors;
};

// Runs the built tool with the root's store, in the network namespace of the
// calling thread (the child inherits it).
ToolRun runTool(const TempRoot& root, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(),
                     {std::string(QEN_BINARY_DIR) + "/bin/qen-netprefs", "--root", root.path()});
    std::string out = (root.path() / "tool.out").string();
    std::string err = (root.path() / "tool.err").string();
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ToolRun run;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.output = files::readFile(out).value_or("");
    run.errors = files::readFile(err).value_or("");
    return run;
}

class QenNetprefsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ns.ip({"link", "add", "en5", "address", "02:00:00:00:00:05", "type", "veth", "peer", "name", "en6"});
    }
    ConfigurationSnapshot snapshot() {
        auto inside = ns.enter();
        NetworkPreferencesFactory factory(root.paths(), std::make_shared<NetlinkKernelInterfaces>(),
                                          std::make_shared<NoSystemApplier>());
        return ConfigurationReader(factory).readConfiguration();
    }

    NetworkNamespace ns;
    TempRoot root;
};

TEST_F(QenNetprefsTest, AddsAndRemovesServicesLikeTheSystem) {
    ToolRun added, named, removed, shown;
    {
        auto inside = ns.enter();
        added = runTool(root, {"add-service", "--interface", "en5"});
        named = runTool(
            root, {"--apply", "none", "add-service", "--interface", "en6", "--name", "Lab", "--ipv4", "off"});
    }
    ASSERT_EQ(added.status, 0) << added.errors;
    ASSERT_EQ(named.status, 0) << named.errors;
    std::string first = added.output.substr(0, added.output.find('\n'));
    std::string second = named.output.substr(0, named.output.find('\n'));
    EXPECT_TRUE(isValidServiceID(first)) << added.output;

    auto configuration = snapshot();
    ASSERT_EQ(configuration.services.size(), 2u);
    EXPECT_EQ(configuration.services[0].id, first);
    EXPECT_EQ(configuration.services[0].name, "Ethernet"); // named after the interface, as the system does
    EXPECT_EQ(configuration.services[0].bsdName, "en5");
    EXPECT_EQ(configuration.services[0].config.mode, IPv4Mode::dhcp);
    EXPECT_EQ(configuration.services[1].name, "Lab");
    EXPECT_EQ(configuration.services[1].config.mode, IPv4Mode::off);
    EXPECT_EQ(configuration.serviceOrder, (std::vector<std::string>{first, second}));

    {
        auto inside = ns.enter();
        removed = runTool(root, {"remove-service", first});
        shown = runTool(root, {"show"});
    }
    EXPECT_EQ(removed.status, 0) << removed.errors;
    ASSERT_EQ(shown.status, 0) << shown.errors;
    Json shownJson = Json::parse(shown.output);
    EXPECT_EQ(shownJson, Json(snapshot()));
    ASSERT_EQ(shownJson["services"].size(), 1u);
    EXPECT_EQ(shownJson["services"][0]["id"], second);
    EXPECT_EQ(shownJson["allInterfaces"].size(), 2u);
}

TEST_F(QenNetprefsTest, FailuresAndUsage) {
    auto inside = ns.enter();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string error;
    } cases[] = {
        {"unknown interface", {"add-service", "--interface", "en9"}, 1, "qen-netprefs: no interface en9\n"},
        {"unknown service",
         {"remove-service", "0F1D3C7A-3D59-4C7E-9B8A-1E2F3A4B5C6D"},
         1,
         "qen-netprefs: no service 0F1D3C7A-3D59-4C7E-9B8A-1E2F3A4B5C6D\n"},
        {"no command", {}, 2, "qen-netprefs: no command given\n"},
        {"no interface option", {"add-service"}, 2, "qen-netprefs: add-service needs --interface NAME\n"},
        {"bad IPv4 mode",
         {"add-service", "--interface", "en5", "--ipv4", "manual"},
         2,
         "qen-netprefs: --ipv4 takes dhcp or off\n"},
        {"bad apply mode", {"--apply", "all", "show"}, 2, "qen-netprefs: --apply takes kernel or none\n"},
        {"option of another command",
         {"show", "--name", "x"},
         2,
         "qen-netprefs: option --name does not apply to show\n"},
        {"missing operand",
         {"remove-service"},
         2,
         "qen-netprefs: wrong number of operands for remove-service\n"},
    };
    for (const auto& c : cases) {
        auto run = runTool(root, c.arguments);
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_TRUE(run.errors.starts_with(c.error)) << c.name << ": " << run.errors;
    }
    root.writeStore("not json");
    auto run = runTool(root, {"show"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "qen-netprefs: cannot read the network configuration: "
                          "The network configuration store is not valid JSON\n");
    EXPECT_EQ(run.output, "");
}

} // namespace
} // namespace qen

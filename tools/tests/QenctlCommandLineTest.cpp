// qenctl as an administrator uses it: each command's help and usage errors without a
// helper, and the requests that are sent through the real helper (file store, --apply
// none) in a network namespace whose veth link en0 stands for an adapter.

#include "daemon/tests/DaemonFixture.h"
#include "testsupport/NetprefsTestSupport.h"

#include <gmock/gmock.h>

namespace qen::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* refused = "the helper refused this client (is it the signed qenctl?)";

std::string lower(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return text;
}

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class QenctlCommandLine : public DaemonFixture {};

TEST_F(QenctlCommandLine, EachCommandsHelpIsPrintedHereAndNothingIsSent) {
    // No helper runs: a command that tried to reach it would fail with exit 3.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"send", "--help"},
                                               {"hello", "-h"},
                                               {"language", "--help"},
                                               {"dhcp-guard", "--help"},
                                               {"wipe", "--help"},
                                               {"journal", "--help"},
                                               {"hosts", "--help"},
                                               {"mac", "--help"},
                                               {"mac", "enp0s1", "-h"},
                                               {"address", "--help"},
                                               {"trace", "--help"},
                                               {"mtu-probe", "--help"},
                                               {"scan", "--help"},
                                               {"job", "stop", "--help"},
                                               {"tunnels", "--help"},
                                               {"vlan", "create", "--help"},
                                               {"service", "update", "--help"},
                                               {"untagged", "--help"},
                                               {"config", "show", "--help"},
                                               {"wifi", "remember", "--help"}}) {
        auto result = qenctl(arguments);
        EXPECT_EQ(result.exitCode, 0) << arguments[0] << result.err;
        EXPECT_THAT(result.out, StartsWith("usage: qenctl ")) << arguments[0];
        EXPECT_THAT(result.out, HasSubstr("\n  " + arguments[0])) << result.out;
        EXPECT_LT(lineCount(result.out), 10u) << "the command's own usage only:\n" << result.out;
        EXPECT_EQ(result.err, "") << arguments[0];
    }
    EXPECT_FALSE(fs::exists(paths.journalFile()));

    auto version = qenctl({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_THAT(version.out, StartsWith("qenctl "));
    auto general = qenctl({"--help"});
    EXPECT_EQ(general.exitCode, 0);
    EXPECT_THAT(general.out, HasSubstr("service update ID"));
}

TEST_F(QenctlCommandLine, UsageErrorsAreOneLineAndWhereToLook) {
    const fs::path badOptions = dir.path() / "options.json";
    writeText(badOptions, R"({"targets": "127.0.0.1", "dns": "sometimes"})");
    struct Case {
        std::vector<std::string> arguments;
        std::string message; // the first line
        std::string see;     // the second
    };
    const std::vector<Case> cases{
        {{}, "qenctl: no command", "see qenctl --help"},
        {{"frobnicate"}, "qenctl: unknown command frobnicate", "see qenctl --help"},
        {{"--bogus", "hello"}, "qenctl: unknown option --bogus", "see qenctl --help"},
        {{"hello", "extra"}, "qenctl: unexpected argument extra", "see qenctl hello --help"},
        {{"wipe"},
         "qenctl: wipe deletes the journal, backups, scan output and state: confirm with --yes",
         "see qenctl wipe --help"},
        {{"mac"}, "qenctl: expected an interface, e.g. enp3s0", "see qenctl mac --help"},
        {{"trace"}, "qenctl: expected a target", "see qenctl trace --help"},
        {{"vlan"}, "qenctl: expected one of create, delete, mtu", "see qenctl vlan --help"},
        {{"service", "update"}, "qenctl: expected SERVICE-ID", "see qenctl service --help"},
        {{"service", "update", "office", "--dns", "10.0.0.53"},
         "qenctl: not a service ID (a UUID, as qenctl config show lists them): office",
         "see qenctl service --help"},
        {{"service", "update", "6f1a62f4-6c1b-4c58-9a52-6a1c1d6e7f80"},
         "qenctl: nothing to change: name an option",
         "see qenctl service --help"},
        {{"service", "update", "6f1a62f4-6c1b-4c58-9a52-6a1c1d6e7f80", "--route", "10.1.0.0/16", "10.0.0.1"},
         "qenctl: --route takes DEST/PREFIX via GATEWAY",
         "see qenctl service --help"},
        {{"config", "show", "--store", "nm"},
         "qenctl: --store takes file or networkmanager",
         "see qenctl config --help"},
        {{"wifi", "remember", "wlan0", "Cafe", "wpa9"},
         "qenctl: the security is open, wpa2, wpa3 or wpa2wpa3, not wpa9",
         "see qenctl wifi --help"},
        {{"scan", "advanced", "--options", badOptions.string()},
         "qenctl: " + badOptions.string() +
             R"(: "dns" in the options file takes normal, always, never, not "sometimes")",
         "see qenctl scan --help"},
        {{"job", "stop", "7"}, "qenctl: the job ID is a UUID", "see qenctl job --help"},
        {{"journal", "--lang"}, "qenctl: --lang needs a value", "see qenctl journal --help"},
    };
    for (const auto& c : cases) {
        auto result = qenctl(c.arguments);
        const std::string name = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(result.exitCode, 2) << name << result.err;
        EXPECT_EQ(result.err, c.message + "\n" + c.see + "\n") << name;
        EXPECT_EQ(result.out, "") << name;
    }
    EXPECT_FALSE(fs::exists(paths.journalFile())); // nothing reached a helper
}

TEST_F(QenctlCommandLine, AnUnreachableOrRefusingHelperIsExitThree) {
    auto absent = qenctl({"hello"});
    EXPECT_EQ(absent.exitCode, 3);
    EXPECT_THAT(absent.err, HasSubstr("cannot reach the helper at " + paths.defaultSocket().string()));

    startHelper();
    fs::path unsignedCtl = dir.path() / "unsigned-qenctl";
    fs::copy_file(qenctlBinary, unsignedCtl);
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"hello"}, {"dhcp-guard", "off"}, {"send", R"({"hello":{}})"}}) {
        auto result = qenctl(arguments, unsignedCtl);
        EXPECT_EQ(result.exitCode, arguments[0] == "send" ? 2 : 3) << arguments[0]; // send keeps its 2
        EXPECT_EQ(result.err, std::string("qenctl: ") + refused + "\n") << arguments[0];
        EXPECT_EQ(result.out, "");
    }
}

class QenctlThroughTheHelper : public DaemonFixture {
  protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        space.ip({"link", "add", "en0", "type", "veth", "peer", "name", "peer0"});
        fs::create_directories(paths.preferencesStore().parent_path());
        writeText(paths.preferencesStore(), R"({"CurrentSet": "/Sets/SET", "Sets": {"SET": {
            "UserDefinedName": "Automatic", "Network": {"Global": {"IPv4": {"ServiceOrder": []}}, "Service": {}}}}})");
        startHelper({}, helperBinary, space.name());
    }

    // qenctl inside the helper's namespace, where it sees the helper's interfaces.
    ChildResult inSpace(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"/usr/sbin/ip", "netns", "exec", space.name(), ctl.string(),
                                             "--root", root.string()});
        return runChild(arguments, dir.path());
    }

    // The one service, its routes without their IDs (the store gives a route a new ID
    // each time it is read).
    Json service() {
        auto shown = qenctl({"config", "show", "--json"});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        auto snapshot = Json::parse(shown.out);
        EXPECT_EQ(snapshot["services"].size(), 1u) << shown.out;
        Json found = snapshot["services"][0];
        for (auto& route : found["config"]["routes"])
            route.erase("id");
        return found;
    }

    netprefs_testing::NetworkNamespace space;
};

TEST_F(QenctlThroughTheHelper, AServiceUpdateChangesOnlyWhatItNames) {
    auto created =
        qenctl({"untagged", "en0", "Office", "--ip", "10.0.20.5/24", "--router", "10.0.20.1", "--dns",
                "10.0.20.53", "--search", "office.example", "--route", "10.1.0.0/16", "via", "10.0.20.254"});
    ASSERT_EQ(created.exitCode, 0) << created.err << readText(helperLog);
    const Json before = service();
    const std::string id = before["id"];
    ASSERT_EQ(before["config"]["routes"].size(), 1u) << before.dump();

    // The ID as nmcli prints UUIDs; DNS only.
    auto dns = qenctl({"service", "update", lower(id), "--dns", "10.0.20.99"});
    ASSERT_EQ(dns.exitCode, 0) << dns.err << readText(helperLog);
    Json expected = before["config"];
    expected["dnsServers"] = Json::array({"10.0.20.99"});
    EXPECT_EQ(service()["config"], expected);

    // A route added beside the kept one; config show lists both as nmcli does.
    ASSERT_EQ(qenctl({"service", "update", id, "--route", "192.168.7.0/24", "via", "10.0.20.7"}).exitCode, 0);
    auto shown = qenctl({"config", "show"});
    EXPECT_THAT(shown.out, HasSubstr("    ipv4.method:      manual\n"
                                     "    ipv4.addresses:   10.0.20.5/24\n"
                                     "    ipv4.gateway:     10.0.20.1\n"
                                     "    ipv4.dns:         10.0.20.99\n"
                                     "    ipv4.dns-search:  office.example\n"
                                     "    ipv4.routes:      { ip = 10.1.0.0/16, nh = 10.0.20.254 }; "
                                     "{ ip = 192.168.7.0/24, nh = 10.0.20.7 }\n"))
        << shown.out;

    // DHCP explicitly: the address goes, DNS, search domains and routes stay.
    ASSERT_EQ(qenctl({"service", "update", id, "--dhcp"}).exitCode, 0);
    const Json dhcp = service()["config"];
    EXPECT_EQ(dhcp["mode"], "dhcp");
    EXPECT_FALSE(dhcp.contains("address"));
    EXPECT_EQ(dhcp["searchDomains"], Json::array({"office.example"}));
    EXPECT_EQ(dhcp["routes"].size(), 2u);
    ASSERT_EQ(qenctl({"service", "update", id, "--no-routes"}).exitCode, 0);
    EXPECT_EQ(service()["config"]["routes"].size(), 0u);

    auto unknown = qenctl({"service", "update", "6f1a62f4-6c1b-4c58-9a52-6a1c1d6e7f80", "--dns", "10.0.0.1"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_THAT(unknown.err, HasSubstr("no service 6F1A62F4-6C1B-4C58-9A52-6A1C1D6E7F80"));
}

TEST_F(QenctlThroughTheHelper, RefusalsAndNothingFoundGoToStandardErrorWithExitOne) {
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const std::vector<Case> cases{
        {{"mac", "en7"}, "qenctl: there is no interface en7 (ip link lists them)\n"},
        {{"mac", "-x"}, "failed: Invalid interface.\n"},
        {{"job", "stop", "6f1a62f4-6c1b-4c58-9a52-6a1c1d6e7f80"},
         "qenctl: no job 6f1a62f4-6c1b-4c58-9a52-6a1c1d6e7f80 (a scan or trace started by qenctl prints its "
         "ID)\n"},
        {{"hosts", "show"}, "qenctl: there is no hosts file at " + paths.hostsFile().string() + "\n"},
        {{"dhcp-guard", "maybe"}, ""}, // a usage error: exit 2, below
    };
    for (const auto& c : cases) {
        auto result = inSpace(c.arguments);
        if (c.err.empty()) {
            EXPECT_EQ(result.exitCode, 2);
            continue;
        }
        EXPECT_EQ(result.exitCode, 1) << c.arguments[0] << result.out << result.err;
        EXPECT_THAT(result.err, StartsWith(c.err)) << c.arguments[0];
        EXPECT_EQ(result.out, "") << c.arguments[0];
    }
    // The namespace has no route out: nothing can be sent, and the trace says so.
    auto trace = inSpace({"trace", "198.51.100.1", "--no-resolve"});
    EXPECT_EQ(trace.exitCode, 1) << trace.out << trace.err;
    EXPECT_THAT(trace.out, HasSubstr("\nsendto: Network is unreachable\n"));
    EXPECT_THAT(trace.err, HasSubstr("ended with code 1: sendto: Network is unreachable\n"));

    auto mac = inSpace({"mac", "en0"});
    EXPECT_EQ(mac.exitCode, 0) << mac.err;
    EXPECT_EQ(lineCount(mac.out), 1u) << mac.out;

    // --json: standard output holds the reply's JSON only, success or not.
    const std::vector<std::pair<std::vector<std::string>, int>> json{
        {{"--json", "mac", "-x"}, 1}, {{"--json", "mac", "en7"}, 1}, {{"--json", "hello"}, 0}};
    for (const auto& [arguments, exitCode] : json) {
        auto result = inSpace(arguments);
        EXPECT_EQ(result.exitCode, exitCode) << arguments[2];
        EXPECT_TRUE(Json::accept(result.out)) << result.out;
    }
}

} // namespace
} // namespace qen::test

// Wi-Fi networks through the real helper and qenctl. The machine has no wireless
// interface, so the helper always ends up with its fallback tool, nmcli; a shell
// script stands in for it and records how it was called and, while it runs, the
// command line of every process.

#include "daemon/tests/DaemonFixture.h"
#include "testsupport/NetprefsTestSupport.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace qen::test {
namespace {

constexpr const char* unavailable = "The Wi-Fi interface is not available.";
constexpr const char* addedByTool =
    "network added via nmcli (writing the profile failed: The Wi-Fi interface is not available.)";

// The body of the nmcli stand-in; $d is the test's directory, $k the keyfile directory.
constexpr const char* standInBody =
    R"sh(printf '%s\037' "$@" >> "$d/nmcli-calls"; printf '\n' >> "$d/nmcli-calls"
for f in /proc/[0-9]*/cmdline; do cat "$f" 2>/dev/null; printf '\n'; done >> "$d/cmdlines"
cat /proc/$$/environ >> "$d/environ"
[ "$1 $2" = "connection reload" ] && exit 0
if [ -f "$d/nmcli-fails" ]; then
    printf 'Error: Failed to do it.\n'; printf 'device not found' >&2; exit 10
fi
if [ "$1" = -t ]; then
    [ -f "$d/nmcli-listing" ] && cat "$d/nmcli-listing"
    if [ -f "$d/nmcli-keeps-files" ]; then
        for f in "$k"/*.nmconnection; do
            [ -f "$f" ] && printf '%s:802-11-wireless:%s\n' "$(sed -n 's/^uuid=//p' "$f")" "$(sed -n 's/^id=//p' "$f")"
        done
    fi
    exit 0
fi
if [ -f "$d/nmcli-keeps-files" ] && [ "$1 $2" = "connection add" ]; then
    prev=; name=; mgmt=
    for a in "$@"; do
        [ "$prev" = con-name ] && name=$a; [ "$prev" = wifi-sec.key-mgmt ] && mgmt=$a; prev=$a
    done
    mkdir -p "$k"
    {
        printf '[connection]\nid=%s\nuuid=%s\ntype=wifi\n\n[wifi]\nssid=%s\n' "$name" \
            "$(cat /proc/sys/kernel/random/uuid)" "$name"
        [ -n "$mgmt" ] && printf '\n[wifi-security]\nkey-mgmt=%s\n' "$mgmt"
    } > "$k/$name.nmconnection"
    chmod 600 "$k/$name.nmconnection"
fi
if [ -f "$d/nmcli-keeps-files" ] && [ "$1 $2" = "connection delete" ]; then
    shift 2
    while [ $# -ge 2 ]; do grep -lx "uuid=$2" "$k"/*.nmconnection | xargs -r rm -f; shift 2; done
fi
exit 0
)sh";

using Rows = std::vector<std::pair<std::string, std::string>>;

Rows rows(const Json& details) {
    Rows result;
    for (const auto& detail : details)
        result.emplace_back(detail["label"], detail["value"]);
    return result;
}

class WiFiEndToEnd : public DaemonFixture {
  protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        keyfiles = paths.wifiProfilesDirectory();
        writeStandIn();
        startHelper({"--tool", "nmcli=" + (dir.path() / "nmcli").string()});
    }

    // Exit 0 unless told otherwise. A listing (`-t …`) prints the file "nmcli-listing"; with
    // "nmcli-keeps-files" it writes, lists and deletes connection keyfiles the way NetworkManager does.
    void writeStandIn() {
        const fs::path script = dir.path() / "nmcli";
        writeText(script, "#!/bin/sh\nd='" + dir.path().string() + "'\nk='" + keyfiles.string() + "'\n" +
                              standInBody);
        ::chmod(script.c_str(), 0755);
    }

    void standInFails() { writeText(dir.path() / "nmcli-fails", ""); }
    void standInKeepsFiles() { writeText(dir.path() / "nmcli-keeps-files", ""); }
    void standInLists(const std::string& listing) { writeText(dir.path() / "nmcli-listing", listing); }

    // Every call of the stand-in, its arguments in order.
    std::vector<std::vector<std::string>> nmcliCalls() const {
        std::vector<std::vector<std::string>> calls;
        std::istringstream lines(readText(dir.path() / "nmcli-calls"));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> arguments;
            for (size_t start = 0, end; (end = line.find('\037', start)) != std::string::npos;
                 start = end + 1)
                arguments.push_back(line.substr(start, end - start));
            calls.push_back(std::move(arguments));
        }
        return calls;
    }
    // The calls that changed something (the helper may add "connection reload" after each change).
    std::vector<std::vector<std::string>> nmcliChanges() const {
        auto calls = nmcliCalls();
        std::erase(calls, std::vector<std::string>{"connection", "reload"});
        return calls;
    }
    void clearCalls() { fs::remove(dir.path() / "nmcli-calls"); }

    // Requests as frames on qenctl's standard input, so that passwords stay off every command line.
    std::vector<Json> send(const std::vector<Json>& requests) {
        std::string frames;
        for (const Json& request : requests)
            frames += request.dump() + "\n";
        auto result = qenctlWithInput({"send"}, frames);
        auto answers = replies(result);
        EXPECT_EQ(answers.size(), requests.size()) << result.err << readText(helperLog);
        return answers;
    }

    static Json remember(const std::string& interface, const std::string& ssid, const std::string& security,
                         std::optional<std::string> password = std::nullopt) {
        Json fields{{"interface", interface}, {"ssid", ssid}, {"security", security}};
        if (password) fields["password"] = *password;
        return Json{{"rememberWiFi", fields}};
    }
    static Json forget(const std::string& interface, const std::string& ssid) {
        return Json{{"forgetWiFi", {{"interface", interface}, {"ssid", ssid}}}};
    }

    fs::path keyfiles;
};

// The helper in a network namespace of the test's own, where en0 is a veth link: an Ethernet
// adapter that is there, not an absent one.
class WiFiOnEthernetEndToEnd : public WiFiEndToEnd {
  protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        keyfiles = paths.wifiProfilesDirectory();
        writeStandIn();
        space.ip({"link", "add", "en0", "type", "veth", "peer", "name", "peer0"});
        startHelper({"--tool", "nmcli=" + (dir.path() / "nmcli").string()}, helperBinary, space.name());
    }
    netprefs_testing::NetworkNamespace space;
};

// nmcli would add a Wi-Fi connection bound to the Ethernet adapter and answer success: a network
// that can never be used. The request fails instead, and nothing is stored.
TEST_F(WiFiOnEthernetEndToEnd, RememberingOnAnEthernetAdapterFails) {
    auto answers =
        send({remember("en0", "Office", "wpa2", "correct horse"), remember("en7", "Office", "open")});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["ok"], false);
    EXPECT_EQ(answers[0].value("message", ""), "Saving the network failed: Interface en0 is not Wi-Fi.");
    EXPECT_TRUE(answers[0]["actions"].empty());
    // An adapter the kernel does not know now may still get networks through the tool.
    EXPECT_EQ(answers[1]["ok"], true) << answers[1].dump();
    EXPECT_EQ(nmcliChanges(), (std::vector<std::vector<std::string>>{
                                  {"connection", "add", "type", "wifi", "ifname", "en7", "con-name", "Office",
                                   "ssid", "Office", "connection.autoconnect-priority", "0"}}));
    EXPECT_FALSE(fs::exists(keyfiles));
    bool errorJournaled = false;
    for (const auto& event : journal())
        errorJournaled |=
            event["messageEN"] == "Error: Saving the network failed: Interface en0 is not Wi-Fi.";
    EXPECT_TRUE(errorJournaled);
}

TEST_F(WiFiEndToEnd, InvalidRequestsAreRefusedBeforeAnythingRuns) {
    struct Case {
        const char* name;
        Json request;
        const char* message;
    };
    const std::string password = "long enough";
    const Case cases[] = {
        {"interface name of 16 bytes", remember("wlx00e04c6800011", "Office", "wpa2", password),
         "Invalid Wi-Fi interface."},
        {"interface with a slash", remember("a/b", "Office", "wpa2", password), "Invalid Wi-Fi interface."},
        {"interface read as an option", forget("-e", "Office"), "Invalid Wi-Fi interface."},
        {"interface checked before the SSID", remember(".hidden", "", "wpa2", "short"),
         "Invalid Wi-Fi interface."},
        {"33-byte SSID", remember("en0", std::string(33, 'a'), "wpa2", password), "Invalid SSID."},
        {"empty SSID", forget("en0", ""), "Invalid SSID."},
        {"SSID with a tab", remember("en0", "Office\tWest", "open"), "Invalid SSID."},
        {"SSID with a zero-width joiner", forget("en0", "Caf\u200De"), "Invalid SSID."},
        {"SSID checked before the password", remember("en0", "", "wpa2", "short"), "Invalid SSID."},
        {"7-character password", remember("en0", "Office", "wpa2", "1234567"),
         "The password must be 8–63 characters."},
        {"empty password", remember("en0", "Office", "wpa3", ""), "The password must be 8–63 characters."},
        {"64 characters, not all hexadecimal", remember("en0", "Office", "wpa2", std::string(63, 'a') + "g"),
         "The password must be 8–63 characters."},
    };
    std::vector<Json> requests;
    for (const Case& c : cases)
        requests.push_back(c.request);
    auto answers = send(requests);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i]["ok"], false) << cases[i].name;
        EXPECT_EQ(answers[i].value("message", ""), cases[i].message) << cases[i].name;
        EXPECT_TRUE(answers[i]["actions"].empty()) << cases[i].name;
    }
    EXPECT_TRUE(nmcliCalls().empty());
    EXPECT_FALSE(fs::exists(keyfiles));
    auto events = journal();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["messageEN"], "Error: The password must be 8–63 characters.");
}

TEST_F(WiFiEndToEnd, LimitsThatAreAccepted) {
    // The longest SSID, a 64-digit hexadecimal key, and "open" with a short password that is ignored.
    const std::string hexKey = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123";
    auto answers = send(
        {remember("en0", std::string(32, 'a'), "wpa2", hexKey), remember("en999", "Guest", "open", "abc")});
    ASSERT_EQ(answers.size(), 2u);
    for (const Json& answer : answers)
        EXPECT_EQ(answer["ok"], true) << answer.dump();
    auto changes = nmcliChanges();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1],
              (std::vector<std::string>{"connection", "add", "type", "wifi", "ifname", "en999", "con-name",
                                        "Guest", "ssid", "Guest", "connection.autoconnect-priority", "0"}));
    const Rows open = rows(answers[1]["actions"][0]["detailsEN"]);
    EXPECT_EQ(open, (Rows{{"SSID", "Guest"},
                          {"Interface", "en999"},
                          {"Security", "open"},
                          {"Known networks", addedByTool}}));
}

TEST_F(WiFiEndToEnd, SecurityWordsBecomeKeyManagement) {
    struct Case {
        const char* security;
        std::vector<std::string> extra; // after "ssid <ssid>"
    };
    const Case cases[] = {
        {"wpa2", {"wifi-sec.key-mgmt", "wpa-psk"}},
        {"wpa3", {"wifi-sec.key-mgmt", "sae"}},
        {"wpa2wpa3", {"wifi-sec.key-mgmt", "wpa-psk"}},
        {"enterprise", {"wifi-sec.key-mgmt", "wpa-psk"}},
        {"open", {}},
    };
    for (const Case& c : cases) {
        clearCalls();
        auto answers = send({remember("en0", "Net", c.security, "password-1")});
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0]["ok"], true) << c.security << answers[0].dump();
        std::vector<std::string> expected{"connection", "add",      "type", "wifi", "ifname",
                                          "en0",        "con-name", "Net",  "ssid", "Net"};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        expected.insert(expected.end(), {"connection.autoconnect-priority", "0"}); // first of an empty list
        auto changes = nmcliChanges();
        ASSERT_EQ(changes.size(), 1u) << c.security;
        EXPECT_EQ(changes[0], expected) << c.security;
        auto details = rows(answers[0]["actions"][0]["detailsEN"]);
        ASSERT_GE(details.size(), 3u);
        EXPECT_EQ(details[2], (std::pair<std::string, std::string>{"Security", c.security}));
    }
}

TEST_F(WiFiEndToEnd, RememberThroughTheToolReportsTheStoreFailure) {
    auto answers = send({remember("en0", "Office", "wpa2", "correct horse")});
    ASSERT_EQ(answers.size(), 1u);
    const Json& answer = answers[0];
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    ASSERT_EQ(answer["actions"].size(), 1u);
    const Json& event = answer["actions"][0];
    EXPECT_EQ(event["messageEN"], "Wi-Fi network “Office” saved to the system");
    EXPECT_EQ(event["message"], "Wi-Fi síť „Office“ uložena do systému");
    EXPECT_FALSE(event.contains("test"));
    // Nothing wrote a connection for the network, so there was nowhere to keep its password.
    const Rows expected{{"SSID", "Office"},
                        {"Interface", "en0"},
                        {"Security", "wpa2"},
                        {"Password in NetworkManager", "OSStatus -25300"},
                        {"Known networks", addedByTool}};
    EXPECT_EQ(rows(event["detailsEN"]), expected);
    EXPECT_EQ(rows(event["details"]), expected); // built once, in the helper's language
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().back()["messageEN"], "Wi-Fi network “Office” saved to the system");
}

TEST_F(WiFiEndToEnd, ToolFailuresAreErrorsWithItsOutput) {
    standInFails();
    auto answers = send({remember("en0", "Office", "wpa2", "correct horse"), forget("en0", "Office")});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["ok"], false);
    EXPECT_EQ(answers[0].value("message", ""), std::string("Saving the network failed: ") + unavailable +
                                                   " / Error: Failed to do it.\ndevice not found");
    EXPECT_EQ(answers[1]["ok"], false);
    EXPECT_EQ(answers[1].value("message", ""),
              "Forgetting the network failed: Error: Failed to do it.\ndevice not found");
    for (const Json& answer : answers)
        EXPECT_TRUE(answer["actions"].empty());
    EXPECT_EQ(nmcliChanges(),
              (std::vector<std::vector<std::string>>{
                  {"connection", "add", "type", "wifi", "ifname", "en0", "con-name", "Office", "ssid",
                   "Office", "wifi-sec.key-mgmt", "wpa-psk", "connection.autoconnect-priority", "0"},
                  {"-t", "-f", "UUID,TYPE,NAME", "connection", "show"}}));
    auto events = journal();
    ASSERT_GE(events.size(), 2u);
    const Json& error = events.back();
    EXPECT_EQ(error["messageEN"],
              "Error: Forgetting the network failed: Error: Failed to do it.\ndevice not found");
    auto details = rows(error["detailsEN"]);
    ASSERT_FALSE(details.empty());
    EXPECT_EQ(details.front().first, "Error");
    EXPECT_EQ(details.back(), (std::pair<std::string, std::string>{
                                  "Result", "nothing was saved – the configuration is unchanged"}));
    EXPECT_FALSE(fs::exists(keyfiles));
}

// nmcli deletes by name whatever kind of profile carries it: the wired and VLAN profiles named
// like the network stay, and both of its Wi-Fi profiles go.
TEST_F(WiFiEndToEnd, ForgetThroughTheTool) {
    standInLists("0c5e3f4a-0000-4000-8000-000000000001:802-3-ethernet:Office\n"
                 "0c5e3f4a-0000-4000-8000-000000000002:802-11-wireless:Office\n"
                 "0c5e3f4a-0000-4000-8000-000000000003:vlan:Office\n"
                 "0c5e3f4a-0000-4000-8000-000000000004:802-11-wireless:Office\\:West\n"
                 "0c5e3f4a-0000-4000-8000-000000000005:802-11-wireless:Office\n");
    auto answers = send({forget("en0", "Office")});
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0]["ok"], true) << answers[0].dump();
    const Json& event = answers[0]["actions"][0];
    EXPECT_EQ(event["messageEN"], "Wi-Fi network “Office” forgotten");
    EXPECT_EQ(event["message"], "Wi-Fi síť „Office“ zapomenuta");
    EXPECT_EQ(rows(event["detailsEN"]), (Rows{{"SSID", "Office"},
                                              {"Interface", "en0"},
                                              {"Method", "nmcli"},
                                              {"Password in NetworkManager", "was not stored"}}));
    EXPECT_EQ(nmcliChanges(), (std::vector<std::vector<std::string>>{
                                  {"-t", "-f", "UUID,TYPE,NAME", "connection", "show"},
                                  {"connection", "delete", "uuid", "0c5e3f4a-0000-4000-8000-000000000002",
                                   "uuid", "0c5e3f4a-0000-4000-8000-000000000005"}}));
}

TEST_F(WiFiEndToEnd, EventsInTheReplyNeverCarryTheTestMark) {
    auto answers = send(
        {Json{{"markTestSession", Json::object()}}, remember("en0", "Lab", "open"), forget("en0", "Lab")});
    ASSERT_EQ(answers.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        ASSERT_EQ(answers[i]["ok"], true) << answers[i].dump();
        ASSERT_EQ(answers[i]["actions"].size(), 1u);
        EXPECT_FALSE(answers[i]["actions"][0].contains("test"));
    }
    auto events = journal();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2]["messageEN"], "Wi-Fi network “Lab” saved to the system");
    EXPECT_EQ(events.back()["messageEN"], "Wi-Fi network “Lab” forgotten");
    EXPECT_EQ(events.back().value("test", false), true); // the journal's own copy is marked
}

// A stand-in that keeps keyfiles as NetworkManager does: the secret lands in the
// network's keyfile, and nowhere else – not in the journal, the log, the reply, or any
// command line while the tool runs. qenctl reads it from its standard input.
TEST_F(WiFiEndToEnd, TheSecretGoesOnlyIntoTheKeyfile) {
    standInKeepsFiles();
    const std::string secret = "Sv3t1o-w-oknie"; // appears nowhere in the test's own command lines
    auto remembered = qenctlWithInput({"--json", "wifi", "remember", "en0", "Home", "wpa3"}, secret + "\r\n");
    ASSERT_EQ(remembered.exitCode, 0) << remembered.out << remembered.err << readText(helperLog);
    Json reply = Json::parse(remembered.out);
    const Rows expected{{"SSID", "Home"},
                        {"Interface", "en0"},
                        {"Security", "wpa3"},
                        {"Password in NetworkManager", "saved (NetworkManager)"},
                        {"Known networks", addedByTool}};
    EXPECT_EQ(rows(reply["actions"][0]["detailsEN"]), expected);

    const fs::path keyfile = keyfiles / "Home.nmconnection";
    const std::string stored = readText(keyfile);
    EXPECT_NE(stored.find("\npsk=" + secret + "\n"), std::string::npos) << stored;
    EXPECT_EQ(stored.find(secret + "\r"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(keyfile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // Readable output too.
    auto forgotten = qenctl({"wifi", "forget", "en0", "Home"});
    EXPECT_EQ(forgotten.exitCode, 0) << forgotten.out << forgotten.err;
    EXPECT_NE(forgotten.out.find("Wi-Fi network “Home” forgotten"), std::string::npos) << forgotten.out;
    EXPECT_NE(forgotten.out.find("deleted"), std::string::npos) << forgotten.out;
    EXPECT_FALSE(fs::exists(keyfile));

    const std::string cmdlines = readText(dir.path() / "cmdlines");
    // The snapshot saw qenctl waiting for its reply, and the helper.
    EXPECT_NE(cmdlines.find(ctl.string() + '\0'), std::string::npos);
    EXPECT_NE(cmdlines.find("QENHelper"), std::string::npos);
    struct Place {
        const char* name;
        std::string text;
    };
    const Place places[] = {
        {"command lines", cmdlines},
        {"nmcli's arguments", readText(dir.path() / "nmcli-calls")},
        {"nmcli's environment", readText(dir.path() / "environ")},
        {"journal", readText(paths.journalFile())},
        {"helper log", readText(helperLog)},
        {"reply", remembered.out + remembered.err},
        {"forget output", forgotten.out + forgotten.err},
    };
    for (const Place& place : places) {
        EXPECT_FALSE(place.text.empty()) << place.name;
        EXPECT_EQ(place.text.find(secret), std::string::npos) << place.name;
    }
}

TEST_F(WiFiEndToEnd, QenctlSendsThePasswordLineAsItIs) {
    // Only the first line counts, without its line end; an empty line is sent empty and the
    // helper refuses it. The stored keyfile shows what arrived.
    standInKeepsFiles();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        int exitCode;
        const char* shown;
        // The keyfile's psk afterwards, as written there (a leading space is "\s").
        std::optional<std::string> stored;
    };
    const std::vector<std::string> rememberCafe{"wifi", "remember", "en0", "Cafe", "wpa2"};
    const Case cases[] = {
        {"first line only", rememberCafe, "12345678\nsecond line\n", 0, "saved (NetworkManager)", "12345678"},
        {"CR LF", rememberCafe, " with spaces \r\n", 0, "saved (NetworkManager)", "\\swith spaces "},
        {"no line end", rememberCafe, "abcdefghij", 0, "saved (NetworkManager)", "abcdefghij"},
        {"empty line", rememberCafe, "\n", 1, "The password must be 8–63 characters.", "abcdefghij"},
        {"no input", rememberCafe, "", 1, "The password must be 8–63 characters.", "abcdefghij"},
        {"open",
         {"wifi", "remember", "en0", "Cafe", "open"},
         "",
         0,
         "Wi-Fi network “Cafe” saved to the system",
         std::nullopt},
        {"too few arguments",
         {"wifi", "remember", "en0", "Cafe"},
         "",
         2,
         "expected wifi remember",
         std::nullopt},
        {"unknown action", {"wifi", "join", "en0", "Cafe"}, "", 2, "unknown wifi action join", std::nullopt},
    };
    for (const Case& c : cases) {
        auto result = qenctlWithInput(c.arguments, c.input);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(c.shown), std::string::npos)
            << c.name << ": " << result.out << result.err;
        // Not a terminal: no prompt.
        EXPECT_EQ(result.err.find("Password:"), std::string::npos) << c.name;
        const std::string keyfile = readText(keyfiles / "Cafe.nmconnection");
        if (c.stored)
            EXPECT_NE(keyfile.find("\npsk=" + *c.stored + "\n"), std::string::npos) << c.name << keyfile;
        else
            EXPECT_EQ(keyfile.find("psk="), std::string::npos) << c.name << keyfile;
    }
    auto events = journal();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["messageEN"], "Wi-Fi network “Cafe” saved to the system");
    for (const auto& detail : events.back()["detailsEN"])
        EXPECT_NE(detail["label"], "Password in NetworkManager");
}

} // namespace
} // namespace qen::test

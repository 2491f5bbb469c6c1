// Configuration and Wi-Fi requests through the real helper and a signed qenctl, with a
// private NetworkManager as the store (`--store networkmanager`): the helper runs in
// that NetworkManager's network namespace, with the veth adapters en0 and en1, and
// reaches it over the private system bus. This kernel has no 802.1Q, so a VLAN cannot
// be activated: the natural test of the rollback.

#include "daemon/tests/DaemonFixture.h"
#include "testsupport/DirectoryWatch.h"
#include "testsupport/PrivateNetworkManager.h"

#include <csignal>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

namespace qen::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* nothingSaved = "nothing was saved – the configuration is unchanged";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string upper(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return text;
}

// Keyfiles without NetworkManager's `timestamp=` lines.
std::map<std::string, std::string> withoutTimestamps(std::map<std::string, std::string> files) {
    for (auto& [name, text] : files) {
        std::string kept;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (!line.starts_with("timestamp=")) kept += line + "\n";
        text = kept;
    }
    return files;
}

class NetworkManagerEndToEnd : public DaemonFixture {
  protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        helperEnvironment = {"DBUS_SYSTEM_BUS_ADDRESS=" + networkManager.busAddress()};
        // qenctl's `config show` reads the store through qen-netprefs, which finds the bus here.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", networkManager.busAddress().c_str(), 1);
        // The helper tells nmcli to reload after a Wi-Fi change: it must reach this NetworkManager.
        nmcli = dir.path() / "nmcli";
        writeText(nmcli, "#!/bin/sh\nDBUS_SYSTEM_BUS_ADDRESS='" + networkManager.busAddress() +
                             "' exec /usr/bin/nmcli \"$@\"\n");
        ::chmod(nmcli.c_str(), 0755);
    }
    void TearDown() override {
        DaemonFixture::TearDown();
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    void start(const std::string& apply = "kernel", std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"--store", "networkmanager", "--apply",
                                           apply,     "--tool",         "nmcli=" + nmcli.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        startHelper(arguments, helperBinary, networkManager.namespaceName());
    }

    // The reply of one qenctl command, as JSON.
    Json reply(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "--json");
        auto result = qenctl(arguments);
        EXPECT_FALSE(result.out.empty()) << result.err << readText(helperLog);
        return result.out.empty() ? Json::object() : Json::parse(result.out);
    }

    // The service ID of a profile: its UUID in upper case.
    std::string serviceID(const std::string& profile) {
        std::string uuid = networkManager.nmcli({"-g", "connection.uuid", "connection", "show", profile});
        return upper(uuid.substr(0, uuid.find('\n')));
    }

    // Every keyfile with its bytes.
    std::map<std::string, std::string> keyfiles() const {
        std::map<std::string, std::string> all;
        for (const auto& entry : fs::directory_iterator(networkManager.keyfileDirectory()))
            all[entry.path().filename().string()] = readText(entry.path());
        return all;
    }

    fs::path record() const { return paths.supportDirectory() / "nm-transaction.json"; }

    std::string result(const Json& event) const {
        for (const auto& detail : event["detailsEN"])
            if (detail["label"] == "Result") return detail["value"];
        return "<no Result row>";
    }

    // Office (manual, active on en1) and Spare (manual, inactive on en0), written by the helper;
    // their keyfiles.
    std::map<std::string, std::string> officeAndSpare() {
        EXPECT_EQ(reply({"untagged", "en1", "Office", "--ip", "10.0.20.5/24"})["ok"], true)
            << readText(helperLog);
        EXPECT_EQ(reply({"untagged", "en0", "Spare", "--ip", "10.0.21.5/24"})["ok"], true)
            << readText(helperLog);
        // Spare inactive: a checkpoint's rollback does not restore it, the record must.
        networkManager.nmcli({"connection", "modify", "Spare", "connection.autoconnect", "no"});
        networkManager.nmcli({"connection", "down", "Spare"});
        auto all = keyfiles();
        EXPECT_EQ(all.size(), 2u);
        return all;
    }

    // A change that ends in the rollback: a VLAN first in the order, so Office (active, under the
    // checkpoint) and Spare change their places and one profile is added, which this kernel cannot
    // activate. Its qenctl, whose JSON reply goes to `out`.
    Process failingChange(const fs::path& out) {
        UniqueFd output(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        Process::Options options;
        options.standardOutput = output.get();
        return Process::spawn(ctl.string(),
                              {"--root", root.string(), "--json", "vlan", "create", "en0", "10", "--primary",
                               "--ip", "10.0.30.2/24"},
                              options);
    }

    // The failing change, held in the middle of its commit: NetworkManager is frozen once the
    // record names the checkpoint and a first profile is saved.
    Process failingChangeFrozenMidCommit(const fs::path& out) {
        qen::testing::DirectoryWatch records(paths.supportDirectory());
        qen::testing::DirectoryWatch profiles(networkManager.keyfileDirectory());
        Process client = failingChange(out);
        EXPECT_TRUE(records.waitFor(checkpointed(), 10s)) << readText(helperLog);
        EXPECT_TRUE(profiles.waitFor([](const std::string&) { return true; }, 10s)) << readText(helperLog);
        networkManager.pauseNetworkManager();
        return client;
    }

    // Whether the record just written names the commit's checkpoint: from then on the change is
    // in the middle of its commit.
    std::function<bool(const std::string&)> checkpointed() const {
        return [this](const std::string& name) {
            if (name != record().filename()) return false;
            const Json written = Json::parse(readText(record()), nullptr, false);
            return written.is_object() && !written.value("checkpoint", "").empty();
        };
    }

    // Kills the helper in the middle of a commit: NetworkManager is frozen first, so that the
    // call the helper has in flight cannot finish it, and thawed once the helper is gone.
    void killHelperWithNetworkManagerFrozen() {
        networkManager.pauseNetworkManager();
        ASSERT_TRUE(helper->signal(SIGSTOP));
        ASSERT_TRUE(helper->signal(SIGKILL));
        helper->wait();
        helper.reset();
        networkManager.resumeNetworkManager();
    }

    // Waits (up to 10 s) for the helper to finish what a record asks; whether it did.
    bool recordGone() const {
        for (auto end = std::chrono::steady_clock::now() + 10s;
             fs::exists(record()) && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(20ms);
        return !fs::exists(record());
    }

    // Waits (up to 10 s) for an event with this English message; whether it came.
    bool journalHas(const std::string& messageEN) const {
        for (auto end = std::chrono::steady_clock::now() + 10s;; std::this_thread::sleep_for(20ms)) {
            for (const auto& event : journal())
                if (event["messageEN"] == messageEN) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
        }
    }

    qen::testing::PrivateNetworkManager networkManager;
    fs::path nmcli;
};

constexpr const char* undoPending =
    "the changes may be partly saved; they will be undone once NetworkManager is available again";
constexpr const char* undoneLater = "An unfinished change of the network configuration was undone";

TEST_F(NetworkManagerEndToEnd, AManualUntaggedServiceReachesTheDeviceTheDiskAndConfigShow) {
    start();
    Json done = reply({"untagged", "en1", "Office", "--ip", "10.0.20.5/24", "--router", "10.0.20.1", "--dns",
                       "192.0.2.53", "--search", "corp.example"});
    ASSERT_EQ(done["ok"], true) << done.dump() << readText(helperLog);

    EXPECT_TRUE(contains(networkManager.ip({"-4", "addr", "show", "en1"}), "10.0.20.5/24"));
    const std::string routes = networkManager.ip({"-4", "route", "show", "default"});
    EXPECT_TRUE(contains(routes, "default via 10.0.20.1 dev en1")) << routes;
    const std::string device = networkManager.nmcli({"-t", "-f", "IP4.DNS", "device", "show", "en1"});
    EXPECT_TRUE(contains(device, "192.0.2.53")) << device;
    const std::string resolver = readText(networkManager.directory() / "run-nm" / "resolv.conf");
    EXPECT_TRUE(contains(resolver, "search corp.example")) << resolver;
    EXPECT_TRUE(contains(resolver, "nameserver 192.0.2.53")) << resolver;

    const auto files = keyfiles();
    ASSERT_EQ(files.count("Office.nmconnection"), 1u);
    const std::string& profile = files.at("Office.nmconnection");
    for (const char* part : {"interface-name=en1", "method=manual", "address1=10.0.20.5/24,10.0.20.1",
                             "dns=192.0.2.53;", "dns-search=corp.example;"})
        EXPECT_TRUE(contains(profile, part)) << part << "\n" << profile;

    // What config show reads is what NetworkManager holds.
    auto shown = qenctl({"config", "show", "--store", "networkmanager", "--json"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    const Json snapshot = Json::parse(shown.out);
    ASSERT_EQ(snapshot["services"].size(), 1u) << shown.out;
    EXPECT_EQ(snapshot["services"][0]["id"], serviceID("Office"));
    EXPECT_EQ(snapshot["services"][0]["bsdName"], "en1");
    EXPECT_EQ(snapshot["services"][0]["config"]["mode"], "manual") << shown.out;
}

TEST_F(NetworkManagerEndToEnd, QenctlShowsAndUpdatesWhatNmcliSetKeepingWhatItDoesNotName) {
    start();
    networkManager.nmcli({"connection",      "add",         "type",           "ethernet",
                          "ifname",          "en1",         "con-name",       "Lab",
                          "ipv4.method",     "manual",      "ipv4.addresses", "10.0.30.5/24",
                          "ipv4.gateway",    "10.0.30.1",   "ipv4.dns",       "10.0.30.53",
                          "ipv4.dns-search", "lab.example", "ipv4.routes",    "10.2.0.0/16 10.0.30.254"});
    // The store is found from the running helper (its --store and its bus), not named here.
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    auto shown = qenctl({"config", "show"});
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", networkManager.busAddress().c_str(), 1);
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_TRUE(contains(shown.out, "    ipv4.method:      manual\n"
                                    "    ipv4.addresses:   10.0.30.5/24\n"
                                    "    ipv4.gateway:     10.0.30.1\n"
                                    "    ipv4.dns:         10.0.30.53\n"
                                    "    ipv4.dns-search:  lab.example\n"
                                    "    ipv4.routes:      { ip = 10.2.0.0/16, nh = 10.0.30.254 }\n"))
        << shown.out;

    // The UUID as nmcli prints it; only the DNS server changes.
    std::string uuid = networkManager.nmcli({"-g", "connection.uuid", "connection", "show", "Lab"});
    uuid = uuid.substr(0, uuid.find('\n'));
    auto updated = qenctl({"service", "update", uuid, "--dns", "10.0.30.99"});
    ASSERT_EQ(updated.exitCode, 0) << updated.err << readText(helperLog);
    const std::string after = networkManager.nmcli(
        {"-g", "ipv4.method,ipv4.addresses,ipv4.gateway,ipv4.dns,ipv4.dns-search,ipv4.routes", "connection",
         "show", "Lab"});
    EXPECT_EQ(after, "manual\n10.0.30.5/24\n10.0.30.1\n10.0.30.99\nlab.example\n10.2.0.0/16 10.0.30.254\n");
}

TEST_F(NetworkManagerEndToEnd, AVLANThisKernelCannotCreateLeavesNoProfileAndSaysNothingWasSaved) {
    start();
    Json failed = reply({"vlan", "create", "en0", "10", "--ip", "10.0.30.2/24"});
    EXPECT_EQ(failed["ok"], false);
    EXPECT_TRUE(contains(failed["message"], "Operation not supported")) << failed.dump();
    EXPECT_TRUE(keyfiles().empty());
    EXPECT_FALSE(contains(networkManager.nmcli({"-t", "-f", "TYPE", "connection", "show"}), "vlan"));
    EXPECT_FALSE(fs::exists(record()));
    const Json event = journal().back();
    EXPECT_EQ(event["isError"], true) << event.dump();
    EXPECT_EQ(result(event), nothingSaved) << event.dump();
}

TEST_F(NetworkManagerEndToEnd, ADeletedServiceTakesItsProfileFileAndAddress) {
    start();
    ASSERT_EQ(reply({"untagged", "en1", "Office", "--ip", "10.0.20.5/24"})["ok"], true)
        << readText(helperLog);
    ASSERT_EQ(keyfiles().size(), 1u);
    Json deleted = reply({"service", "delete", serviceID("Office")});
    ASSERT_EQ(deleted["ok"], true) << deleted.dump();
    EXPECT_TRUE(keyfiles().empty());
    EXPECT_FALSE(contains(networkManager.nmcli({"-t", "connection", "show"}), "Office"));
    EXPECT_FALSE(contains(networkManager.ip({"-4", "addr", "show", "en1"}), "10.0.20.5"));
}

TEST_F(NetworkManagerEndToEnd, NetworkManagerStoppedFailsClearlyAndStartedAgainWorks) {
    start();
    ASSERT_EQ(reply({"untagged", "en1", "Office", "--ip", "10.0.20.5/24"})["ok"], true)
        << readText(helperLog);
    networkManager.stopNetworkManager();
    Json failed = reply({"untagged", "en0", "Other", "--ip", "10.0.21.5/24"});
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["message"], "Cannot open the network configuration: NetworkManager is not running");
    EXPECT_EQ(result(journal().back()), nothingSaved) << journal().back().dump();

    networkManager.startNetworkManager();
    Json done = reply({"untagged", "en0", "Other", "--ip", "10.0.21.5/24"});
    EXPECT_EQ(done["ok"], true) << done.dump() << readText(helperLog);
    EXPECT_TRUE(contains(networkManager.ip({"-4", "addr", "show", "en0"}), "10.0.21.5/24"));
    EXPECT_EQ(keyfiles().size(), 2u);
}

// The bus frozen (its dbus-daemon stopped): a request that does not need NetworkManager is
// answered as ever, one that does fails at its deadline with a clear text, and once the bus
// goes on again, so does the store. Frozen while the helper is connected, and before it
// ever connected (the connect itself must not wait for ever).
TEST_F(NetworkManagerEndToEnd, AFrozenBusFailsStoreRequestsAtTheirDeadlineAndHoldsNothingElse) {
    for (const bool frozenAtStart : {false, true}) {
        SCOPED_TRACE(frozenAtStart ? "frozen before the helper started" : "frozen while connected");
        if (frozenAtStart) networkManager.pauseBus();
        start("none", {"--nm-timeout", "1"});
        if (!frozenAtStart) {
            ASSERT_EQ(reply({"untagged", "en1", "Office", "--ip", "10.0.20.5/24"})["ok"], true)
                << readText(helperLog);
            networkManager.pauseBus();
        }
        auto hello = [&] {
            auto answered = replies(qenctl({"send", R"({"hello":{}})"}));
            return answered.size() == 1 && answered[0]["ok"] == true;
        };
        EXPECT_TRUE(hello()) << readText(helperLog);
        Json failed = reply({"untagged", "en0", "Other", "--ip", "10.0.21.5/24"});
        EXPECT_EQ(failed["ok"], false) << failed.dump();
        EXPECT_TRUE(contains(failed.value("message", ""), "NetworkManager did not answer in time"))
            << failed.dump();
        EXPECT_TRUE(hello()) << readText(helperLog);

        networkManager.resumeBus();
        Json done = reply({"untagged", "en0", "Other", "--ip", "10.0.21.5/24"});
        EXPECT_EQ(done["ok"], true) << done.dump() << readText(helperLog);
        stopHelper();
        networkManager.nmcli({"connection", "delete", "Other"});
    }
}

// A profile of the user's with duplicate address detection on and IPv6 link-local: when
// another host on the link holds the address, NetworkManager leaves IPv4 off (it may fail)
// and calls the profile activated on IPv6 alone. The helper reads the address back, after
// activating an inactive profile and after re-applying an active one (whose address it
// waits for a moment).
TEST_F(NetworkManagerEndToEnd, AnAddressTheDeviceDidNotGetFailsTheChangeAndRollsItBack) {
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active ? "active" : "inactive");
        networkManager.nmcli({"connection", "add", "type", "ethernet", "ifname", "en1", "con-name", "Office",
                              "ipv4.method", "manual", "ipv4.addresses", "10.0.20.6/24", "ipv4.dad-timeout",
                              "300", "ipv6.method", "link-local"});
        networkManager.nmcli({"connection", active ? "up" : "down", "Office"});
        auto peer = runCapturing("/usr/sbin/ip", {"-n", networkManager.peerNamespaceName(), "addr", "replace",
                                                  "10.0.20.5/24", "dev", "p-en1"});
        ASSERT_EQ(peer.status, 0) << peer.errorOutput;
        const auto before = keyfiles();
        start();

        Json failed = reply({"service", "update", serviceID("Office"), "--ip", "10.0.20.5/24"});
        EXPECT_EQ(failed["ok"], false);
        EXPECT_EQ(failed["message"], "Saving the configuration failed: NetworkManager activated “Office” but "
                                     "en1 does not have the address 10.0.20.5/24")
            << failed.dump();
        // The commit activated the profile: NetworkManager keeps the time of that activation
        // (`timestamp=`) in whatever it writes of the profile afterwards, the checkpoint's
        // rollback of an active one and the record's put-back of an inactive one alike (the
        // latter only when the activation's bookkeeping came first, which a loaded machine
        // decides).
        EXPECT_EQ(withoutTimestamps(keyfiles()), withoutTimestamps(before));
        EXPECT_EQ(result(journal().back()), nothingSaved);
        EXPECT_FALSE(contains(networkManager.ip({"-4", "addr", "show", "en1"}), "10.0.20.5"));
        if (active) {
            // The rollback activates the profile as it was again; its address comes back with it.
            bool restored = false;
            for (int i = 0; i < 300 && !restored;
                 ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
                restored = contains(networkManager.ip({"-4", "addr", "show", "en1"}), "10.0.20.6/24");
            EXPECT_TRUE(restored) << networkManager.ip({"addr", "show", "en1"});
        }
        stopHelper();
        networkManager.nmcli({"connection", "delete", "Office"});
    }
}

// A helper killed in the middle of a commit leaves its recovery record and a half-done change
// in NetworkManager; the next helper undoes it before anything else.
//
// Catching the helper mid-commit: the commit writes its record with the checkpoint before it
// writes any profile, and then waits for NetworkManager's answer to each write. The test waits
// for that record, then for the first profile NetworkManager saves, and freezes NetworkManager
// at once: from then on the helper cannot get a single further answer, so it cannot finish,
// whatever the scheduler does. Only then is the helper stopped and killed, and NetworkManager
// let go (a write the helper had sent before is then done: a larger half, no finish). Were the
// test so slow that the whole commit ran between the saved profile and the freeze (about ten
// round trips to NetworkManager), the record would be gone: the check below says so.
TEST_F(NetworkManagerEndToEnd, ARecordLeftByAKilledHelperIsRolledBackAtTheNextStart) {
    start();
    ASSERT_EQ(reply({"untagged", "en1", "Office", "--ip", "10.0.20.5/24"})["ok"], true)
        << readText(helperLog);
    ASSERT_EQ(reply({"untagged", "en0", "Spare", "--ip", "10.0.21.5/24"})["ok"], true) << readText(helperLog);
    // Spare inactive: a checkpoint's rollback does not restore it, the record must.
    networkManager.nmcli({"connection", "modify", "Spare", "connection.autoconnect", "no"});
    networkManager.nmcli({"connection", "down", "Spare"});
    const auto before = keyfiles();
    ASSERT_EQ(before.size(), 2u);

    qen::testing::DirectoryWatch records(paths.supportDirectory());
    qen::testing::DirectoryWatch profiles(networkManager.keyfileDirectory());
    // A VLAN first in the order: Office (active) and Spare (inactive) change their places, one profile
    // is added. The client waits for a reply that never comes; it goes with the helper's socket.
    Process client = Process::spawn(
        ctl.string(),
        {"--root", root.string(), "vlan", "create", "en0", "10", "--primary", "--ip", "10.0.30.2/24"},
        Process::Options{});
    ASSERT_TRUE(records.waitFor(checkpointed(), 10s)) << readText(helperLog);
    ASSERT_TRUE(profiles.waitFor([](const std::string&) { return true; }, 10s)) << readText(helperLog);
    ASSERT_NO_FATAL_FAILURE(killHelperWithNetworkManagerFrozen());
    client.wait();

    ASSERT_TRUE(fs::exists(record())) << "the commit finished before NetworkManager was frozen";
    EXPECT_NE(keyfiles(), before) << "NetworkManager shows no half-done change";

    start();
    for (auto end = std::chrono::steady_clock::now() + 10s;
         fs::exists(record()) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(record())) << readText(helperLog);
    const auto after = keyfiles();
    // The inactive profile is put back from the record, byte for byte. The active one is put back
    // by NetworkManager's checkpoint, and NetworkManager writes its last activation time into every
    // profile it writes (`timestamp=`): that line is its bookkeeping, not a setting.
    EXPECT_EQ(after.at("Spare.nmconnection"), before.at("Spare.nmconnection"));
    EXPECT_EQ(withoutTimestamps(after), withoutTimestamps(before));
    EXPECT_FALSE(contains(networkManager.nmcli({"-t", "-f", "TYPE", "connection", "show"}), "vlan"));
    EXPECT_TRUE(contains(networkManager.ip({"-4", "addr", "show", "en1"}), "10.0.20.5/24"));
}

// NetworkManager killed in the middle of a commit: the helper cannot undo the half that is
// written, says so, and undoes it as soon as NetworkManager is back, without a further request.
// Held mid-commit as above: NetworkManager is frozen once the record names the checkpoint and a
// first profile is saved, then killed.
TEST_F(NetworkManagerEndToEnd, ACommitCutShortByNetworkManagersDeathIsUndoneWhenItIsBack) {
    start();
    const auto before = officeAndSpare();
    const fs::path out = dir.path() / "change.json";
    Process client = failingChangeFrozenMidCommit(out);
    networkManager.killNetworkManager();
    client.wait();

    const Json failed = Json::parse(readText(out), nullptr, false);
    EXPECT_EQ(failed.value("ok", true), false) << readText(out);
    EXPECT_TRUE(contains(failed.value("message", ""), std::string("(") + undoPending + ")")) << readText(out);
    EXPECT_EQ(result(journal().back()), undoPending);
    ASSERT_TRUE(fs::exists(record())) << readText(helperLog);
    EXPECT_NE(withoutTimestamps(keyfiles()), withoutTimestamps(before)) << "no half-done change to undo";

    networkManager.startNetworkManager();
    EXPECT_TRUE(recordGone()) << readText(helperLog);
    // A NetworkManager killed while it saved a profile leaves its temporary file (GLib's
    // "Office.nmconnection.XXXXXX") behind; it is no profile.
    auto after = keyfiles();
    std::erase_if(after, [](const auto& file) { return !file.first.ends_with(".nmconnection"); });
    EXPECT_EQ(withoutTimestamps(after), withoutTimestamps(before)) << readText(paths.journalFile());
    EXPECT_TRUE(journalHas(undoneLater)) << readText(paths.journalFile());
}

// NetworkManager frozen mid-commit for longer than the commit and its undo wait, and then let go:
// it never left the bus, so nothing announces its return; the helper tries the undo again by
// itself and undoes the change without a further request. The try made while NetworkManager
// still hangs (5 s after the failure; each of its calls waits out its deadline) holds no
// request that does not need NetworkManager: a hello is answered before that try gives up.
TEST_F(NetworkManagerEndToEnd, AnUndoThatFailedWhileNetworkManagerHungIsDoneOnceItAnswersAgain) {
    start("kernel", {"--nm-timeout", "3"});
    const auto before = officeAndSpare();
    const fs::path out = dir.path() / "change.json";
    Process client = failingChangeFrozenMidCommit(out);
    client.wait();
    const Json failed = Json::parse(readText(out), nullptr, false);
    EXPECT_TRUE(contains(failed.value("message", ""), std::string("(") + undoPending + ")")) << readText(out);
    ASSERT_TRUE(fs::exists(record())) << readText(helperLog);

    const std::string gaveUp = "Undoing an unfinished NetworkManager transaction failed";
    std::this_thread::sleep_for(5500ms);
    auto hello = replies(qenctl({"send", R"({"hello":{}})"}));
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_EQ(hello[0]["ok"], true);
    EXPECT_FALSE(contains(readText(helperLog), gaveUp)) << "the hello waited for the undo:\n"
                                                        << readText(helperLog);
    for (auto end = std::chrono::steady_clock::now() + 20s;
         !contains(readText(helperLog), gaveUp) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(contains(readText(helperLog), gaveUp)) << readText(helperLog);

    // The next try comes 10 s after that one.
    networkManager.resumeNetworkManager();
    for (auto end = std::chrono::steady_clock::now() + 20s;
         fs::exists(record()) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(record())) << readText(helperLog);
    EXPECT_EQ(withoutTimestamps(keyfiles()), withoutTimestamps(before)) << readText(paths.journalFile());
    EXPECT_TRUE(journalHas(undoneLater)) << readText(paths.journalFile());
}

// A helper killed mid-commit, and Office, which it had written, edited with nmcli before the next
// helper starts: the recovery leaves that edit alone (the checkpoint over en1 would revert it, so
// it is not rolled back), says so, and undoes the rest.
TEST_F(NetworkManagerEndToEnd, AProfileEditedBeforeTheRecoveryKeepsTheEdit) {
    start();
    const auto before = officeAndSpare();
    qen::testing::DirectoryWatch records(paths.supportDirectory());
    qen::testing::DirectoryWatch profiles(networkManager.keyfileDirectory());
    Process client = failingChange(dir.path() / "change.json");
    ASSERT_TRUE(records.waitFor(checkpointed(), 10s)) << readText(helperLog);
    ASSERT_TRUE(profiles.waitFor([](const std::string& name) { return name == "Office.nmconnection"; }, 10s))
        << readText(helperLog);
    ASSERT_NO_FATAL_FAILURE(killHelperWithNetworkManagerFrozen());
    client.wait();
    ASSERT_TRUE(fs::exists(record())) << "the commit finished before NetworkManager was frozen";

    networkManager.nmcli({"connection", "modify", "Office", "ipv4.dns", "192.0.2.99"});
    const std::string edited = keyfiles().at("Office.nmconnection");
    start();
    EXPECT_TRUE(recordGone()) << readText(helperLog);
    const auto after = keyfiles();
    EXPECT_EQ(withoutTimestamps(after).at("Office.nmconnection"),
              withoutTimestamps({{"Office.nmconnection", edited}}).at("Office.nmconnection"));
    EXPECT_TRUE(contains(after.at("Office.nmconnection"), "dns=192.0.2.99;"));
    EXPECT_EQ(after.at("Spare.nmconnection"), before.at("Spare.nmconnection"));
    EXPECT_FALSE(contains(networkManager.nmcli({"-t", "-f", "TYPE", "connection", "show"}), "vlan"));
    ASSERT_TRUE(journalHas(undoneLater)) << readText(paths.journalFile());
    bool reported = false;
    for (const auto& event : journal())
        if (event["messageEN"] == undoneLater)
            for (const auto& detail : event["detailsEN"])
                reported = reported || detail["value"] == "Office (another program changed it meanwhile)";
    EXPECT_TRUE(reported) << readText(paths.journalFile());
}

// A profile another program adds while a commit runs is not the commit's: its rollback leaves it.
// The helper is frozen mid-commit, nmcli adds the profile, and the helper goes on to fail.
TEST_F(NetworkManagerEndToEnd, AProfileAddedDuringAFailingCommitSurvivesItsRollback) {
    start();
    const auto before = officeAndSpare();
    qen::testing::DirectoryWatch records(paths.supportDirectory());
    const fs::path out = dir.path() / "change.json";
    Process client = failingChange(out);
    ASSERT_TRUE(records.waitFor(checkpointed(), 10s)) << readText(helperLog);
    networkManager.pauseNetworkManager();
    ASSERT_TRUE(helper->signal(SIGSTOP));
    networkManager.resumeNetworkManager();
    ASSERT_TRUE(fs::exists(record())) << "the commit finished before the helper was frozen";
    // Manual, so that the DHCP guard has nothing to do with it.
    networkManager.nmcli({"connection", "add", "type", "ethernet", "ifname", "en1", "con-name", "Theirs",
                          "autoconnect", "no", "ipv4.method", "manual", "ipv4.addresses", "10.0.50.2/24"});
    ASSERT_TRUE(helper->signal(SIGCONT));
    client.wait();

    const Json failed = Json::parse(readText(out), nullptr, false);
    EXPECT_EQ(failed.value("ok", true), false) << readText(out);
    EXPECT_EQ(result(journal().back()), nothingSaved);
    EXPECT_FALSE(fs::exists(record()));
    auto after = keyfiles();
    EXPECT_TRUE(after.contains("Theirs.nmconnection"));
    after.erase("Theirs.nmconnection");
    EXPECT_EQ(withoutTimestamps(after), withoutTimestamps(before));
}

// Wi-Fi networks go to NetworkManager through its client. There is no wireless adapter here:
// wlan0 is an adapter that is not plugged in, for which NetworkManager keeps profiles all the
// same; connecting to a network cannot be tested.
TEST_F(NetworkManagerEndToEnd, WiFiNetworksAreRememberedInOrderWithTheirSecretAndForgotten) {
    start();
    auto remembered = qenctlWithInput({"wifi", "remember", "wlan0", "Office", "wpa2"}, "correct horse\n");
    ASSERT_EQ(remembered.exitCode, 0) << remembered.out << remembered.err << readText(helperLog);
    auto cafe = qenctl({"wifi", "remember", "wlan0", "Café", "open"});
    ASSERT_EQ(cafe.exitCode, 0) << cafe.out << cafe.err;

    // NetworkManager knows both at once; the newest is first.
    auto priority = [&](const std::string& name) {
        return std::stoi(
            networkManager.nmcli({"-g", "connection.autoconnect-priority", "connection", "show", name}));
    };
    EXPECT_GT(priority("Café"), priority("Office"));
    EXPECT_EQ(networkManager.nmcli({"-g", "connection.interface-name", "connection", "show", "Office"}),
              "wlan0\n");
    const std::string events = journal().back().dump();
    EXPECT_TRUE(contains(events, "network added to the top of the list (NetworkManager)\"")) << events;

    // The secret is NetworkManager's: in the profile's file, which only root reads.
    const fs::path office = networkManager.keyfileDirectory() / "Office.nmconnection";
    ASSERT_TRUE(fs::exists(office));
    EXPECT_TRUE(contains(readText(office), "psk=correct horse")) << readText(office);
    EXPECT_EQ(fs::status(office).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    auto forgotten = qenctl({"wifi", "forget", "wlan0", "Office"});
    ASSERT_EQ(forgotten.exitCode, 0) << forgotten.out << forgotten.err;
    EXPECT_FALSE(fs::exists(office));
    EXPECT_FALSE(contains(networkManager.nmcli({"-t", "-f", "NAME", "connection", "show"}), "Office"));
    EXPECT_TRUE(contains(networkManager.nmcli({"-t", "-f", "NAME", "connection", "show"}), "Café"));
}

// Forgetting a network touches Wi-Fi profiles only, whatever else has the same name.
TEST_F(NetworkManagerEndToEnd, ForgettingANetworkLeavesAnEthernetProfileOfTheSameName) {
    start();
    ASSERT_EQ(reply({"untagged", "en1", "Office", "--ip", "10.0.20.5/24"})["ok"], true)
        << readText(helperLog);
    ASSERT_EQ(qenctl({"wifi", "remember", "wlan0", "Office", "open"}).exitCode, 0) << readText(helperLog);
    auto forgotten = qenctl({"wifi", "forget", "wlan0", "Office"});
    ASSERT_EQ(forgotten.exitCode, 0) << forgotten.out << forgotten.err;
    const std::string profiles = networkManager.nmcli({"-t", "-f", "NAME,TYPE", "connection", "show"});
    EXPECT_TRUE(contains(profiles, "Office:802-3-ethernet")) << profiles;
    EXPECT_FALSE(contains(profiles, "802-11-wireless")) << profiles;
    EXPECT_TRUE(contains(networkManager.ip({"-4", "addr", "show", "en1"}), "10.0.20.5/24"));
}

// The file store with an adapter that is not plugged in: forgetting falls back to the real
// nmcli, here against the private NetworkManager, where profiles of other kinds carry the
// network's name.
class NmcliFallbackEndToEnd : public NetworkManagerEndToEnd {
  protected:
    void startWithFileStore() {
        startHelper({"--store", "file", "--tool", "nmcli=" + nmcli.string()}, helperBinary,
                    networkManager.namespaceName());
    }
    void addWiFi(const std::string& name) {
        networkManager.nmcli(
            {"connection", "add", "type", "wifi", "ifname", "wlan0", "con-name", name, "ssid", name});
    }
    std::string uuidOf(const std::string& name) {
        std::string uuid = networkManager.nmcli({"-g", "connection.uuid", "connection", "show", "id", name});
        return uuid.substr(0, uuid.find('\n'));
    }
    // "NAME|TYPE" of every profile but loopback's, whatever the name holds.
    std::multiset<std::string> profiles() {
        auto field = [&](const std::string& name, const std::string& uuid) {
            std::string value =
                networkManager.nmcli({"-e", "no", "-g", name, "connection", "show", "uuid", uuid});
            return value.substr(0, value.size() - 1); // without nmcli's line end
        };
        std::multiset<std::string> all;
        std::istringstream lines(networkManager.nmcli({"-g", "UUID", "connection", "show"}));
        for (std::string uuid; std::getline(lines, uuid);)
            if (field("connection.type", uuid) != "loopback")
                all.insert(field("connection.id", uuid) + "|" + field("connection.type", uuid));
        return all;
    }
};

TEST_F(NmcliFallbackEndToEnd, ForgettingDeletesOnlyTheNetworksWiFiProfiles) {
    networkManager.nmcli({"connection", "add", "type", "ethernet", "ifname", "en1", "con-name", "Office",
                          "ipv4.method", "manual", "ipv4.addresses", "10.0.20.5/24"});
    networkManager.nmcli({"connection", "up", "Office"});
    const std::string wired = uuidOf("Office");
    // A profile whose name puts a line of its own into nmcli's listing, made to read as the wired
    // profile's UUID called a Wi-Fi profile of the network (nmcli escapes its colons).
    const std::string spoof = "junk\n" + wired + ":802-11-wireless:Office";
    networkManager.nmcli({"connection", "add", "type", "ethernet", "ifname", "en0", "con-name", spoof,
                          "connection.autoconnect", "no"});
    addWiFi("Office");
    addWiFi("Office"); // two Wi-Fi profiles of one network: both are the network
    addWiFi("a:b\\c");
    addWiFi("a:b");
    addWiFi("a");
    const std::string listing = networkManager.nmcli({"-t", "-f", "UUID,TYPE,NAME", "connection", "show"});
    ASSERT_TRUE(contains(listing, "\n" + wired + "\\:802-11-wireless\\:Office\n")) << listing;
    startWithFileStore();

    struct Case {
        const char* ssid;
        std::multiset<std::string> left;
    } cases[] = {
        {"Office",
         {"Office|802-3-ethernet", spoof + "|802-3-ethernet", "a:b\\c|802-11-wireless", "a:b|802-11-wireless",
          "a|802-11-wireless"}},
        {"a:b\\c",
         {"Office|802-3-ethernet", spoof + "|802-3-ethernet", "a:b|802-11-wireless", "a|802-11-wireless"}},
    };
    for (const Case& c : cases) {
        Json forgotten = reply({"wifi", "forget", "wlan0", c.ssid});
        ASSERT_EQ(forgotten["ok"], true) << forgotten.dump() << readText(helperLog);
        const Json& event = forgotten["actions"][0];
        EXPECT_EQ(event["messageEN"], std::string("Wi-Fi network “") + c.ssid + "” forgotten");
        for (const auto& detail : event["detailsEN"])
            EXPECT_NE(detail["label"], "Known networks") << c.ssid << event.dump();
        EXPECT_EQ(profiles(), c.left) << c.ssid;
    }
    EXPECT_TRUE(contains(networkManager.ip({"-4", "addr", "show", "en1"}), "10.0.20.5/24"));

    // Nothing of the network's kind is left: nothing is deleted, and the reply says so.
    Json again = reply({"wifi", "forget", "wlan0", "Office"});
    ASSERT_EQ(again["ok"], true) << again.dump();
    EXPECT_EQ(again["actions"][0]["detailsEN"],
              Json::parse(R"([{"label":"SSID","value":"Office"},{"label":"Interface","value":"wlan0"},
                              {"label":"Known networks","value":"network was not in the list"},
                              {"label":"Method","value":"nmcli"},
                              {"label":"Password in NetworkManager","value":"was not stored"}])"));
    EXPECT_EQ(profiles().size(), 4u);
}

TEST_F(NmcliFallbackEndToEnd, AListingThatFailsFailsTheRequestWithNmclisText) {
    addWiFi("Office");
    startWithFileStore();
    networkManager.stopNetworkManager();
    Json failed = reply({"wifi", "forget", "wlan0", "Office"});
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["message"], "Forgetting the network failed: Error: NetworkManager is not running.\n");
    EXPECT_TRUE(failed["actions"].empty());
    networkManager.startNetworkManager();
    EXPECT_TRUE(
        contains(networkManager.nmcli({"-t", "-f", "TYPE", "connection", "show"}), "802-11-wireless"));
}

// A device configured outside NetworkManager (an address set with ip) runs a profile
// NetworkManager generated for it, in memory only. A change that activates the user's own
// profile there and fails is rolled back by the checkpoint, which brings the generated profile
// back as a saved one, on disk, where the next read would take it for a new service: it goes
// back into memory, and the device has its address again.
TEST_F(NetworkManagerEndToEnd, AFailedChangeOnADeviceConfiguredOutsideNetworkManagerLeavesNothingOnDisk) {
    networkManager.plugAdapter("ext0");
    networkManager.ip({"addr", "add", "192.0.2.10/24", "dev", "ext0"});
    networkManager.ip({"link", "set", "ext0", "up"});
    for (int i = 0; i < 100 && !contains(networkManager.deviceStates(), "ext0:connected (externally)"); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(contains(networkManager.deviceStates(), "ext0:connected (externally)"))
        << networkManager.deviceStates();
    // The user's profile for ext0 with duplicate address detection; the peer holds the address
    // the change asks for, so the activation gets none and the change fails.
    networkManager.nmcli({"connection", "add", "type", "ethernet", "ifname", "ext0", "con-name", "Office",
                          "connection.autoconnect", "no", "ipv4.method", "manual", "ipv4.addresses",
                          "10.0.40.6/24", "ipv4.dad-timeout", "300", "ipv6.method", "link-local"});
    networkManager.nmcli({"connection", "modify", "Office", "connection.autoconnect", "yes"});
    auto peer = runCapturing("/usr/sbin/ip", {"-n", networkManager.peerNamespaceName(), "addr", "replace",
                                              "10.0.40.5/24", "dev", "p-ext0"});
    ASSERT_EQ(peer.status, 0) << peer.errorOutput;
    ASSERT_TRUE(contains(networkManager.deviceStates(), "ext0:connected (externally)"))
        << networkManager.deviceStates();
    const auto before = keyfiles();
    start();

    Json failed = reply({"service", "update", serviceID("Office"), "--ip", "10.0.40.5/24"});
    EXPECT_EQ(failed["ok"], false) << failed.dump();
    EXPECT_EQ(withoutTimestamps(keyfiles()), withoutTimestamps(before));
    EXPECT_TRUE(contains(networkManager.ip({"-4", "addr", "show", "ext0"}), "192.0.2.10/24"))
        << networkManager.ip({"-4", "addr", "show", "ext0"});
    auto shown = qenctl({"config", "show", "--store", "networkmanager", "--json"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    const Json snapshot = Json::parse(shown.out);
    ASSERT_EQ(snapshot["services"].size(), 1u) << shown.out;
    EXPECT_EQ(snapshot["services"][0]["id"], serviceID("Office"));
}

} // namespace
} // namespace qen::test

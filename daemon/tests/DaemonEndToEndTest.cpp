// The real helper and a real signed client over the real socket.

#include "daemon/tests/DaemonFixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

namespace qen::test {
namespace {

const std::string hello = R"({"hello":{}})";

TEST_F(DaemonFixture, SignedClientIsServedAndTheStartIsJournaled) {
    startHelper();
    auto result = qenctl({"send", hello});
    ASSERT_EQ(result.exitCode, 0) << result.err << readText(helperLog);
    auto reply = replies(result).at(0);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["protocolVersion"], 16);
    EXPECT_EQ(reply["dhcpGuardEnabled"], true);
    EXPECT_EQ(reply["helperVersion"], "1.3.2 (226)");
    EXPECT_FALSE(reply.contains("message"));
    auto events = journal();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["messageEN"], "Helper started");
    EXPECT_EQ(events[0]["detailsEN"][1]["value"], "16");
}

struct RefusedPeer {
    const char* name;
    std::string leaf;
    bool theirAnchor;
    std::string identifier;
    bool changeAfterSigning;
    bool removeAnchor;
};

class RefusedPeers : public DaemonFixture, public ::testing::WithParamInterface<RefusedPeer> {};

TEST_P(RefusedPeers, AreDisconnectedBeforeAnyRequestAndLogged) {
    const RefusedPeer& peer = GetParam();
    const auto& keys = TeamKeys::shared();
    fs::path client = signedCopy(qenctlBinary, "other-client", peer.theirAnchor ? keys.theirs() : keys.ours(),
                                 peer.leaf, peer.identifier);
    if (peer.changeAfterSigning) std::ofstream(client, std::ios::app) << '\0';
    if (peer.removeAnchor) fs::remove(paths.signingAnchor());
    if (std::string(peer.name) == "unsigned") fs::remove(signaturePathFor(client));
    startHelper();
    auto result = qenctl({"send", R"({"setDHCPGuard":{"_0":false}})"}, client);
    EXPECT_EQ(result.exitCode, 2) << result.out;
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(result.err, "qenctl: the helper refused this client (is it the signed qenctl?)\n");
    EXPECT_NE(readText(helperLog).find("Peer refused"), std::string::npos);
    EXPECT_EQ(Json::parse(readText(paths.stateFile()))["dhcpGuardEnabled"], true); // the request never ran
}

INSTANTIATE_TEST_SUITE_P(
    Daemon, RefusedPeers,
    ::testing::Values(RefusedPeer{"unsigned", "team", false, appID, false, false},
                      RefusedPeer{"wrongTeam", "otherteam", false, appID, false, false},
                      RefusedPeer{"wrongIdentifier", "team", false, "cz.qen.QEN.Other", false, false},
                      RefusedPeer{"helperIdentifier", "team", false, "cz.qen.QEN.Helper", false, false},
                      RefusedPeer{"changedAfterSigning", "team", false, appID, true, false},
                      RefusedPeer{"unknownAnchor", "team", true, appID, false, false},
                      RefusedPeer{"missingAnchor", "team", false, appID, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DaemonFixture, CarrierErrorsAreAnsweredAndTheSessionGoesOn) {
    startHelper();
    auto result = qenctl({"send", "not json", R"({"hello":{},"wipeData":{}})", R"({"fly":{}})",
                          R"({"updateService":{"serviceID":"x"}})", "{}", hello});
    auto values = replies(result);
    ASSERT_EQ(values.size(), 6u) << result.err;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(values[0].contains("error"));
    EXPECT_EQ(values[1]["error"], "Invalid number of keys found, expected one.");
    EXPECT_EQ(values[2]["error"], "Invalid number of keys found, expected one.");
    EXPECT_NE(values[3]["error"].get<std::string>().find("config"), std::string::npos);
    EXPECT_EQ(values[4]["error"], "Invalid number of keys found, expected one.");
    EXPECT_EQ(values[5]["ok"], true);
    EXPECT_EQ(journal().size(), 1u); // carrier errors are logged, not journaled
}

TEST_F(DaemonFixture, OversizedFrameGetsAnErrorAndTheConnectionCloses) {
    startHelper();
    fs::path input = dir.path() / "frames";
    {
        std::ofstream out(input);
        out << R"({"writeHosts":{"_0":")" << std::string(9 * 1024 * 1024, 'a') << "\"}}\n" << hello << '\n';
    }
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  ctl.string() + " --root " + root.string() + " send < " + input.string()};
    auto result = runChild(argv, dir.path());
    auto values = replies(result);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_TRUE(values[0].contains("error"));
    EXPECT_EQ(result.exitCode, 2); // closed before the second reply
    EXPECT_EQ(qenctl({"send", hello}).exitCode, 0);
}

TEST_F(DaemonFixture, TestMarkStaysWithItsOwnSession) {
    startHelper();
    auto marked = qenctl({"send", R"({"markTestSession":{}})", R"({"setDHCPGuard":{"_0":false}})"});
    ASSERT_EQ(marked.exitCode, 0) << marked.err;
    auto plain = qenctl({"send", R"({"setDHCPGuard":{"_0":true}})"});
    ASSERT_EQ(plain.exitCode, 0);
    auto events = journal();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1]["messageEN"], "DHCP protection turned off");
    EXPECT_EQ(events[1]["test"], true);
    EXPECT_EQ(events[2]["messageEN"], "DHCP protection turned on");
    EXPECT_FALSE(events[2].contains("test"));
}

TEST_F(DaemonFixture, TwoSessionsAtOnceKeepEachReplyWithItsRequest) {
    startHelper();
    std::vector<std::string> on{"send"}, off{"send"};
    for (int i = 0; i < 40; ++i) {
        on.push_back(R"({"setDHCPGuard":{"_0":true}})");
        off.push_back(R"({"setDHCPGuard":{"_0":false}})");
    }
    ChildResult first, second;
    std::thread a([&] { first = qenctl(on); });
    std::thread b([&] { second = qenctl(off); });
    a.join();
    b.join();
    for (const auto& reply : replies(first))
        EXPECT_EQ(reply["dhcpGuardEnabled"], true);
    for (const auto& reply : replies(second))
        EXPECT_EQ(reply["dhcpGuardEnabled"], false);
    EXPECT_EQ(replies(first).size(), 40u);
    EXPECT_EQ(replies(second).size(), 40u);
}

TEST_F(DaemonFixture, LanguageGuardAndWipeLeaveTheFilesAsExpected) {
    startHelper();
    ASSERT_EQ(qenctl({"send", R"({"setLanguage":{"_0":"cs"}})", R"({"setDHCPGuard":{"_0":false}})"}).exitCode,
              0);
    auto state = Json::parse(readText(paths.stateFile()));
    EXPECT_EQ(state["language"], "cs");
    EXPECT_EQ(state["dhcpGuardEnabled"], false);
    struct stat info {};
    ASSERT_EQ(::stat(paths.stateFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // The language survives a restart: the first failure is already in Czech.
    stopHelper();
    startHelper();
    auto failed = replies(qenctl({"send", R"({"activeMAC":{"bsdName":"-e"}})"})).at(0);
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["message"], "Neplatné rozhraní.");
    EXPECT_EQ(failed["dhcpGuardEnabled"], false);

    ASSERT_EQ(qenctl({"send", R"({"wipeData":{}})"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(paths.supportDirectory()));
    ASSERT_EQ(qenctl({"send", R"({"setDHCPGuard":{"_0":true}})"}).exitCode, 0);
    auto events = journal();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["message"], "Hlídání DHCP zapnuto");
}

TEST_F(DaemonFixture, ReplacedOrTouchedExecutableEndsTheHelperWithStatusZero) {
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced by rename" : "attributes touched");
        fs::path copy = dir.path() / "QENHelper";
        fs::copy_file(helperBinary, copy, fs::copy_options::overwrite_existing);
        startHelper({}, copy);
        // The watch is in place once the start event is journaled.
        for (int i = 0; i < 500 && journal().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (replace) {
            fs::copy_file(helperBinary, dir.path() / "QENHelper.new", fs::copy_options::overwrite_existing);
            fs::rename(dir.path() / "QENHelper.new", copy);
        } else {
            ASSERT_EQ(::utime(copy.c_str(), nullptr), 0);
        }
        EXPECT_EQ(helper->wait(), 0);
        helper.reset();
        auto events = journal();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["messageEN"], "Helper was updated – restarting into the new version");
        fs::remove(paths.journalFile());
    }
}

} // namespace
} // namespace qen::test

namespace qen::test {
namespace {

// A network namespace with a veth pair named like the helper's adapters.
class AdapterNamespace {
  public:
    AdapterNamespace() : name_("qen-daemon-" + std::to_string(::getpid())) {
        run({"netns", "add", name_});
        run({"-n", name_, "link", "add", "en0", "type", "veth", "peer", "name", "en1"});
        run({"-n", name_, "link", "set", "en0", "address", "3c:22:fb:01:02:0a", "up"});
        run({"-n", name_, "link", "set", "en1", "up"});
    }
    ~AdapterNamespace() { runCapturing("/usr/bin/ip", {"netns", "del", name_}); }
    const std::string& name() const { return name_; }

  private:
    static void run(const std::vector<std::string>& arguments) {
        auto result = runCapturing("/usr/bin/ip", arguments);
        if (result.status != 0) throw std::runtime_error("ip " + arguments[0] + ": " + result.errorOutput);
    }
    std::string name_;
};

TEST_F(DaemonFixture, InterfaceRequestsReachTheKernelOfTheHelpersNamespace) {
    AdapterNamespace adapters;
    startHelper({}, helperBinary, adapters.name());
    auto result = qenctl({"send", R"({"activeMAC":{"bsdName":"en0"}})",
                          R"({"addTempAddress":{"bsdName":"en0","address":"10.99.0.1","prefix":24}})",
                          R"({"addTempAddress":{"bsdName":"en1","address":"10.99.0.1","prefix":24}})",
                          R"({"addTempAddress":{"bsdName":"en0","address":"10.99.0.2","prefix":31}})",
                          R"({"removeTempAddress":{"bsdName":"en0","address":"10.99.0.1"}})",
                          R"({"removeTempAddress":{"bsdName":"en0","address":"10.99.0.1"}})"});
    auto values = replies(result);
    ASSERT_EQ(values.size(), 6u) << result.err << readText(helperLog);
    EXPECT_EQ(values[0]["message"], "3c:22:fb:01:02:0a");
    EXPECT_EQ(values[1]["ok"], true) << values[1];
    EXPECT_EQ(values[2]["message"], "Address 10.99.0.1 is already used by en0.");
    EXPECT_EQ(values[3]["message"], "Invalid interface or address.");
    EXPECT_EQ(values[4]["ok"], true);
    EXPECT_EQ(values[5]["ok"], true); // not there any more: nothing to remove, and the event says so
    std::vector<std::string> messages;
    for (const auto& event : journal())
        messages.push_back(event["messageEN"]);
    EXPECT_EQ(messages, (std::vector<std::string>{"Helper started", "Temporary IP 10.99.0.1/24 added to en0",
                                                  "Error: Address 10.99.0.1 is already used by en0.",
                                                  "Error: Invalid interface or address.",
                                                  "Temporary IP 10.99.0.1 removed from en0",
                                                  "Temporary IP 10.99.0.1 was not on en0, nothing removed"}));
}

} // namespace
} // namespace qen::test

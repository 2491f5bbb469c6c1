// Who may talk to the helper, tried the way a local user would: real processes, the real
// helper, the real socket.

#include "daemon/tests/DaemonFixture.h"
#include "daemon/tests/PeerTestSupport.h"

#include <sys/stat.h>

namespace qen::test {
namespace {

// User plus system CPU time a process has used, in clock ticks.
long cpuTicks(pid_t pid) {
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stol(field);
        if (index == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

class PeerBoundary : public DaemonFixture {
  protected:
    fs::path socket() const { return paths.defaultSocket(); }
};

// The attack: a signed client, once admitted, hands its connection to a program of the
// user's own (SCM_RIGHTS), which then sends requests on it.
TEST_F(PeerBoundary, AConnectionPassedToAnotherProcessIsClosedAtItsFirstMessage) {
    fs::path signedClient =
        signedCopy(peerClientBinary, "peer_client", TeamKeys::shared().ours(), "team", appID);
    fs::path unsignedClient = dir.path() / "unsigned_client";
    fs::copy_file(peerClientBinary, unsignedClient);
    startHelper();
    ChildResult result =
        runChild({signedClient.string(), "pass", socket().string(), unsignedClient.string()}, dir.path());
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err << readText(helperLog);
    EXPECT_EQ(result.out, "closed\n");
    EXPECT_NE(readText(helperLog).find("not from the admitted peer"), std::string::npos)
        << readText(helperLog);
}

// The attack: the signed client started with code of the user's own injected by the loader.
TEST_F(PeerBoundary, ASignedClientStartedWithLoaderVariablesIsRefused) {
    for (const char* variable : {"LD_PRELOAD=/lib/x86_64-linux-gnu/libm.so.6", "LD_LIBRARY_PATH=/nonexistent",
                                 "LD_AUDIT=/lib/x86_64-linux-gnu/libm.so.6"}) {
        SCOPED_TRACE(variable);
        // A helper of its own for each: a user's later refusals are only counted in the log.
        stopHelper();
        startHelper();
        const size_t logStart = readText(helperLog).size();
        fs::path output = dir.path() / "client.out";
        UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        Process::Options options;
        options.environment.push_back(variable);
        // In the sanitizer build the client's own runtime would refuse a preloaded library
        // before the helper ever saw it; the helper's refusal is what is tested.
        options.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        options.standardOutput = out.get();
        Process client =
            Process::spawn(ctl.string(), {"--root", root.string(), "send", R"({"hello":{}})"}, options);
        EXPECT_EQ(client.wait(), 2); // the helper refused this client
        EXPECT_EQ(readText(output), "");
        const std::string name = std::string(variable).substr(0, std::string(variable).find('='));
        const std::string log = readText(helperLog).substr(logStart);
        EXPECT_NE(log.find("started with " + name + " set"), std::string::npos) << log;
    }
    // The same client without them is served.
    EXPECT_EQ(qenctl({"send", R"({"hello":{}})"}).exitCode, 0);
}

// A client in a mount namespace of its own (as a service with PrivateTmp= runs it): its
// executable and signature sit in a file system that only it sees. The signature checked
// is the one beside the executable in the client's own view, never the file that the
// helper's view holds at the same path.
TEST_F(PeerBoundary, TheSignatureIsTheOneInTheClientsOwnMountNamespace) {
    struct Case {
        const char* name;
        bool ownSignature;   // the private file system holds the client's signature
        bool helperSideCopy; // the helper's view of that directory holds a valid signed copy
        int exitCode;
    };
    const Case cases[] = {
        {"its own signature, nothing in the helper's view", true, false, 0},
        {"no signature of its own, a valid one in the helper's view", false, true, 2},
    };
    startHelper();
    const fs::path privateDir = dir.path() / "private-tmp";
    fs::create_directories(privateDir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(privateDir);
        fs::create_directories(privateDir);
        if (c.helperSideCopy) {
            fs::copy_file(ctl, privateDir / "qenctl");
            fs::copy_file(signaturePathFor(ctl), privateDir / "qenctl.sig");
        }
        const std::string copySignature =
            c.ownSignature ? "cp \"$2.sig\" \"$1/qenctl.sig\" && " : std::string();
        ChildResult result =
            runChild({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                      "mount -t tmpfs qen-private \"$1\" && cp \"$2\" \"$1/qenctl\" && " + copySignature +
                          "exec \"$1/qenctl\" --root \"$3\" send '{\"hello\":{}}'",
                      "client", privateDir.string(), ctl.string(), root.string()},
                     dir.path());
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err << readText(helperLog);
    }
    EXPECT_NE(readText(helperLog).find("cannot read the signature " + (privateDir / "qenctl.sig").string()),
              std::string::npos)
        << readText(helperLog);
}

// The group decides who may connect; the signature still decides which program.
TEST_F(PeerBoundary, OnlyMembersOfTheSocketGroupCanConnect) {
    ScratchGroup group;
    fs::permissions(dir.path(), fs::perms(0755)); // let the unprivileged user reach the client and the socket
    startHelper({"--socket-group", group.name});
    struct stat info {};
    ASSERT_EQ(::stat(socket().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, group.id);
    EXPECT_EQ(info.st_mode & 0777, 0660u);

    const std::string user = std::to_string(61000 + ::getpid() % 1000);
    auto asUser = [&](const std::string& groups) {
        return runChild({"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, groups, "--", ctl.string(),
                         "--root", root.string(), "send", R"({"hello":{}})"},
                        dir.path());
    };
    ChildResult outside = asUser("--clear-groups");
    EXPECT_EQ(outside.exitCode, 2) << outside.out;
    EXPECT_NE(outside.err.find("Permission denied"), std::string::npos) << outside.err;
    ChildResult inside = asUser("--groups=" + std::to_string(group.id));
    EXPECT_EQ(inside.exitCode, 0) << inside.err << readText(helperLog);

    // In the group but not the signed program: refused by the signature.
    fs::path unsignedCtl = dir.path() / "unsigned-qenctl";
    fs::copy_file(qenctlBinary, unsignedCtl);
    ChildResult impostor = runChild({"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user,
                                     "--groups=" + std::to_string(group.id), "--", unsignedCtl.string(),
                                     "--root", root.string(), "send", R"({"hello":{}})"},
                                    dir.path());
    EXPECT_EQ(impostor.exitCode, 2);
    EXPECT_NE(impostor.err.find("the helper refused this client (is it the signed qenctl?)"),
              std::string::npos);
    EXPECT_NE(readText(helperLog).find("Peer refused (uid " + user + ")"), std::string::npos);
}

TEST_F(PeerBoundary, WithoutItsGroupTheSocketStaysRootsAndTheLogSaysSo) {
    startHelper({"--socket-group", "qen-no-such-group"});
    struct stat info {};
    ASSERT_EQ(::stat(socket().c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_NE(readText(helperLog).find("The socket group qen-no-such-group does not exist"),
              std::string::npos);
    EXPECT_EQ(qenctl({"send", R"({"hello":{}})"}).exitCode, 0);
}

// 65 connections from one signed client: the 65th waits in the backlog while the helper
// sleeps (its CPU time stays flat), and is served once another connection closes.
TEST_F(PeerBoundary, TheSixtyFifthConnectionWaitsWithoutTheHelperSpinning) {
    fs::path client = signedCopy(peerClientBinary, "peer_client", TeamKeys::shared().ours(), "team", appID);
    startHelper();
    Conversation holder({client.string(), "hold", socket().string(), "65"});
    ASSERT_EQ(holder.readLine(), "held 64, last waiting") << readText(helperLog);
    const long before = cpuTicks(helper->pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long used = cpuTicks(helper->pid()) - before;
    // A listener that spins on the waiting peer burns the whole second; an idle one nothing.
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 10) << "ticks used while waiting: " << used;
    holder.writeLine("go");
    EXPECT_EQ(holder.readLine(), "last served");
    EXPECT_EQ(holder.wait(), 0);
}

} // namespace
} // namespace qen::test

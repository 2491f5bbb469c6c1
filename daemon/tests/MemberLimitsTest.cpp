// What one member of the socket's group can do to the helper and to the others, tried
// the way such a member would: real processes of an unprivileged user in the group,
// each a signed client, against the real helper.

#include "daemon/tests/DaemonFixture.h"
#include "daemon/tests/PeerTestSupport.h"
#include "testsupport/ScratchNamespace.h"

#include <map>
#include <sys/ptrace.h>
#include <sys/resource.h>

namespace qen::test {
namespace {

using Counts = std::map<std::string, long>;

const std::string helloFrame = R"({"hello":{}})";
const std::string busyEN = "Too many jobs are running; try again later.";
const std::string busyCS = "Běží příliš mnoho úloh; zkuste to později.";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The "COUNT TEXT" lines a client prints, up to its "end".
Counts countsFrom(const std::function<std::string()>& readLine) {
    Counts counts;
    for (std::string line = readLine(); line != "end" && line != "<end>"; line = readLine()) {
        const size_t space = line.find(' ');
        counts[line.substr(space + 1)] += std::stol(line.substr(0, space));
    }
    return counts;
}

Counts countsIn(const std::string& output) {
    std::istringstream lines(output);
    return countsFrom([&lines] {
        std::string line;
        return std::getline(lines, line) ? line : std::string("<end>");
    });
}

// The count of replies that contain `part`, and of all replies.
long countWith(const Counts& counts, const std::string& part) {
    long total = 0;
    for (const auto& [text, count] : counts)
        if (contains(text, part)) total += count;
    return total;
}
long countOk(const Counts& counts) {
    return countWith(counts, R"("ok":true)");
}

std::string describe(const Counts& counts) {
    std::string text;
    for (const auto& [reply, count] : counts)
        text += std::to_string(count) + " × " + reply.substr(0, 300) + "\n";
    return text;
}

size_t openDescriptors(pid_t pid) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++count;
    return count;
}

// In `ns`, 10.203.1.2 is a neighbour that takes every packet and never answers: a link
// whose other end has no address, and a fixed link-layer address for it (no failed ARP
// that would report the host unreachable).
void makeSilentNeighbour(const testing::ScratchNamespace& ns) {
    ns.ip({"link", "set", "lo", "up"});
    ns.ip({"link", "add", "silent0", "type", "veth", "peer", "name", "silent1"});
    ns.ip({"addr", "add", "10.203.1.1/24", "dev", "silent0"});
    ns.ip({"link", "set", "silent0", "up"});
    ns.ip({"link", "set", "silent1", "up"});
    ns.ip(
        {"neigh", "add", "10.203.1.2", "lladdr", "02:00:00:00:03:02", "dev", "silent0", "nud", "permanent"});
}

class MemberLimits : public DaemonFixture {
  protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        group.emplace();
        // The members must reach the client and the socket.
        fs::permissions(dir.path(), fs::perms(0755));
        client = signedCopy(peerClientBinary, "peer_client", TeamKeys::shared().ours(), "team", appID);
    }
    void TearDown() override {
        DaemonFixture::TearDown();
        group.reset();
    }

    void startForMembers(const std::string& netns = {}) {
        startHelper({"--socket-group", group->name}, helperBinary, netns);
    }
    std::string socket() const { return paths.defaultSocket().string(); }

    // The client's command line, run as `user` with the socket's group as its only one.
    std::vector<std::string> asMember(uid_t user, std::vector<std::string> arguments) const {
        std::vector<std::string> argv{"/usr/bin/setpriv",
                                      "--reuid=" + std::to_string(user),
                                      "--regid=" + std::to_string(user),
                                      "--groups=" + std::to_string(group->id),
                                      "--",
                                      client.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }
    // `frame` sent `count` times by a client of `user` (root: the client as it is).
    Counts flood(uid_t user, long count, const std::string& frame) {
        std::vector<std::string> arguments{"flood", socket(), std::to_string(count), frame};
        std::vector<std::string> argv =
            user == 0 ? std::vector<std::string>{client.string()} : asMember(user, {});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildResult result = runChild(argv, dir.path());
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return countsIn(result.out);
    }

    std::optional<ScratchGroup> group;
    fs::path client;
    const uid_t memberA = 61000 + ::getpid() % 1000;
    const uid_t memberB = memberA + 1000;
};

// 64 connections of one member: eight are served, the others told why and closed; root
// and another member are still answered while the eight stay open.
TEST_F(MemberLimits, OneMembersConnectionsLockOutNeitherRootNorAnotherMember) {
    startForMembers();
    Conversation crowd(asMember(memberA, {"crowd", socket(), "64"}));
    const Counts counts = countsFrom([&crowd] { return crowd.readLine(); });
    EXPECT_EQ(counts.count("answered") ? counts.at("answered") : 0, 8) << describe(counts);
    EXPECT_EQ(countWith(counts, "This user has 8 connections to the helper open already"), 56)
        << describe(counts);

    ChildResult root = qenctl({"send", helloFrame});
    EXPECT_EQ(root.exitCode, 0) << root.err << readText(helperLog);
    EXPECT_EQ(countOk(flood(memberB, 1, helloFrame)), 1);
    crowd.writeLine("done");
    EXPECT_EQ(crowd.wait(), 0);
}

// 520 traceroutes to an address that never answers, under the unit's descriptor limit:
// eight run for the member, the rest are refused with the budget's text; root gets its
// own eight, and then all sixteen places are taken. The helper stays far from the unit's
// task and descriptor limits, and another member is still served.
TEST_F(MemberLimits, ATracerouteFloodIsHeldToTheBudgets) {
    testing::ScratchNamespace ns("limits");
    makeSilentNeighbour(ns);
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // The soft limit, which is what the helper meets (this process could not raise a lowered hard one).
    rlimit unit{std::min<rlim_t>(1024, original.rlim_max), original.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &unit), 0);
    startForMembers(ns.name());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);

    const std::string trace =
        R"({"startTraceroute":{"id":"%ID%","target":"10.203.1.2","maxHops":30,"resolve":false}})";
    const Counts member = flood(memberA, 520, trace);
    EXPECT_EQ(countOk(member), 8) << describe(member);
    EXPECT_EQ(countWith(member, busyEN) + countWith(member, busyCS), 512) << describe(member);

    const Counts root = flood(0, 10, trace);
    EXPECT_EQ(countOk(root), 8) << describe(root);
    const Counts other = flood(memberB, 1, trace);
    EXPECT_EQ(countWith(other, busyEN) + countWith(other, busyCS), 1) << describe(other);
    EXPECT_EQ(countOk(flood(memberB, 1, helloFrame)), 1);

    EXPECT_LE(helper->status("Threads"), 64);
    EXPECT_LE(openDescriptors(helper->pid()), 512u);
}

// Names whose resolver never answers: the starts are answered at once, another member's
// hello is answered while every one of them still waits for the resolver, and each job
// ends by itself with the resolve text.
TEST_F(MemberLimits, UnresolvableNamesHoldUpNoOtherClient) {
    testing::ScratchNamespace ns("names");
    makeSilentNeighbour(ns);
    // `ip netns exec` puts this over /etc/resolv.conf for the helper: a server that never answers.
    const fs::path etc = fs::path("/etc/netns") / ns.name();
    fs::create_directories(etc);
    writeText(etc / "resolv.conf", "nameserver 10.203.1.2\noptions timeout:3 attempts:1\n");
    struct RemoveEtc {
        fs::path path;
        ~RemoveEtc() { fs::remove_all(path); }
    } removeEtc{etc};
    startForMembers(ns.name());

    const Counts starts =
        flood(memberA, 6,
              R"({"startTraceroute":{"id":"%ID%","target":"slow.example","maxHops":30,"resolve":false}})");
    EXPECT_EQ(countOk(starts), 6) << describe(starts);
    Conversation other(asMember(memberB, {"talk", socket()}));
    other.writeLine("hello");
    // The bound only keeps a hung helper from hanging the test.
    EXPECT_EQ(other.readLine(), "answered");
    const fs::path jobs = paths.supportDirectory() / "jobs";
    size_t started = 0, ended = 0;
    for (const auto& entry : fs::directory_iterator(jobs))
        (entry.path().extension() == ".done" ? ended : started)++;
    EXPECT_EQ(started, 6u);
    EXPECT_EQ(ended, 0u) << "the other client was answered only after a resolver gave up";

    for (int i = 0; i < 300 && ended < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended = 0;
        for (const auto& entry : fs::directory_iterator(jobs))
            if (entry.path().extension() == ".done") {
                ++ended;
                EXPECT_EQ(readText(entry.path()), "1");
                fs::path text = entry.path();
                text.replace_extension(".txt");
                const std::string line = readText(text);
                EXPECT_TRUE(contains(line, "slow.example") && line.find('\n') == line.size() - 1) << line;
            }
    }
    EXPECT_EQ(ended, 6u);
    other.writeLine("hello");
    EXPECT_EQ(other.readLine(), "answered");
}

// Resident memory of the helper, in KiB, once it has settled after `change`.
long settledRSS(RealHelper& helper, long towards) {
    long rss = helper.status("VmRSS");
    for (int i = 0; i < 50 && rss > towards; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rss = helper.status("VmRSS");
    }
    return rss;
}

// stopJob with IDs of no job: nothing is remembered for them.
TEST_F(MemberLimits, AStopJobFloodLeavesNoMemoryBehind) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine: resident memory is then its, not the helper's.
    GTEST_SKIP() << "measured in the Release build only";
#endif
    startForMembers();
    const std::string stop = R"({"stopJob":{"id":"%ID%"}})";
    EXPECT_EQ(countOk(flood(memberA, 2000, stop)), 2000); // the helper's own buffers settle first
    const long before = helper->status("VmRSS");
    const Counts counts = flood(memberA, 200'000, stop);
    EXPECT_EQ(countOk(counts), 200'000) << describe(counts);
    const long after = settledRSS(*helper, before + 5 * 1024);
    EXPECT_LT(after - before, 5 * 1024) << "KiB grown";
}

// Connections that park unfinished 8 MiB frames: the pool bounds what the helper holds,
// and all of it goes back when they close, round after round, a member's and root's.
TEST_F(MemberLimits, ParkedFramesAreBoundedAndReturnedWhenTheirConnectionsClose) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine: resident memory is then its, not the helper's.
    GTEST_SKIP() << "measured in the Release build only";
#endif
    startForMembers();
    EXPECT_EQ(countOk(flood(memberA, 100, helloFrame)), 100);
    const long before = helper->status("VmRSS");
    const std::string eightMiB = std::to_string(8 << 20);
    for (uid_t user : {memberA, uid_t{0}, memberA}) {
        SCOPED_TRACE("uid " + std::to_string(user));
        std::vector<std::string> arguments{"crowd", socket(), "60", eightMiB};
        std::vector<std::string> argv =
            user == 0 ? std::vector<std::string>{client.string()} : asMember(user, {});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Conversation crowd(argv);
        const Counts counts = countsFrom([&crowd] { return crowd.readLine(); });
        EXPECT_GE(counts.count("parked") ? counts.at("parked") : 0, 1) << describe(counts);
        EXPECT_GE(countWith(counts, "as many large messages as it holds"), 1) << describe(counts);
        const long during = helper->status("VmRSS");
        EXPECT_LT(during - before, 80 * 1024) << "KiB while parked";
        crowd.writeLine("close");
        EXPECT_EQ(crowd.wait(), 0);
        const long after = settledRSS(*helper, before + 32 * 1024);
        EXPECT_LT(after - before, 32 * 1024) << "KiB after the connections closed";
    }
}

// 100,000 frames that are not requests: each gets its carrier reply, the log a few lines.
TEST_F(MemberLimits, AGarbageFloodWritesAFewLogLines) {
    startForMembers();
    const auto lines = [this] {
        const std::string log = readText(helperLog);
        return std::count(log.begin(), log.end(), '\n');
    };
    const long before = lines();
    const Counts counts = flood(memberA, 100'000, "not a request");
    EXPECT_EQ(countWith(counts, R"({"error":)"), 100'000) << describe(counts);
    EXPECT_LE(lines() - before, 300);
    EXPECT_TRUE(
        contains(readText(helperLog), "Request refused by the carrier (uid " + std::to_string(memberA)));
}

// A client that is being traced runs whatever its tracer puts into it: refused at its
// next frame when the tracer comes later, and at admission when it was there first.
TEST_F(MemberLimits, ATracedClientIsRefused) {
    startForMembers();
    Conversation talking(asMember(memberA, {"talk", socket()}));
    talking.writeLine("hello");
    ASSERT_EQ(talking.readLine(), "answered") << readText(helperLog);
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, talking.pid(), nullptr, nullptr), 0) << std::strerror(errno);
    talking.writeLine("hello");
    const std::string refused = talking.readLine();
    EXPECT_TRUE(contains(refused, "the client is being traced by pid " + std::to_string(::getpid())))
        << refused;
    talking.writeLine("hello");
    EXPECT_EQ(talking.readLine(), "closed");

    Conversation tracedFirst(asMember(memberA, {"talk", socket()}));
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, tracedFirst.pid(), nullptr, nullptr), 0) << std::strerror(errno);
    tracedFirst.writeLine("hello");
    EXPECT_EQ(tracedFirst.readLine(), "closed");
    EXPECT_TRUE(contains(readText(helperLog), "the client is being traced by pid")) << readText(helperLog);
}

} // namespace
} // namespace qen::test

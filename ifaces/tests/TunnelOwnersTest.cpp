#include "ifaces/TunnelOwners.h"

#include "platform/base/UniqueFd.h"
#include "platform/process/Process.h"
#include "testsupport/OpenWatch.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qen {
namespace {

namespace fs = std::filesystem;

TEST(TunnelOwnersLsof, UnitsGiveInterfacesAndTheFirstProcessWins) {
    std::string output = "p100\nfcwd\nn/\nnutun_control unit 4 flags\n"
                         "p+200\nn[ctl com.apple.net.utun_control id 7 unit 4]\nn.. utun_control unit 1\n"
                         "pnonsense\nnutun_control unit 9\n"
                         "p300\nnutun_control unit 0\nnutun_control\nnutun_control unit x\nnunit 6\n"
                         "p-5\nnutun_control unit 11\n\n";
    std::vector<TunnelHolder> expected{{"utun3", 100}, {"utun3", 200}, {"utun0", 200}, {"utun10", -5}};
    EXPECT_EQ(tunnelHoldersFromLsof(output), expected);
    std::vector<TunnelHolder> owners{{"utun0", 200}, {"utun10", -5}, {"utun3", 100}};
    EXPECT_EQ(firstHolders(expected), owners);
}

TEST(TunnelOwnersLsof, WorkingDirectoryIsTheFirstNameLine) {
    EXPECT_EQ(workingDirectoryFromLsof("p42\nfcwd\nn/home/vpn\nn/other\n"), "/home/vpn");
    EXPECT_EQ(workingDirectoryFromLsof("p42\nfcwd\n"), std::nullopt);
    EXPECT_EQ(workingDirectoryFromLsof(""), std::nullopt);
}

TEST(TunnelOwnersNames, ConfigurationPathFollowsTheFirstConfigFlag) {
    EXPECT_EQ(configurationPath({"openvpn", "--config", "a.conf", "--config", "b.conf"}), "a.conf");
    EXPECT_EQ(configurationPath({"openvpn", "--config"}), std::nullopt);
    EXPECT_EQ(configurationPath({"openvpn", "--cd", "/etc"}), std::nullopt);
    EXPECT_EQ(configurationPath({}), std::nullopt);
}

TEST(TunnelOwnersNames, RulesInTheirOrder) {
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> text;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"/etc/openvpn/a.conf", "client\n  \t#viscosity name \"Office VPN\"\r\nremote x\n", "Office VPN"},
        {"/etc/openvpn/a.conf", "#viscosity name '  '\n#viscosity name Second\n", "Second"},
        {"/etc/openvpn/a.conf", "#viscosity name \"\"\n", "a"},
        {"/etc/openvpn/a.conf", "# viscosity name X\n#viscosity namex\n", "a"},
        {"/Users/x/Home.tblk/config.ovpn", std::nullopt, "Home"},
        {"/Users/x/Home.tblk/sub/work.conf", std::nullopt, "Home"},
        {"/Users/x/.tblk/work.conf", std::nullopt, "work"},
        {"/etc/openvpn/client.conf", std::nullopt, std::nullopt},
        {"/etc/openvpn/CONFIG.ovpn", std::nullopt, std::nullopt},
        {"/etc/openvpn/work.conf", std::nullopt, "work"},
        {"/etc/openvpn/site.a.conf", std::nullopt, "site.a"},
        {"relative/noext", std::nullopt, "noext"},
        {"/", std::nullopt, std::nullopt},
        {std::nullopt, "#viscosity name Only text\n", "Only text"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(connectionName(c.path, c.text), c.name)
            << c.path.value_or("-") << " | " << c.text.value_or("-");
    }
}

// A real holder process of the test, in a network namespace of its own.
class Holder {
  public:
    Holder(const fs::path& directory, std::vector<std::string> arguments) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        UniqueFd readEnd(fds[0]);
        UniqueFd writeEnd(fds[1]);
        arguments.insert(arguments.begin(), directory.string());
        Process::Options options;
        options.standardOutput = writeEnd.get();
        process_.emplace(Process::spawn(QEN_TUN_HOLDER, arguments, options));
        writeEnd = UniqueFd(-1);
        char buffer[16] = {};
        ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer - 1);
        if (count <= 0 || std::string_view(buffer) != "ready\n")
            throw std::runtime_error("holder did not start");
    }
    std::int32_t pid() const { return process_->pid(); }

  private:
    std::optional<Process> process_;
};

class TunnelOwnersLive : public ::testing::Test {
  protected:
    void SetUp() override {
        directory_ = fs::temp_directory_path() / ("ifaces-tun-" + std::to_string(::getpid()));
        fs::create_directories(directory_ / "Home.tblk");
        prefix_ = "wt" + std::to_string(::getpid() % 100000);
    }
    void TearDown() override { fs::remove_all(directory_); }

    std::vector<TunnelOwner> ownersOf(std::initializer_list<std::int32_t> pids) {
        std::vector<TunnelOwner> mine;
        for (TunnelOwner& owner : listTunnelOwners(tools_))
            if (owner.interface.starts_with(prefix_) &&
                std::find(pids.begin(), pids.end(), owner.pid) != pids.end())
                mine.push_back(std::move(owner));
        return mine;
    }

    fs::path directory_;
    std::string prefix_;
    ToolPaths tools_;
};

TEST_F(TunnelOwnersLive, RelativeConfigurationIsReadFromTheWorkingDirectory) {
    std::ofstream(directory_ / "office.conf") << "client\n#viscosity name \"Office VPN\"\n";
    Holder holder(directory_, {prefix_ + "a", "--", "--config", "office.conf", "--verb", "3"});
    auto owners = ownersOf({holder.pid()});
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners[0].interface, prefix_ + "a");
    EXPECT_EQ(owners[0].executable, "TunHolder");
    std::vector<std::string> arguments{directory_.string(), prefix_ + "a", "--", "--config",
                                       "office.conf",       "--verb",      "3"};
    EXPECT_EQ(owners[0].arguments, arguments);
    EXPECT_EQ(owners[0].connectionName, "Office VPN");
}

TEST_F(TunnelOwnersLive, OneProcessHoldingTwoInterfacesInTextOrder) {
    Holder holder(directory_, {prefix_ + "2", prefix_ + "10", "--", "--config",
                               (directory_ / "Home.tblk" / "config.ovpn").string()});
    auto owners = ownersOf({holder.pid()});
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners[0].interface, prefix_ + "10");
    EXPECT_EQ(owners[1].interface, prefix_ + "2");
    EXPECT_EQ(owners[0].pid, holder.pid());
    EXPECT_EQ(owners[1].pid, holder.pid());
    // No file there: the name comes from the path alone.
    EXPECT_EQ(owners[0].connectionName, "Home");
}

TEST_F(TunnelOwnersLive, TwoHoldersOfOneInterfaceTheFirstOwnsIt) {
    Holder holder(directory_, {"--fork", prefix_ + "s"});
    auto all = listTunnelHolders();
    std::vector<std::int32_t> pids;
    for (const auto& h : all)
        if (h.interface == prefix_ + "s") pids.push_back(h.pid);
    ASSERT_EQ(pids.size(), 2u) << "the forked child holds the descriptor too";
    auto owners = ownersOf({pids[0], pids[1]});
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners[0].pid, pids[0]);
}

TEST_F(TunnelOwnersLive, OversizedConfigurationIsNotRead) {
    std::string big(2'000'000, 'x');
    const std::string line = "#viscosity name Too big\n";
    big.replace(0, line.size(), line);
    ASSERT_EQ(big.size(), 2'000'000u);
    std::ofstream(directory_ / "big.conf") << big;
    std::ofstream(directory_ / "fits.conf") << big.substr(0, maxTunnelConfigurationBytes);
    Holder first(directory_, {prefix_ + "b", "--", "--config", (directory_ / "big.conf").string()});
    Holder second(directory_, {prefix_ + "f", "--", "--config", "fits.conf"});
    auto owners = ownersOf({first.pid(), second.pid()});
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners[0].connectionName, "big");
    EXPECT_EQ(owners[1].connectionName, "Too big");
}

// Any user can hold a tun descriptor (in a user namespace of their own) and put any path
// after --config; the helper, as root, must not open what is not a regular file there.
TEST_F(TunnelOwnersLive, ADeviceOrFifoNamedByAHolderIsNeverOpened) {
    std::ofstream(directory_ / "target.conf") << "#viscosity name Followed\n";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        // No writer ever opens it: a blocking open would hang the work queue for good.
        {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        // The null device under a name of the test's own, so that only opens of this node count
        // (a watchdog device would reboot the machine on open and close).
        {"watchdog",
         [](const fs::path& p) { ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0); }},
        {"linked", [&](const fs::path& p) { fs::create_symlink(directory_ / "target.conf", p); }},
    };
    int unit = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = directory_ / c.name;
        c.make(path);
        testing::OpenWatch watch(std::string(c.name) == "linked" ? directory_ / "target.conf" : path);
        Holder holder(directory_, {prefix_ + "x" + std::to_string(unit++), "--", "--config", path.string()});
        auto owners = ownersOf({holder.pid()});
        ASSERT_EQ(owners.size(), 1u);
        EXPECT_EQ(owners[0].connectionName, c.name); // from the path alone
        EXPECT_FALSE(watch.opened());
    }
    // The system's own null device: refused without blocking, named by its path.
    Holder holder(directory_, {prefix_ + "n", "--", "--config", "/dev/null"});
    auto owners = ownersOf({holder.pid()});
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners[0].connectionName, "null");
}

TEST(TunnelOwnersFiles, OnlySmallRegularFilesAreRead) {
    fs::path directory = fs::temp_directory_path() / ("ifaces-fifo-" + std::to_string(::getpid()));
    fs::create_directories(directory);
    ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(readSmallRegularFile(directory / "fifo", 100), std::nullopt); // must not block
    EXPECT_EQ(readSmallRegularFile(directory, 100), std::nullopt);
    EXPECT_EQ(readSmallRegularFile(directory / "missing", 100), std::nullopt);
    std::ofstream(directory / "f") << "12345";
    fs::create_symlink(directory / "f", directory / "link");
    EXPECT_EQ(readSmallRegularFile(directory / "link", 100), std::nullopt);
    EXPECT_EQ(readSmallRegularFile(directory / "f", 5), "12345");
    EXPECT_EQ(readSmallRegularFile(directory / "f", 4), std::nullopt);
    fs::remove_all(directory);
}

} // namespace
} // namespace qen

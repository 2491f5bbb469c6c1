#include "daemon/HelperDaemon.h"
#include "journal/Journal.h"
#include "platform/base/Log.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qen {
namespace {

namespace fs = std::filesystem;

TEST(TunnelOwnersCase, RepliesWithTheListAndRecordsNothing) {
    fs::path root = fs::temp_directory_path() / ("ifaces-case-" + std::to_string(::getpid()));
    fs::create_directories(root);
    {
        HelperOptions options;
        options.root = root.string();
        options.apply = ApplyMode::none;
        CapturingLog log;
        HelperDaemon daemon(options, log, "/nonexistent/QENHelper");
        const Journal journal(SystemPaths(root), log);
        auto before = journal.readEvents().size();
        SessionFlags session;
        HelperReply reply = daemon.handleMessage(HelperRequest{request::TunnelOwners{}}, session);
        EXPECT_TRUE(reply.ok);
        ASSERT_TRUE(reply.tunnels.has_value());
        EXPECT_TRUE(std::is_sorted(reply.tunnels->begin(), reply.tunnels->end(),
                                   [](const auto& a, const auto& b) { return a.interface < b.interface; }));
        EXPECT_TRUE(reply.actions.empty());
        EXPECT_EQ(journal.readEvents().size(), before);
    }
    fs::remove_all(root);
}

} // namespace
} // namespace qen

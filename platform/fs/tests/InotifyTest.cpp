#include "platform/fs/Inotify.h"

#include "platform/base/SystemError.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace qen {
namespace {

namespace fs = std::filesystem;

class InotifyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory = fs::temp_directory_path() / ("inotify-test-" + std::to_string(::getpid()));
        fs::create_directories(directory);
    }
    void TearDown() override { fs::remove_all(directory); }

    fs::path directory;
};

// More events than one read takes (each with a long name): one drain reads them all, in order,
// each with its name, and a drain with nothing queued returns at once.
TEST_F(InotifyTest, DrainReadsEveryQueuedEventInOrderWithItsName) {
    Inotify inotify;
    inotify.watch(directory, IN_CREATE);
    std::vector<std::string> made;
    for (int i = 0; i < 100; ++i) {
        made.push_back(std::string(100, 'n') + std::to_string(i));
        std::ofstream(directory / made.back()) << "x";
    }
    std::vector<std::string> seen;
    inotify.drain([&](std::uint32_t mask, std::string_view name) {
        EXPECT_TRUE(mask & IN_CREATE);
        seen.emplace_back(name);
    });
    EXPECT_EQ(seen, made);

    inotify.drain([&](std::uint32_t, std::string_view) { ADD_FAILURE() << "nothing was queued"; });
}

// A watch on a file reports its own events without a name.
TEST_F(InotifyTest, AWatchedFileReportsItsOwnEventsWithoutAName) {
    const fs::path file = directory / "watched";
    std::ofstream(file) << "x";
    Inotify inotify;
    inotify.watch(file, IN_MODIFY);
    std::ofstream(file, std::ios::app) << "y";
    int events = 0;
    inotify.drain([&](std::uint32_t mask, std::string_view name) {
        EXPECT_TRUE(mask & IN_MODIFY);
        EXPECT_TRUE(name.empty());
        ++events;
    });
    EXPECT_GE(events, 1);
}

TEST_F(InotifyTest, AMissingPathCannotBeWatched) {
    Inotify inotify;
    EXPECT_THROW(inotify.watch(directory / "missing", IN_MODIFY), SystemError);
}

} // namespace
} // namespace qen

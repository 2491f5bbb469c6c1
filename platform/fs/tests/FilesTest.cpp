#include "platform/fs/Files.h"

#include "platform/base/SystemError.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qen {
namespace {

namespace fs = std::filesystem;

using Replace = void (*)(const fs::path&, std::string_view, mode_t);

struct ReplaceCase {
    const char* name;
    Replace replace;
};

class AtomicReplace : public ::testing::TestWithParam<ReplaceCase> {
  protected:
    void SetUp() override {
        directory = fs::temp_directory_path() / ("files-test-" + std::to_string(::getpid()));
        fs::create_directories(directory);
    }
    void TearDown() override { fs::remove_all(directory); }

    size_t entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(directory), {}));
    }

    fs::path directory;
};

TEST_P(AtomicReplace, ReplacesTheWholeFileWithExactlyTheModeAndLeavesNothingBeside) {
    const fs::path file = directory / "result.done";
    GetParam().replace(file, "first, longer content", 0600);
    const mode_t previous = ::umask(0077); // must not narrow the mode asked for
    GetParam().replace(file, "0", 0644);
    ::umask(previous);
    EXPECT_EQ(files::readFile(file), "0");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(entries(), 1u);
}

TEST_P(AtomicReplace, AMissingDirectoryIsTheSystemsErrorAndLeavesNothing) {
    EXPECT_THROW(GetParam().replace(directory / "absent" / "x.done", "0", 0644), SystemError);
    EXPECT_EQ(entries(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, AtomicReplace,
                         ::testing::Values(ReplaceCase{"durable", &files::writeAtomically},
                                           ReplaceCase{"unsynced", &files::replaceAtomically}),
                         [](const auto& info) { return std::string(info.param.name); });

// Absent is an answer; a file that is there and cannot be read is the system's error.
TEST(ReadFileIfExists, TellsAnAbsentFileFromOneThatCannotBeRead) {
    const fs::path directory = fs::temp_directory_path() / ("read-test-" + std::to_string(::getpid()));
    fs::create_directories(directory);
    files::writeAtomically(directory / "present", "bytes\n");
    EXPECT_EQ(files::readFileIfExists(directory / "present"), "bytes\n");
    EXPECT_EQ(files::readFileIfExists(directory / "absent"), std::nullopt);
    try {
        files::readFileIfExists(directory);
        ADD_FAILURE() << "a directory read as a file";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), EISDIR);
    }
    EXPECT_EQ(files::readFile(directory), std::nullopt);
    fs::remove_all(directory);
}

} // namespace
} // namespace qen

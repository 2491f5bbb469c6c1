#include "platform/fs/RegularFile.h"

#include "platform/base/SystemError.h"
#include "testsupport/OpenWatch.h"
#include "testsupport/SigningSetup.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

namespace qen {
namespace {

namespace fs = std::filesystem;

std::string readAll(int fd) {
    std::string bytes;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
}

TEST(OpenRegularFileForReading, ReadsARegularFileAbsoluteOrRelativeToADirectory) {
    test::TempDir dir;
    test::writeText(dir.path() / "plain", "bytes");
    EXPECT_EQ(readAll(openRegularFileForReading(dir.path() / "plain").get()), "bytes");
    UniqueFd directory(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(readAll(openRegularFileForReading("plain", directory.get()).get()), "bytes");
    // Read-only: the descriptor must not write.
    EXPECT_LT(::write(openRegularFileForReading(dir.path() / "plain").get(), "x", 1), 0);
}

// A FIFO with no writer would block an ordinary open for ever, and /dev/null stands for
// every device node: neither may be opened, and the FIFO's writer side must see no reader.
TEST(OpenRegularFileForReading, NeverOpensADeviceFifoSocketDirectoryOrLink) {
    test::TempDir dir;
    const fs::path fifo = dir.path() / "fifo", link = dir.path() / "link", socketPath = dir.path() / "sock";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test::writeText(dir.path() / "target", "secret");
    fs::create_symlink(dir.path() / "target", link);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct stat before {};
    ASSERT_EQ(::stat("/dev/null", &before), 0);
    for (const fs::path& path : {fs::path("/dev/null"), fifo, link, socketPath, dir.path()}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(openRegularFileForReading(path), NotARegularFile);
    }
    // Nobody opened the FIFO for reading, so a non-blocking writer finds no reader.
    EXPECT_LT(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), 0);
    EXPECT_EQ(errno, ENXIO);
    struct stat after {};
    ASSERT_EQ(::stat("/dev/null", &after), 0);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
}

TEST(OpenRegularFileForReading, FollowsAFinalLinkOnlyWhenAskedAndOnlyToARegularFile) {
    test::TempDir dir;
    test::writeText(dir.path() / "target", "anchor");
    fs::create_symlink(dir.path() / "target", dir.path() / "link");
    fs::create_symlink("/dev/null", dir.path() / "device-link");
    EXPECT_EQ(readAll(openRegularFileForReading(dir.path() / "link", AT_FDCWD, FinalLink::follow).get()),
              "anchor");
    EXPECT_THROW(openRegularFileForReading(dir.path() / "device-link", AT_FDCWD, FinalLink::follow),
                 NotARegularFile);
}

TEST(OpenRegularFileForReading, AMissingFileIsASystemError) {
    test::TempDir dir;
    try {
        openRegularFileForReading(dir.path() / "absent");
        FAIL() << "opened a missing file";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
}

TEST(OpenRegularFileForReading, TheDescriptorIsReadOnlyCloseOnExecAndNoMerePin) {
    test::TempDir dir;
    test::writeText(dir.path() / "plain", "content");
    UniqueFd fd = openRegularFileForReading(dir.path() / "plain");
    const int flags = ::fcntl(fd.get(), F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_FALSE(flags & O_PATH);
    EXPECT_TRUE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
}

// What the path names, when it is not a regular file, sees no open at all: not the
// device under a name of the test's own, not the file a link points to.
TEST(OpenRegularFileForReading, WhatIsRefusedIsNeverOpened) {
    test::TempDir dir;
    test::writeText(dir.path() / "target", "#viscosity name Not mine\n");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool isLink;
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
        {"characterDevice",
         [](const fs::path& p) { ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0); }, false},
        {"symbolicLink", [&](const fs::path& p) { fs::create_symlink(dir.path() / "target", p); }, true},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / c.name;
        c.make(path);
        testing::OpenWatch watch(c.isLink ? dir.path() / "target" : path);
        EXPECT_THROW(openRegularFileForReading(path), NotARegularFile);
        EXPECT_FALSE(watch.opened());
    }
}

// A path as another process sees it, from a root directory of its own: the tree below
// `root` stands for that process's view, the file beside it for what lies outside.
TEST(OpenRegularFileInRoot, OpensOnlyWhatLiesInsideTheRootWithoutFollowingLinks) {
    test::TempDir dir;
    const fs::path root = dir.path() / "root";
    fs::create_directories(root / "opt/app");
    test::writeText(root / "opt/app/tool.sig", "inside");
    test::writeText(dir.path() / "outside.sig", "outside");
    fs::create_directory_symlink("/", root / "escape");   // absolute: the caller's root
    fs::create_directory_symlink("opt", root / "linked"); // relative, inside
    fs::create_symlink(dir.path() / "outside.sig", root / "opt/app/link.sig");
    UniqueFd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));

    EXPECT_EQ(readAll(openRegularFileInRoot(rootFd.get(), "/opt/app/tool.sig").get()), "inside");
    struct Refused {
        const char* path;
        bool notARegularFile; // else a SystemError
    };
    for (const Refused c :
         {Refused{"/escape/" /* + the outside file's path */, false}, Refused{"/linked/app/tool.sig", false},
          Refused{"/opt/app/link.sig", true}, Refused{"/opt/../opt/app/tool.sig", false},
          Refused{"/opt/app/missing.sig", false}, Refused{"/opt/app", true}, Refused{"/", true}}) {
        std::string path = c.path;
        if (path == "/escape/") path += (dir.path() / "outside.sig").relative_path().string();
        SCOPED_TRACE(path);
        if (c.notARegularFile)
            EXPECT_THROW(openRegularFileInRoot(rootFd.get(), path), NotARegularFile);
        else
            EXPECT_THROW(openRegularFileInRoot(rootFd.get(), path), SystemError);
    }
}

} // namespace
} // namespace qen

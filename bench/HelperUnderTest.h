#pragma once
// The real helper for a benchmark that is its own client: the benchmark signs its own
// executable with a throwaway team certificate (scripts/dev-signing.sh) so the helper
// admits it, then starts QENHelper on a temporary root with `--apply none`.

#include "BuildSettings.h"
#include "platform/codesign/CodeIdentity.h"
#include "platform/fs/SystemPaths.h"
#include "platform/process/Process.h"
#include "platform/transport/FrameServer.h"
#include "platform/transport/UnixSocket.h"
#include "testsupport/RealHelper.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qen::bench {

namespace fs = std::filesystem;

// Sends one NUL-terminated frame and reads the reply frame into `buffer`.
inline void exchange(int fd, const std::string& frame, std::string& buffer) {
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    buffer.clear();
    char chunk[4096];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) throw std::runtime_error("connection closed");
        buffer.append(chunk, static_cast<size_t>(n));
        if (buffer.back() == '\0') return;
    }
}

class HelperUnderTest {
  public:
    // `prepare` runs on the fresh root before the helper starts.
    template <typename Prepare>
    explicit HelperUnderTest(const std::string& name, Prepare&& prepare)
        : directory(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
          paths(directory / "root") {
        fs::path keys = directory / "keys";
        runCapturing("/bin/bash", {QEN_SOURCE_DIR "/scripts/dev-signing.sh", keys.string()});
        test::trustAnchor(paths, keys);
        signFile(fs::read_symlink("/proc/self/exe"), keys / "team.key", keys / "team.pem", std::nullopt,
                 build::appID);
        prepare(paths);
        helper_.emplace(test::HelperLaunch{.arguments = {"--root", paths.root.string(), "--apply", "none"}});
        helper_->waitForSocket(paths.defaultSocket());
    }
    ~HelperUnderTest() {
        helper_.reset(); // stopped and reaped
        std::error_code ignored;
        fs::remove_all(directory, ignored);
        fs::remove(signaturePathFor(fs::read_symlink("/proc/self/exe")), ignored);
    }
    HelperUnderTest(const HelperUnderTest&) = delete;
    HelperUnderTest& operator=(const HelperUnderTest&) = delete;

    // A number from the helper's /proc/<pid>/status, e.g. "VmRSS"; -1 when absent.
    long status(const std::string& key) const { return helper_->status(key); }

    const fs::path directory;
    const SystemPaths paths;

  private:
    std::optional<test::RealHelper> helper_;
};

} // namespace qen::bench

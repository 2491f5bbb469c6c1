#pragma once
// Test support for the nmap jobs: throwaway signing keys, application bundles holding a
// copy of the system's nmap (/usr/bin/nmap, data from /usr/share/nmap), and waiting for
// what a job's end leaves behind.

#include "platform/base/RandomUUID.h"
#include "platform/codesign/CodeIdentity.h"
#include "testsupport/SigningSetup.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace qen::test {

inline const fs::path systemNmap = "/usr/bin/nmap";
inline const fs::path systemNmapData = "/usr/share/nmap";

// An application bundle below `dir`: Contents/MacOS/QENHelper (a placeholder for the
// helper's executable), Contents/Resources/nmap/bin/nmap and share/nmap.
struct NmapBundle {
    fs::path app;

    explicit NmapBundle(const fs::path& dir) : app(dir / "QEN.app") {
        fs::create_directories(app / "Contents" / "MacOS");
        writeText(executable(), "");
        fs::create_directories(program().parent_path());
        fs::create_directories(data().parent_path());
        fs::create_directory_symlink(systemNmapData, data());
    }

    fs::path executable() const { return app / "Contents" / "MacOS" / "QENHelper"; }
    fs::path directory() const { return app / "Contents" / "Resources" / "nmap"; }
    fs::path program() const { return directory() / "bin" / "nmap"; }
    fs::path data() const { return directory() / "share" / "nmap"; }

    // Puts the system's nmap (or `source`) in place, executable.
    const NmapBundle& withProgram(const fs::path& source = systemNmap) const {
        fs::copy_file(source, program(), fs::copy_options::overwrite_existing);
        fs::permissions(program(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
        return *this;
    }

    // Signs the program with `leaf` of the key set `keys` (TeamKeys' ours or theirs).
    const NmapBundle& signedBy(const fs::path& keys, const std::string& leaf = "team") const {
        signFile(program(), keys / (leaf + ".key"), keys / (leaf + ".pem"), std::nullopt, "org.nmap.nmap");
        return *this;
    }
};

// Polls `done` every 20 ms for up to `limit`; true when it held.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

} // namespace qen::test

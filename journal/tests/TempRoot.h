#pragma once
// A fresh root directory per test, removed afterwards, with a umask that would narrow
// every mode the code does not set explicitly.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace qen::testing {

class TempRoot {
  public:
    TempRoot() : savedMask_(::umask(077)) {
        std::string pattern = (std::filesystem::temp_directory_path() / "qen-journal-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        ::umask(savedMask_);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    mode_t savedMask_;
    std::filesystem::path path_;
};

inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

} // namespace qen::testing

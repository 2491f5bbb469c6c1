#pragma once
// The system-wide lock of the network configuration store, whatever its backend:
// flock on one lock file. Held while the object lives.
//
// flock needs no write access, so a lock file that anyone can open is one that anyone
// can hold for ever, with every configuration request waiting behind them: the file is
// created 0600, repaired to 0600 when it exists with another mode (an older helper made
// it readable for all), never followed through a symbolic link, and must be a regular file.

#include "platform/base/UniqueFd.h"

#include <filesystem>

namespace qen {

class StoreLock {
  public:
    // Creates the lock's directory when missing. With `wait`, blocks until no other
    // process holds the lock. Throws PreferencesError: prefsBusy when another holds it and
    // `wait` is false; the POSIX error otherwise (EINVAL for a lock file that is not a
    // regular file, ELOOP for a symbolic link).
    static StoreLock acquire(const std::filesystem::path& lockFile, bool wait);

    StoreLock(StoreLock&&) noexcept = default;
    StoreLock& operator=(StoreLock&&) noexcept = default;

  private:
    explicit StoreLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

} // namespace qen

#pragma once
// Remembers the outcome of code-identity checks, so that a file is read and hashed
// once per change and not once per connection.
//
// An outcome is keyed by the state of everything it was computed from: the checked
// file, its signature file and the anchor, each as (device, inode, size, mtime, ctime),
// and the requirement. Any write to any of them changes its ctime, a replaced file has
// another inode, so a stale outcome can never be found. Outcomes that say nothing lasting
// about the file ("cannot check": an unreadable anchor, a read error) are not kept, nor is
// one whose files changed while it was being computed.

#include "platform/base/UniqueFd.h"
#include "platform/codesign/CodeIdentity.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <tuple>

namespace qen {

class VerifiedIdentityCache {
  public:
    static constexpr std::size_t defaultCapacity = 256;

    explicit VerifiedIdentityCache(const CodeIdentity& identity, std::size_t capacity = defaultCapacity);

    // Opens a signature file; throws NotARegularFile or SystemError as
    // openRegularFileForReading does.
    using SignatureOpener = std::function<UniqueFd(const std::filesystem::path&)>;

    // As CodeIdentity::verify for the file open on `fd`; the signature file is opened
    // only when it is a regular file (never a device, FIFO, socket or symbolic link), by
    // `open` when given (a peer's file through its own root), else from this process's view.
    // Never throws; thread-safe.
    VerifyResult verify(int fd, const std::filesystem::path& signaturePath,
                        const CodeRequirement& requirement, const SignatureOpener& open = {});

    // Checks answered from the cache, for tests and the log.
    std::uint64_t hits() const;

  private:
    using FileState = std::tuple<dev_t, ino_t, off_t, std::int64_t, long, std::int64_t, long>;
    using Key = std::tuple<FileState, FileState, FileState, std::string, std::string>;

    const CodeIdentity& identity_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::map<Key, VerifyResult> outcomes_;
    std::uint64_t hits_ = 0;
};

} // namespace qen

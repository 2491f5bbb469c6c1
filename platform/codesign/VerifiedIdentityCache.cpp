#include "platform/codesign/VerifiedIdentityCache.h"

#include "platform/base/SystemError.h"
#include "platform/fs/RegularFile.h"

#include <optional>

namespace qen {

namespace {

using FileState = std::tuple<dev_t, ino_t, off_t, std::int64_t, long, std::int64_t, long>;

FileState stateOf(const struct stat& info) {
    return {info.st_dev,          info.st_ino,         info.st_size,        info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

std::optional<FileState> stateOfFd(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return stateOf(info);
}

std::optional<FileState> stateOfPath(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return stateOf(info);
}

} // namespace

VerifiedIdentityCache::VerifiedIdentityCache(const CodeIdentity& identity, std::size_t capacity)
    : identity_(identity), capacity_(capacity) {}

VerifyResult VerifiedIdentityCache::verify(int fd, const std::filesystem::path& signaturePath,
                                           const CodeRequirement& requirement, const SignatureOpener& open) {
    using Status = VerifyResult::Status;
    UniqueFd signature;
    try {
        signature = open ? open(signaturePath) : openRegularFileForReading(signaturePath);
    } catch (const NotARegularFile&) {
        return {Status::rejected, "the signature " + signaturePath.string() + " is not a regular file"};
    } catch (const SystemError& error) {
        return {Status::rejected,
                "cannot read the signature " + signaturePath.string() + ": " + errorText(error.code())};
    }

    auto file = stateOfFd(fd), signed_ = stateOfFd(signature.get());
    auto anchor = stateOfPath(identity_.anchorPath());
    std::optional<Key> key;
    if (file && signed_ && anchor)
        key = Key{*file, *signed_, *anchor, requirement.identifier.value_or(std::string(1, '\0')),
                  requirement.teamID};
    if (key) {
        std::lock_guard lock(mutex_);
        if (auto found = outcomes_.find(*key); found != outcomes_.end()) {
            ++hits_;
            return found->second;
        }
    }

    VerifyResult result = identity_.verify(fd, signature.get(), signaturePath, requirement);
    if (!key || result.status == Status::cannotCheck) return result;
    // Only what was computed from exactly the files of the key may be kept under it.
    if (stateOfFd(fd) != file || stateOfFd(signature.get()) != signed_ ||
        stateOfPath(identity_.anchorPath()) != anchor)
        return result;
    std::lock_guard lock(mutex_);
    // Peers run a handful of programs; when far more files than that come by, somebody is
    // cycling through them, and starting afresh keeps the memory bounded.
    if (outcomes_.size() >= capacity_) outcomes_.clear();
    outcomes_.emplace(*key, result);
    return result;
}

std::uint64_t VerifiedIdentityCache::hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
}

} // namespace qen

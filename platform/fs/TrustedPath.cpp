#include "platform/fs/TrustedPath.h"

#include "platform/base/SystemError.h"

#include <cerrno>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>

namespace qen {

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int maximumLinks = 40;

void prependComponents(std::deque<std::string>& pending, const std::filesystem::path& path) {
    std::deque<std::string> components;
    for (const auto& component : path.relative_path())
        components.push_back(component.string());
    pending.insert(pending.begin(), components.begin(), components.end());
}

std::optional<std::string> problemOf(const std::filesystem::path& entry, const struct stat& info) {
    if (info.st_uid != 0)
        return entry.string() + " is owned by uid " + std::to_string(info.st_uid) + ", not by root";
    if (S_ISLNK(info.st_mode))
        return std::nullopt; // a link cannot be changed, only replaced in its directory
    const bool sharedButSticky = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sharedButSticky)
        return entry.string() + " is writable by group or others";
    return std::nullopt;
}

std::optional<std::string> readLink(const std::filesystem::path& link, std::filesystem::path& target) {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) return link.string() + " cannot be examined: " + errorText(errno);
    if (static_cast<size_t>(length) == buffer.size())
        return link.string() + " cannot be examined: " + errorText(ENAMETOOLONG);
    buffer.resize(static_cast<size_t>(length));
    target = buffer;
    return std::nullopt;
}

} // namespace

std::optional<std::string> whyNotRootsAlone(const std::filesystem::path& path) {
    if (!path.is_absolute()) return path.string() + " is not an absolute path";
    // Resolved one component at a time as the kernel does, so that every directory and
    // link the lookup passes through is checked, not only those of the final path.
    std::filesystem::path current = "/";
    struct stat info {};
    if (::lstat("/", &info) != 0) return "/ cannot be examined: " + errorText(errno);
    if (auto problem = problemOf(current, info)) return problem;

    std::deque<std::string> pending;
    prependComponents(pending, path);
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            current = current.parent_path(); // already checked on the way down
            continue;
        }
        const std::filesystem::path next = current / name;
        if (::lstat(next.c_str(), &info) != 0)
            return next.string() + " cannot be examined: " + errorText(errno);
        if (auto problem = problemOf(next, info)) return problem;
        if (S_ISLNK(info.st_mode)) {
            if (++links > maximumLinks) return next.string() + " cannot be examined: " + errorText(ELOOP);
            std::filesystem::path target;
            if (auto problem = readLink(next, target)) return problem;
            if (target.is_absolute()) current = "/";
            prependComponents(pending, target);
            continue;
        }
        if (!S_ISDIR(info.st_mode) && !pending.empty())
            return next.string() + " cannot be examined: " + errorText(ENOTDIR);
        current = next;
    }
    return std::nullopt;
}

} // namespace qen

#include "platform/net/TunnelHolders.h"

#include "platform/base/SystemError.h"
#include "platform/base/UniqueFd.h"
#include "platform/fs/Files.h"
#include "platform/fs/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qen {
namespace {

// /dev/net/tun is the misc character device 10:200 wherever its node lives.
constexpr unsigned tunMajor = 10;
constexpr unsigned tunMinor = 200;

std::optional<std::int32_t> parsePid(std::string_view text) {
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

// Entries of a directory whose names are positive decimal numbers, ascending.
std::vector<std::int32_t> numberedEntries(int directoryFd) {
    std::vector<std::int32_t> numbers;
    int duplicate = ::dup(directoryFd);
    if (duplicate < 0) return numbers;
    DIR* directory = ::fdopendir(duplicate);
    if (directory == nullptr) {
        ::close(duplicate);
        return numbers;
    }
    while (const dirent* entry = ::readdir(directory)) {
        if (auto number = parsePid(entry->d_name)) numbers.push_back(*number);
    }
    ::closedir(directory);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::optional<std::string> readAt(int directoryFd, const std::string& name) {
    UniqueFd fd(::openat(directoryFd, name.c_str(), O_RDONLY | O_CLOEXEC));
    std::string bytes;
    if (!fd || files::readAll(fd.get(), bytes) != 0) return std::nullopt;
    return bytes;
}

// The value of the "iff:" line of a tun descriptor's fdinfo.
std::optional<std::string> attachedInterface(std::string_view fdinfo) {
    while (!fdinfo.empty()) {
        std::size_t end = fdinfo.find('\n');
        std::string_view line = fdinfo.substr(0, end);
        fdinfo = end == std::string_view::npos ? std::string_view() : fdinfo.substr(end + 1);
        if (!line.starts_with("iff:")) continue;
        line.remove_prefix(4);
        while (!line.empty() && (line.front() == '\t' || line.front() == ' '))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == '\t' || line.back() == ' '))
            line.remove_suffix(1);
        if (line.empty()) return std::nullopt;
        return std::string(line);
    }
    return std::nullopt;
}

void scanProcess(int procFd, std::int32_t pid, std::vector<TunnelHolder>& holders) {
    UniqueFd processFd(::openat(procFd, std::to_string(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!processFd) return;
    UniqueFd fdDirectory(::openat(processFd.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd infoDirectory(::openat(processFd.get(), "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fdDirectory || !infoDirectory) return;
    for (std::int32_t number : numberedEntries(fdDirectory.get())) {
        std::string name = std::to_string(number);
        struct stat status {};
        // Following the magic link stats the open file itself, never a path someone could swap.
        if (::fstatat(fdDirectory.get(), name.c_str(), &status, 0) != 0) continue;
        if (!S_ISCHR(status.st_mode) || ::major(status.st_rdev) != tunMajor ||
            ::minor(status.st_rdev) != tunMinor)
            continue;
        auto info = readAt(infoDirectory.get(), name);
        if (!info) continue;
        if (auto interface = attachedInterface(*info)) holders.push_back({std::move(*interface), pid});
    }
}

} // namespace

std::vector<TunnelHolder> listTunnelHolders() {
    std::vector<TunnelHolder> holders;
    UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFd) return holders;
    for (std::int32_t pid : numberedEntries(procFd.get()))
        scanProcess(procFd.get(), pid, holders);
    return holders;
}

std::vector<std::string> processArguments(std::int32_t pid) {
    std::vector<std::string> arguments;
    auto bytes = files::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (!bytes) return arguments;
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        std::size_t end = rest.find('\0');
        arguments.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return arguments;
}

std::optional<std::string> readSmallRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
    UniqueFd fd;
    try {
        fd = openRegularFileForReading(path);
    } catch (const SystemError&) {
        return std::nullopt; // not there
    } catch (const NotARegularFile&) {
        return std::nullopt; // nothing the helper may open
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if (status.st_size < 0 || static_cast<std::size_t>(status.st_size) > maxBytes) return std::nullopt;
    std::string bytes;
    if (files::readAll(fd.get(), bytes) != 0 || bytes.size() > maxBytes) return std::nullopt;
    return bytes;
}

} // namespace qen

#pragma once
// Which processes hold a tun device open, read from /proc. A tun descriptor names
// its interface in the "iff:" line of its fdinfo once TUNSETIFF attached it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qen {

struct TunnelHolder {
    std::string interface; // the kernel's name of the interface, as the holder's namespace sees it
    std::int32_t pid = 0;
    bool operator==(const TunnelHolder&) const = default;
};

// Every (interface, pid) pair found, processes in ascending pid order and each
// process's descriptors in ascending number order; one pair per descriptor, so a
// process holding an interface twice appears twice. Never throws: processes that
// end during the scan or cannot be read are skipped.
std::vector<TunnelHolder> listTunnelHolders();

// argv[0] onwards from /proc/<pid>/cmdline, as raw bytes; empty when it cannot be read.
std::vector<std::string> processArguments(std::int32_t pid);

// The content of a regular file of at most `maxBytes` bytes, read through one
// descriptor; nothing for anything else or on any error. The path is any process's
// to choose, so nothing but a regular file is ever opened (openRegularFileForReading):
// a device, FIFO or socket there is not even opened, and a symbolic link is refused.
std::optional<std::string> readSmallRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

} // namespace qen

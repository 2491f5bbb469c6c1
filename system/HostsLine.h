#pragma once
// One line of the hosts file: a recognised host entry, or any other line kept
// exactly as it was.

#include "protocol/Hashing.h"

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

namespace qen {

struct HostsEntry {
    std::string id;      // random UUID, fresh on every parse, so equal text never makes equal entries
    bool enabled = true; // false when the line was commented out with "#"
    std::string ip;      // the address field as written
    std::string names;   // the host names, joined by single spaces
    std::string comment; // the trimmed text after the first "#" of the entry; empty when none
    bool operator==(const HostsEntry&) const = default;
};

struct RawHostsLine {
    std::string text; // untrimmed
    bool operator==(const RawHostsLine&) const = default;
};

struct HostsLine {
    std::variant<HostsEntry, RawHostsLine> value;

    const HostsEntry* entry() const { return std::get_if<HostsEntry>(&value); }
    const RawHostsLine* raw() const { return std::get_if<RawHostsLine>(&value); }
    bool operator==(const HostsLine&) const = default;
};

} // namespace qen

template <> struct std::hash<qen::HostsEntry> {
    size_t operator()(const qen::HostsEntry& entry) const noexcept {
        return qen::hashFields(entry.id, entry.enabled, entry.ip, entry.names, entry.comment);
    }
};

template <> struct std::hash<qen::RawHostsLine> {
    size_t operator()(const qen::RawHostsLine& line) const noexcept {
        return std::hash<std::string>{}(line.text);
    }
};

template <> struct std::hash<qen::HostsLine> {
    size_t operator()(const qen::HostsLine& line) const noexcept {
        // The case takes part, so an entry and a raw line never collide by construction.
        return std::hash<std::variant<qen::HostsEntry, qen::RawHostsLine>>{}(line.value);
    }
};

#pragma once
// The plain way to cut the journal back: read the file, split it into one string per
// line, keep the last lines, join them again. Tests compare the journal's trim with it
// byte for byte, and the benchmark measures the trim against it.

#include "platform/fs/Files.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qen::baseline {

inline std::string trimmedText(std::string_view text, std::size_t keep) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) feed = text.size();
        if (feed > start) lines.emplace_back(text.substr(start, feed - start));
        start = feed + 1;
    }
    const std::size_t first = lines.size() > keep ? lines.size() - keep : 0;
    std::string joined;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) joined += '\n';
        joined += lines[i];
    }
    joined += '\n';
    return joined;
}

// The whole trim of a journal file over `limit` bytes, as a straightforward implementation does it.
inline void trimFile(const std::filesystem::path& path, std::size_t limit, std::size_t keep) {
    const auto size = files::fileSize(path);
    if (!size || static_cast<std::size_t>(*size) <= limit) return;
    const auto text = files::readFile(path);
    if (!text) return;
    files::writeAtomically(path, trimmedText(*text, keep), 0644);
}

} // namespace qen::baseline

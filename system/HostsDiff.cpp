#include "system/HostsDiff.h"

#include "protocol/Bilingual.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace qen {

namespace {

constexpr size_t listedLinesPerSide = 25;

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The lines of `lines` that equal none of `others`, in order and with repetitions.
std::vector<std::string_view> missingFrom(const std::vector<std::string_view>& lines,
                                          const std::vector<std::string_view>& others) {
    const std::unordered_set<std::string_view> present(others.begin(), others.end());
    std::vector<std::string_view> result;
    for (std::string_view line : lines)
        if (!present.contains(line)) result.push_back(line);
    return result;
}

} // namespace

Details hostsDiff(std::string_view oldText, std::string_view newText) {
    const auto oldLines = nonEmptyLines(oldText);
    const auto newLines = nonEmptyLines(newText);
    const auto added = missingFrom(newLines, oldLines);
    const auto removed = missingFrom(oldLines, newLines);

    Details details;
    details.push_back({localized("Přidané řádky", "Added lines"), std::to_string(added.size())});
    details.push_back({localized("Odebrané řádky", "Removed lines"), std::to_string(removed.size())});
    for (size_t i = 0; i < added.size() && i < listedLinesPerSide; ++i)
        details.push_back({"+", std::string(added[i])});
    for (size_t i = 0; i < removed.size() && i < listedLinesPerSide; ++i)
        details.push_back({"\u2212", std::string(removed[i])});
    return details;
}

} // namespace qen

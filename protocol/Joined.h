#pragma once
// Joining texts for messages and detail rows.

#include <string>
#include <string_view>
#include <vector>

namespace qen {

// The parts with `separator` between every two of them. Empty parts keep their place, so a
// list with an empty entry still shows where that entry is (["", "a.cz"] → ", a.cz").
inline std::string joined(const std::vector<std::string>& parts, std::string_view separator = ", ") {
    std::string text;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

} // namespace qen

#pragma once
// Joining texts for messages and detail rows.

#include <string>
#include <string_view>
#include <vector>

namespace qen {

// The parts with `separator` between them. A separator is added only once the text so
// far is not empty, so leading empty parts leave no separator behind.
inline std::string joined(const std::vector<std::string>& parts, std::string_view separator = ", ") {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

} // namespace qen

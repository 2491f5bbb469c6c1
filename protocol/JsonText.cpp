#include "protocol/JsonText.h"

#include <string>
#include <vector>

namespace qen {

namespace {

[[noreturn]] void notValid(const std::string& reason) {
    throw DecodingError(DecodingError::Kind::dataCorrupted,
                        "The given data was not valid JSON (" + reason + ").");
}

// One pass over the text that tracks only strings and brackets. It runs before the
// parser so that a hostile text is refused before anything is allocated for it;
// a text it lets through may still be malformed, which the parser then reports.
void checkLimits(std::string_view text, const JsonLimits& limits) {
    struct Level {
        bool isObject;
        std::size_t members;
    };
    std::vector<Level> levels;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '{':
        case '[':
            if (levels.size() >= limits.maxDepth)
                notValid("nested deeper than " + std::to_string(limits.maxDepth) + " levels at byte " +
                         std::to_string(i));
            levels.push_back({c == '{', 0});
            break;
        case '}':
        case ']':
            if (!levels.empty()) levels.pop_back();
            break;
        case ':':
            if (!levels.empty() && levels.back().isObject &&
                ++levels.back().members > limits.maxObjectMembers)
                notValid("an object has more than " + std::to_string(limits.maxObjectMembers) +
                         " members at byte " + std::to_string(i));
            break;
        default:
            break;
        }
    }
}

} // namespace

Json parseJsonText(std::string_view text, const JsonLimits& limits) {
    checkLimits(text, limits);
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& error) {
        notValid("error at byte " + std::to_string(error.byte));
    } catch (const nlohmann::json::exception&) {
        // Numbers beyond the range of a double end up here.
        notValid("number out of range");
    }
}

} // namespace qen

#pragma once
// Parsing JSON text that comes from outside (a peer's frame), with limits that keep a
// hostile text from costing more than its own size: nesting depth and the number of
// members of one object are bounded before anything is built (objects keep their key
// order, so inserting a member costs a scan of the members before it).

#include "protocol/Json.h"

#include <cstddef>
#include <string_view>

namespace qen {

struct JsonLimits {
    std::size_t maxDepth = 32;         // nested arrays and objects
    std::size_t maxObjectMembers = 64; // members of any one object, duplicates counted
};

// Throws DecodingError (dataCorrupted) with a fixed English text that never quotes the
// input: "The given data was not valid JSON (error at byte N).", or the same sentence
// naming the limit that was exceeded. Malformed UTF-8, trailing text and numbers out of
// double range are errors.
Json parseJsonText(std::string_view text, const JsonLimits& limits = {});

} // namespace qen

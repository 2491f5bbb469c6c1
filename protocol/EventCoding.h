#pragma once
// JSON coding of the event value types. The same coding serves the reply's
// `actions` and the journal lines, so both readers see identical records:
// keys in declaration order, absent optionals left out, dates as ISO 8601 UTC
// text with whole seconds and "Z".
//
// With these overloads found by argument-dependent lookup, `Json j = event;`
// and `j.get<HelperEvent>()` work anywhere. Every decoding failure is thrown as
// DecodingError; nlohmann's own exceptions never escape a decode.

#include "protocol/Event.h"
#include "protocol/JsonFwd.h"

#include <optional>
#include <string>
#include <string_view>

namespace qen {

void to_json(Json& json, const LogDetail& detail);
void from_json(const Json& json, LogDetail& detail);

void to_json(Json& json, const HelperEvent& event);
void from_json(const Json& json, HelperEvent& event);

void to_json(Json& json, AppLanguage language);
void from_json(const Json& json, AppLanguage& language);

// "cs" or "en".
std::string_view languageCode(AppLanguage language);
// The language named by exactly "cs" or "en"; nothing for any other text.
std::optional<AppLanguage> languageFromCode(std::string_view code);

// "2026-12-08T20:30:39Z". Years outside 0000–9999 are written with as many digits as they need
// (and then do not decode again).
std::string formatTimestamp(Timestamp date);
// Accepts exactly the form formatTimestamp writes for years 0000–9999, with a real calendar date
// and a time of day up to 23:59:59; anything else throws DecodingError (dataCorrupted).
Timestamp parseTimestamp(std::string_view text);

// Compact JSON text with every "/" written as "\/", the way the application's own encoder
// writes it. Invalid UTF-8 inside strings is replaced by U+FFFD rather than losing the value.
std::string compactJSON(const Json& value);

} // namespace qen

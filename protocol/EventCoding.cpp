#include "protocol/EventCoding.h"

#include "protocol/Json.h"

#include <array>
#include <cstdio>

namespace qen {

namespace {

using Kind = DecodingError::Kind;

[[noreturn]] void typeMismatch(std::string_view expected, std::string_view key, const Json& found) {
    std::string text = "Expected to decode " + std::string(expected);
    if (!key.empty()) text += " for key \"" + std::string(key) + "\"";
    text += " but found " + std::string(found.type_name()) + " instead.";
    throw DecodingError(Kind::typeMismatch, text);
}

void requireObject(const Json& json, std::string_view what) {
    if (!json.is_object()) typeMismatch(what, {}, json);
}

// A required key: missing is keyNotFound, null is valueNotFound.
const Json& requiredKey(const Json& object, const char* key, std::string_view expected) {
    auto found = object.find(key);
    if (found == object.end())
        throw DecodingError(Kind::keyNotFound, "No value associated with key \"" + std::string(key) + "\".");
    if (found->is_null())
        throw DecodingError(Kind::valueNotFound, "Expected " + std::string(expected) + " value for key \"" +
                                                     std::string(key) + "\" but found null instead.");
    return *found;
}

// An optional key: missing and null both mean absent, as the application's decoder reads them.
const Json* optionalKey(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

std::string decodeString(const Json& value, std::string_view key) {
    if (!value.is_string()) typeMismatch("String", key, value);
    return value.get<std::string>();
}

bool decodeBool(const Json& value, std::string_view key) {
    if (!value.is_boolean()) typeMismatch("Bool", key, value);
    return value.get<bool>();
}

Details decodeDetails(const Json& value, std::string_view key) {
    if (!value.is_array()) typeMismatch("Array<LogDetail>", key, value);
    Details rows;
    rows.reserve(value.size());
    for (const auto& element : value)
        rows.push_back(element.get<LogDetail>());
    return rows;
}

// Parses exactly `width` ASCII digits.
bool digits(std::string_view text, size_t offset, size_t width, int& out) {
    int value = 0;
    for (size_t i = offset; i < offset + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

} // namespace

void to_json(Json& json, const LogDetail& detail) {
    json = Json::object();
    json["label"] = detail.label;
    json["value"] = detail.value;
}

void from_json(const Json& json, LogDetail& detail) {
    requireObject(json, "LogDetail");
    LogDetail decoded;
    decoded.label = decodeString(requiredKey(json, "label", "String"), "label");
    decoded.value = decodeString(requiredKey(json, "value", "String"), "value");
    detail = std::move(decoded);
}

void to_json(Json& json, const HelperEvent& event) {
    json = Json::object();
    json["date"] = formatTimestamp(event.date);
    json["message"] = event.message;
    json["isError"] = event.isError;
    if (event.details) json["details"] = *event.details;
    if (event.test) json["test"] = *event.test;
    if (event.messageEN) json["messageEN"] = *event.messageEN;
    if (event.detailsEN) json["detailsEN"] = *event.detailsEN;
}

void from_json(const Json& json, HelperEvent& event) {
    requireObject(json, "HelperEvent");
    HelperEvent decoded;
    decoded.date = parseTimestamp(decodeString(requiredKey(json, "date", "Date"), "date"));
    decoded.message = decodeString(requiredKey(json, "message", "String"), "message");
    decoded.isError = decodeBool(requiredKey(json, "isError", "Bool"), "isError");
    if (auto* value = optionalKey(json, "details")) decoded.details = decodeDetails(*value, "details");
    if (auto* value = optionalKey(json, "test")) decoded.test = decodeBool(*value, "test");
    if (auto* value = optionalKey(json, "messageEN")) decoded.messageEN = decodeString(*value, "messageEN");
    if (auto* value = optionalKey(json, "detailsEN")) decoded.detailsEN = decodeDetails(*value, "detailsEN");
    event = std::move(decoded);
}

void to_json(Json& json, AppLanguage language) {
    json = std::string(languageCode(language));
}

void from_json(const Json& json, AppLanguage& language) {
    if (!json.is_string()) typeMismatch("AppLanguage", {}, json);
    auto decoded = languageFromCode(json.get_ref<const std::string&>());
    if (!decoded)
        throw DecodingError(Kind::dataCorrupted, "Cannot initialize AppLanguage from invalid String value " +
                                                     json.get<std::string>());
    language = *decoded;
}

std::string_view languageCode(AppLanguage language) {
    return language == AppLanguage::cs ? "cs" : "en";
}

std::optional<AppLanguage> languageFromCode(std::string_view code) {
    if (code == "cs") return AppLanguage::cs;
    if (code == "en") return AppLanguage::en;
    return std::nullopt;
}

std::string formatTimestamp(Timestamp date) {
    using namespace std::chrono;
    const auto day = floor<days>(date);
    const year_month_day calendar{day};
    const hh_mm_ss time{date - day};
    std::array<char, 48> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(calendar.year()), static_cast<unsigned>(calendar.month()),
                  static_cast<unsigned>(calendar.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return buffer.data();
}

Timestamp parseTimestamp(std::string_view text) {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    const bool shaped = text.size() == 20 && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
                        text[13] == ':' && text[16] == ':' && text[19] == 'Z' && digits(text, 0, 4, y) &&
                        digits(text, 5, 2, mo) && digits(text, 8, 2, d) && digits(text, 11, 2, h) &&
                        digits(text, 14, 2, mi) && digits(text, 17, 2, s);
    const year_month_day calendar{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!shaped || !calendar.ok() || h > 23 || mi > 59 || s > 59)
        throw DecodingError(Kind::dataCorrupted, "Expected date string to be ISO8601-formatted.");
    return sys_days{calendar} + hours{h} + minutes{mi} + seconds{s};
}

std::string compactJSON(const Json& value) {
    const std::string plain = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string escaped;
    escaped.reserve(plain.size() + plain.size() / 16);
    // Outside strings compact JSON has no "/", and no byte of a multi-byte UTF-8 sequence is 0x2F,
    // so escaping every "/" byte escapes exactly the slashes inside strings.
    for (char c : plain) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

} // namespace qen

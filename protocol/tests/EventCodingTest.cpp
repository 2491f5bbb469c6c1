#include "protocol/EventCoding.h"

#include "protocol/Json.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using namespace std::chrono;

Timestamp at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

HelperEvent fullEvent() {
    HelperEvent event;
    event.date = at(2026, 12, 8, 20, 30, 39);
    event.message = "Upraven /etc/hosts";
    event.isError = true;
    event.details = Details{{"Cesta", "/etc/hosts"}};
    event.test = true;
    event.messageEN = "/etc/hosts updated";
    event.detailsEN = Details{{"Path", "/etc/hosts"}};
    return event;
}

TEST(EventCoding, EventKeysInDeclarationOrder) {
    Json json = fullEvent();
    std::vector<std::string> keys;
    for (auto& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"date", "message", "isError", "details", "test", "messageEN",
                                              "detailsEN"}));
    EXPECT_EQ(json["date"], "2026-12-08T20:30:39Z");
    EXPECT_EQ(json["details"][0].dump(), R"({"label":"Cesta","value":"/etc/hosts"})");
}

TEST(EventCoding, AbsentOptionalsAreLeftOut) {
    HelperEvent event;
    event.date = at(2026, 1, 2, 3, 4, 5);
    event.message = "Helper spuštěn";
    event.messageEN = "Helper started";
    Json json = event;
    EXPECT_EQ(json.dump(), R"({"date":"2026-01-02T03:04:05Z","message":"Helper spuštěn","isError":false,)"
                           R"("messageEN":"Helper started"})");
}

TEST(EventCoding, RoundTrip) {
    const auto event = fullEvent();
    Json json = event;
    EXPECT_EQ(Json::parse(json.dump()).get<HelperEvent>(), event);

    HelperEvent minimal;
    minimal.message = "x";
    Json minimalJson = minimal;
    EXPECT_EQ(minimalJson.get<HelperEvent>(), minimal);
}

TEST(EventCoding, KeyOrderAndNullOptionalsDoNotMatterToReaders) {
    auto json = Json::parse(R"({"messageEN":"b","test":null,"isError":false,"message":"a",)"
                            R"("date":"2026-12-08T20:30:39Z","details":[{"value":"v","label":"l"}]})");
    auto event = json.get<HelperEvent>();
    EXPECT_EQ(event.message, "a");
    EXPECT_EQ(event.messageEN, "b");
    EXPECT_FALSE(event.test.has_value());
    EXPECT_EQ(event.details, (Details{{"l", "v"}}));
    EXPECT_FALSE(event.detailsEN.has_value());
}

TEST(EventCoding, EscapedAndPlainSlashesDecodeAlike) {
    auto escaped = Json::parse(R"({"date":"2026-12-08T20:30:39Z","message":"\/etc\/hosts","isError":false})");
    EXPECT_EQ(escaped.get<HelperEvent>().message, "/etc/hosts");
}

TEST(EventCoding, BadEventsFailWithDecodingError) {
    struct Case {
        const char* name;
        const char* json;
        DecodingError::Kind kind;
    };
    const Case cases[] = {
        {"not an object", R"([1])", DecodingError::Kind::typeMismatch},
        {"no date", R"({"message":"a","isError":false})", DecodingError::Kind::keyNotFound},
        {"no message", R"({"date":"2026-12-08T20:30:39Z","isError":false})",
         DecodingError::Kind::keyNotFound},
        {"no isError", R"({"date":"2026-12-08T20:30:39Z","message":"a"})", DecodingError::Kind::keyNotFound},
        {"null message", R"({"date":"2026-12-08T20:30:39Z","message":null,"isError":false})",
         DecodingError::Kind::valueNotFound},
        {"isError as number", R"({"date":"2026-12-08T20:30:39Z","message":"a","isError":0})",
         DecodingError::Kind::typeMismatch},
        {"date as number", R"({"date":1765225839,"message":"a","isError":false})",
         DecodingError::Kind::typeMismatch},
        {"date with offset", R"({"date":"2026-12-08T20:30:39+01:00","message":"a","isError":false})",
         DecodingError::Kind::dataCorrupted},
        {"details not a list",
         R"({"date":"2026-12-08T20:30:39Z","message":"a","isError":false,"details":{}})",
         DecodingError::Kind::typeMismatch},
        {"detail without value",
         R"({"date":"2026-12-08T20:30:39Z","message":"a","isError":false,"details":[{"label":"l"}]})",
         DecodingError::Kind::keyNotFound},
        {"test as string", R"({"date":"2026-12-08T20:30:39Z","message":"a","isError":false,"test":"true"})",
         DecodingError::Kind::typeMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto json = Json::parse(c.json);
        try {
            (void)json.get<HelperEvent>();
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
        }
    }
}

TEST(EventCoding, Timestamps) {
    EXPECT_EQ(formatTimestamp(at(2026, 12, 8, 20, 30, 39)), "2026-12-08T20:30:39Z");
    EXPECT_EQ(formatTimestamp(Timestamp{}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(formatTimestamp(at(1969, 12, 31, 23, 59, 59)), "1969-12-31T23:59:59Z");
    EXPECT_EQ(parseTimestamp("2024-02-29T23:59:59Z"), at(2024, 2, 29, 23, 59, 59));
    EXPECT_EQ(parseTimestamp("0000-01-01T00:00:00Z"), at(0, 1, 1, 0, 0, 0));

    const char* bad[] = {
        "",
        "2026-12-08T20:30:39",
        "2026-12-08 20:30:39Z",
        "2026-12-08T20:30:39.5Z",
        "2026-12-08T20:30:39z",
        "2026-13-08T20:30:39Z",
        "2026-02-29T20:30:39Z",
        "2026-12-00T20:30:39Z",
        "2026-12-08T24:00:00Z",
        "2026-12-08T20:60:39Z",
        "2026-12-08T20:30:60Z",
        "2026-12-0+T20:30:39Z",
        "+026-12-08T20:30:39Z",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseTimestamp(text), DecodingError);
    }
}

TEST(EventCoding, Language) {
    EXPECT_EQ(Json(AppLanguage::cs).dump(), R"("cs")");
    EXPECT_EQ(Json(AppLanguage::en).dump(), R"("en")");
    EXPECT_EQ(Json("cs").get<AppLanguage>(), AppLanguage::cs);
    EXPECT_EQ(Json("en").get<AppLanguage>(), AppLanguage::en);
    for (const Json& bad : {Json("de"), Json("CS"), Json(""), Json(" en"), Json(0), Json(nullptr)}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW((void)bad.get<AppLanguage>(), DecodingError);
    }
}

TEST(EventCoding, CompactJSONEscapesEverySlash) {
    Json json = fullEvent();
    const auto text = compactJSON(json);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find(R"("message":"Upraven \/etc\/hosts")"), std::string::npos) << text;
    EXPECT_EQ(text.find("/etc"), text.find("\\/etc") + 1);
    EXPECT_EQ(Json::parse(text).get<HelperEvent>(), fullEvent());
}

TEST(EventCoding, CompactJSONKeepsUnicodeAndReplacesInvalidBytes) {
    Json json = {{"a", "Wi-Fi síť „x“ – ok"}, {"b", std::string("bad\xff")}};
    EXPECT_EQ(compactJSON(json), "{\"a\":\"Wi-Fi síť „x“ – ok\",\"b\":\"bad\xEF\xBF\xBD\"}");
}

} // namespace
} // namespace qen

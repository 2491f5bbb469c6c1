#include "platform/netstore/PreferencesJson.h"

#include <functional>
#include <gtest/gtest.h>

namespace qen {
namespace {

// Whatever happened to the object since the index last looked, it finds exactly what the
// object's own find does, member for member.
TEST(MemberIndexTest, FindsWhatTheObjectsOwnFindFindsAfterEveryKindOfChange) {
    const struct {
        const char* change;
        std::function<void(Json&)> apply;
    } cases[] = {
        {"none", [](Json&) {}},
        {"first member erased (the others move up)", [](Json& object) { object.erase("a"); }},
        {"member appended", [](Json& object) { object["f"] = 6; }},
        {"one erased and one added: same size",
         [](Json& object) {
             object.erase("b");
             object["g"] = 7;
         }},
        {"replaced by the same keys in another order",
         [](Json& object) {
             object = Json{{"e", 50}, {"d", 40}, {"c", 30}, {"b", 20}, {"a", 10}};
         }},
        {"emptied", [](Json& object) { object = Json::object(); }},
        {"no longer an object",
         [](Json& object) {
             object = Json::array({"a", "b"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        Json object{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}};
        prefs::MemberIndex index;
        for (const char* key : {"a", "b", "c", "d", "e", "absent"})
            index.find(object, key);
        c.apply(object);
        for (const char* key : {"a", "b", "c", "d", "e", "f", "g", "absent"}) {
            SCOPED_TRACE(key);
            Json* expected = nullptr;
            if (object.is_object())
                if (auto found = object.find(key); found != object.end()) expected = &*found;
            EXPECT_EQ(index.find(object, key), expected);
            EXPECT_EQ(index.find(object, key), expected) << "a second time";
        }
    }
}

TEST(MemberIndexTest, AMemberFoundCanBeChangedInPlace) {
    Json object{{"a", 1}, {"b", 2}};
    prefs::MemberIndex index;
    *index.find(object, "b") = "two";
    EXPECT_EQ(object, (Json{{"a", 1}, {"b", "two"}}));
    EXPECT_EQ(object.begin().key(), "a") << "the order is the object's own";
}

} // namespace
} // namespace qen

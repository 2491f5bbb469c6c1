#include "platform/fs/PropertyList.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using Encoding = PropertyList::Encoding;

const Encoding bothEncodings[] = {Encoding::xml, Encoding::binary};

const char* nameOf(Encoding encoding) {
    return encoding == Encoding::xml ? "xml" : "binary";
}

PropertyList sample() {
    return PropertyList::Dictionary{
        {"Interfaces",
         PropertyList::Array{PropertyList::Dictionary{
                                 {"BSD Name", "en5"},
                                 {"IOBuiltin", true},
                                 {"IOMACAddress", PropertyList::Data{0x3c, 0x22, 0xfb, 0x01, 0x02, 0x0a}},
                                 {"Empty", PropertyList::Data{}},
                                 {"Count", std::int64_t{1452}},
                                 {"Negative", std::int64_t{-7}},
                                 {"Ratio", 0.5}},
                             PropertyList::Array{}, "Příliš žluťoučký kůň", false}},
        {"Version", std::int64_t{20}}};
}

TEST(PropertyListTest, RoundTripsEveryKindInBothEncodings) {
    for (Encoding encoding : bothEncodings) {
        SCOPED_TRACE(nameOf(encoding));
        const std::string bytes = sample().encode(encoding);
        EXPECT_EQ(bytes.starts_with("bplist00"), encoding == Encoding::binary);
        EXPECT_EQ(PropertyList::parse(bytes), sample());
    }
}

TEST(PropertyListTest, ReadsAHandWrittenXMLList) {
    const PropertyList list = PropertyList::parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Name</key><string>Thunderbolt Bridge</string>
  <key>Vendor</key><integer>1452</integer>
  <key>MAC</key><data>PCL7AQIK</data>
  <key>When</key><date>2024-01-02T03:04:05Z</date>
</dict>
</plist>)");
    ASSERT_NE(list.find("Name"), nullptr);
    EXPECT_EQ(*list.find("Name")->as<std::string>(), "Thunderbolt Bridge");
    EXPECT_EQ(*list.find("Vendor")->as<std::int64_t>(), 1452);
    EXPECT_EQ(*list.find("MAC")->as<PropertyList::Data>(),
              (PropertyList::Data{0x3c, 0x22, 0xfb, 0x01, 0x02, 0x0a}));
    // A kind the helper does not read is kept as such, and cannot be written back.
    EXPECT_NE(list.find("When")->as<PropertyList::Other>(), nullptr);
    EXPECT_THROW(list.encode(Encoding::binary), PropertyListError);
}

TEST(PropertyListTest, FindAnswersOnlyForDictionaries) {
    const PropertyList list = sample();
    EXPECT_EQ(list.find("Missing"), nullptr);
    EXPECT_EQ(list.find("Version")->find("Anything"), nullptr);
    EXPECT_EQ(list.find("Version")->as<std::string>(), nullptr);
}

TEST(PropertyListTest, RefusesWhatIsNotAPropertyList) {
    const std::string binary = sample().encode(Encoding::binary);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "hello, world"},
        {"json", R"({"Interfaces": []})"},
        {"unclosed xml", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>"},
        {"truncated binary", binary.substr(0, binary.size() / 2)},
        {"binary header only", "bplist00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(PropertyList::parse(c.bytes), PropertyListError);
    }
}

TEST(PropertyListTest, RefusesNestingDeeperThanTheLimit) {
    const auto nested = [](std::size_t depth) {
        std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
        for (std::size_t i = 0; i < depth; ++i)
            text += "<array>";
        for (std::size_t i = 0; i < depth; ++i)
            text += "</array>";
        return text + "</plist>";
    };
    EXPECT_NO_THROW(PropertyList::parse(nested(PropertyList::maximumDepth)));
    EXPECT_THROW(PropertyList::parse(nested(PropertyList::maximumDepth + 2)), PropertyListError);
}

TEST(PropertyListTest, RefusesToWriteTextWithANulCharacter) {
    const PropertyList list = PropertyList::Dictionary{{"Name", std::string("en\0", 3)}};
    EXPECT_THROW(list.encode(Encoding::xml), PropertyListError);
}

} // namespace
} // namespace qen

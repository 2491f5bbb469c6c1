#include "protocol/IPv4.h"

#include "protocol/Bilingual.h"
#include "protocol/Json.h"

#include <gtest/gtest.h>
#include <unordered_set>

namespace qen {
namespace {

struct ParseCase {
    const char* name;
    std::string text;
    std::optional<std::uint32_t> value;
};

class IPv4Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(IPv4Parse, AcceptsOnlyStrictDottedQuads) {
    const auto& c = GetParam();
    const auto parsed = IPv4Address::parse(c.text);
    if (c.value) {
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->value, *c.value);
    } else {
        EXPECT_FALSE(parsed) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, IPv4Parse,
    testing::Values(
        ParseCase{"zero", "0.0.0.0", 0u}, ParseCase{"allOnes", "255.255.255.255", 0xFFFFFFFFu},
        ParseCase{"private", "192.168.1.10", 0xC0A8010Au},
        ParseCase{"nineSortsFirst", "9.0.0.0", 0x09000000u},
        ParseCase{"octetTooLarge", "256.0.0.1", std::nullopt},
        ParseCase{"lastOctetTooLarge", "10.0.0.256", std::nullopt},
        ParseCase{"leadingZeroThreeDigits", "192.168.001.1", std::nullopt},
        ParseCase{"leadingZeroTwoDigits", "10.00.0.1", std::nullopt},
        ParseCase{"singleZeroPieces", "10.0.0.0", 0x0A000000u},
        ParseCase{"spaceAndTabAround", " 10.0.0.1\t", 0x0A000001u},
        ParseCase{"noBreakSpaceAround", "\u00a010.0.0.1\u2003", 0x0A000001u},
        ParseCase{"trailingLineFeed", "10.0.0.1\n", std::nullopt},
        ParseCase{"leadingCarriageReturn", "\r10.0.0.1", std::nullopt},
        ParseCase{"spaceInside", "10.0. 0.1", std::nullopt}, ParseCase{"threePieces", "10.0.0", std::nullopt},
        ParseCase{"emptyPiece", "10..0.1", std::nullopt}, ParseCase{"trailingDot", "10.0.0.1.", std::nullopt},
        ParseCase{"leadingDot", ".10.0.0.1", std::nullopt},
        ParseCase{"fivePieces", "1.2.3.4.5", std::nullopt}, ParseCase{"plusSign", "+10.0.0.1", std::nullopt},
        ParseCase{"minusSign", "10.0.-0.1", std::nullopt}, ParseCase{"hexPiece", "0x1.0.0.1", std::nullopt},
        ParseCase{"fourDigitPiece", "1000.0.0.1", std::nullopt},
        ParseCase{"fullWidthDigits", "\uff11\uff10.0.0.1", std::nullopt},
        ParseCase{"arabicIndicDigits", "\u0661\u0660.0.0.1", std::nullopt},
        ParseCase{"empty", "", std::nullopt}, ParseCase{"onlySpaces", "   ", std::nullopt},
        ParseCase{"embeddedNul", std::string("10.0.0.1\0", 9), std::nullopt},
        ParseCase{"invalidUtf8Around",
                  "\xff"
                  "10.0.0.1",
                  std::nullopt},
        ParseCase{"truncatedUtf8Before", "\xc2", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IPv4Address, TextReproducesCanonicalInput) {
    for (const char* text : {"0.0.0.0", "10.0.0.1", "192.168.100.254", "255.255.255.255", "1.20.200.9"}) {
        auto parsed = IPv4Address::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->text(), text);
    }
}

TEST(IPv4Address, OrderIsNumericAndHashFollowsValue) {
    EXPECT_LT(*IPv4Address::parse("9.0.0.0"), *IPv4Address::parse("10.0.0.0"));
    EXPECT_LT(*IPv4Address::parse("10.0.0.255"), *IPv4Address::parse("10.0.1.0"));
    std::unordered_set<IPv4Address> set{IPv4Address{1}, IPv4Address{1}, IPv4Address{2}};
    EXPECT_EQ(set.size(), 2u);
    std::unordered_set<IPv4Subnet> subnets{{IPv4Address{1}, 24}, {IPv4Address{1}, 24}, {IPv4Address{1}, 25}};
    EXPECT_EQ(subnets.size(), 2u);
}

TEST(IPv4Masks, PrefixAndMaskConvertBothWays) {
    EXPECT_EQ(maskForPrefix(0), 0u);
    EXPECT_EQ(maskForPrefix(1), 0x80000000u);
    EXPECT_EQ(maskForPrefix(24), 0xFFFFFF00u);
    EXPECT_EQ(maskForPrefix(32), 0xFFFFFFFFu);
    for (std::int64_t prefix = 0; prefix <= 32; ++prefix)
        EXPECT_EQ(prefixForMask(maskForPrefix(prefix)), prefix);
    EXPECT_EQ(prefixForMask(IPv4Address::parse("255.255.255.0")->value), 24);
    EXPECT_EQ(prefixForMask(0xFFFFFFFFu), 32);
    EXPECT_EQ(prefixForMask(0), 0);
    EXPECT_EQ(prefixForMask(IPv4Address::parse("255.0.255.0")->value), std::nullopt);
    EXPECT_EQ(prefixForMask(0x00FFFFFFu), std::nullopt);
}

TEST(IPv4Masks, OutOfRangePrefixesAreClampedNotUndefined) {
    EXPECT_EQ(maskForPrefix(-1), 0u);
    EXPECT_EQ(maskForPrefix(33), 0xFFFFFFFFu);
    EXPECT_EQ(maskForPrefix(INT64_MIN), 0u);
    EXPECT_EQ(maskForPrefix(INT64_MAX), 0xFFFFFFFFu);
    EXPECT_FALSE(isValidPrefix(-1));
    EXPECT_FALSE(isValidPrefix(33));
    EXPECT_TRUE(isValidPrefix(0));
    EXPECT_TRUE(isValidPrefix(32));
}

TEST(IPv4Masks, NetworkBroadcastAndContainment) {
    auto ip = [](const char* text) { return *IPv4Address::parse(text); };
    EXPECT_EQ(networkAddress(ip("10.1.2.3"), 16), ip("10.1.0.0"));
    EXPECT_EQ(networkAddress(ip("10.1.2.3"), 0), ip("0.0.0.0"));
    EXPECT_EQ(broadcastAddress(ip("192.168.1.0"), 24), ip("192.168.1.255"));
    EXPECT_EQ(broadcastAddress(ip("10.0.0.4"), 30), ip("10.0.0.7"));
    EXPECT_EQ(broadcastAddress(ip("10.0.0.4"), 0), ip("255.255.255.255"));
    EXPECT_EQ(broadcastAddress(ip("10.0.0.4"), 32), ip("10.0.0.4"));

    const IPv4Subnet subnet{ip("10.0.0.0"), 24};
    EXPECT_TRUE(contains(subnet, ip("10.0.0.0")));
    EXPECT_TRUE(contains(subnet, ip("10.0.0.255")));
    EXPECT_FALSE(contains(subnet, ip("10.0.1.0")));
    EXPECT_TRUE(contains({ip("0.0.0.0"), 0}, ip("203.0.113.9")));

    // The stored network is not reduced: host bits make the subnet contain nothing.
    const IPv4Subnet withHostBits{ip("10.0.0.5"), 24};
    for (std::uint32_t last = 0; last < 256; ++last)
        EXPECT_FALSE(contains(withHostBits, IPv4Address{0x0A000000u | last}));
}

struct PrefixCase {
    const char* name;
    std::string text;
    std::optional<std::int64_t> prefix;
};

class PrefixOrMask : public testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixOrMask, Parses) {
    EXPECT_EQ(parsePrefixOrMask(GetParam().text), GetParam().prefix) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrefixOrMask,
    testing::Values(
        PrefixCase{"slash", "/24", 24}, PrefixCase{"bare", "24", 24}, PrefixCase{"spaced", "  24\t", 24},
        PrefixCase{"spacedSlash", " /24 ", 24}, PrefixCase{"plus", "+24", 24},
        PrefixCase{"mask", "255.255.255.0", 24}, PrefixCase{"slashMask", "/255.255.0.0", 16},
        PrefixCase{"zero", "0", 0}, PrefixCase{"minusZero", "-0", 0}, PrefixCase{"zeroMask", "0.0.0.0", 0},
        PrefixCase{"thirtyTwo", "32", 32}, PrefixCase{"leadingZeros", "024", 24},
        PrefixCase{"doubleSlash", "//24", std::nullopt}, PrefixCase{"tooLarge", "33", std::nullopt},
        PrefixCase{"negative", "-1", std::nullopt}, PrefixCase{"holeyMask", "255.0.255.0", std::nullopt},
        PrefixCase{"empty", "", std::nullopt}, PrefixCase{"onlySlash", "/", std::nullopt},
        PrefixCase{"signOnly", "+", std::nullopt},
        PrefixCase{"huge", "99999999999999999999999", std::nullopt},
        PrefixCase{"lineFeed", "24\n", std::nullopt}, PrefixCase{"words", "twenty", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IPv4Coding, AddressAndSubnetRoundTrip) {
    const IPv4Subnet subnet{*IPv4Address::parse("192.168.1.7"), 24};
    Json json = subnet;
    EXPECT_EQ(json.dump(), R"({"network":"192.168.1.7","prefix":24})");
    EXPECT_EQ(json.get<IPv4Subnet>(), subnet);
    Json address = *IPv4Address::parse("10.0.0.1");
    EXPECT_EQ(address.dump(), R"("10.0.0.1")");
}

TEST(IPv4Coding, SubnetPrefixIsNotRangeChecked) {
    auto subnet = Json::parse(R"({"network":"10.0.0.5","prefix":99})").get<IPv4Subnet>();
    EXPECT_EQ(subnet.prefix, 99);
    EXPECT_EQ(subnet.network.text(), "10.0.0.5");
}

class IPv4DecodingLanguage : public testing::Test {
  protected:
    void TearDown() override { setCurrentLanguage(AppLanguage::en); }
};

TEST_F(IPv4DecodingLanguage, InvalidAddressIsDataCorruptedInTheLanguageInForce) {
    try {
        (void)Json("10.0.0.256").get<IPv4Address>();
        FAIL() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_STREQ(error.what(), "Invalid IPv4 address: 10.0.0.256");
    }
    setCurrentLanguage(AppLanguage::cs);
    try {
        (void)Json::parse(R"({"network":" 1.2.3","prefix":8})").get<IPv4Subnet>();
        FAIL() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_STREQ(error.what(), "Neplatná IPv4 adresa:  1.2.3");
    }
}

TEST(IPv4Coding, WrongTypesAndMissingKeysAreDecodingErrors) {
    struct Case {
        const char* json;
        DecodingError::Kind kind;
    };
    for (const auto& c : {Case{"17", DecodingError::Kind::typeMismatch},
                          Case{R"({"network":"10.0.0.0"})", DecodingError::Kind::keyNotFound},
                          Case{R"({"prefix":8})", DecodingError::Kind::keyNotFound},
                          Case{R"({"network":"10.0.0.0","prefix":"8"})", DecodingError::Kind::typeMismatch},
                          Case{R"({"network":"10.0.0.0","prefix":8.5})", DecodingError::Kind::dataCorrupted},
                          Case{R"({"network":null,"prefix":8})", DecodingError::Kind::valueNotFound},
                          Case{R"(["10.0.0.0",8])", DecodingError::Kind::typeMismatch}}) {
        try {
            (void)Json::parse(c.json).get<IPv4Subnet>();
            ADD_FAILURE() << c.json << " decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.json << ": " << error.what();
        }
    }
    try {
        (void)Json::parse(R"({"network":"10.0.0.0"})").get<IPv4Subnet>();
    } catch (const DecodingError& error) {
        EXPECT_STREQ(error.what(), "No value associated with key \"prefix\".");
    }
}

} // namespace
} // namespace qen

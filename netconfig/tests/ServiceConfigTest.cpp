#include "netconfig/ServiceValidation.h"
#include "protocol/Bilingual.h"
#include "protocol/Json.h"

#include <gtest/gtest.h>
#include <unordered_set>

namespace qen {
namespace {

IPv4Address ip(const char* text) {
    return *IPv4Address::parse(text);
}

StaticRoute route(const char* destination, std::int64_t prefix, const char* gateway,
                  std::string id = "6F1D3C7A-3D59-4C7E-9B8A-1E2F3A4B5C6D") {
    return StaticRoute{std::move(id), IPv4Subnet{ip(destination), prefix}, ip(gateway)};
}

ServiceConfig manual(std::optional<const char*> address, std::optional<std::int64_t> prefix,
                     std::optional<const char*> router = std::nullopt) {
    ServiceConfig config;
    config.mode = IPv4Mode::manual;
    if (address) config.address = ip(*address);
    config.prefix = prefix;
    if (router) config.router = ip(*router);
    return config;
}

std::vector<std::string> messages(const std::vector<ValidationIssue>& issues) {
    std::vector<std::string> texts;
    for (const auto& issue : issues)
        texts.push_back(issue.message);
    return texts;
}

// Texts are built in the language in force; every test starts and ends in English.
class ServiceConfigTest : public testing::Test {
  protected:
    void SetUp() override { setCurrentLanguage(AppLanguage::en); }
    void TearDown() override { setCurrentLanguage(AppLanguage::en); }
};

// ---- coding ----

TEST_F(ServiceConfigTest, EncodesFieldsInOrderAndLeavesOutAbsentOptionals) {
    auto config = manual("10.0.0.5", 24, "10.0.0.1");
    config.dnsServers = {ip("1.1.1.1")};
    config.searchDomains = {"example.com"};
    config.routes = {route("192.168.0.0", 16, "10.0.0.254")};
    EXPECT_EQ(
        Json(config).dump(),
        R"({"mode":"manual","address":"10.0.0.5","prefix":24,"router":"10.0.0.1","dnsServers":["1.1.1.1"],)"
        R"("searchDomains":["example.com"],"routes":[{"id":"6F1D3C7A-3D59-4C7E-9B8A-1E2F3A4B5C6D",)"
        R"("destination":{"network":"192.168.0.0","prefix":16},"gateway":"10.0.0.254"}]})");
    EXPECT_EQ(Json(config).get<ServiceConfig>(), config);

    ServiceConfig dhcp;
    EXPECT_EQ(Json(dhcp).dump(), R"({"mode":"dhcp","dnsServers":[],"searchDomains":[],"routes":[]})");
}

TEST_F(ServiceConfigTest, DecodesNullOptionalsAsAbsentAndAnyPrefix) {
    auto config = Json::parse(R"({"routes":[],"searchDomains":[],"dnsServers":[],"router":null,"prefix":99,)"
                              R"("mode":"off"})")
                      .get<ServiceConfig>();
    EXPECT_EQ(config.mode, IPv4Mode::off);
    EXPECT_EQ(config.prefix, 99);
    EXPECT_FALSE(config.router);
    EXPECT_FALSE(config.address);
}

TEST_F(ServiceConfigTest, RouteIDIsCheckedAndWrittenInUpperCase) {
    auto json = Json::parse(R"({"id":"6f1d3c7a-3d59-4c7e-9b8a-1e2f3a4b5c6d",)"
                            R"("destination":{"network":"10.1.0.0","prefix":16},"gateway":"10.0.0.1"})");
    EXPECT_EQ(json.get<StaticRoute>().id, "6F1D3C7A-3D59-4C7E-9B8A-1E2F3A4B5C6D");
    json["id"] = "not-a-uuid";
    try {
        (void)json.get<StaticRoute>();
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
    }
}

TEST_F(ServiceConfigTest, DecodingFailures) {
    struct Case {
        const char* name;
        const char* json;
        DecodingError::Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {"missingMode", R"({"dnsServers":[],"searchDomains":[],"routes":[]})",
         DecodingError::Kind::keyNotFound, "No value associated with key \"mode\"."},
        {"unknownMode", R"({"mode":"static","dnsServers":[],"searchDomains":[],"routes":[]})",
         DecodingError::Kind::dataCorrupted, "Cannot initialize IPv4Mode from invalid String value static"},
        {"missingRoutes", R"({"mode":"dhcp","dnsServers":[],"searchDomains":[]})",
         DecodingError::Kind::keyNotFound, "No value associated with key \"routes\"."},
        {"badDNS", R"({"mode":"dhcp","dnsServers":["1.1.1"],"searchDomains":[],"routes":[]})",
         DecodingError::Kind::dataCorrupted, "Invalid IPv4 address: 1.1.1"},
        {"domainNotString", R"({"mode":"dhcp","dnsServers":[],"searchDomains":[7],"routes":[]})",
         DecodingError::Kind::typeMismatch, "Expected to decode String but found number instead."},
        {"prefixString", R"({"mode":"manual","prefix":"24","dnsServers":[],"searchDomains":[],"routes":[]})",
         DecodingError::Kind::typeMismatch,
         "Expected to decode Int for key \"prefix\" but found string instead."},
        {"prefixHuge", R"({"mode":"manual","prefix":1e300,"dnsServers":[],"searchDomains":[],"routes":[]})",
         DecodingError::Kind::dataCorrupted, nullptr},
        {"notObject", R"("dhcp")", DecodingError::Kind::typeMismatch, nullptr},
        {"routesNotArray", R"({"mode":"dhcp","dnsServers":[],"searchDomains":[],"routes":{}})",
         DecodingError::Kind::typeMismatch, nullptr},
    };
    for (const auto& c : cases) {
        try {
            (void)Json::parse(c.json).get<ServiceConfig>();
            ADD_FAILURE() << c.name << " decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            if (c.text) {
                EXPECT_STREQ(error.what(), c.text) << c.name;
            }
        }
    }
}

TEST_F(ServiceConfigTest, EqualityAndHashIgnoreRouteIDs) {
    auto a = manual("10.0.0.5", 24);
    auto b = a;
    a.routes = {route("10.1.0.0", 16, "10.0.0.1", "00000000-0000-0000-0000-000000000001")};
    b.routes = {route("10.1.0.0", 16, "10.0.0.1", "00000000-0000-0000-0000-000000000002")};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ServiceConfig>{}(a), std::hash<ServiceConfig>{}(b));
    b.routes[0].gateway = ip("10.0.0.2");
    EXPECT_NE(a, b);
    std::unordered_set<StaticRoute> routes{a.routes[0], b.routes[0], a.routes[0]};
    EXPECT_EQ(routes.size(), 2u);
}

TEST_F(ServiceConfigTest, SubnetNeedsAddressAndAValidPrefix) {
    EXPECT_EQ(manual("10.0.0.5", 24).subnet(), (IPv4Subnet{ip("10.0.0.0"), 24}));
    ServiceConfig dhcp;
    dhcp.address = ip("10.0.0.5");
    dhcp.prefix = 8;
    EXPECT_EQ(dhcp.subnet(), (IPv4Subnet{ip("10.0.0.0"), 8}));
    EXPECT_FALSE(manual("10.0.0.5", std::nullopt).subnet());
    EXPECT_FALSE(manual(std::nullopt, 24).subnet());
    EXPECT_FALSE(manual("10.0.0.5", 33).subnet());
    EXPECT_FALSE(manual("10.0.0.5", -1).subnet());
}

// ---- validation ----

struct ValidationCase {
    const char* name;
    ServiceConfig config;
    std::vector<ValidationIssue> issues;
};

ValidationIssue err(std::string text) {
    return {ValidationIssue::Severity::error, std::move(text)};
}
ValidationIssue warn(std::string text) {
    return {ValidationIssue::Severity::warning, std::move(text)};
}

ServiceConfig withDomains(ServiceConfig config, std::vector<std::string> domains) {
    config.searchDomains = std::move(domains);
    return config;
}

ServiceConfig withRoutes(ServiceConfig config, std::vector<StaticRoute> routes) {
    config.routes = std::move(routes);
    return config;
}

ServiceConfig inMode(IPv4Mode mode, ServiceConfig config) {
    config.mode = mode;
    return config;
}

std::vector<ValidationCase> validationCases() {
    return {
        {"dhcpWithoutAddress", inMode(IPv4Mode::dhcp, manual(std::nullopt, 99, "10.0.0.1")), {}},
        {"offWithoutAddress", inMode(IPv4Mode::off, manual(std::nullopt, -5, "10.0.0.1")), {}},
        {"manualWithNothing",
         manual(std::nullopt, std::nullopt),
         {err("IP address is missing."), err("Mask is missing or invalid.")}},
        {"manualWithoutPrefix", manual("10.0.0.5", std::nullopt), {err("Mask is missing or invalid.")}},
        {"manualPrefixTooLarge", manual("10.0.0.5", 33, "10.0.0.1"), {err("Mask is missing or invalid.")}},
        {"manualPrefixNegative", manual("10.0.0.5", -1), {err("Mask is missing or invalid.")}},
        {"valid", manual("10.0.0.5", 24, "10.0.0.1"), {}},
        {"networkAddress",
         manual("10.0.0.0", 24),
         {err("10.0.0.0 is the network or broadcast address of 10.0.0.0/24.")}},
        {"broadcastAddress",
         manual("10.0.0.255", 24),
         {err("10.0.0.255 is the network or broadcast address of 10.0.0.0/24.")}},
        {"networkOfSlash30",
         manual("10.0.0.4", 30),
         {err("10.0.0.4 is the network or broadcast address of 10.0.0.4/30.")}},
        {"networkOfSlash31", manual("10.0.0.0", 31), {}},
        {"networkOfSlash32", manual("10.0.0.0", 32), {}},
        {"prefixZeroNetwork",
         manual("0.0.0.0", 0),
         {err("0.0.0.0 is the network or broadcast address of 0.0.0.0/0.")}},
        {"gatewayIsAddress",
         manual("10.0.0.5", 24, "10.0.0.5"),
         {err("The gateway is the same as the IP address.")}},
        {"gatewayOutside",
         manual("10.0.0.5", 24, "10.0.1.1"),
         {err("Gateway 10.0.1.1 is not in subnet 10.0.0.0/24.")}},
        {"networkAndGatewayOutside",
         manual("10.0.0.0", 24, "10.9.9.9"),
         {err("10.0.0.0 is the network or broadcast address of 10.0.0.0/24."),
          err("Gateway 10.9.9.9 is not in subnet 10.0.0.0/24.")}},
        {"goodDomains",
         withDomains(ServiceConfig{},
                     {"example.com", "example.com.", "a-b.c", "bad-.com", "a", std::string(63, 'a') + ".cz"}),
         {}},
        {"badDomains",
         withDomains(ServiceConfig{},
                     {"-bad.com", "under_score.com", std::string(64, 'a') + ".cz", "", " example.com",
                      "example.com\n", "a..b", ".", "example.com..", "příklad.cz"}),
         {err("Invalid search domain “-bad.com”."), err("Invalid search domain “under_score.com”."),
          err("Invalid search domain “" + std::string(64, 'a') + ".cz”."), err("Invalid search domain “”."),
          err("Invalid search domain “ example.com”."), err("Invalid search domain “example.com\n”."),
          err("Invalid search domain “a..b”."), err("Invalid search domain “.”."),
          err("Invalid search domain “example.com..”."), err("Invalid search domain “příklad.cz”.")}},
        {"routeWarningInDhcp",
         withRoutes(inMode(IPv4Mode::dhcp, manual("10.0.0.5", 24)),
                    {route("192.168.0.0", 16, "10.0.0.1"), route("172.16.0.0", 12, "10.0.1.1")}),
         {warn("Gateway of route 172.16.0.0/12 (10.0.1.1) is not in subnet 10.0.0.0/24.")}},
        {"routePrefixZeroContainsAll",
         withRoutes(manual("10.0.0.5", 0), {route("172.16.0.0", 12, "203.0.113.1")}),
         {}},
        {"routeWithoutSubnetNotChecked",
         withRoutes(ServiceConfig{}, {route("172.16.0.0", 12, "203.0.113.1")}),
         {}},
        {"routePrefixOutOfRange",
         withRoutes(inMode(IPv4Mode::off, ServiceConfig{}),
                    {route("172.16.0.0", 40, "10.0.0.1"), route("172.16.0.0", -2, "10.0.0.1")}),
         {err("Invalid mask of route 172.16.0.0/40."), err("Invalid mask of route 172.16.0.0/-2.")}},
        {"errorsBeforeWarnings",
         withRoutes(withDomains(manual("10.0.0.5", 24), {"_"}), {route("172.16.0.0", 12, "10.0.1.1")}),
         {err("Invalid search domain “_”."),
          warn("Gateway of route 172.16.0.0/12 (10.0.1.1) is not in subnet 10.0.0.0/24.")}},
    };
}

TEST_F(ServiceConfigTest, ValidationTable) {
    for (const auto& c : validationCases()) {
        const auto issues = validate(c.config);
        EXPECT_EQ(messages(issues), messages(c.issues)) << c.name;
        EXPECT_EQ(issues, c.issues) << c.name;
    }
}

TEST_F(ServiceConfigTest, ValidationMessagesInCzech) {
    setCurrentLanguage(AppLanguage::cs);
    EXPECT_EQ(messages(validate(manual(std::nullopt, std::nullopt))),
              (std::vector<std::string>{"Chybí IP adresa.", "Chybí nebo je neplatná maska."}));
    EXPECT_EQ(messages(validate(manual("10.0.0.255", 24))),
              std::vector<std::string>{"10.0.0.255 je adresa sítě nebo broadcast v 10.0.0.0/24."});
    EXPECT_EQ(messages(validate(manual("10.0.0.5", 24, "10.0.0.5"))),
              std::vector<std::string>{"Gateway je stejná jako IP adresa."});
    EXPECT_EQ(messages(validate(manual("10.0.0.5", 24, "10.0.1.1"))),
              std::vector<std::string>{"Gateway 10.0.1.1 není v subnetu 10.0.0.0/24."});
    EXPECT_EQ(messages(validate(withDomains(ServiceConfig{}, {"x_"}))),
              std::vector<std::string>{"Neplatná vyhledávací doména „x_“."});
    EXPECT_EQ(messages(validate(withRoutes(manual("10.0.0.5", 24), {route("172.16.0.0", 12, "10.0.1.1")}))),
              std::vector<std::string>{"Gateway trasy 172.16.0.0/12 (10.0.1.1) není v subnetu 10.0.0.0/24."});
    EXPECT_EQ(messages(validate(withRoutes(ServiceConfig{}, {route("172.16.0.0", 33, "10.0.1.1")}))),
              std::vector<std::string>{"Neplatná maska trasy 172.16.0.0/33."});
}

TEST_F(ServiceConfigTest, ValidateOrThrowReportsTheFirstErrorOnly) {
    try {
        validateOrThrow(manual(std::nullopt, std::nullopt));
        FAIL();
    } catch (const HelperError& error) {
        EXPECT_EQ(error.message(), "IP address is missing.");
    }
    // Warnings alone never throw.
    EXPECT_NO_THROW(
        validateOrThrow(withRoutes(manual("10.0.0.5", 24), {route("172.16.0.0", 12, "10.0.1.1")})));
    // The first error, even when a warning came from an earlier route.
    try {
        validateOrThrow(withRoutes(manual("10.0.0.5", 24), {route("172.16.0.0", 99, "10.0.1.1")}));
        FAIL();
    } catch (const HelperError& error) {
        EXPECT_EQ(error.message(), "Invalid mask of route 172.16.0.0/99.");
    }
}

// ---- summary and details ----

TEST_F(ServiceConfigTest, SummaryTexts) {
    struct Case {
        ServiceConfig config;
        const char* en;
        const char* cs;
    };
    const Case cases[] = {
        {ServiceConfig{}, "DHCP", "DHCP"},
        {inMode(IPv4Mode::off, ServiceConfig{}), "Off", "Vypnuto"},
        {manual(std::nullopt, std::nullopt), "Static", "Statická"},
        {manual(std::nullopt, std::nullopt, "10.0.0.1"), "Static → 10.0.0.1", "Statická → 10.0.0.1"},
        {manual("10.0.0.5", 24), "10.0.0.5/24", "10.0.0.5/24"},
        {manual("10.0.0.5", 24, "10.0.0.1"), "10.0.0.5/24 → 10.0.0.1", "10.0.0.5/24 → 10.0.0.1"},
        {manual("10.0.0.5", 77), "Static", "Statická"},
        {inMode(IPv4Mode::dhcp, manual("10.0.0.5", 24, "10.0.0.1")), "DHCP", "DHCP"},
    };
    for (const auto& c : cases) {
        auto [cs, en] = bilingual([&] { return summary(c.config); });
        EXPECT_EQ(en, c.en);
        EXPECT_EQ(cs, c.cs);
    }
}

TEST_F(ServiceConfigTest, DetailRowsOfAFullManualConfiguration) {
    auto config = manual("10.0.0.5", 24, "10.0.0.1");
    config.dnsServers = {ip("1.1.1.1"), ip("8.8.8.8")};
    config.searchDomains = {"a.cz", "b.cz"};
    config.routes = {route("192.168.0.0", 16, "10.0.0.254"), route("172.16.0.0", 12, "10.0.0.253")};
    auto [cs, en] = bilingual([&] { return configDetails(config, localized("Před", "Before")); });
    EXPECT_EQ(en, (Details{{"Before – IPv4", "static"},
                           {"Before – IP address", "10.0.0.5/24"},
                           {"Before – Mask", "255.255.255.0"},
                           {"Before – Gateway", "10.0.0.1"},
                           {"Before – DNS", "1.1.1.1, 8.8.8.8"},
                           {"Before – Search domains", "a.cz, b.cz"},
                           {"Before – Route", "192.168.0.0/16 → 10.0.0.254"},
                           {"Before – Route", "172.16.0.0/12 → 10.0.0.253"}}));
    EXPECT_EQ(cs, (Details{{"Před – IPv4", "statická"},
                           {"Před – IP adresa", "10.0.0.5/24"},
                           {"Před – Maska", "255.255.255.0"},
                           {"Před – Gateway", "10.0.0.1"},
                           {"Před – DNS", "1.1.1.1, 8.8.8.8"},
                           {"Před – Vyhledávací domény", "a.cz, b.cz"},
                           {"Před – Trasa", "192.168.0.0/16 → 10.0.0.254"},
                           {"Před – Trasa", "172.16.0.0/12 → 10.0.0.253"}}));
}

TEST_F(ServiceConfigTest, DetailRowsOfOtherModes) {
    EXPECT_EQ(configDetails(inMode(IPv4Mode::off, ServiceConfig{})), (Details{{"IPv4", "vypnuto"}}));
    EXPECT_EQ(configDetails(ServiceConfig{}), (Details{{"IPv4", "DHCP"}}));
    // DHCP shows no address rows even when the record carries them.
    EXPECT_EQ(configDetails(inMode(IPv4Mode::dhcp, manual("10.0.0.5", 24, "10.0.0.1"))),
              (Details{{"IPv4", "DHCP"}}));
    EXPECT_EQ(configDetails(manual(std::nullopt, 24)), (Details{{"IPv4", "static"}, {"Gateway", "—"}}));
    // A decoded prefix outside 0–32 is shown as received, with no mask computed.
    EXPECT_EQ(configDetails(manual("10.0.0.5", 40)),
              (Details{{"IPv4", "static"}, {"IP address", "10.0.0.5/40"}, {"Mask", "—"}, {"Gateway", "—"}}));
}

// ---- request field checks ----

TEST_F(ServiceConfigTest, ServiceIDs) {
    EXPECT_TRUE(isValidServiceID("6F1D3C7A-3D59-4C7E-9B8A-1E2F3A4B5C6D"));
    EXPECT_TRUE(isValidServiceID("6f1d3c7a-3d59-4c7e-9b8a-1e2f3a4b5c6d"));
    for (const char* bad : {"", "6F1D3C7A3D594C7E9B8A1E2F3A4B5C6D", "6F1D3C7A-3D59-4C7E-9B8A-1E2F3A4B5C6",
                            "6F1D3C7A-3D59-4C7E-9B8A-1E2F3A4B5C6DD", "{6F1D3C7A-3D59-4C7E-9B8A-1E2F3A4B5C6D}",
                            "6F1D3C7A-3D59-4C7E-9B8A-1E2F3A4B5C6G", "6F1D3C7A-3D59-4C7E-9B8A 1E2F3A4B5C6D",
                            "../../../../etc/passwd-xxxxxxxxxxxxxx"})
        EXPECT_FALSE(isValidServiceID(bad)) << bad;
}

TEST_F(ServiceConfigTest, ServiceNames) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"plain", "Office LAN", true},
        {"leadingSpacesTrimmedForCheck", "   Office", true},
        {"onlySpaces", "    ", false},
        {"empty", "", false},
        {"eightyCharacters", std::string(80, 'x'), true},
        {"eightyOneCharacters", std::string(81, 'x'), false},
        {"eightyOneWithSpacesAround", "  " + std::string(80, 'x') + "\t", true},
        {"tabInside", "Office\tLAN", false},
        {"lineFeedAtEnd", "Office\n", false},
        {"formatCharacter", "Office\u200bLAN", false},
        {"eightyCzechLetters",
         [] {
             std::string text;
             for (int i = 0; i < 80; ++i)
                 text += "ř";
             return text;
         }(),
         true},
        {"eightyFlags",
         [] {
             std::string text;
             for (int i = 0; i < 80; ++i)
                 text += "🇨🇿";
             return text;
         }(),
         true},
        {"eightyOneCombined",
         [] {
             std::string text;
             for (int i = 0; i < 81; ++i)
                 text += "e\u0301";
             return text;
         }(),
         false},
        {"malformedUtf8", "Office \xc3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidServiceName(c.text), c.valid) << c.name;
    EXPECT_TRUE(containsControlCharacter("a\x01"));
    EXPECT_FALSE(containsControlCharacter("Žluťoučký kůň"));
}

} // namespace
} // namespace qen

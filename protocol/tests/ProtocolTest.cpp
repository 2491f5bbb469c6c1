#include "protocol/Protocol.h"

#include "protocol/EventCoding.h"
#include "protocol/JsonText.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using namespace std::string_literals;

std::string decodingFailure(std::string_view text, DecodingError::Kind* kind = nullptr) {
    try {
        (void)decodeRequest(text);
    } catch (const DecodingError& error) {
        if (kind) *kind = error.kind();
        return error.what();
    }
    return "decoded";
}

ServiceConfig manualConfig() {
    ServiceConfig config;
    config.mode = IPv4Mode::manual;
    config.address = IPv4Address::parse("10.0.0.5");
    config.prefix = 24;
    config.router = IPv4Address::parse("10.0.0.1");
    config.dnsServers = {*IPv4Address::parse("1.1.1.1")};
    config.searchDomains = {"example.com"};
    config.routes = {StaticRoute{"6F1D3C7A-3D59-4C7E-9B8A-1E2F3A4B5C6D",
                                 {*IPv4Address::parse("10.9.0.0"), 16},
                                 *IPv4Address::parse("10.0.0.254")}};
    return config;
}

// One sample of every case, in declaration order, with the wire form it must have.
std::vector<std::pair<HelperRequest, std::string>> samples() {
    AdvancedScanOptions options;
    options.targets = "10.0.0.0/24";
    options.minRate = 10;
    const auto optionsJson = Json(options).dump();
    const auto configJson = Json(manualConfig()).dump();
    return {
        {request::MarkTestSession{}, R"({"markTestSession":{}})"},
        {request::Hello{}, R"({"hello":{}})"},
        {request::TunnelOwners{}, R"({"tunnelOwners":{}})"},
        {request::ActiveMAC{"en0"}, R"({"activeMAC":{"bsdName":"en0"}})"},
        {request::CreateVLANs{{VLANCreateRequest{"en0", 12, "Office", manualConfig(), true, 1500}}},
         R"({"createVLANs":{"_0":[{"parentBSD":"en0","tag":12,"description":"Office","config":)" +
             configJson + R"(,"primary":true,"mtu":1500}]}})"},
        {request::UpdateService{"6F1D3C7A-3D59-4C7E-9B8A-1E2F3A4B5C6D", manualConfig(), false},
         R"({"updateService":{"serviceID":"6F1D3C7A-3D59-4C7E-9B8A-1E2F3A4B5C6D","config":)" + configJson +
             R"(,"primary":false}})"},
        {request::ConfigureUntagged{"en1", "LAN", ServiceConfig{}},
         R"({"configureUntagged":{"bsdName":"en1","serviceName":"LAN","config":{"mode":"dhcp","dnsServers":[],)"
         R"("searchDomains":[],"routes":[]}}})"},
        {request::DeleteVLANs{{"vlan1", "vlan2"}}, R"({"deleteVLANs":{"_0":["vlan1","vlan2"]}})"},
        {request::DeleteServices{{"A"}}, R"({"deleteServices":{"_0":["A"]}})"},
        {request::SetDHCPGuard{true}, R"({"setDHCPGuard":{"_0":true}})"},
        {request::SetLanguage{AppLanguage::cs}, R"({"setLanguage":{"_0":"cs"}})"},
        {request::RememberWiFi{"en0", "Kavárna", "wpa2", "tajné"},
         R"({"rememberWiFi":{"interface":"en0","ssid":"Kavárna","security":"wpa2","password":"tajné"}})"},
        {request::RememberWiFi{"en0", "Open", "none", std::nullopt},
         R"({"rememberWiFi":{"interface":"en0","ssid":"Open","security":"none"}})"},
        {request::ForgetWiFi{"en0", "Kavárna"}, R"({"forgetWiFi":{"interface":"en0","ssid":"Kavárna"}})"},
        {request::WriteHosts{"127.0.0.1 localhost\n"}, R"({"writeHosts":{"_0":"127.0.0.1 localhost\n"}})"},
        {request::StartNmap{"id", "custom", "10.0.0.1", "22"},
         R"({"startNmap":{"id":"id","preset":"custom","target":"10.0.0.1","ports":"22"}})"},
        {request::StartNmap{"id", "quick", "10.0.0.1", std::nullopt},
         R"({"startNmap":{"id":"id","preset":"quick","target":"10.0.0.1"}})"},
        {request::StartAdvancedScan{"id", options},
         R"({"startAdvancedScan":{"id":"id","options":)" + optionsJson + "}}"},
        {request::StartTraceroute{"id", "example.com", 30, true},
         R"({"startTraceroute":{"id":"id","target":"example.com","maxHops":30,"resolve":true}})"},
        {request::StopJob{"id"}, R"({"stopJob":{"id":"id"}})"},
        {request::SetVLANMTU{"vlan3", 1400}, R"({"setVLANMTU":{"bsdName":"vlan3","mtu":1400}})"},
        {request::ProbeMTU{"en0", "10.0.0.1"}, R"({"probeMTU":{"bsdName":"en0","target":"10.0.0.1"}})"},
        {request::AddTempAddress{"en0", "10.0.0.9", 24},
         R"({"addTempAddress":{"bsdName":"en0","address":"10.0.0.9","prefix":24}})"},
        {request::RemoveTempAddress{"en0", "10.0.0.9"},
         R"({"removeTempAddress":{"bsdName":"en0","address":"10.0.0.9"}})"},
        {request::WipeData{}, R"({"wipeData":{}})"},
    };
}

TEST(Protocol, EveryCaseHasItsWireFormAndRoundTrips) {
    std::size_t covered = 0;
    std::vector<bool> seen(requestCaseNames.size());
    for (const auto& [request, wire] : samples()) {
        EXPECT_EQ(requestToJson(request).dump(), wire) << caseName(request);
        EXPECT_EQ(decodeRequest(wire), request) << caseName(request);
        EXPECT_EQ(decodeRequest(encodeRequest(request)), request) << caseName(request);
        seen[request.index()] = true;
        ++covered;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 23);
    EXPECT_GT(covered, 23u);
}

TEST(Protocol, CaseNamesFollowTheDeclarationOrder) {
    EXPECT_EQ(caseName(request::MarkTestSession{}), "markTestSession");
    EXPECT_EQ(caseName(request::StartAdvancedScan{}), "startAdvancedScan");
    EXPECT_EQ(caseName(request::WipeData{}), "wipeData");
    EXPECT_EQ(requestCaseNames.size(), 23u);
}

TEST(Protocol, OuterObjectMustNameExactlyOneCase) {
    for (const char* text :
         {R"({})", R"({"hello":{},"wipeData":{}})", R"({"goodbye":{}})", R"({"Hello":{}})"}) {
        DecodingError::Kind kind{};
        EXPECT_EQ(decodingFailure(text, &kind), "Invalid number of keys found, expected one.") << text;
        EXPECT_EQ(kind, DecodingError::Kind::typeMismatch) << text;
    }
    // Keys that name no case are not counted, as the application's decoder reads the object.
    EXPECT_EQ(decodeRequest(R"({"hello":{},"bogus":1})"), HelperRequest{request::Hello{}});
}

TEST(Protocol, PayloadRules) {
    EXPECT_EQ(decodeRequest(R"({"setDHCPGuard":{"_0":true}})"), HelperRequest{request::SetDHCPGuard{true}});
    EXPECT_EQ(decodeRequest(R"({"hello":{"unexpected":[1,2]}})"), HelperRequest{request::Hello{}});

    const auto config = Json(ServiceConfig{}).dump();
    auto update = std::get<request::UpdateService>(
        decodeRequest(R"({"updateService":{"serviceID":"x","config":)" + config + "}}"));
    EXPECT_FALSE(update.primary);
    update = std::get<request::UpdateService>(
        decodeRequest(R"({"updateService":{"serviceID":"x","primary":null,"config":)" + config + "}}"));
    EXPECT_FALSE(update.primary);

    struct Case {
        std::string text;
        DecodingError::Kind kind;
        std::string description;
    };
    const Case cases[] = {
        {R"({"updateService":{"serviceID":"x"}})", DecodingError::Kind::keyNotFound,
         "No value associated with key \"config\"."},
        {R"({"activeMAC":{}})", DecodingError::Kind::keyNotFound,
         "No value associated with key \"bsdName\"."},
        {R"({"setDHCPGuard":{"_0":"yes"}})", DecodingError::Kind::typeMismatch,
         "Expected to decode Bool for key \"_0\" but found string instead."},
        {R"({"activeMAC":{"bsdName":null}})", DecodingError::Kind::valueNotFound,
         "Expected String value for key \"bsdName\" but found null instead."},
        {R"({"setLanguage":{"_0":"de"}})", DecodingError::Kind::dataCorrupted,
         "Cannot initialize AppLanguage from invalid String value de"},
        {R"({"setVLANMTU":{"bsdName":"vlan1","mtu":1400.5}})", DecodingError::Kind::dataCorrupted,
         "Parsed JSON number <1400.5> does not fit in Int."},
        {R"({"setVLANMTU":{"bsdName":"vlan1","mtu":18446744073709551615}})",
         DecodingError::Kind::dataCorrupted,
         "Parsed JSON number <18446744073709551615> does not fit in Int."},
        {R"({"hello":true})", DecodingError::Kind::typeMismatch,
         "Expected to decode Dictionary<String, Any> for key \"hello\" but found boolean instead."},
        {R"({"hello":null})", DecodingError::Kind::valueNotFound,
         "Cannot get keyed decoding container -- found null value instead."},
        {R"(["hello"])", DecodingError::Kind::typeMismatch,
         "Expected to decode HelperRequest but found array instead."},
        {R"({"createVLANs":{"_0":{}}})", DecodingError::Kind::typeMismatch,
         "Expected to decode Array for key \"_0\" but found object instead."},
        {R"({"addTempAddress":{"bsdName":"en0","address":"10.0.0.1","prefix":"24"}})",
         DecodingError::Kind::typeMismatch,
         "Expected to decode Int for key \"prefix\" but found string instead."},
        {R"({"startAdvancedScan":{"id":"x","options":{"minRate":"fast"}}})",
         DecodingError::Kind::typeMismatch,
         "Expected to decode Int for key \"minRate\" but found string instead."},
    };
    for (const auto& c : cases) {
        DecodingError::Kind kind{};
        EXPECT_EQ(decodingFailure(c.text, &kind), c.description) << c.text;
        EXPECT_EQ(kind, c.kind) << c.text;
    }
}

TEST(Protocol, HostileTextGivesClearErrors) {
    struct Case {
        const char* name;
        std::string text;
        std::string description;
    };
    const Case cases[] = {
        {"notJSON", "hello", "The given data was not valid JSON (error at byte 1)."},
        {"empty", "", "The given data was not valid JSON (error at byte 1)."},
        {"trailingText", R"({"hello":{}} x)", "The given data was not valid JSON (error at byte 14)."},
        {"invalidUTF8", "{\"writeHosts\":{\"_0\":\"\xff\"}}",
         "The given data was not valid JSON (error at byte 22)."},
        {"hugeNumber", R"({"setVLANMTU":{"bsdName":"vlan1","mtu":1e400}})",
         "The given data was not valid JSON (number out of range)."},
        {"deepArrays", std::string(100000, '['),
         "The given data was not valid JSON (nested deeper than 32 levels at byte 32)."},
        {"deepObjects",
         [] {
             std::string text;
             for (int i = 0; i < 50000; ++i)
                 text += R"({"a":)";
             return text;
         }(),
         "The given data was not valid JSON (nested deeper than 32 levels at byte 160)."},
        {"wideObject",
         [] {
             std::string text = "{";
             for (int i = 0; i < 100000; ++i)
                 text += "\"k" + std::to_string(i) + "\":0,";
             text.back() = '}';
             return text;
         }(),
         "The given data was not valid JSON (an object has more than 64 members at byte 508)."},
    };
    for (const auto& c : cases) {
        DecodingError::Kind kind{};
        EXPECT_EQ(decodingFailure(c.text, &kind), c.description) << c.name;
        EXPECT_EQ(kind, DecodingError::Kind::dataCorrupted) << c.name;
    }
    // Brackets inside strings do not count as nesting.
    const std::string brackets(10000, '[');
    EXPECT_EQ(decodeRequest(R"({"writeHosts":{"_0":")" + brackets + R"(\""}})"),
              HelperRequest{request::WriteHosts{brackets + "\""}});
}

TEST(Protocol, LargeStringsDecode) {
    const std::string text(10 * 1024 * 1024, 'a');
    auto request = decodeRequest(R"({"writeHosts":{"_0":")" + text + R"("}})");
    EXPECT_EQ(std::get<request::WriteHosts>(request).text.size(), text.size());
}

TEST(Protocol, HelloReplyKeys) {
    HelperReply reply;
    reply.dhcpGuardEnabled = true;
    reply.helperVersion = helperVersionText();
    EXPECT_EQ(
        encodeReply(reply),
        R"json({"ok":true,"protocolVersion":16,"dhcpGuardEnabled":true,"actions":[],"helperVersion":"1.3.2 (226)"})json");
}

TEST(Protocol, FullReplyRoundTrips) {
    HelperReply reply;
    reply.ok = false;
    reply.message = "/etc/hosts is busy";
    reply.value = 1492;
    HelperEvent event;
    event.date = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + std::chrono::hours{3};
    event.message = "Chyba";
    event.isError = true;
    event.messageEN = "Error";
    reply.actions = {event};
    reply.tunnels = std::vector<TunnelOwner>{{"utun3", 77, "openvpn", {"--config", "x"}, std::nullopt}};
    reply.helperVersion = "1.3.2 (226)";
    const auto text = encodeReply(reply);
    EXPECT_NE(text.find(R"("message":"\/etc\/hosts is busy")"), std::string::npos) << text;
    EXPECT_EQ(decodeReply(text), reply);

    auto json = Json::parse(text);
    json.erase("actions");
    EXPECT_THROW((void)json.get<HelperReply>(), DecodingError);
}

TEST(Protocol, EncodingNeverFailsOnMalformedUTF8) {
    HelperReply reply;
    reply.tunnels = std::vector<TunnelOwner>{{"utun0", 1, "bad\xff", {}, std::nullopt}};
    const auto text = encodeReply(reply);
    EXPECT_NE(text.find("bad\xef\xbf\xbd"), std::string::npos);
    EXPECT_NO_THROW((void)decodeReply(text));
}

TEST(BundleInfo, VersionText) {
    EXPECT_EQ(helperVersionText(), "1.3.2 (226)");
    EXPECT_EQ(std::get<std::string>(helperBundleInfo().at("CFBundleExecutable")), "QENHelper");
    auto info = helperBundleInfo();
    info.erase("CFBundleVersion");
    EXPECT_EQ(helperVersionText(info), "1.3.2 (?)");
    info["CFBundleShortVersionString"] = std::int64_t{2};
    EXPECT_EQ(helperVersionText(info), "? (?)");
    EXPECT_EQ(helperVersionText(BundleInfo{}), "? (?)");
}

} // namespace
} // namespace qen

#include "protocol/VLANCreateRequest.h"

#include "protocol/Json.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

TEST(VLANCreateRequestCoding, RoundTripsWithAllKeys) {
    VLANCreateRequest request{"en0", 12, "Office", ServiceConfig{}, true, 1400};
    Json json = request;
    EXPECT_EQ(json.dump(), R"({"parentBSD":"en0","tag":12,"description":"Office","config":{"mode":"dhcp",)"
                           R"("dnsServers":[],"searchDomains":[],"routes":[]},"primary":true,"mtu":1400})");
    EXPECT_EQ(json.get<VLANCreateRequest>(), request);
}

TEST(VLANCreateRequestCoding, EveryKeyIsRequired) {
    const Json full = VLANCreateRequest{"en0", 12, "", ServiceConfig{}, false, 1500};
    for (const char* key : {"parentBSD", "tag", "description", "config", "primary", "mtu"}) {
        auto json = full;
        json.erase(key);
        try {
            (void)json.get<VLANCreateRequest>();
            ADD_FAILURE() << key;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound) << key;
            EXPECT_EQ(std::string(error.what()),
                      "No value associated with key \"" + std::string(key) + "\".");
        }
    }
}

TEST(VLANCreateRequestCoding, ValuesAreNotRangeCheckedWhenDecoded) {
    auto json = Json::parse(
        R"({"parentBSD":"bogus","tag":-7,"description":"","primary":false,"mtu":99999,)"
        R"("config":{"mode":"manual","prefix":64,"dnsServers":[],"searchDomains":[],"routes":[]}})");
    auto request = json.get<VLANCreateRequest>();
    EXPECT_EQ(request.tag, -7);
    EXPECT_EQ(request.mtu, 99999);
    EXPECT_EQ(request.config.prefix, 64);
}

TEST(VLANCreateRequestCoding, WrongTypesFail) {
    auto json = Json::parse(R"({"parentBSD":"en0","tag":"12","description":"","primary":false,"mtu":1500,)"
                            R"("config":{"mode":"dhcp","dnsServers":[],"searchDomains":[],"routes":[]}})");
    EXPECT_THROW((void)json.get<VLANCreateRequest>(), DecodingError);
    json["tag"] = 12;
    json["primary"] = 1;
    EXPECT_THROW((void)json.get<VLANCreateRequest>(), DecodingError);
}

} // namespace
} // namespace qen

#include "protocol/TunnelOwner.h"

#include "protocol/Json.h"

#include <gtest/gtest.h>
#include <unordered_set>

namespace qen {
namespace {

TunnelOwner owner() {
    return TunnelOwner{"utun3", 812, "openvpn", {"--config", "/etc/openvpn/office.conf"}, "office"};
}

TEST(TunnelOwnerCoding, KeysInOrderAndRoundTrip) {
    Json json = owner();
    EXPECT_EQ(json.dump(),
              R"({"interface":"utun3","pid":812,"executable":"openvpn",)"
              R"("arguments":["--config","/etc/openvpn/office.conf"],"connectionName":"office"})");
    EXPECT_EQ(json.get<TunnelOwner>(), owner());
}

TEST(TunnelOwnerCoding, AbsentConnectionNameIsLeftOut) {
    auto withoutName = owner();
    withoutName.connectionName.reset();
    Json json = withoutName;
    EXPECT_FALSE(json.contains("connectionName"));
    EXPECT_EQ(json.get<TunnelOwner>(), withoutName);
}

TEST(TunnelOwnerCoding, PidMustFitIn32Bits) {
    Json json = owner();
    json["pid"] = 2147483648LL;
    EXPECT_THROW((void)json.get<TunnelOwner>(), DecodingError);
    json["pid"] = -2147483648LL;
    EXPECT_EQ(json.get<TunnelOwner>().pid, INT32_MIN);
    json.erase("arguments");
    try {
        (void)json.get<TunnelOwner>();
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound);
    }
}

TEST(TunnelOwnerCoding, EqualityAndHashCoverEveryField) {
    auto other = owner();
    other.arguments.push_back("--daemon");
    auto renamed = owner();
    renamed.connectionName.reset();
    std::unordered_set<TunnelOwner> set{owner(), owner(), other, renamed};
    EXPECT_EQ(set.size(), 3u);
}

} // namespace
} // namespace qen

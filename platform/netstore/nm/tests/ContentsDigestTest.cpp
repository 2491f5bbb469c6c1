// The store's fingerprint is streamed into SHA-256: it must be the digest of exactly the text
// dump() writes, however that text reaches the digest (escapes, multi-byte characters, the
// serializer's buffer flushed many times over).

#include "platform/netstore/nm/ContentsDigest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <set>

namespace qen::nm {
namespace {

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        static constexpr char hex[] = "0123456789abcdef";
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0f]);
    }
    return text;
}

Json manyServices(int count, const std::string& changedName = {}) {
    Json services = Json::object();
    for (int i = 0; i < count; ++i)
        services["service-" + std::to_string(i)] =
            Json{{"UserDefinedName", "Wired connection " + std::to_string(i)},
                 {"IPv4", Json{{"ConfigMethod", "DHCP"}}}};
    if (!changedName.empty()) services["service-500"]["UserDefinedName"] = changedName;
    return Json{{"NetworkServices", services}};
}

TEST(ContentsDigestTest, IsTheSHA256OfTheDumpAndTellsContentsApart) {
    const std::vector<std::pair<const char*, Json>> cases = {
        {"empty", Json::object()},
        {"escapes and characters beyond ASCII",
         Json{{"name", "Kancelář \"B\"\n\ttab\\"}, {"list", Json::array({1, 2.5, nullptr, true})}}},
        {"a thousand services", manyServices(1000)},
        {"one of them renamed", manyServices(1000, "Wired connection 500 ")},
    };
    std::set<std::string> digests;
    for (const auto& [name, contents] : cases) {
        SCOPED_TRACE(name);
        const std::string digest = contentsDigest(contents);
        EXPECT_EQ(digest, sha256Hex(contents.dump()));
        EXPECT_EQ(digest.size(), 64u);
        digests.insert(digest);
    }
    EXPECT_EQ(digests.size(), cases.size());
}

TEST(ContentsDigestTest, ContentsDumpCannotWriteAreRefusedAsByDump) {
    const Json invalid{{"name", std::string("\xff\xfe")}};
    EXPECT_THROW(invalid.dump(), Json::type_error);
    EXPECT_THROW(contentsDigest(invalid), Json::type_error);
}

} // namespace
} // namespace qen::nm

#include "platform/codesign/SignedContent.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

const std::string digest = "d4e4877bac978b7952f0d544fc52ebff5411d351d129f1f056fa43f11da9af2b";
const std::string exact = "identifier=cz.qen.QEN\nsha256=" + digest + "\n";

TEST(SignedContent, ParsesTheExactForm) {
    auto content = SignedContent::parse(exact);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->identifier, "cz.qen.QEN");
    EXPECT_EQ(content->sha256Hex, digest);
    EXPECT_EQ(content->format(), exact);
}

TEST(SignedContent, IdentifierMayHoldAnyPrintableCharacter) {
    std::string identifier = "a=b/c:d!~";
    auto content = SignedContent::parse("identifier=" + identifier + "\nsha256=" + digest + "\n");
    ASSERT_TRUE(content);
    EXPECT_EQ(content->identifier, identifier);
}

TEST(SignedContent, RejectsEveryOtherForm) {
    std::string upper = digest;
    for (char& c : upper)
        c = char(std::toupper(c));
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"identifier line only", "identifier=cz.qen.QEN\n"},
        {"extra line feed", exact + "\n"},
        {"extra line", exact + "x=y\n"},
        {"trailing NUL", exact + std::string(1, '\0')},
        {"no final line feed", exact.substr(0, exact.size() - 1)},
        {"leading space", " " + exact},
        {"CRLF", "identifier=cz.qen.QEN\r\nsha256=" + digest + "\r\n"},
        {"lines swapped", "sha256=" + digest + "\nidentifier=cz.qen.QEN\n"},
        {"empty identifier", "identifier=\nsha256=" + digest + "\n"},
        {"identifier with a space", "identifier=cz qen\nsha256=" + digest + "\n"},
        {"identifier with a tab", "identifier=cz\tqen\nsha256=" + digest + "\n"},
        {"identifier with NUL", std::string("identifier=cz\0qen\nsha256=", 25) + digest + "\n"},
        {"identifier not ASCII", "identifier=cz.qen.Q\xc3\xa9N\nsha256=" + digest + "\n"},
        {"identifier too long", "identifier=" + std::string(256, 'a') + "\nsha256=" + digest + "\n"},
        {"upper-case digest", "identifier=cz.qen.QEN\nsha256=" + upper + "\n"},
        {"short digest", "identifier=cz.qen.QEN\nsha256=" + digest.substr(1) + "\n"},
        {"long digest", "identifier=cz.qen.QEN\nsha256=" + digest + "0\n"},
        {"non-hex digest", "identifier=cz.qen.QEN\nsha256=" + digest.substr(1) + "g\n"},
        {"other algorithm", "identifier=cz.qen.QEN\nsha512=" + digest + "\n"},
        {"key in upper case", "IDENTIFIER=cz.qen.QEN\nsha256=" + digest + "\n"},
        {"space around =", "identifier = cz.qen.QEN\nsha256=" + digest + "\n"},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_FALSE(SignedContent::parse(text)) << name;
    }
}

TEST(SignedContent, IdentifierLengthLimit) {
    EXPECT_TRUE(isValidSigningIdentifier(std::string(SignedContent::maxIdentifierLength, 'a')));
    EXPECT_FALSE(isValidSigningIdentifier(std::string(SignedContent::maxIdentifierLength + 1, 'a')));
    EXPECT_TRUE(SignedContent::parse("identifier=" + std::string(255, 'a') + "\nsha256=" + digest + "\n"));
}

} // namespace
} // namespace qen

// qen-codesign, run as the real child process.

#include "platform/codesign/CodeIdentity.h"
#include "testsupport/SigningSetup.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using test::ChildResult;
using test::SigningSetup;
using test::TempDir;
namespace fs = std::filesystem;

const std::string tool = QEN_BINARY_DIR "/bin/qen-codesign";

class CodeSignToolTest : public ::testing::Test {
  protected:
    const SigningSetup& setup = SigningSetup::shared();
    TempDir temp;
    fs::path file = temp.path() / "QENHelper";

    void SetUp() override { test::writeText(file, "#!/bin/false\nprogram\n"); }

    ChildResult run(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), tool);
        return test::runChild(arguments, temp.path());
    }

    ChildResult sign(const std::string& leaf, const std::string& identifier) const {
        return run({"sign", "--key", setup.key(leaf).string(), "--cert", setup.cert(leaf).string(),
                    "--identifier", identifier, file.string()});
    }

    ChildResult verify(const std::string& team, std::optional<std::string> identifier = std::nullopt) const {
        std::vector<std::string> arguments{"verify", "--anchor", setup.anchor().string(), "--team", team};
        if (identifier) arguments.insert(arguments.end(), {"--identifier", *identifier});
        arguments.push_back(file.string());
        return run(arguments);
    }
};

TEST_F(CodeSignToolTest, SignedFileVerifies) {
    ChildResult signing = sign("ours/team", "cz.qen.QEN.Helper");
    ASSERT_EQ(signing.exitCode, 0) << signing.err;
    EXPECT_TRUE(fs::exists(signaturePathFor(file)));

    ChildResult withIdentifier = verify(test::team, "cz.qen.QEN.Helper");
    EXPECT_EQ(withIdentifier.exitCode, 0) << withIdentifier.err;
    EXPECT_EQ(withIdentifier.out, file.string() + ": valid\n");
    ChildResult teamOnly = verify(test::team);
    EXPECT_EQ(teamOnly.exitCode, 0) << teamOnly.err;

    // What the tool signs, the library accepts.
    CodeIdentity identity(setup.anchor());
    EXPECT_TRUE(identity.verifyFile(file, {"cz.qen.QEN.Helper", test::team}).valid());
}

TEST_F(CodeSignToolTest, SignsWithAChain) {
    ChildResult signing =
        run({"sign", "--chain", (setup.ours() / "intermediate.pem").string(), "--key",
             setup.key("ours/chained").string(), "--cert", setup.cert("ours/chained").string(),
             "--identifier", "cz.qen.QEN", file.string()});
    ASSERT_EQ(signing.exitCode, 0) << signing.err;
    ChildResult verified = verify(test::team, "cz.qen.QEN");
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
}

TEST_F(CodeSignToolTest, InvalidSignatureExitsOneWithTheReason) {
    ASSERT_EQ(sign("ours/team", "cz.qen.QEN").exitCode, 0);
    struct Case {
        const char* name;
        std::string team;
        std::optional<std::string> identifier;
        const char* reasonPart;
    } cases[] = {
        {"other team", "OTHERTEAM1", std::nullopt, "team \"QENTEAM001\" is not the required \"OTHERTEAM1\""},
        {"other identifier", test::team, "cz.qen.QEN.Helper", "signing identifier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult result = verify(c.team, c.identifier);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("not valid: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.reasonPart), std::string::npos) << result.err;
    }

    fs::remove(signaturePathFor(file));
    ChildResult unsignedFile = verify(test::team);
    EXPECT_EQ(unsignedFile.exitCode, 1);
    EXPECT_NE(unsignedFile.err.find("cannot read the signature"), std::string::npos) << unsignedFile.err;
}

TEST_F(CodeSignToolTest, FailedSigningExitsOneAndWritesNothing) {
    ChildResult result = run({"sign", "--key", setup.key("ours/otherteam").string(), "--cert",
                              setup.cert("ours/team").string(), "--identifier", "cz.qen.QEN", file.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("key values mismatch"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(signaturePathFor(file)));
}

TEST_F(CodeSignToolTest, UsageErrorsExitTwo) {
    const std::string anchor = setup.anchor().string();
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"no command", {}},
        {"unknown command", {"check", file.string()}},
        {"verify without a team", {"verify", "--anchor", anchor, file.string()}},
        {"verify without an anchor", {"verify", "--team", test::team, file.string()}},
        {"verify without a file", {"verify", "--anchor", anchor, "--team", test::team}},
        {"two files", {"verify", "--anchor", anchor, "--team", test::team, file.string(), file.string()}},
        {"option without a value", {"verify", "--anchor", anchor, file.string(), "--team"}},
        {"option twice", {"verify", "--anchor", anchor, "--team", "A", "--team", "B", file.string()}},
        {"unknown option", {"verify", "--anchor", anchor, "--team", test::team, "--key", "k", file.string()}},
        {"option of the other command", {"sign", "--anchor", anchor, file.string()}},
        {"sign without an identifier",
         {"sign", "--key", setup.key("ours/team").string(), "--cert", setup.cert("ours/team").string(),
          file.string()}},
    };
    for (const auto& [name, arguments] : cases) {
        SCOPED_TRACE(name);
        ChildResult result = run(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("usage: qen-codesign"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(signaturePathFor(file)));
}

} // namespace
} // namespace qen

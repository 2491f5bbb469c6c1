#include "platform/codesign/CodeIdentity.h"

#include "platform/base/UniqueFd.h"
#include "platform/codesign/SignedContent.h"
#include "testsupport/SigningSetup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qen {
namespace {

using test::appID;
using test::readText;
using test::SigningSetup;
using test::team;
using test::TempDir;
using test::writeText;
using Status = VerifyResult::Status;
namespace fs = std::filesystem;

UniqueFd openReadOnly(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw std::runtime_error("cannot open " + file.string());
    return fd;
}

// The SHA-256 of "payload\n", as `sha256sum` prints it.
constexpr const char* payloadDigest = "d4e4877bac978b7952f0d544fc52ebff5411d351d129f1f056fa43f11da9af2b";

std::string statusName(Status status) {
    switch (status) {
    case Status::valid:
        return "valid";
    case Status::cannotCheck:
        return "cannotCheck";
    case Status::rejected:
        return "rejected";
    }
    return "?";
}

// Success when `result` has `status` and its reason contains `reasonPart`.
::testing::AssertionResult hasResult(const VerifyResult& result, Status status, std::string_view reasonPart) {
    if (result.status != status || result.valid() != (status == Status::valid))
        return ::testing::AssertionFailure() << "status " << statusName(result.status) << ", expected "
                                             << statusName(status) << "; reason: " << result.reason;
    if (result.reason.find(reasonPart) == std::string::npos)
        return ::testing::AssertionFailure()
               << "reason \"" << result.reason << "\" lacks \"" << reasonPart << "\"";
    if (status == Status::valid && !result.reason.empty())
        return ::testing::AssertionFailure() << "a valid result with a reason: " << result.reason;
    if (status != Status::valid && result.reason.empty())
        return ::testing::AssertionFailure() << "no reason given";
    return ::testing::AssertionSuccess();
}

class CodeIdentityTest : public ::testing::Test {
  protected:
    const SigningSetup& setup = SigningSetup::shared();
    TempDir temp;
    CodeIdentity identity{setup.anchor()};
    CodeRequirement appRequirement{appID, team};

    fs::path payload(const std::string& name = "payload", const std::string& bytes = "payload\n") const {
        fs::path file = temp.path() / name;
        writeText(file, bytes);
        return file;
    }

    fs::path signedPayload(const std::string& leaf = "ours/team") const {
        fs::path file = payload();
        signFile(file, setup.key(leaf), setup.cert(leaf), std::nullopt, appID);
        return file;
    }
};

// Cases that differ only in who signs, what is carried and what is required.
struct SignerCase {
    const char* name;
    const char* leaf;
    const char* chain; // relative to the setup's directory, or null
    const char* signedIdentifier;
    std::optional<std::string> requiredIdentifier;
    std::string requiredTeam;
    Status expected;
    const char* reasonPart;
};

const SignerCase signerCases[] = {
    {"Valid", "ours/team", nullptr, appID, appID, team, Status::valid, ""},
    {"IdentifierNotRequired", "ours/team", nullptr, "cz.qen.QEN.Helper", std::nullopt, team, Status::valid,
     ""},
    {"WrongIdentifier", "ours/team", nullptr, "cz.qen.QEN.Helper", appID, team, Status::rejected,
     "signing identifier \"cz.qen.QEN.Helper\" is not the required \"cz.qen.QEN\""},
    {"IdentifierIsOnlyAPrefix", "ours/team", nullptr, appID, "cz.qen.QEN.Helper", team, Status::rejected,
     "signing identifier"},
    {"SignerOfAnotherTeam", "ours/otherteam", nullptr, appID, appID, team, Status::rejected,
     "team \"OTHERTEAM1\" is not the required \"QENTEAM001\""},
    {"RequiredTeamIsAPrefix", "ours/team", nullptr, appID, appID, "QENTEAM00", Status::rejected, "team"},
    {"RequiredTeamLonger", "ours/team", nullptr, appID, appID, "QENTEAM0011", Status::rejected, "team"},
    {"NoTeamRequired", "ours/team", nullptr, appID, appID, "", Status::cannotCheck, "names no team"},
    {"SignerFromAnotherCA", "theirs/team", nullptr, appID, appID, team, Status::rejected,
     "unable to get local issuer certificate"},
    {"AnotherCAWithItsRootCarried", "theirs/team", "theirs/anchor.pem", appID, appID, team, Status::rejected,
     "does not verify"},
    {"LeafWithoutExtendedKeyUsage", "ours/noeku", nullptr, appID, appID, team, Status::rejected,
     "codeSigning"},
    {"LeafForServerAuthOnly", "ours/serverauth", nullptr, appID, appID, team, Status::rejected,
     "codeSigning"},
    {"LeafForAnyUsage", "ours/anyusage", nullptr, appID, appID, team, Status::rejected, "codeSigning"},
    {"SignedByTheAnchorItself", "ours/anchor", nullptr, appID, appID, team, Status::rejected, "codeSigning"},
    {"LeafWithTwoUnits", "ours/twounits", nullptr, appID, appID, team, Status::rejected,
     "exactly one organizational unit"},
    {"IssuerThatIsNoCA", "ours/undernotca", "ours/notca.pem", appID, appID, team, Status::rejected,
     "does not verify"},
    {"IssuedByAnotherTeamsLeaf", "ours/underleaf", "ours/otherteam.pem", appID, appID, team, Status::rejected,
     "does not verify"},
    {"IntermediateCarried", "ours/chained", "ours/intermediate.pem", appID, appID, team, Status::valid, ""},
    {"IntermediateMissing", "ours/chained", nullptr, appID, appID, team, Status::rejected,
     "unable to get local issuer certificate"},
};

void PrintTo(const SignerCase& c, std::ostream* out) {
    *out << c.name;
}

class SignerTest : public CodeIdentityTest, public ::testing::WithParamInterface<SignerCase> {};

TEST_P(SignerTest, VerifiesAsExpected) {
    const SignerCase& c = GetParam();
    fs::path file = payload();
    std::optional<fs::path> chain;
    if (c.chain) chain = setup.dir() / c.chain;
    signFile(file, setup.key(c.leaf), setup.cert(c.leaf), chain, c.signedIdentifier);

    CodeRequirement requirement{c.requiredIdentifier, c.requiredTeam};
    EXPECT_TRUE(hasResult(identity.verifyFile(file, requirement), c.expected, c.reasonPart));
    UniqueFd fd = openReadOnly(file);
    EXPECT_TRUE(
        hasResult(identity.verify(fd.get(), signaturePathFor(file), requirement), c.expected, c.reasonPart));
}

INSTANTIATE_TEST_SUITE_P(Cases, SignerTest, ::testing::ValuesIn(signerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodeIdentityTest, SignatureHoldsTheDocumentedContent) {
    fs::path file = signedPayload();
    // Decode with the CLI, independently of our own verification.
    test::ChildResult decoded = test::runChild({test::opensslPath, "cms", "-verify", "-binary", "-inform",
                                                "DER", "-in", signaturePathFor(file).string(), "-CAfile",
                                                setup.anchor().string(), "-purpose", "any"},
                                               temp.path());
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(decoded.out, std::string("identifier=cz.qen.QEN\nsha256=") + payloadDigest + "\n");
}

TEST_F(CodeIdentityTest, FileChangedAfterSigningIsRejected) {
    fs::path file = signedPayload();
    writeText(file, "payload\n\n");
    EXPECT_TRUE(
        hasResult(identity.verifyFile(file, appRequirement), Status::rejected, "digest does not match"));
}

TEST_F(CodeIdentityTest, SameSizeChangeIsRejected) {
    fs::path file = signedPayload();
    writeText(file, "paylaod\n");
    EXPECT_TRUE(
        hasResult(identity.verifyFile(file, appRequirement), Status::rejected, "digest does not match"));
}

TEST_F(CodeIdentityTest, ChecksTheBytesOfTheOpenFileNotThePath) {
    fs::path file = signedPayload();
    UniqueFd fd = openReadOnly(file);
    ASSERT_EQ(::lseek(fd.get(), 3, SEEK_SET), 3);
    // Someone swaps the path for other content after the fd was opened.
    fs::path other = payload("other", "not the signed program\n");
    fs::rename(other, file);

    EXPECT_TRUE(
        hasResult(identity.verify(fd.get(), signaturePathFor(file), appRequirement), Status::valid, ""));
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 3) << "the check must leave the fd's offset alone";
    EXPECT_TRUE(
        hasResult(identity.verifyFile(file, appRequirement), Status::rejected, "digest does not match"));
}

TEST_F(CodeIdentityTest, EmptyFileCanBeSignedAndChecked) {
    fs::path file = payload("empty", "");
    signFile(file, setup.key("ours/team"), setup.cert("ours/team"), std::nullopt, appID);
    EXPECT_TRUE(hasResult(identity.verifyFile(file, appRequirement), Status::valid, ""));
}

TEST_F(CodeIdentityTest, MissingFileCannotBeChecked) {
    EXPECT_TRUE(hasResult(identity.verifyFile(temp.path() / "absent", appRequirement), Status::cannotCheck,
                          "No such file or directory"));
}

TEST_F(CodeIdentityTest, DirectoryCannotBeChecked) {
    fs::path directory = temp.path() / "dir";
    fs::create_directory(directory);
    signedPayload();
    fs::copy_file(signaturePathFor(temp.path() / "payload"), signaturePathFor(directory));
    EXPECT_TRUE(
        hasResult(identity.verifyFile(directory, appRequirement), Status::cannotCheck, "not a regular file"));
}

TEST_F(CodeIdentityTest, FifoIsNotWaitedFor) {
    fs::path fifo = temp.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(
        hasResult(identity.verifyFile(fifo, appRequirement), Status::cannotCheck, "not a regular file"));
}

TEST_F(CodeIdentityTest, MissingSignatureIsRejected) {
    EXPECT_TRUE(hasResult(identity.verifyFile(payload(), appRequirement), Status::rejected,
                          "cannot read the signature"));
}

struct AnchorCase {
    const char* name;
    std::string content; // null anchor file when empty
    const char* reasonPart;
};

TEST_F(CodeIdentityTest, UnusableAnchorMeansNothingIsValid) {
    fs::path file = signedPayload();
    std::string anchorPem = readText(setup.anchor());
    std::string otherAnchorPem = readText(setup.theirs() / "anchor.pem");
    const AnchorCase cases[] = {
        {"missing", "", "No such file or directory"},
        {"garbage", "not a certificate\n", "exactly one certificate, not 0"},
        {"two certificates", anchorPem + otherAnchorPem, "exactly one certificate, not 2"},
        {"damaged second block", anchorPem + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
         "malformed PEM certificate"},
        {"oversized", std::string(CodeIdentity::maxAnchorBytes + 1, 'x'), "larger than"},
    };
    for (const AnchorCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path anchor = temp.path() / "anchor.pem";
        fs::remove(anchor);
        if (!c.content.empty()) writeText(anchor, c.content);
        CodeIdentity withAnchor(anchor);
        EXPECT_TRUE(
            hasResult(withAnchor.verifyFile(file, appRequirement), Status::cannotCheck, c.reasonPart));
    }
}

TEST_F(CodeIdentityTest, AnchorIsReadAgainForEveryCheck) {
    fs::path file = signedPayload();
    fs::path anchor = temp.path() / "anchor.pem";
    fs::copy_file(setup.anchor(), anchor);
    CodeIdentity withAnchor(anchor);
    EXPECT_TRUE(withAnchor.verifyFile(file, appRequirement).valid());
    fs::copy_file(setup.theirs() / "anchor.pem", anchor, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(hasResult(withAnchor.verifyFile(file, appRequirement), Status::rejected, "does not verify"));
}

TEST_F(CodeIdentityTest, MalformedSignatureFilesAreRejected) {
    fs::path file = signedPayload();
    fs::path signature = signaturePathFor(file);
    std::string good = readText(signature);
    const std::pair<const char*, std::string> cases[] = {
        {"not DER CMS", "garbage"},
        {"empty", ""},
        {"bytes after its CMS structure", good + "x"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"larger than 1048576 bytes", std::string(CodeIdentity::maxSignatureBytes + 1, '\x30')},
    };
    for (const auto& [reasonPart, bytes] : cases) {
        SCOPED_TRACE(reasonPart);
        writeText(signature, bytes);
        VerifyResult result = identity.verifyFile(file, appRequirement);
        EXPECT_EQ(result.status, Status::rejected) << result.reason;
        if (std::string_view(reasonPart) != "empty" && std::string_view(reasonPart) != "cut short") {
            EXPECT_NE(result.reason.find(reasonPart), std::string::npos) << result.reason;
        }
    }
}

TEST_F(CodeIdentityTest, SignatureWithBitFlippedIsRejected) {
    fs::path file = signedPayload();
    fs::path signature = signaturePathFor(file);
    std::string bytes = readText(signature);
    // The last bytes are the signature value itself.
    bytes[bytes.size() - 5] ^= 0x01;
    writeText(signature, bytes);
    EXPECT_TRUE(hasResult(identity.verifyFile(file, appRequirement), Status::rejected, ""));
}

// Content signed correctly by the team, but not in the exact form.
TEST_F(CodeIdentityTest, SignedContentMustBeExact) {
    fs::path file = payload();
    std::string exact = std::string("identifier=cz.qen.QEN\nsha256=") + payloadDigest + "\n";
    std::string upper = exact;
    for (std::size_t i = exact.find("sha256=") + 7; i < exact.size() - 1; ++i)
        upper[i] = char(std::toupper(upper[i]));
    const std::tuple<const char*, std::string, Status> cases[] = {
        {"exact form, signed by the CLI", exact, Status::valid},
        {"extra line feed", exact + "\n", Status::rejected},
        {"extra line", exact + "note=1\n", Status::rejected},
        {"extra NUL", exact + std::string(1, '\0'), Status::rejected},
        {"no final line feed", exact.substr(0, exact.size() - 1), Status::rejected},
        {"CRLF", std::string("identifier=cz.qen.QEN\r\nsha256=") + payloadDigest + "\r\n", Status::rejected},
        {"upper-case digest", upper, Status::rejected},
        {"lines swapped", std::string("sha256=") + payloadDigest + "\nidentifier=cz.qen.QEN\n",
         Status::rejected},
        {"empty", "", Status::rejected},
    };
    for (const auto& [name, content, expected] : cases) {
        SCOPED_TRACE(name);
        setup.cliSign(content, signaturePathFor(file), "ours/team");
        EXPECT_TRUE(hasResult(identity.verifyFile(file, appRequirement), expected,
                              expected == Status::valid ? "" : "signed content is not"));
    }
}

TEST_F(CodeIdentityTest, SignatureFormsOtherThanOneEmbeddedSignerAreRejected) {
    fs::path file = payload();
    std::string content = std::string("identifier=cz.qen.QEN\nsha256=") + payloadDigest + "\n";
    struct Form {
        const char* name;
        std::vector<std::string> options;
        const char* reasonPart;
    };
    const Form forms[] = {
        {"detached", {}, "detached"},
        {"signer certificate left out", {"-nodetach", "-nocerts"}, "signer certificate not found"},
        {"second signer",
         {"-nodetach", "-signer", setup.cert("ours/otherteam").string(), "-inkey",
          setup.key("ours/otherteam").string()},
         "exactly one signer"},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        setup.cliSign(content, signaturePathFor(file), "ours/team", form.options);
        EXPECT_TRUE(hasResult(identity.verifyFile(file, appRequirement), Status::rejected, form.reasonPart));
    }
}

TEST_F(CodeIdentityTest, ResignReplacesTheSignatureWithoutLeftovers) {
    fs::path file = signedPayload("ours/otherteam");
    EXPECT_FALSE(identity.verifyFile(file, appRequirement).valid());
    signFile(file, setup.key("ours/team"), setup.cert("ours/team"), std::nullopt, appID);
    EXPECT_TRUE(identity.verifyFile(file, appRequirement).valid());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"payload", "payload.sig"}));
}

TEST_F(CodeIdentityTest, SigningFailuresThrowWithTheReason) {
    fs::path file = payload();
    fs::path encryptedKey = temp.path() / "encrypted.key";
    test::mustRun({test::opensslPath, "pkey", "-in", setup.key("ours/team").string(), "-aes256", "-passout",
                   "pass:secret", "-out", encryptedKey.string()},
                  temp.path());
    struct Failure {
        const char* name;
        fs::path file, key, cert;
        std::optional<fs::path> chain;
        std::string identifier;
        const char* reasonPart;
    };
    const Failure failures[] = {
        {"key of another certificate", file, setup.key("ours/otherteam"), setup.cert("ours/team"),
         std::nullopt, appID, "key values mismatch"},
        {"missing key", file, temp.path() / "absent.key", setup.cert("ours/team"), std::nullopt, appID,
         "absent.key: No such file or directory"},
        {"encrypted key", file, encryptedKey, setup.cert("ours/team"), std::nullopt, appID,
         "cannot load the key"},
        {"certificate file without a certificate", file, setup.key("ours/team"), setup.key("ours/team"),
         std::nullopt, appID, "holds no PEM certificate"},
        {"missing chain", file, setup.key("ours/team"), setup.cert("ours/team"), temp.path() / "absent.pem",
         appID, "absent.pem"},
        {"missing file", temp.path() / "absent", setup.key("ours/team"), setup.cert("ours/team"),
         std::nullopt, appID, "No such file or directory"},
        {"identifier with a space", file, setup.key("ours/team"), setup.cert("ours/team"), std::nullopt,
         "cz qen", "signing identifier"},
        {"empty identifier", file, setup.key("ours/team"), setup.cert("ours/team"), std::nullopt, "",
         "signing identifier"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        try {
            signFile(f.file, f.key, f.cert, f.chain, f.identifier);
            ADD_FAILURE() << "signing did not fail";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(f.reasonPart), std::string::npos) << error.what();
        }
        EXPECT_FALSE(fs::exists(signaturePathFor(f.file)));
    }
}

} // namespace
} // namespace qen

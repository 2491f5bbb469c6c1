#include "platform/codesign/VerifiedIdentityCache.h"

#include "platform/base/UniqueFd.h"
#include "testsupport/SigningSetup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

namespace qen {
namespace {

using test::SigningSetup;
using test::TempDir;
using test::writeText;
using Status = VerifyResult::Status;
namespace fs = std::filesystem;

class VerifiedIdentityCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file = temp.path() / "client";
        writeText(file, std::string(1 << 20, 'c'));
        signFile(file, setup.key("ours/team"), setup.cert("ours/team"), std::nullopt, test::appID);
    }

    VerifyResult check(const fs::path& path) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        return cache.verify(fd.get(), signaturePathFor(path), requirement);
    }

    const SigningSetup& setup = SigningSetup::shared();
    TempDir temp;
    fs::path file;
    CodeIdentity identity{setup.anchor()};
    VerifiedIdentityCache cache{identity};
    CodeRequirement requirement{test::appID, test::team};
};

TEST_F(VerifiedIdentityCacheTest, TheSecondCheckOfAnUnchangedFileHashesNothing) {
    EXPECT_TRUE(check(file).valid());
    EXPECT_TRUE(check(file).valid());
    EXPECT_EQ(identity.checksRun(), 1u);
    EXPECT_EQ(cache.hits(), 1u);
}

// The attack: the real application's signature copied beside another (large) file and
// a connection made again and again. The refusal is remembered as well as a success.
TEST_F(VerifiedIdentityCacheTest, ARefusedFileIsHashedOnceToo) {
    const fs::path impostor = temp.path() / "impostor";
    writeText(impostor, std::string(1 << 20, 'x'));
    fs::copy_file(signaturePathFor(file), signaturePathFor(impostor));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(check(impostor).status, Status::rejected);
    EXPECT_EQ(identity.checksRun(), 1u);
}

// Whatever changes the file, its signature or the anchor is seen at the next check.
TEST_F(VerifiedIdentityCacheTest, AnyChangeToWhatTheOutcomeRestsOnChecksAgain) {
    const fs::path anchorCopy = temp.path() / "anchor.pem";
    fs::copy_file(setup.anchor(), anchorCopy);
    CodeIdentity copied{anchorCopy};
    VerifiedIdentityCache ownCache{copied};
    auto checkOwn = [&] {
        UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        return ownCache.verify(fd.get(), signaturePathFor(file), requirement);
    };
    ASSERT_TRUE(checkOwn().valid());

    // The same size and contents, only touched: mtime and ctime move.
    ASSERT_EQ(::utime(file.c_str(), nullptr), 0);
    EXPECT_TRUE(checkOwn().valid());
    EXPECT_EQ(copied.checksRun(), 2u);

    // A changed byte with the mtime put back: the ctime still moves.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    {
        UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_EQ(::pwrite(fd.get(), "d", 1, 0), 1);
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(checkOwn().status, Status::rejected);

    // A signature by another team replacing the good one.
    signFile(file, setup.key("ours/otherteam"), setup.cert("ours/otherteam"), std::nullopt, test::appID);
    EXPECT_EQ(checkOwn().status, Status::rejected);

    // An anchor that no longer trusts the signer.
    signFile(file, setup.key("ours/team"), setup.cert("ours/team"), std::nullopt, test::appID);
    EXPECT_TRUE(checkOwn().valid());
    fs::copy_file(setup.theirs() / "anchor.pem", anchorCopy, fs::copy_options::overwrite_existing);
    EXPECT_EQ(checkOwn().status, Status::rejected);
    EXPECT_EQ(ownCache.hits(), 0u);
}

// A signature path naming a FIFO with no writer would block an ordinary open for ever.
TEST_F(VerifiedIdentityCacheTest, ASignatureThatIsNotARegularFileIsNeverOpened) {
    const fs::path other = temp.path() / "other";
    writeText(other, "bytes");
    ASSERT_EQ(::mkfifo(signaturePathFor(other).c_str(), 0600), 0);
    VerifyResult result = check(other);
    EXPECT_EQ(result.status, Status::rejected);
    EXPECT_NE(result.reason.find("not a regular file"), std::string::npos) << result.reason;
    EXPECT_LT(::open(signaturePathFor(other).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), 0);
    EXPECT_EQ(errno, ENXIO); // nobody holds it open for reading
}

} // namespace
} // namespace qen

#include "platform/net/KernelMTU.h"

#include "platform/base/SystemError.h"
#include "testsupport/NetworkLab.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

class KernelMTU : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::connect(ns, "vlan5", ns, "en5");
        entered = std::make_unique<testing::EnteredNamespace>(ns);
    }
    void TearDown() override { entered.reset(); }

    testing::NetworkNamespace ns{"diag-mtu"};
    std::unique_ptr<testing::EnteredNamespace> entered;
};

int errorOf(const std::string& name, int64_t mtu) {
    try {
        setKernelMTU(name, mtu);
    } catch (const SystemError& error) {
        return error.code();
    }
    return 0;
}

TEST_F(KernelMTU, ReadsWhatWasSet) {
    EXPECT_EQ(readKernelMTU("vlan5"), 1500);
    setKernelMTU("vlan5", 1280);
    EXPECT_EQ(readKernelMTU("vlan5"), 1280);
    EXPECT_EQ(readKernelMTU("en5"), 1500); // the peer keeps its own
    setKernelMTU("vlan5", 9000);
    EXPECT_EQ(readKernelMTU("vlan5"), 9000);
}

TEST_F(KernelMTU, UnreadableGivesNothing) {
    EXPECT_EQ(readKernelMTU("vlan6"), std::nullopt);
    EXPECT_EQ(readKernelMTU(""), std::nullopt);
    EXPECT_EQ(readKernelMTU("vlan5-and-more-x"), std::nullopt); // 16 bytes
    EXPECT_EQ(readKernelMTU(std::string("vlan5\0x", 7)), std::nullopt);
}

TEST_F(KernelMTU, RefusalsArePosixErrors) {
    struct Case {
        const char* name;
        std::string bsdName;
        int64_t mtu;
        int code;
    } cases[] = {
        {"unknown interface", "vlan6", 1400, ENODEV},         {"empty name", "", 1400, EINVAL},
        {"16-byte name", "vlan5-and-more-x", 1400, EINVAL},   {"below the minimum", "vlan5", 67, EINVAL},
        {"beyond an int", "vlan5", int64_t{1} << 40, EINVAL}, {"negative", "vlan5", -1, EINVAL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.bsdName, c.mtu), c.code) << c.name;
    EXPECT_EQ(readKernelMTU("vlan5"), 1500);
}

TEST_F(KernelMTU, ErrorTextIsTheSystemText) {
    try {
        setKernelMTU("vlan6", 1400);
        FAIL();
    } catch (const SystemError& error) {
        EXPECT_STREQ(error.what(), "No such device");
    }
}

} // namespace
} // namespace qen

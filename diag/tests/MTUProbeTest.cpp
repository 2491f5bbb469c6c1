#include "diag/MTUProbe.h"

#include "diag/tests/DiagLab.h"
#include "platform/base/SystemError.h"
#include "platform/net/KernelMTU.h"
#include "platform/net/LinkState.h"
#include "protocol/Bilingual.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using testing::DiagLab;

class MTUProbeLab : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { lab = std::make_unique<DiagLab>(); }
    static void TearDownTestSuite() { lab.reset(); }

    void SetUp() override {
        entered = std::make_unique<testing::EnteredNamespace>(lab->a);
        setKernelMTU("vlan7", 1280);
    }
    void TearDown() override {
        setCurrentLanguage(AppLanguage::en);
        entered.reset();
    }

    static std::unique_ptr<DiagLab> lab;
    std::unique_ptr<testing::EnteredNamespace> entered;
    KernelLinkState linkState;
    MTUProbe probe{linkState};
};

std::unique_ptr<DiagLab> MTUProbeLab::lab;

TEST_F(MTUProbeLab, FindsTheLimitOfTheNarrowLinkAndRestoresTheMTU) {
    auto result = probe.probeMTU("vlan7", DiagLab::farAddress);
    EXPECT_EQ(result.mtu, 1400);
    EXPECT_EQ(result.details, (Details{
                                  {"Interface", "vlan7"},
                                  {"Target", "10.201.2.2"},
                                  {"Highest working MTU", "1400"},
                                  {"Original MTU (restored)", "1280"},
                                  {"Tried", "576 ✓, 1038 ✓, 1269 ✓, 1385 ✓, 1443 ✗, 1414 ✗, 1399 ✓, 1406 ✗, "
                                            "1402 ✗, 1400 ✓, 1401 ✗"},
                              }));
    EXPECT_EQ(readKernelMTU("vlan7"), 1280);
}

TEST_F(MTUProbeLab, FullPathTestsTenSizes) {
    setCurrentLanguage(AppLanguage::cs);
    auto result = probe.probeMTU("vlan7", DiagLab::routerAddress);
    EXPECT_EQ(result.mtu, 1500);
    EXPECT_EQ(result.details,
              (Details{
                  {"Rozhraní", "vlan7"},
                  {"Cíl", "10.201.1.2"},
                  {"Nejvyšší funkční MTU", "1500"},
                  {"Původní MTU (vráceno)", "1280"},
                  {"Zkoušeno", "576 ✓, 1038 ✓, 1269 ✓, 1385 ✓, 1443 ✓, 1472 ✓, 1486 ✓, 1493 ✓, "
                               "1497 ✓, 1499 ✓, 1500 ✓"},
              }));
    EXPECT_EQ(readKernelMTU("vlan7"), 1280);
}

TEST_F(MTUProbeLab, SilentTargetFailsAndRestoresTheMTU) {
    try {
        probe.probeMTU("vlan7", DiagLab::silentAddress);
        FAIL() << "probe succeeded";
    } catch (const HelperError& error) {
        EXPECT_EQ(error.message(),
                  "10.201.3.5 does not answer even a small ping via vlan7 – check that the target "
                  "is in the VLAN and answers pings.");
    }
    EXPECT_EQ(readKernelMTU("vlan7"), 1280);
}

TEST_F(MTUProbeLab, ChecksComeFirst) {
    struct Case {
        const char* name;
        std::string bsdName;
        std::string target;
        AppLanguage language;
        std::string message;
    } cases[] = {
        {"Ethernet name", "en3", DiagLab::routerAddress, AppLanguage::en, "Invalid VLAN interface en3."},
        {"four digits", "vlan1000", DiagLab::routerAddress, AppLanguage::en,
         "Invalid VLAN interface vlan1000."},
        {"other kind", "macvlan7", DiagLab::routerAddress, AppLanguage::cs,
         "Neplatné VLAN rozhraní macvlan7."},
        {"host name target", "vlan7", "gw.example.lan", AppLanguage::en,
         "“gw.example.lan” is not an IPv4 address."},
        {"leading zero", "vlan7", "10.201.01.2", AppLanguage::cs, "„10.201.01.2“ není IPv4 adresa."},
        {"missing interface", "vlan77", DiagLab::routerAddress, AppLanguage::en,
         "Interface vlan77 does not exist."},
        {"missing interface in Czech", "vlan77", DiagLab::routerAddress, AppLanguage::cs,
         "Rozhraní vlan77 neexistuje."},
        {"parent without link", "vlan9", DiagLab::routerAddress, AppLanguage::en,
         "Adapter en4 has no link (no cable or the other end is off) – MTU cannot be probed."},
        {"parent without link in Czech", "vlan9", DiagLab::routerAddress, AppLanguage::cs,
         "Adaptér en4 nemá linku (není připojený kabel nebo je protistrana vypnutá) – MTU nejde zjistit."},
    };
    setKernelMTU("vlan9", 1300);
    for (const auto& c : cases) {
        setCurrentLanguage(c.language);
        try {
            probe.probeMTU(c.bsdName, c.target);
            ADD_FAILURE() << c.name << ": probe succeeded";
        } catch (const HelperError& error) {
            EXPECT_EQ(error.message(), c.message) << c.name;
        }
    }
    EXPECT_EQ(readKernelMTU("vlan7"), 1280);
    EXPECT_EQ(readKernelMTU("vlan9"), 1300); // refused before the MTU was touched
}

// A VLAN named the way NetworkManager names them counts as one only when the store lists it.
TEST_F(MTUProbeLab, AVLANTheStoreListsPassesTheNameCheck) {
    setCurrentLanguage(AppLanguage::en);
    const std::vector<std::string> storeVLANs{"enp3s0.10"};
    auto failure = [&](std::span<const std::string> vlans) {
        try {
            probe.probeMTU("enp3s0.10", DiagLab::routerAddress, vlans);
        } catch (const HelperError& error) {
            return error.message();
        }
        return std::string("probe succeeded");
    };
    EXPECT_EQ(failure(storeVLANs), "Interface enp3s0.10 does not exist.");
    EXPECT_EQ(failure({}), "Invalid VLAN interface enp3s0.10.");
}

TEST_F(MTUProbeLab, MTUThatCannotBeRaisedIsTheSystemError) {
    // A macvlan cannot be larger than its 1400-byte parent.
    auto before = readKernelMTU("vlan8");
    try {
        probe.probeMTU("vlan8", DiagLab::routerAddress);
        FAIL() << "probe succeeded";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), EINVAL);
        EXPECT_STREQ(error.what(), "Invalid argument");
    }
    EXPECT_EQ(readKernelMTU("vlan8"), before);
}

TEST_F(MTUProbeLab, RawSocketRefusedRestoresTheMTU) {
    testing::withoutRawSockets([&] {
        try {
            probe.probeMTU("vlan7", DiagLab::routerAddress);
            ADD_FAILURE() << "probe succeeded";
        } catch (const HelperError& error) {
            EXPECT_EQ(error.message(), "socket: Operation not permitted");
        }
    });
    EXPECT_EQ(readKernelMTU("vlan7"), 1280);
}

} // namespace
} // namespace qen

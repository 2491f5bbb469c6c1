#include "platform/net/InterfaceAddresses.h"

#include "platform/base/SystemError.h"
#include "testsupport/NetworkLab.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <thread>

namespace qen {
namespace {

constexpr uint32_t address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | d;
}

class InterfaceAddresses : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::connect(ns, "en6", ns, "en7");
        entered = std::make_unique<testing::EnteredNamespace>(ns);
    }
    void TearDown() override { entered.reset(); }

    testing::NetworkNamespace ns{"diag-addr"};
    std::unique_ptr<testing::EnteredNamespace> entered;
};

int errorOf(auto&& call) {
    try {
        call();
    } catch (const SystemError& error) {
        return error.code();
    }
    return 0;
}

TEST_F(InterfaceAddresses, AddListRemove) {
    const uint32_t first = address(10, 202, 0, 10);
    EXPECT_TRUE(interfacesWithIPv4Address(first).empty());
    addKernelAddress("en6", first, 24, address(10, 202, 0, 255));
    EXPECT_EQ(interfacesWithIPv4Address(first), std::vector<std::string>{"en6"});
    // The same address on a second interface is listed there too, in the kernel's
    // order (by interface index; the veth peer was created first).
    addKernelAddress("en7", first, 32, std::nullopt);
    ASSERT_LT(interfaceIndex("en7"), interfaceIndex("en6"));
    EXPECT_EQ(interfacesWithIPv4Address(first), (std::vector<std::string>{"en7", "en6"}));

    removeKernelAddress("en6", first);
    EXPECT_EQ(interfacesWithIPv4Address(first), std::vector<std::string>{"en7"});
    removeKernelAddress("en7", first);
    EXPECT_TRUE(interfacesWithIPv4Address(first).empty());
}

TEST_F(InterfaceAddresses, AnInterfacesAddressesComeWithTheirPrefix) {
    EXPECT_TRUE(ipv4AddressesOn("en6").empty());
    addKernelAddress("en6", address(10, 202, 0, 10), 24, std::nullopt);
    addKernelAddress("en6", address(10, 203, 0, 1), 30, std::nullopt);
    addKernelAddress("en7", address(10, 202, 0, 11), 24, std::nullopt);
    EXPECT_EQ(ipv4AddressesOn("en6"), (std::vector<InterfaceIPv4Address>{{address(10, 202, 0, 10), 24},
                                                                         {address(10, 203, 0, 1), 30}}));
    EXPECT_TRUE(ipv4AddressesOn("nosuch0").empty());
}

TEST_F(InterfaceAddresses, LoopbackIsListedLikeAnyInterface) {
    EXPECT_EQ(interfacesWithIPv4Address(address(127, 0, 0, 1)), std::vector<std::string>{"lo"});
}

TEST_F(InterfaceAddresses, KernelRefusalsKeepTheirErrorNumbers) {
    const uint32_t a = address(10, 202, 1, 1);
    addKernelAddress("en6", a, 24, std::nullopt);
    struct Case {
        const char* name;
        std::function<void()> call;
        int code;
    } cases[] = {
        {"address already there", [&] { addKernelAddress("en6", a, 24, std::nullopt); }, EEXIST},
        {"unknown interface", [&] { addKernelAddress("en9", address(10, 202, 1, 2), 24, std::nullopt); },
         ENODEV},
        {"prefix beyond 32", [&] { addKernelAddress("en6", address(10, 202, 1, 3), 33, std::nullopt); },
         EINVAL},
        {"remove what is not there", [&] { removeKernelAddress("en6", address(10, 202, 1, 9)); },
         EADDRNOTAVAIL},
        {"remove from the wrong interface", [&] { removeKernelAddress("en7", a); }, EADDRNOTAVAIL},
        {"remove on an unknown interface", [&] { removeKernelAddress("en9", a); }, ENODEV},
        {"name too long", [&] { removeKernelAddress("en6-and-more-xxx", a); }, ENODEV},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.call), c.code) << c.name;
    EXPECT_EQ(interfacesWithIPv4Address(a), std::vector<std::string>{"en6"});
}

TEST_F(InterfaceAddresses, WaitingForAnAddressEndsWhenItComesOrAtTheDeadline) {
    using namespace std::chrono_literals;
    const auto soon = [] { return std::chrono::steady_clock::now() + 300ms; };
    const InterfaceIPv4Address there{address(10, 202, 2, 1), 24};
    addKernelAddress("en6", there.address, there.prefix, std::nullopt);
    EXPECT_TRUE(waitForIPv4Address("en6", there, soon()));
    // The same address with another prefix, or on another interface, is not it.
    EXPECT_FALSE(waitForIPv4Address("en6", {there.address, 16}, soon()));
    EXPECT_FALSE(waitForIPv4Address("en7", there, soon()));
    EXPECT_FALSE(waitForIPv4Address("nosuch0", there, soon()));

    // Added while it waits (the thread is in this network namespace as its creator is).
    const InterfaceIPv4Address later{address(10, 202, 3, 1), 24};
    std::thread adder([&] {
        std::this_thread::sleep_for(200ms);
        addKernelAddress("en7", later.address, later.prefix, std::nullopt);
    });
    EXPECT_TRUE(waitForIPv4Address("en7", later, std::chrono::steady_clock::now() + 20s));
    adder.join();
}

TEST_F(InterfaceAddresses, InterfaceIndex) {
    EXPECT_TRUE(interfaceIndex("en6").has_value());
    EXPECT_EQ(interfaceIndex("lo"), 1u);
    EXPECT_EQ(interfaceIndex("en9"), std::nullopt);
    EXPECT_EQ(interfaceIndex(""), std::nullopt);
    EXPECT_EQ(interfaceIndex("en6-and-more-xxx"), std::nullopt);
}

} // namespace
} // namespace qen

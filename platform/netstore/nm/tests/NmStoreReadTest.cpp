// The store's reads on a private NetworkManager: what a long-lived store keeps between reads
// (each profile's text and mapping) must never hide another program's edit, whichever
// session reads.

#include "platform/netstore/nm/NmStore.h"
#include "testsupport/PrivateNetworkManager.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace qen {
namespace {

using namespace std::chrono_literals;

// The kernel's interfaces as the test sets them.
struct SetKernel final : KernelInterfaces {
    std::vector<KernelInterface> interfaces;
    std::vector<KernelInterface> list() const override { return interfaces; }
};

class NmStoreReadTest : public ::testing::Test {
  protected:
    std::shared_ptr<NmStore> makeStore() {
        NmStore::Options options;
        options.kernel = kernel;
        options.busAddress = networkManager.busAddress();
        options.recoveryRecord = networkManager.directory() / "record";
        options.lockFile = networkManager.directory() / "lock";
        options.activate = false;
        return std::make_shared<NmStore>(std::move(options));
    }
    // What a store that has kept nothing yet reads now: the profiles mapped from scratch.
    Json freshContents() { return makeStore()->session()->read().contents; }

    testing::PrivateNetworkManager networkManager;
    std::shared_ptr<SetKernel> kernel = std::make_shared<SetKernel>();
};

// After each edit by nmcli, both sessions of a store that read before it, and a session opened
// after it (as a transaction opens one right after the guard's read), come to read exactly what
// a new store reads: nothing kept from before the edit survives it.
TEST_F(NmStoreReadTest, AnotherProgramsEditsReachEverySessionOfALongLivedStore) {
    for (const auto& [name, address] :
         {std::pair{"Office", "10.0.20.5/24"}, std::pair{"Lab", "10.0.30.5/24"}})
        networkManager.nmcli({"connection", "add", "type", "ethernet", "ifname", "en1", "con-name", name,
                              "autoconnect", "no", "ipv4.method", "manual", "ipv4.addresses", address});
    auto store = makeStore();
    auto guardSession = store->session();
    auto requestSession = store->session();

    struct Edit {
        std::vector<std::string> nmcli;
        std::string shows;    // in the contents afterwards
        std::string notShown; // gone from them (empty: nothing to look for)
    };
    const std::vector<Edit> edits = {
        {{"connection", "modify", "Office", "ipv4.addresses", "10.0.20.99/24"}, "10.0.20.99", "10.0.20.5\""},
        {{"connection", "modify", "Office", "connection.id", "Office 2"}, "Office 2", "\"Office\""},
        {{"connection", "modify", "Lab", "ipv4.method", "auto", "ipv4.addresses", ""}, "Lab", "10.0.30.5"},
        {{"connection", "modify", "--temporary", "Lab", "ipv4.dns", "10.0.30.53"}, "10.0.30.53", ""},
        {{"connection", "delete", "Lab"}, "Office 2", "\"Lab\""},
        {{"connection", "add", "type", "vlan", "con-name", "Lab VLAN", "dev", "en1", "id", "30",
          "autoconnect", "no", "ipv4.method", "manual", "ipv4.addresses", "10.0.31.5/24"},
         "10.0.31.5",
         "10.0.30.5"},
    };
    // Both have read (and the store kept) what was there before the first edit.
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         guardSession->read().contents != freshContents() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    StoreImage seen = requestSession->read();
    ASSERT_EQ(seen.contents, freshContents());

    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.nmcli[1] + " " + edit.nmcli.back());
        networkManager.nmcli(edit.nmcli);
        const Json fresh = freshContents();
        ASSERT_NE(fresh.dump().find(edit.shows), std::string::npos) << fresh.dump();
        if (!edit.notShown.empty()) {
            ASSERT_EQ(fresh.dump().find(edit.notShown), std::string::npos) << fresh.dump();
        }
        // libnm's cache follows NetworkManager's signals a moment later; a kept mapping that
        // missed the edit never catches up.
        Json guardRead, newSessionRead;
        for (auto deadline = std::chrono::steady_clock::now() + 5s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
            guardRead = guardSession->read().contents;
            newSessionRead = store->session()->read().contents;
            if (auto changed = requestSession->readIfChanged(true, seen.fingerprint))
                seen = std::move(*changed);
            if (guardRead == fresh && newSessionRead == fresh && seen.contents == fresh) break;
        }
        EXPECT_EQ(guardRead, fresh);
        EXPECT_EQ(newSessionRead, fresh);
        EXPECT_EQ(seen.contents, fresh);
    }
}

// A service's interface is shown by the name the kernel's list gives it: a new name reaches
// the next read of a store that mapped the profile before, and another adapter coming or going
// changes nothing else.
TEST_F(NmStoreReadTest, TheKernelsNamesOfTheDevicesReachALongLivedStore) {
    networkManager.nmcli({"connection", "add", "type", "ethernet", "ifname", "en1", "con-name", "Office",
                          "autoconnect", "no", "ipv4.method", "manual", "ipv4.addresses", "10.0.20.5/24"});
    auto ethernet = [](const std::string& name, std::optional<std::string> shown) {
        return KernelInterface{name, "Ethernet", std::nullopt, std::move(shown)};
    };
    kernel->interfaces = {ethernet("en0", "Ethernet"), ethernet("en1", "Ethernet 2")};
    auto store = makeStore();
    auto session = store->session();
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         session->read().contents.dump().find("Office") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(session->read().contents.dump().find("Ethernet 2"), std::string::npos);

    const std::vector<std::pair<const char*, std::vector<KernelInterface>>> lists = {
        {"en1 renamed", {ethernet("en0", "Ethernet"), ethernet("en1", "Uplink")}},
        {"another adapter",
         {ethernet("en0", "Ethernet"), ethernet("en1", "Uplink"), ethernet("en2", "Spare")}},
        {"en1 without a name", {ethernet("en0", "Ethernet"), ethernet("en1", std::nullopt)}},
        {"en1 gone", {ethernet("en0", "Ethernet")}},
        {"en1 back", {ethernet("en1", "Ethernet 2")}},
    };
    for (const auto& [name, list] : lists) {
        SCOPED_TRACE(name);
        kernel->interfaces = list;
        EXPECT_EQ(session->read().contents, freshContents());
    }
}

} // namespace
} // namespace qen

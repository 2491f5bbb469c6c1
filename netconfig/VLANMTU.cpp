// setVLANMTU, and applyPendingMTU, which completes createVLANs once the new VLAN
// interfaces exist in the kernel.

#include "netconfig/SystemConfigWriter.h"
#include "platform/net/KernelMTU.h"

#include <chrono>
#include <thread>

namespace qen {

namespace {

constexpr const char* writerClientName = "QENHelper";
constexpr int interfaceProbes = 30;
constexpr auto probeInterval = std::chrono::milliseconds(100);

[[noreturn]] void throwMTUOutOfRange(int64_t mtu) {
    const std::string text = std::to_string(mtu);
    throwHelperError("MTU " + text + " je mimo rozsah 1280–1500.",
                     "MTU " + text + " is outside the range 1280–1500.");
}

void setKernelMTUIgnoringErrors(const std::string& bsdName, int64_t mtu) {
    try {
        setKernelMTU(bsdName, mtu);
    } catch (const std::exception&) {
        // The stored MTU is what counts; the interface takes it when it next comes up.
    }
}

} // namespace

void SystemConfigWriter::setVLANMTU(const std::string& bsdName, int64_t mtu) {
    transaction([&](NetworkPreferences& preferences) {
        if (!isValidInterfaceName(bsdName, InterfaceFamily::vlan, storeVLANNames(preferences)))
            throwHelperError("Neplatné VLAN rozhraní " + bsdName + ".",
                             "Invalid VLAN interface " + bsdName + ".");
        if (mtu < 1280 || mtu > 1500) throwMTUOutOfRange(mtu);
        std::optional<VLANInterface> vlan;
        for (auto& candidate : preferences.copyAllVLANs())
            if (candidate.bsdName() == bsdName) {
                vlan = std::move(candidate);
                break;
            }
        if (!vlan)
            throwHelperError("VLAN rozhraní " + bsdName + " neexistuje.",
                             "VLAN interface " + bsdName + " does not exist.");
        auto service = findServiceByBSDName(preferences, bsdName);
        auto interface = service ? service->interface() : std::nullopt;
        if (!interface)
            throwHelperError("VLAN " + bsdName + " nemá síťovou službu.",
                             "VLAN " + bsdName + " has no network service.");
        const auto before = readKernelMTU(bsdName);
        const std::string value = std::to_string(mtu);
        if (!interface->setMTU(mtu))
            throw frameworkError(preferences, "Nastavení MTU " + value + " selhalo",
                                 "Setting MTU " + value + " failed");
        setKernelMTUIgnoringErrors(bsdName, mtu);
        const std::string tag = std::to_string(vlan->tag().value_or(0));
        recordActionPerLanguage(
            [&] {
                return localized("MTU VLAN " + tag + " (" + bsdName + ") nastaveno na " + value,
                                 "MTU of VLAN " + tag + " (" + bsdName + ") set to " + value);
            },
            [&] {
                return Details{{"VLAN ID", tag},
                               {localized("Rozhraní", "Interface"), bsdName},
                               {localized("Před", "Before"), before ? std::to_string(*before) : "—"},
                               {localized("Po", "After"), value}};
            });
    });
}

void SystemConfigWriter::applyPendingMTU(InterfaceWait wait) {
    std::vector<PendingMTU> pending;
    pending.swap(pendingMTU_);
    if (pending.empty()) return;
    auto preferences = factory_.create(writerClientName);
    // Without a store there is nothing to keep the values in; they are dropped.
    if (!preferences) return;
    if (!preferences->lock(true))
        throw frameworkError(*preferences, "Nelze zamknout síťovou konfiguraci",
                             "Cannot lock the network configuration");
    struct Unlock {
        NetworkPreferences& preferences;
        ~Unlock() {
            if (preferences.isLocked()) {
                preferences.synchronize();
                preferences.unlock();
            }
        }
    } unlock{*preferences};

    std::vector<std::pair<std::string, int64_t>> stored;
    for (const auto& [serviceID, mtu] : pending) {
        auto service = preferences->copyService(serviceID);
        auto interface = service ? service->interface() : std::nullopt;
        if (!interface || !interface->bsdName()) continue;
        const std::string& bsdName = *interface->bsdName();
        if (wait == InterfaceWait::upTo3Seconds)
            for (int probe = 1; !readKernelMTU(bsdName) && probe < interfaceProbes; ++probe)
                std::this_thread::sleep_for(probeInterval);
        if (!interface->setMTU(mtu)) {
            const std::string value = std::to_string(mtu);
            throw frameworkError(*preferences, "Nastavení MTU " + value + " na " + bsdName + " selhalo",
                                 "Setting MTU " + value + " on " + bsdName + " failed");
        }
        stored.emplace_back(bsdName, mtu);
    }
    if (!preferences->commitChanges() || !preferences->applyChanges())
        throw frameworkError(*preferences, "Uložení MTU selhalo", "Saving the MTU failed");
    for (const auto& [bsdName, mtu] : stored)
        if (readKernelMTU(bsdName) != mtu) setKernelMTUIgnoringErrors(bsdName, mtu);
}

} // namespace qen

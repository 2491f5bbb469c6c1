// setVLANMTU. The running MTU follows in the frame's apply step, after a successful
// commit, as every VLAN's stored MTU does (a new VLAN's link is created with it).

#include "netconfig/SystemConfigWriter.h"
#include "platform/net/KernelMTU.h"

namespace qen {

namespace {

[[noreturn]] void throwMTUOutOfRange(int64_t mtu) {
    const std::string text = std::to_string(mtu);
    throwHelperError("MTU " + text + " je mimo rozsah 1280–1500.",
                     "MTU " + text + " is outside the range 1280–1500.");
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
        storeStep("Nastavení MTU " + value + " selhalo", "Setting MTU " + value + " failed",
                  [&] { interface->setMTU(mtu); });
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

} // namespace qen

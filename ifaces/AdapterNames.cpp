#include "ifaces/AdapterNames.h"

#include "netconfig/InterfaceNames.h"
#include "platform/net/InterfaceAddresses.h"
#include "platform/netstore/KernelInterfaces.h"
#include "platform/netstore/NetworkPreferencesKeys.h"

namespace qen {

LinkTypes::Type KernelLinkTypes::typeOf(const std::string& name) const {
    for (const auto& interface : NetlinkKernelInterfaces().list()) {
        if (interface.bsdName != name) continue;
        if (interface.interfaceType == prefs::interfaceTypeEthernet) return Type::ethernet;
        if (interface.interfaceType == prefs::interfaceTypeVLAN) return Type::vlan;
        return Type::other;
    }
    // Loopback, tunnels and the other links the configuration leaves out.
    return interfaceIndex(name) ? Type::other : Type::none;
}

bool isEthernetOrVLANName(const std::string& name, const LinkTypes& links) {
    if (!isInterfaceName(name)) return false;
    const auto type = links.typeOf(name);
    return type == LinkTypes::Type::none || type == LinkTypes::Type::ethernet ||
           type == LinkTypes::Type::vlan;
}

} // namespace qen

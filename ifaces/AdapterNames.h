#pragma once
// The interfaces the active MAC address and the temporary addresses may be asked
// about: Ethernet adapters and VLANs. A name passes when it is an interface name
// (netconfig/InterfaceNames.h) and, when the kernel has a link of that name, that
// link is Ethernet or a VLAN; loopback, bridges, Wi-Fi and tunnels are refused. A
// name the kernel does not know passes, so that the request's own step reports it.

#include <string>

namespace qen {

// What kind of link the kernel has under a name, in the configuration's terms.
class LinkTypes {
  public:
    enum class Type {
        none,     // no link of that name
        ethernet, // what the configuration lists as "Ethernet"
        vlan,     // what it lists as "VLAN"
        other,    // Wi-Fi, bridge, or a link it does not list (loopback, tunnels…)
    };

    virtual ~LinkTypes() = default;
    virtual Type typeOf(const std::string& name) const = 0;
};

// Asks the kernel of the calling thread's network namespace, classifying links as the
// configuration store does (platform/netstore/KernelInterfaces.h). Throws NetlinkError
// (or SystemError) when the kernel cannot be asked.
class KernelLinkTypes final : public LinkTypes {
  public:
    Type typeOf(const std::string& name) const override;
};

// The rule above. Throws what `links` throws.
bool isEthernetOrVLANName(const std::string& name, const LinkTypes& links);

} // namespace qen

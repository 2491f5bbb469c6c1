#pragma once
// The network interfaces that the system lists to the network configuration: the
// kernel's Ethernet-like links, each with its interface type as the configuration
// names it. Loopback, tunnels and other non-Ethernet links are not listed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qen {

struct KernelInterface {
    std::string bsdName;
    std::string interfaceType;                  // "Ethernet", "IEEE80211", "VLAN" or "Bridge"
    std::optional<std::string> hardwareAddress; // lower-case "aa:bb:…"
    std::optional<std::string> displayName;     // the administrator's alias, else a name for the type
    std::optional<int64_t> mtu = {};            // the link's current MTU, when known
    bool operator==(const KernelInterface&) const = default;
};

class KernelInterfaces {
  public:
    virtual ~KernelInterfaces() = default;
    // The interfaces in the kernel's order. Throws NetlinkError (or SystemError)
    // when the kernel cannot be asked.
    virtual std::vector<KernelInterface> list() const = 0;
};

// Asks rtnetlink in the network namespace of the calling thread. Wireless links are
// recognised by their sysfs entry (phy80211 or wireless) or by the wireless
// extensions ioctl; links of kind "vlan" are VLAN, "bridge" Bridge, every other
// ARPHRD_ETHER link Ethernet, except the tunnel and helper kinds that only look
// like Ethernet (vxlan, geneve, gretap, tun/tap, ifb…).
class NetlinkKernelInterfaces final : public KernelInterfaces {
  public:
    std::vector<KernelInterface> list() const override;
};

// True when the calling thread's network namespace has a wireless link of this name.
bool isWirelessInterface(const std::string& name);
// True when the calling thread's network namespace has a link of this name, of any kind.
bool kernelHasInterface(const std::string& name);

} // namespace qen

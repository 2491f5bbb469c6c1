#pragma once
// The link state of network interfaces, as far as the MTU probe needs it.

#include <optional>
#include <string>

namespace qen {

class LinkState {
  public:
    virtual ~LinkState();

    // The name of the parent of `bsdName` when `bsdName` is a VLAN whose parent has no
    // link, or nothing (also for an unknown interface or any failure). Never throws.
    virtual std::optional<std::string> inactiveVLANParent(const std::string& bsdName) const = 0;
};

// Asks the kernel through rtnetlink, in the network namespace of the calling thread.
// A VLAN is a link of kind vlan — or macvlan, macvtap or ipvlan, which sit on a parent
// the same way — whose parent (IFLA_LINK) is in the same namespace; the parent has no
// link when the kernel does not report it lower-up (carrier down, or the parent is
// administratively down). A veth's IFLA_LINK is its peer, not a parent, and gives nothing.
class KernelLinkState final : public LinkState {
  public:
    std::optional<std::string> inactiveVLANParent(const std::string& bsdName) const override;
};

} // namespace qen

#pragma once
// Network links through rtnetlink (libnl-route): list them, create 802.1Q links,
// delete links, set the MTU and bring a link up. This is the one place that talks
// libnl about links; everything else asks through this class.
//
// The socket belongs to the network namespace of the thread that constructs the
// object, so a caller that enters a namespace must do so before construction.
// Not thread-safe: one object per thread.

#include "platform/net/NetlinkSocket.h"

#include <optional>
#include <string>
#include <vector>

namespace qen {

// What the kernel reports for one link.
struct LinkRecord {
    int index = 0;
    std::string name;
    unsigned arpType = 0;           // ARPHRD_*
    std::string kind;               // IFLA_INFO_KIND ("vlan", "veth", "bridge"…), empty when none
    std::optional<std::string> mac; // lower-case "aa:bb:…", absent without a link-layer address
    unsigned mtu = 0;
    unsigned flags = 0;        // IFF_*
    std::string alias;         // IFLA_IFALIAS, empty when none
    int parentIndex = 0;       // IFLA_LINK, 0 when none
    std::optional<int> vlanID; // only for kind "vlan"
};

class NetlinkLinks {
  public:
    // Connects a NETLINK_ROUTE socket. Throws NetlinkError.
    NetlinkLinks();
    ~NetlinkLinks();
    NetlinkLinks(const NetlinkLinks&) = delete;
    NetlinkLinks& operator=(const NetlinkLinks&) = delete;

    // Every link of the namespace, in the kernel's index order. Throws NetlinkError.
    std::vector<LinkRecord> list();
    // The link called `name`, or nothing. Throws NetlinkError for failures other
    // than "no such device".
    std::optional<LinkRecord> find(const std::string& name);

    // Creates an 802.1Q link `name` with `tag` on the link `parentIndex`, with
    // `mtu` when given. Throws NetlinkError (a kernel without 802.1Q support answers
    // "Operation not supported").
    void addVLAN(const std::string& name, int parentIndex, int tag, std::optional<unsigned> mtu);
    // Deletes the link. Throws NetlinkError.
    void remove(const LinkRecord& link);
    void setMTU(const LinkRecord& link, unsigned mtu);
    // Sets IFF_UP. Throws NetlinkError.
    void setUp(const LinkRecord& link);

  private:
    NetlinkSocket socket_;
};

} // namespace qen

#include "platform/net/LinkState.h"

#include "platform/net/NetlinkSocket.h"

#include <array>
#include <cstring>
#include <linux/if.h>
#include <memory>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <netlink/socket.h>
#include <string_view>

namespace qen {

LinkState::~LinkState() = default;

namespace {

struct LinkRelease {
    void operator()(rtnl_link* link) const { rtnl_link_put(link); }
};
using Link = std::unique_ptr<rtnl_link, LinkRelease>;

// Kinds that stack on one lower device the way an 802.1Q VLAN stacks on its port.
constexpr std::array<std::string_view, 4> stackedKinds = {"vlan", "macvlan", "macvtap", "ipvlan"};

bool isStackedKind(const char* kind) {
    if (!kind) return false;
    for (std::string_view stacked : stackedKinds)
        if (stacked == kind) return true;
    return false;
}

Link fetchLink(nl_sock* socket, int index, const char* name) {
    rtnl_link* link = nullptr;
    if (rtnl_link_get_kernel(socket, index, name, &link) < 0) return nullptr;
    return Link(link);
}

} // namespace

std::optional<std::string> KernelLinkState::inactiveVLANParent(const std::string& bsdName) const {
    if (bsdName.empty() || bsdName.size() >= IFNAMSIZ) return std::nullopt;
    NetlinkSocket socket;
    try {
        socket = connectRouteSocket();
    } catch (const NetlinkError&) {
        return std::nullopt;
    }

    Link child = fetchLink(socket.get(), 0, bsdName.c_str());
    if (!child || !isStackedKind(rtnl_link_get_type(child.get()))) return std::nullopt;
    int32_t otherNamespace = 0;
    // A parent in another namespace has an index that means nothing here.
    if (rtnl_link_get_link_netnsid(child.get(), &otherNamespace) == 0) return std::nullopt;
    int parentIndex = rtnl_link_get_link(child.get());
    if (parentIndex <= 0 || parentIndex == rtnl_link_get_ifindex(child.get())) return std::nullopt;

    Link parent = fetchLink(socket.get(), parentIndex, nullptr);
    if (!parent) return std::nullopt;
    if (rtnl_link_get_flags(parent.get()) & IFF_LOWER_UP) return std::nullopt;
    const char* parentName = rtnl_link_get_name(parent.get());
    if (!parentName) return std::nullopt;
    return std::string(parentName);
}

} // namespace qen

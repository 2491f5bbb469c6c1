#include "platform/net/NetlinkLinks.h"

#include <cstdio>
#include <net/if.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <netlink/route/link/vlan.h>

namespace qen {

namespace {

struct CacheDeleter {
    void operator()(nl_cache* cache) const { nl_cache_free(cache); }
};
struct LinkDeleter {
    void operator()(rtnl_link* link) const { rtnl_link_put(link); }
};
using CachePtr = std::unique_ptr<nl_cache, CacheDeleter>;
using LinkPtr = std::unique_ptr<rtnl_link, LinkDeleter>;

LinkPtr allocateLink(const std::string& subject) {
    LinkPtr link(rtnl_link_alloc());
    if (!link) checkNetlink(-NLE_NOMEM, subject);
    return link;
}

std::optional<std::string> macText(rtnl_link* link) {
    nl_addr* address = rtnl_link_get_addr(link);
    if (!address || nl_addr_get_len(address) == 0) return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(nl_addr_get_binary_addr(address));
    std::string text;
    for (unsigned i = 0; i < nl_addr_get_len(address); ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        if (i) text += ':';
        text += pair;
    }
    return text;
}

LinkRecord recordOf(rtnl_link* link) {
    LinkRecord record;
    record.index = rtnl_link_get_ifindex(link);
    if (const char* name = rtnl_link_get_name(link)) record.name = name;
    record.arpType = rtnl_link_get_arptype(link);
    if (const char* kind = rtnl_link_get_type(link)) record.kind = kind;
    record.mac = macText(link);
    record.mtu = rtnl_link_get_mtu(link);
    record.flags = rtnl_link_get_flags(link);
    if (const char* alias = rtnl_link_get_ifalias(link)) record.alias = alias;
    record.parentIndex = rtnl_link_get_link(link);
    if (rtnl_link_is_vlan(link)) record.vlanID = rtnl_link_vlan_get_id(link);
    return record;
}

} // namespace

NetlinkLinks::NetlinkLinks() : socket_(connectRouteSocket()) {}

NetlinkLinks::~NetlinkLinks() = default;

std::vector<LinkRecord> NetlinkLinks::list() {
    nl_cache* raw = nullptr;
    checkNetlink(rtnl_link_alloc_cache(socket_.get(), AF_UNSPEC, &raw), {});
    CachePtr cache(raw);
    std::vector<LinkRecord> links;
    for (nl_object* object = nl_cache_get_first(cache.get()); object; object = nl_cache_get_next(object))
        links.push_back(recordOf(reinterpret_cast<rtnl_link*>(object)));
    return links;
}

std::optional<LinkRecord> NetlinkLinks::find(const std::string& name) {
    for (auto& link : list())
        if (link.name == name) return std::move(link);
    return std::nullopt;
}

void NetlinkLinks::addVLAN(const std::string& name, int parentIndex, int tag, std::optional<unsigned> mtu) {
    LinkPtr link(rtnl_link_vlan_alloc());
    if (!link) checkNetlink(-NLE_NOMEM, name);
    rtnl_link_set_name(link.get(), name.c_str());
    rtnl_link_set_link(link.get(), parentIndex);
    checkNetlink(rtnl_link_vlan_set_id(link.get(), static_cast<uint16_t>(tag)), name);
    if (mtu) rtnl_link_set_mtu(link.get(), *mtu);
    checkNetlink(rtnl_link_add(socket_.get(), link.get(), NLM_F_CREATE | NLM_F_EXCL), name);
}

void NetlinkLinks::remove(const LinkRecord& link) {
    LinkPtr target = allocateLink(link.name);
    rtnl_link_set_ifindex(target.get(), link.index);
    checkNetlink(rtnl_link_delete(socket_.get(), target.get()), link.name);
}

void NetlinkLinks::setMTU(const LinkRecord& link, unsigned mtu) {
    LinkPtr original = allocateLink(link.name);
    LinkPtr change = allocateLink(link.name);
    rtnl_link_set_ifindex(original.get(), link.index);
    rtnl_link_set_mtu(change.get(), mtu);
    checkNetlink(rtnl_link_change(socket_.get(), original.get(), change.get(), 0), link.name);
}

void NetlinkLinks::setUp(const LinkRecord& link) {
    LinkPtr original = allocateLink(link.name);
    LinkPtr change = allocateLink(link.name);
    rtnl_link_set_ifindex(original.get(), link.index);
    rtnl_link_set_flags(change.get(), IFF_UP);
    checkNetlink(rtnl_link_change(socket_.get(), original.get(), change.get(), 0), link.name);
}

} // namespace qen

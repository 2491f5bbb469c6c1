#include "platform/netstore/SystemApplier.h"

#include "platform/net/NetlinkLinks.h"

#include <net/if.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>

namespace qen {

namespace {

void bringVLANIntoForce(NetlinkLinks& netlink, const VLANLinkPlan& vlan) {
    auto parent = netlink.find(vlan.parentBSD);
    if (!parent) return; // the adapter is unplugged; its VLAN comes back with it
    auto link = netlink.find(vlan.bsdName);
    if (link && link->kind == "vlan" && (link->parentIndex != parent->index || link->vlanID != vlan.tag)) {
        netlink.remove(*link);
        link.reset();
    }
    if (!link) {
        std::optional<unsigned> mtu;
        if (vlan.mtu) mtu = static_cast<unsigned>(*vlan.mtu);
        netlink.addVLAN(vlan.bsdName, parent->index, static_cast<int>(vlan.tag), mtu);
        link = netlink.find(vlan.bsdName);
        if (!link) throw NetlinkError(NLE_OBJ_NOTFOUND, vlan.bsdName + ": " + nl_geterror(NLE_OBJ_NOTFOUND));
    }
    if (vlan.mtu && link->mtu != static_cast<unsigned>(*vlan.mtu))
        netlink.setMTU(*link, static_cast<unsigned>(*vlan.mtu));
    if (!(link->flags & IFF_UP)) netlink.setUp(*link);
}

} // namespace

void KernelSystemApplier::apply(const ApplyPlan& plan) {
    NetlinkLinks netlink;
    std::optional<NetlinkError> firstFailure;
    auto attempt = [&](auto&& step) {
        try {
            step();
        } catch (const NetlinkError& error) {
            if (!firstFailure) firstFailure = error;
        }
    };
    // Removals first, so that a name given up by one VLAN can be taken by another.
    for (const auto& name : plan.removedVLANs)
        attempt([&] {
            auto link = netlink.find(name);
            if (link && link->kind == "vlan") netlink.remove(*link);
        });
    for (const auto& vlan : plan.vlans) {
        if (!plan.unchangedVLANs.contains(vlan.bsdName)) {
            attempt([&] { bringVLANIntoForce(netlink, vlan); });
            std::lock_guard lock(mutex_);
            reported_.erase(vlan.bsdName); // changed: a later failure is news again
            continue;
        }
        // Not this change's business: the running system may still be brought to it (an
        // adapter that came back), but its failure must not fail an unrelated change.
        try {
            bringVLANIntoForce(netlink, vlan);
            std::lock_guard lock(mutex_);
            reported_.erase(vlan.bsdName);
        } catch (const NetlinkError& error) {
            reportOnce(vlan.bsdName, error.what());
        }
    }
    if (firstFailure) throw *firstFailure;
}

void KernelSystemApplier::reportOnce(const std::string& name, const std::string& cause) {
    {
        std::lock_guard lock(mutex_);
        auto [entry, added] = reported_.try_emplace(name, cause);
        if (!added && entry->second == cause) return;
        entry->second = cause;
    }
    if (report_) report_("VLAN " + name + " is stored but not in force: " + cause);
}

std::unique_ptr<SystemApplier> makeSystemApplier(std::string_view mode, KernelSystemApplier::Report report) {
    if (mode == "kernel") return std::make_unique<KernelSystemApplier>(std::move(report));
    if (mode == "none") return std::make_unique<NoSystemApplier>();
    return nullptr;
}

} // namespace qen

#pragma once
// Puts a committed network configuration into force ("apply"). The configuration
// store hands over what the running system must match; the applier decides how.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

struct VLANLinkPlan {
    std::string bsdName;
    std::string parentBSD;
    int64_t tag = 0;
    std::optional<int64_t> mtu; // the MTU stored with the VLAN's service, if any
    bool operator==(const VLANLinkPlan&) const = default;
};

struct ApplyPlan {
    std::vector<VLANLinkPlan> vlans;       // every VLAN of the committed store
    std::vector<std::string> removedVLANs; // VLANs the store knew before and no longer holds
    bool operator==(const ApplyPlan&) const = default;
};

class SystemApplier {
  public:
    virtual ~SystemApplier() = default;
    // Throws std::runtime_error (NetlinkError for the kernel) whose text says what failed.
    virtual void apply(const ApplyPlan& plan) = 0;
};

// `--apply none`: the store is the whole truth; nothing runs.
class NoSystemApplier final : public SystemApplier {
  public:
    void apply(const ApplyPlan&) override {}
};

// `--apply kernel`: the kernel's VLAN links follow the store, in the network
// namespace of the calling thread.
//  - A removed VLAN's link is deleted only when the kernel reports it as an 802.1Q
//    link, so a link of another kind that happens to bear the name is never touched.
//  - A VLAN whose parent link is missing (an unplugged adapter) is skipped.
//  - A missing link is created on its parent. An 802.1Q link of that name with
//    another parent or tag is replaced; a link of any other kind is taken as it is.
//  - The stored MTU is set when it differs, and the link is brought up.
// Every VLAN is attempted; the first failure is thrown afterwards as a NetlinkError
// with libnl's text, prefixed with the link's name.
class KernelSystemApplier final : public SystemApplier {
  public:
    void apply(const ApplyPlan& plan) override;
};

// The applier for a `--apply` value ("kernel" or "none"); nothing for anything else.
std::unique_ptr<SystemApplier> makeSystemApplier(std::string_view mode);

} // namespace qen

#pragma once
// Puts a committed network configuration into force ("apply"). The configuration
// store hands over what the running system must match; the applier decides how.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
    // Names of `vlans` that the change being applied did not touch: they are still brought
    // into force, but a failure of theirs is not the change's failure.
    std::set<std::string> unchangedVLANs = {};
    bool operator==(const ApplyPlan&) const = default;
};

class SystemApplier {
  public:
    virtual ~SystemApplier() = default;
    // Throws std::runtime_error (NetlinkError for the kernel) whose text says what failed,
    // for a removed VLAN or one that is not among `plan.unchangedVLANs`.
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
// Every VLAN is attempted; the first failure of a removed or changed VLAN is thrown
// afterwards as a NetlinkError with libnl's text, prefixed with the link's name. A
// failure of an unchanged VLAN goes to `report` instead, once for each VLAN and cause
// (the same failure at every later commit is not reported again; a VLAN that was put
// into force, or fails for another cause, is reported anew).
class KernelSystemApplier final : public SystemApplier {
  public:
    using Report = std::function<void(const std::string& line)>;
    explicit KernelSystemApplier(Report report = nullptr) : report_(std::move(report)) {}
    void apply(const ApplyPlan& plan) override;

  private:
    void reportOnce(const std::string& name, const std::string& cause);

    Report report_;
    std::mutex mutex_;
    std::map<std::string, std::string> reported_; // VLAN → the cause last reported
};

// The applier for a `--apply` value ("kernel" or "none"); nothing for anything else.
// `report` is the kernel applier's (see KernelSystemApplier).
std::unique_ptr<SystemApplier> makeSystemApplier(std::string_view mode,
                                                 KernelSystemApplier::Report report = nullptr);

} // namespace qen

#pragma once
// The network configuration store on NetworkManager (`--store networkmanager`).
//
// Reading maps the profiles as libnm's cache holds them (nm::Client::cachedProfiles: no
// secrets, no call per profile) onto the store's layout (ProfileMapping); the lock reads
// again only when the cache's generation, the active devices or the kernel's names moved.
// The store keeps each profile's mapped part between reads (of any session) and maps again
// only the profiles whose cached text (or device, or its display name) changed, so a read
// with one profile changed costs little more than listing them. It also keeps the last read
// of any session (its contents come again from the kept mappings): a session that reads
// while nothing it was made of moved (a transaction opened right after another reference's
// read, as the DHCP guard's is) starts from that one. The fingerprint of an image is the
// SHA-256 of its contents' JSON text (ContentsDigest.h).
// The cache may lag behind another program's edit; nothing relies on it being current:
// each profile a commit changes or deletes is asked of NetworkManager itself, with its
// secrets, and must be what the session read (secrets aside), or the commit fails as
// changed by another program. A commit is one all-or-nothing change of NetworkManager:
//  0. a recovery record left by an unfinished transaction is undone first;
//  1. a recovery record (support directory, 0600, fsync'd): for every profile it modifies
//     or deletes, and the ones active on the devices it checkpoints, its settings before
//     with every secret (that per-profile read, never the cache), the UUIDs it adds;
//     rewritten as each write is made with what was written (before the call and as
//     NetworkManager keeps it) or that the profile was deleted;
//  2. a checkpoint over only the devices it activates a profile on or whose active profile
//     it changes (none: no checkpoint), whose own rollback timeout is kept ahead of each
//     step (CheckpointClock), in case the helper dies before it is destroyed;
//  3. for each profile to change, its current settings compared with the before-image
//     (another program's edit in between fails the commit rather than being
//     overwritten), then AddConnection2 (to disk) / Update2 (where the profile is kept) /
//     Delete, each read back and compared with what was written;
//  4. with activation on, the changed profiles activated on the devices that exist
//     (a manual one must reach "activated", a DHCP one layer 2; a profile whose
//     adapter or VLAN parent is absent waits for it);
//  5. the checkpoint destroyed and the record deleted.
// When a step fails, or a record is found later (start-up, NetworkManager back, the next
// commit): the checkpoint is rolled back (it restores what was active on its devices) unless
// another program has changed one of the record's profiles since, the added UUIDs are
// deleted, and each recorded profile that still is as the transaction wrote it (or is gone
// because it deleted it) is put back as it was, and applied again where it is active; one
// changed since is left as it is. When that undo fails (NetworkManager gone) the record
// stays for the next recovery.

#include "platform/netstore/KernelInterfaces.h"
#include "platform/netstore/NetworkStore.h"
#include "platform/netstore/nm/NmClient.h"
#include "platform/netstore/nm/ProfileMapping.h"
#include "platform/netstore/nm/TransactionRecord.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qen {

class NmStore final : public NetworkStore, public std::enable_shared_from_this<NmStore> {
  public:
    struct Options {
        std::string busAddress; // empty: the system bus
        std::filesystem::path recoveryRecord;
        std::filesystem::path lockFile;
        bool activate = true; // `--apply kernel`
        std::shared_ptr<const KernelInterfaces> kernel;
        // How long past the longest time of the commit's current step NetworkManager waits
        // before it rolls a checkpoint back by itself (CheckpointClock).
        std::chrono::seconds rollbackTimeout{30};
        // The whole apply's activations together.
        std::chrono::seconds activationDeadline{20};
        // One call into NetworkManager, the bus connect included (nm::Client).
        std::chrono::milliseconds callDeadline = nm::Client::defaultCallDeadline;
    };

    explicit NmStore(Options options);

    std::string name() const override { return "NetworkManager"; }
    std::unique_ptr<StoreSession> session() override;
    // Undoes what a transaction left unfinished (under the store's lock).
    StoreRecovery recover() override;
    std::unique_ptr<NetworkChangeSource> watchChanges(SerialQueue& queue,
                                                      std::function<void()> onChange) override;
    void whenAvailable(std::function<void()> available) override;
    void stopCallbacks() override;
    std::unique_ptr<WifiProfiles> wifiProfiles() override;
    std::unique_ptr<WifiSecrets> wifiSecrets() override;
    // "Wired connection N", the lowest N free, as NetworkManager names them.
    std::string defaultServiceName(const std::set<std::string>& taken,
                                   const std::string& interfaceName) const override;

    nm::Client& client() { return client_; }
    const Options& options() const { return options_; }

  private:
    friend class NmSession;
    void writeRecord(const nm::TransactionRecord& record) const;
    void removeRecord() const;
    // Undoes a transaction from its record and deletes the record; throws nm::NmError with
    // what could not be undone (the record stays then).
    StoreRecovery rollBack(const nm::TransactionRecord& record);
    // recover() for a caller that holds the store's lock.
    StoreRecovery recoverHeld();
    // Applies the profiles again on the devices where they are active: one put back from a
    // record runs what was written until then (NetworkManager, back after a crash, may have
    // activated the half-written one meanwhile).
    void reapplyWhereActive(const std::set<std::string>& uuids);
    void activateChanged(const std::vector<std::string>& uuids, const std::vector<std::string>& wasActive);

    // What a read is made of besides the profiles; cheap to ask for again.
    struct ReadInputs {
        std::map<std::string, std::string> activeOn; // profile UUID → the device it is active on
        std::vector<KernelInterface> kernel;         // for display names
        bool operator==(const ReadInputs&) const = default;
    };
    ReadInputs currentInputs();
    // One read, shared by the sessions that read while nothing it was made of moved. Its
    // contents are not kept: they are made again from the kept mappings (mapped_), which
    // change only together with the last read.
    struct Read {
        std::uint64_t generation = 0; // the client's cache generation it was read at
        ReadInputs inputs;
        std::string fingerprint;
        std::vector<std::string> services;           // the UUIDs of the profiles that are services, in order
        std::map<std::string, std::string> keyfiles; // UUID → keyfile as read (no secrets)
        std::set<std::string> external;              // the UUIDs NetworkManager generated for devices
                                                     // configured outside it
    };
    // The last read of any session when it is still current, else a new one (kept as the
    // last), with the contents it gives.
    std::pair<std::shared_ptr<const Read>, Json> read();

    // The store's contents made of `profiles` (under readLock_): each profile's part is mapped
    // again only when the profile (its cache stamp), whether it is generated, the device it is
    // active on or the display name of its device changed since the last read of any session.
    // `services` gets the UUIDs of the profiles that are services, in order.
    Json contentsOf(const std::vector<nm::Profile>& profiles,
                    const std::map<std::string, std::string>& activeOn,
                    const std::vector<KernelInterface>& kernel, std::vector<std::string>& services);
    // The contents of `read` made again from the kept mappings (under readLock_).
    Json contentsOf(const Read& read) const;

    Options options_;
    nm::Client client_;
    struct Mapped {
        std::uint64_t stamp = 0;
        bool generated = false;
        std::optional<std::string> activeInterface;
        // The device whose display name the mapping looked up, and what it was.
        std::optional<std::pair<std::string, std::optional<std::string>>> displayName;
        std::optional<nm::MappedService> service; // nothing: no service
    };
    // Sessions read on several threads (the DHCP guard's, the requests'): the kept mappings and
    // the last read change together under it.
    std::mutex readLock_;
    std::unordered_map<std::string, Mapped> mapped_; // by UUID, as of the last read
    std::shared_ptr<const Read> lastRead_;
};

} // namespace qen

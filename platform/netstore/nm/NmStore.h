#pragma once
// The network configuration store on NetworkManager (`--store networkmanager`).
//
// Reading maps the profiles onto the store's layout (ProfileMapping). A commit is
// one all-or-nothing change of NetworkManager:
//  1. a recovery record (the settings of every profile it modifies or deletes, the
//     UUIDs it adds; fsync'd) in the support directory;
//  2. a checkpoint over all devices, with a rollback timeout in case the helper
//     dies before it is destroyed;
//  3. for each profile to change, its current settings compared with what was read
//     (another program's edit in between fails the commit rather than being
//     overwritten), then AddConnection2 (to disk) / Update2 (where the profile is kept) / Delete;
//  4. every written profile read back and compared with what was written;
//  5. with activation on, the changed profiles activated on the devices that exist
//     (a manual one must reach "activated", a DHCP one layer 2; a profile whose
//     adapter or VLAN parent is absent waits for it);
//  6. the checkpoint destroyed and the record deleted.
// When a step fails: the checkpoint is rolled back (it restores active profiles,
// deletes added ones, puts devices back), then the profiles in the record that the
// rollback does not restore (inactive ones) are written back, and the record goes.
// A record found at start-up is rolled back the same way.

#include "platform/netstore/KernelInterfaces.h"
#include "platform/netstore/NetworkStore.h"
#include "platform/netstore/nm/NmClient.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qen {

class NmStore final : public NetworkStore, public std::enable_shared_from_this<NmStore> {
  public:
    struct Options {
        std::string busAddress; // empty: the system bus
        std::filesystem::path recoveryRecord;
        std::filesystem::path lockFile;
        bool activate = true; // `--apply kernel`
        std::shared_ptr<const KernelInterfaces> kernel;
        std::chrono::seconds rollbackTimeout{30};
        // The whole apply's activations together.
        std::chrono::seconds activationDeadline{20};
        // One call into NetworkManager, the bus connect included (nm::Client).
        std::chrono::milliseconds callDeadline = nm::Client::defaultCallDeadline;
    };

    explicit NmStore(Options options);

    std::string name() const override { return "NetworkManager"; }
    std::unique_ptr<StoreSession> session() override;
    // Rolls back what a helper that died mid-transaction left (under the store's lock).
    void recover() override;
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
    struct Record;
    void writeRecord(const Record& record) const;
    // Undoes a transaction from its record; throws nm::NmError with what could not be undone.
    void rollBack(const Record& record);
    void activateChanged(const std::vector<std::string>& uuids, const std::vector<std::string>& wasActive);

    Options options_;
    nm::Client client_;
};

} // namespace qen

#pragma once
// The network configuration store as one JSON file (`--store file`):
// /etc/<AppID>/preferences.json, in the layout NetworkPreferences works on.
//
//  - read: the file's bytes; a missing or blank file is an empty store.
//  - commit: written aside, fsync'd and renamed over the file (0644): all or nothing.
//  - apply: the SystemApplier brings the kernel's VLAN links (with their MTUs) to the
//    committed VLANs; a VLAN that stands as it was last brought into force is marked
//    unchanged, so its failure is not this change's.
//  - changes: inotify on the file's directory, and the kernel's link events.
//  - Wi-Fi: NetworkManager's keyfiles, written directly.

#include "platform/netstore/NetworkStore.h"
#include "platform/netstore/SystemApplier.h"

#include <filesystem>
#include <memory>

namespace qen {

class FileStore final : public NetworkStore {
  public:
    struct Options {
        std::filesystem::path storeFile;
        std::filesystem::path wifiDirectory;
        std::shared_ptr<SystemApplier> applier; // null: nothing is put into force
    };

    explicit FileStore(Options options);

    std::string name() const override { return "the store file"; }
    std::unique_ptr<StoreSession> session() override;
    // A commit is one rename: nothing is ever left half done.
    StoreRecovery recover() override { return {}; }
    std::unique_ptr<NetworkChangeSource> watchChanges(SerialQueue& queue,
                                                      std::function<void()> onChange) override;
    void whenAvailable(std::function<void()>) override {}
    void stopCallbacks() override {}
    std::unique_ptr<WifiProfiles> wifiProfiles() override;
    std::unique_ptr<WifiSecrets> wifiSecrets() override;
    // The interface's display name, numbered from 2 when it is taken.
    std::string defaultServiceName(const std::set<std::string>& taken,
                                   const std::string& interfaceName) const override;

  private:
    Options options_;
};

} // namespace qen

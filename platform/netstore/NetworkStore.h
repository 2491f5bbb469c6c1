#pragma once
// Where the network configuration lives, behind one interface: the store file
// (platform/netstore/file) or NetworkManager's profiles (platform/netstore/nm).
// NetworkPreferences is the in-memory model on top; openStore (StoreFactory.h)
// picks the backend. Nothing else knows which backend it has.
//
// A transaction, as every caller sees it (runTransaction, StoreTransaction.h, runs the
// steps through NetworkPreferences):
//
//   lock (StoreLock) ─ read ─ body (in memory) ─ commit ─ apply ─ unlock
//                        │                          │        │
//                        │   fails: nothing written ┘        └ fails: saved, not in force
//                        └ the image the commit compares against
//
// Each step that fails throws PreferencesError (PreferencesError.h): the backend's own
// text, which callers put after their step's text and ": ".

#include "platform/netstore/PreferencesError.h"
#include "platform/transport/SerialQueue.h"
#include "protocol/Json.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qen {

class KernelInterfaces;
class NetworkChangeSource;
class WifiProfiles;
class WifiSecrets;

// The whole store in the file's layout, and a fingerprint that changes whenever the
// store does (a store that does not exist yet has none).
struct StoreImage {
    Json contents = Json::object();
    bool exists = false;
    std::string fingerprint;
};

// What recover() did: whether it found an unfinished transaction and undid it, and the
// things it left as they are because another program changed them since (their names).
struct StoreRecovery {
    bool undone = false;
    std::vector<std::string> leftAlone;
};

// One reference's conversation with the store. Not thread-safe.
class StoreSession {
  public:
    virtual ~StoreSession() = default;

    // Step "read": what the store holds now. Remembers what it read for the next commit,
    // and takes what it read as what is in force (another writer applied its own commit).
    virtual StoreImage read() = 0;
    // Step "read" unless the caller's image (`exists`, `fingerprint`: what this session's last
    // read or commit gave, and the caller kept) is certainly still the store's: nothing then.
    // A backend that cannot tell cheaply reads.
    virtual std::optional<StoreImage> readIfChanged(bool /*exists*/, const std::string& /*fingerprint*/) {
        return read();
    }
    // Step "commit": makes the store hold `after` where the last read (or commit) gave
    // `before`, all or nothing: when it throws, the store is as it was. A backend that puts
    // changes into force as part of writing them (NetworkManager activates under its
    // checkpoint, so a failed activation is undone with the write) does so here.
    // Returns the store's fingerprint afterwards.
    virtual std::string commit(const Json& before, const Json& after) = 0;
    // Step "apply": brings the running system to `committed`; only what changed since it was
    // last brought into force can fail the call. The store keeps the commit when it throws.
    virtual void apply(const Json& committed) = 0;
};

class NetworkStore {
  public:
    virtual ~NetworkStore() = default;

    // The backend's name as people know it, for log lines ("the store file", "NetworkManager").
    virtual std::string name() const = 0;
    virtual std::unique_ptr<StoreSession> session() = 0;
    // Finishes what a transaction left unfinished (a helper that died in it, or a backend
    // that went away before its change was undone), under the store's lock: nothing when
    // there was nothing to do. Throws PreferencesError with what could not be undone.
    virtual StoreRecovery recover() = 0;

    // Calls `onChange` on `queue` for each batch of changes of the store or of the kernel's
    // links. Throws StoreUnavailable when the backend's service is not running, other
    // errors when the watch cannot be set up.
    virtual std::unique_ptr<NetworkChangeSource> watchChanges(SerialQueue& queue,
                                                              std::function<void()> onChange) = 0;
    // Calls `available` (on a thread of the backend's) when its service is there: at once
    // when it runs now, and again each time it starts after it was gone; never for a store
    // that is always there.
    virtual void whenAvailable(std::function<void()> available) = 0;
    // No callback given to watchChanges or whenAvailable runs after this returns.
    virtual void stopCallbacks() = 0;

    // The preferred Wi-Fi networks and their secrets as this store keeps them.
    virtual std::unique_ptr<WifiProfiles> wifiProfiles() = 0;
    virtual std::unique_ptr<WifiSecrets> wifiSecrets() = 0;

    // The name a new service on `interfaceName` gets when none is given, with `taken`
    // the names in use: the one the backend's own tools would give.
    virtual std::string defaultServiceName(const std::set<std::string>& taken,
                                           const std::string& interfaceName) const = 0;
};

} // namespace qen

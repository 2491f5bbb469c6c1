#pragma once
// The one piece of the helper that talks to NetworkManager: libnm and GLib stay
// behind this interface, and everything it hands out is plain C++.
//
// A profile travels as keyfile text (the format NetworkManager keeps its profiles
// in, written and read by libnm itself), so the code above compares, maps and
// records profiles without knowing libnm's types.
//
// The client runs a GLib main loop on a thread of its own, whose context is the
// thread-default one when the libnm client is created, so libnm's signals and
// caches are served there. Every call is handed to that thread and waited for.
// D-Bus calls that change something are made synchronously there (GDBus runs its
// own I/O thread, so they need no iteration of that context) with a deadline.
//
// Connecting is lazy and repeated: a call finds the bus and NetworkManager when it
// needs them, and starts over when the bus connection closed or NetworkManager went
// away and came back (its object paths are new then; key on UUIDs).
//
// Every failure is an NmError whose text is NetworkManager's (or GLib's) own, with
// the D-Bus error name stripped.
//
// Nothing waits without a deadline: each call, the time it waits behind other calls
// and connecting to the bus included, ends within the client's call deadline, and then
// fails with "NetworkManager did not answer in time" (a frozen bus or NetworkManager
// holds the caller no longer than that).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qen::nm {

class NmError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Profile {
    std::string uuid; // as NetworkManager spells it (lower case)
    std::string keyfile;
    // NetworkManager generated it for a device configured outside it (NM_SETTINGS_CONNECTION_FLAG_EXTERNAL).
    bool external = false;
    // Held in memory only, not written to disk (NM_SETTINGS_CONNECTION_FLAG_UNSAVED).
    bool unsaved = false;
    // Deleted when its device deactivates (NM_SETTINGS_CONNECTION_FLAG_VOLATILE).
    bool transient = false;
    std::string filename;
    // Names this very text of the profile as cachedProfiles made it from libnm's cache: a
    // later read that gives the same non-zero stamp gives the same profile (settings, flags,
    // file name), so what was derived from it may be kept. Zero: read from NetworkManager
    // itself, with nothing to tell it by.
    std::uint64_t cacheStamp = 0;
};

struct Device {
    std::string interface;
    bool real = false;
    // NetworkManager could activate a profile on it now: managed, with a link
    // (NMDeviceState at or above DISCONNECTED).
    bool usable = false;
    std::optional<std::string> activeUUID; // the profile active on it
};

// The text of a failed D-Bus call (`errorName` is its D-Bus error name, empty when it
// has none): every way the bus says that nobody owns NetworkManager's name
// (ServiceUnknown, NameHasNoOwner, or only their texts) is "NetworkManager is not
// running", as when libnm already knows it is gone; anything else is its own message.
std::string busErrorText(std::string_view errorName, std::string_view message);

class Client {
  public:
    // How long one call may take unless the caller says otherwise.
    static constexpr std::chrono::milliseconds defaultCallDeadline{10000};

    // `busAddress`: a D-Bus address ("unix:path=…"); empty means the system bus as
    // libnm finds it (DBUS_SYSTEM_BUS_ADDRESS, else /run/dbus/system_bus_socket).
    explicit Client(std::string busAddress = {},
                    std::chrono::milliseconds callDeadline = defaultCallDeadline);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Connects when needed; throws when the bus cannot be reached or NetworkManager
    // is not running.
    void ensureRunning();

    // Every profile with its current settings, the secrets of every setting that has them
    // included (GetSecrets per setting; a secret that only an agent keeps is not there).
    std::vector<Profile> profiles();
    // One profile's current settings with its secrets, asked of NetworkManager alone;
    // nothing when NetworkManager has no such UUID.
    std::optional<Profile> profile(const std::string& uuid);

    // Every profile as libnm's cache holds it, without any secret (the cache never has
    // them), and the cache's generation it was read at. No call per profile: the cache
    // follows NetworkManager's signals, so another program's change reaches it a moment
    // after NetworkManager made it; each profile's text is made again only after a signal of
    // that profile's own (Profile::cacheStamp). A profile this client wrote is read from
    // NetworkManager itself until the cache has caught up with it, so a reader always sees
    // this client's own changes.
    struct CachedProfiles {
        std::vector<Profile> profiles;
        std::uint64_t generation = 0;
    };
    CachedProfiles cachedProfiles();
    // Changes whenever what cachedProfiles returns may have: the cache saw a profile
    // added, removed or changed (settings, flags, file), this client wrote one, or the
    // cache was made anew (NetworkManager came back). Connects when needed.
    std::uint64_t cacheGeneration();

    // Whether NetworkManager may activate an added profile by itself. A transaction's
    // profiles are activated by the helper, in its own order: blocked. A remembered Wi-Fi
    // network is joined by NetworkManager whenever it is in range: allowed.
    enum class Autoconnect { blocked, allowed };

    // AddConnection2 (to disk), Update2 (where the profile is kept now: one held in memory
    // stays in memory, except one NetworkManager generated for a new adapter, which the
    // change makes a profile of its own on disk), Delete.
    void add(const std::string& keyfile, Autoconnect autoconnect = Autoconnect::blocked);
    void update(const std::string& uuid, const std::string& keyfile);
    void remove(const std::string& uuid);
    // ClearSecrets: every secret NetworkManager keeps for the profile is gone. An update
    // without any secret keeps the ones there were, so a secret is removed this way.
    void clearSecrets(const std::string& uuid);
    // Update2 of the profile as it is, into memory only (its file removed) and volatile: what a
    // profile NetworkManager generated for a device configured outside it was.
    void keepInMemoryOnly(const std::string& uuid);

    // A checkpoint over the devices named (each must exist), rolled back by NetworkManager
    // itself after `rollbackTimeout` should nobody destroy it. Its rollback puts back what
    // was active on them and how; it deletes no profile and leaves other devices alone.
    // Returns its object path.
    std::string createCheckpoint(const std::vector<std::string>& interfaces,
                                 std::chrono::seconds rollbackTimeout);
    // Moves the checkpoint's own rollback to `rollbackTimeout` from now.
    void extendCheckpoint(const std::string& checkpoint, std::chrono::seconds rollbackTimeout);
    void rollbackCheckpoint(const std::string& checkpoint);
    void destroyCheckpoint(const std::string& checkpoint);

    std::vector<Device> devices();
    // ActivateConnection of the profile on whatever device fits it; returns the path
    // of the active connection.
    std::string activate(const std::string& uuid);
    // What an activation must reach: `activated`, or (for a profile that waits for a DHCP
    // lease) `layer2`: activating with layer 2 up.
    enum class Wait { activated, layer2 };
    // How a wait for an activation ended.
    enum class Activation { reached, failed, unfinished };
    // Waits for the active connection's state-change signals until it reaches `wait`'s
    // state, fails (deactivating, deactivated, gone) or `until` passes (`unfinished`).
    Activation awaitActivation(const std::string& activeConnection, Wait wait,
                               std::chrono::steady_clock::time_point until);
    // Device.Reapply of the device's current profile.
    void reapply(const std::string& interface);

    // Calls `onChange` (on the client's thread) for each of NetworkManager's change
    // signals: a profile added, removed or updated, a device added or removed. Kept
    // across reconnections; takes effect with the next connection when none is up.
    void watchChanges(std::function<void()> onChange);
    // Calls `onRunning` (on the client's thread) whenever NetworkManager comes onto the
    // bus: at once when it is there now, and again each time it starts after it was gone
    // (or the bus connection was made anew). A bus that cannot be reached yet is tried
    // again every few seconds. Null cancels the watch.
    // These two never fail on a deadline: they wait for the calls ahead of them, each of
    // which ends by its own.
    void whenRunning(std::function<void()> onRunning);

    // Checks keyfile text the way NetworkManager would (normalised, verified);
    // returns it as libnm writes it back, or throws with libnm's reason.
    static std::string normalise(const std::string& keyfile);
    // Keyfile text (as this client hands it out) with every secret left out: what
    // cachedProfiles has for the same settings.
    static std::string withoutSecrets(const std::string& keyfile);

  private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

} // namespace qen::nm

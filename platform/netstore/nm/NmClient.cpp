#include "platform/netstore/nm/NmClient.h"

#include <NetworkManager.h>
#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace qen::nm {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* notAnswered = "NetworkManager did not answer in time";
constexpr const char* service = "org.freedesktop.NetworkManager";
constexpr const char* managerPath = "/org/freedesktop/NetworkManager";
constexpr const char* settingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* settingsInterface = "org.freedesktop.NetworkManager.Settings";
constexpr const char* connectionInterface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* activeInterface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* deviceInterface = "org.freedesktop.NetworkManager.Device";

std::string errorText(GError* error) {
    if (!error) return "unknown error";
    // A D-Bus call's timeout, or a connect cancelled at its deadline.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return notAnswered;
    std::string name;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN))
        name = "org.freedesktop.DBus.Error.ServiceUnknown";
    else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        name = "org.freedesktop.DBus.Error.NameHasNoOwner";
    else if (g_autofree gchar* remote = g_dbus_error_get_remote_error(error))
        name = remote;
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return busErrorText(name, error->message);
}

[[noreturn]] void fail(GError* error) {
    throw NmError(errorText(error));
}

// The object (a profile, an active connection) is gone, or never was.
bool isMissingObject(const GError* error) {
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT))
        return true;
    g_autofree gchar* name = g_dbus_error_get_remote_error(error);
    return name && std::string_view(name) == "org.freedesktop.NetworkManager.Settings.InvalidConnection";
}

// A profile whose secret is kept by nobody: NetworkManager asked the agents, and there are none.
bool isNoSecrets(const GError* error) {
    g_autofree gchar* name = g_dbus_error_get_remote_error(error);
    return name && std::string_view(name) == "org.freedesktop.NetworkManager.AgentManager.NoSecrets";
}

// Keyfile text → a normalised, verified connection.
NMConnection* connectionFromKeyfile(const std::string& text) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GKeyFile) keyfile = g_key_file_new();
    if (!g_key_file_load_from_data(keyfile, text.data(), text.size(), G_KEY_FILE_NONE, &error)) fail(error);
    NMConnection* connection =
        nm_keyfile_read(keyfile, "/", NM_KEYFILE_HANDLER_FLAGS_NONE, nullptr, nullptr, &error);
    if (!connection) fail(error);
    if (!nm_connection_normalize(connection, nullptr, nullptr, &error)) {
        g_object_unref(connection);
        fail(error);
    }
    return connection;
}

std::string keyfileText(NMConnection* connection) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GKeyFile) keyfile =
        nm_keyfile_write(connection, NM_KEYFILE_HANDLER_FLAGS_NONE, nullptr, nullptr, &error);
    if (!keyfile) fail(error);
    gsize length = 0;
    g_autofree gchar* data = g_key_file_to_data(keyfile, &length, nullptr);
    return std::string(data, length);
}

GVariant* emptyOptions() {
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

gboolean runJob(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void dropJob(gpointer data) {
    // Ownership came to GLib with g_main_context_invoke_full; it ends here.
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
}

// Update2 keeps a profile where it is: one held in memory (`nmcli … save no`,
// `modify --temporary`) stays there, and only one on disk is written to disk. The
// exception is the profile NetworkManager generates by itself for a new adapter
// ("Wired connection N"): a change of the helper's (the DHCP guard turning its DHCP
// off) makes it a profile of its own, on disk, so that NetworkManager generates no
// second one for that adapter after a restart. A profile it keeps for a device
// configured outside it (volatile, external) is never written to disk.
uint32_t updateStorage(guint32 flags) {
    constexpr guint32 generated =
        NM_SETTINGS_CONNECTION_FLAG_UNSAVED | NM_SETTINGS_CONNECTION_FLAG_NM_GENERATED;
    constexpr guint32 notOurs = NM_SETTINGS_CONNECTION_FLAG_VOLATILE | NM_SETTINGS_CONNECTION_FLAG_EXTERNAL;
    if (!(flags & NM_SETTINGS_CONNECTION_FLAG_UNSAVED)) return NM_SETTINGS_UPDATE2_FLAG_TO_DISK;
    if ((flags & (generated | notOurs)) == generated) return NM_SETTINGS_UPDATE2_FLAG_TO_DISK;
    return NM_SETTINGS_UPDATE2_FLAG_IN_MEMORY;
}

// Cancels `cancellable` once `until` has passed, unless it is destroyed before: the
// deadline of a GIO call that has no timeout of its own (connecting to the bus,
// creating libnm's client), which blocks until cancelled when the bus is frozen.
class CancelAt {
  public:
    CancelAt(GCancellable* cancellable, Clock::time_point until)
        : thread_([this, cancellable, until] {
              std::unique_lock lock(mutex_);
              if (!woken_.wait_until(lock, until, [this] { return done_; }))
                  g_cancellable_cancel(cancellable);
          }) {}
    ~CancelAt() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        woken_.notify_one();
        thread_.join();
    }
    CancelAt(const CancelAt&) = delete;
    CancelAt& operator=(const CancelAt&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool done_ = false;
    std::thread thread_;
};

// NMActiveConnectionState, by name; an active connection that is gone is `deactivated`.
enum class ActivationState { unknown, activating, activated, deactivating, deactivated };

struct ActiveState {
    ActivationState state = ActivationState::unknown;
    // Layer 2 is up (NM_ACTIVATION_STATE_FLAG_LAYER2_READY): enough for a profile that
    // waits for a DHCP lease.
    bool layer2Ready = false;
};

// What an activation in `state` has come to; nothing while it is still on its way.
std::optional<Client::Activation> outcome(const ActiveState& state, bool layer2Enough) {
    switch (state.state) {
    case ActivationState::activated:
        return Client::Activation::reached;
    case ActivationState::deactivating:
    case ActivationState::deactivated:
        return Client::Activation::failed;
    case ActivationState::activating:
        if (layer2Enough && state.layer2Ready) return Client::Activation::reached;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// The names of the settings of `connection` that can hold a secret (a property flagged
// NM_SETTING_PARAM_SECRET): 802-11-wireless-security, 802-1x, vpn and the like.
std::vector<std::string> secretSettings(NMConnection* connection) {
    std::vector<std::string> names;
    guint count = 0;
    g_autofree NMSetting** settings = nm_connection_get_settings(connection, &count);
    for (guint i = 0; i < count; ++i) {
        guint properties = 0;
        g_autofree GParamSpec** specs =
            g_object_class_list_properties(G_OBJECT_GET_CLASS(settings[i]), &properties);
        for (guint j = 0; j < properties; ++j)
            if (specs[j]->flags & NM_SETTING_PARAM_SECRET) {
                names.emplace_back(nm_setting_get_name(settings[i]));
                break;
            }
    }
    return names;
}

void setFlags(Profile& profile, guint32 flags) {
    profile.external = flags & NM_SETTINGS_CONNECTION_FLAG_EXTERNAL;
    profile.unsaved = flags & NM_SETTINGS_CONNECTION_FLAG_UNSAVED;
    profile.transient = flags & NM_SETTINGS_CONNECTION_FLAG_VOLATILE;
}

} // namespace

std::string busErrorText(std::string_view errorName, std::string_view message) {
    // Between NetworkManager's exit and the bus's NameOwnerChanged reaching libnm, a
    // call still goes out and the bus answers it: each of these says nobody owns the name.
    constexpr std::string_view notOwned[] = {"org.freedesktop.DBus.Error.ServiceUnknown",
                                             "org.freedesktop.DBus.Error.NameHasNoOwner"};
    if (std::find(std::begin(notOwned), std::end(notOwned), errorName) != std::end(notOwned) ||
        message.find("was not provided by any .service files") != std::string_view::npos)
        return "NetworkManager is not running";
    return std::string(message);
}

struct Client::Loop {
    std::string address;
    std::chrono::milliseconds callDeadline;
    GMainContext* context = nullptr;
    GMainLoop* mainLoop = nullptr;
    std::thread thread;
    // Only touched on the loop's thread:
    GDBusConnection* bus = nullptr;
    NMClient* client = nullptr;
    bool runningChanged = false;
    // Bumped by every change of libnm's profile cache, by each write of ours and by a new
    // cache (cacheGeneration).
    std::uint64_t generation = 0;
    // The UUIDs this client wrote that the cache has not been seen to hold as NetworkManager
    // does: read from NetworkManager itself by cachedProfiles until it has.
    std::set<std::string> unsettled;
    // The profiles libnm's cache lacks (cachedProfiles), by object path, as read from
    // NetworkManager; one is dropped at any signal of its object, and read again when needed.
    std::map<std::string, Profile> lacking;
    // Each cached profile as last turned into keyfile text, by object path. Writing a profile
    // out is most of a read's cost with many profiles, so it is done again only for one that
    // a signal of its own (settings replaced, a property changed, removed) or a new cache
    // has made stale since.
    std::unordered_map<std::string, Profile> madeFromCache;
    std::uint64_t lastStamp = 0; // of madeFromCache's entries (Profile::cacheStamp)
    std::function<void()> onChange;
    guint subscription = 0;
    // Waiting for NetworkManager to appear: the callback, the bus name watch, and the
    // timer that retries a bus that cannot be reached yet.
    std::function<void()> onAppeared;
    guint nameWatch = 0;
    GSource* retry = nullptr;
    // The end of the job now running; every bus call it makes ends by then. Outside a
    // job (a signal, a timer), one call deadline from the moment of the call.
    std::optional<Clock::time_point> jobDeadline;
    // Activations being waited for (awaitActivation).
    struct Waiter {
        Loop* loop = nullptr;
        std::string path;
        bool layer2Enough = false;
        ActiveState last;
        std::promise<ActiveState> done;
        guint subscription = 0;
        GSource* timer = nullptr;
    };
    std::vector<std::unique_ptr<Waiter>> waiters;

    Loop(std::string busAddress, std::chrono::milliseconds deadline)
        : address(std::move(busAddress)), callDeadline(deadline) {
        context = g_main_context_new();
        mainLoop = g_main_loop_new(context, FALSE);
        std::promise<void> started;
        auto ready = started.get_future();
        thread = std::thread([this, &started] {
            g_main_context_push_thread_default(context);
            started.set_value();
            g_main_loop_run(mainLoop);
            dropClient();
            dropBus();
            while (g_main_context_iteration(context, FALSE)) {
            }
            g_main_context_pop_thread_default(context);
        });
        ready.wait();
    }

    ~Loop() {
        runToEnd([this] {
            onAppeared = nullptr;
            onChange = nullptr;
            while (!waiters.empty())
                finish(*waiters.front());
            cancelRetry();
            dropClient();
            dropBus();
            g_main_loop_quit(mainLoop);
        });
        thread.join();
        g_main_loop_unref(mainLoop);
        g_main_context_unref(context);
    }

    // Runs `f` on the loop's thread and returns its result (or rethrows), within one
    // call deadline from now: the time it waits behind other calls counts.
    template <typename F> auto run(F&& f) -> decltype(f()) {
        return runUntil(Clock::now() + callDeadline, std::forward<F>(f));
    }

    // Runs `f` on the loop's thread and waits for it however long the jobs before it
    // take (each of them ends by its own deadline); `f`'s own calls get one call
    // deadline. For what only changes the client's own state and must not fail.
    template <typename F> auto runToEnd(F&& f) -> decltype(f()) {
        return runUntil(std::nullopt, std::forward<F>(f));
    }

    // `f` may hold references to the caller's objects: it is either never started (the
    // deadline passed while it waited) or waited for to its end, which comes by `until`
    // since every call it makes is bounded by it.
    template <typename F> auto runUntil(std::optional<Clock::time_point> until, F&& f) -> decltype(f()) {
        using Result = decltype(f());
        struct Job {
            std::packaged_task<Result()> task;
            std::atomic<int> phase{0}; // 0 waiting, 1 started, 2 given up by the caller
        };
        auto job = std::make_shared<Job>();
        job->task = std::packaged_task<Result()>(std::forward<F>(f));
        auto result = job->task.get_future();
        auto start = std::make_unique<std::function<void()>>([this, job, until] {
            int waiting = 0;
            if (!job->phase.compare_exchange_strong(waiting, 1)) return;
            jobDeadline = until.value_or(Clock::now() + callDeadline);
            job->task();
            jobDeadline.reset();
        });
        g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, runJob, start.release(), dropJob);
        if (until && result.wait_until(*until) != std::future_status::ready) {
            int waiting = 0;
            if (job->phase.compare_exchange_strong(waiting, 2)) throw NmError(notAnswered);
        }
        return result.get();
    }

    // The deadline of what runs now on the loop's thread; throws once it has passed.
    Clock::time_point deadline() const {
        const auto until = jobDeadline.value_or(Clock::now() + callDeadline);
        if (Clock::now() >= until) throw NmError(notAnswered);
        return until;
    }

    int callTimeoutMs() const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline() - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
    }

    static void onRunningChanged(GObject*, GParamSpec*, gpointer self) {
        static_cast<Loop*>(self)->runningChanged = true;
    }

    void dropClient() {
        if (!client) return;
        const GPtrArray* connections = nm_client_get_connections(client);
        for (guint i = 0; connections && i < connections->len; ++i)
            g_signal_handlers_disconnect_by_data(g_ptr_array_index(connections, i), this);
        g_signal_handlers_disconnect_by_data(client, this);
        g_object_unref(client);
        client = nullptr;
        lacking.clear(); // the object paths are new with a new NetworkManager
        madeFromCache.clear();
        ++generation;
    }

    // The cache's signals: a profile added or removed, one's settings replaced ("changed")
    // or one of its properties (flags, file name) changed.
    static void onCacheChanged(gpointer self) { ++static_cast<Loop*>(self)->generation; }
    // One profile of the cache is no longer what was made of it.
    static void onProfileChanged(NMConnection* connection, gpointer self) {
        if (const char* path = nm_connection_get_path(connection))
            static_cast<Loop*>(self)->madeFromCache.erase(path);
        onCacheChanged(self);
    }
    static void onConnectionChanged(NMConnection* connection, gpointer self) {
        onProfileChanged(connection, self);
    }
    static void onConnectionNotify(GObject* connection, GParamSpec*, gpointer self) {
        onProfileChanged(NM_CONNECTION(connection), self);
    }
    static void onConnectionAdded(NMClient*, NMRemoteConnection* connection, gpointer self) {
        static_cast<Loop*>(self)->watchConnection(connection);
        onProfileChanged(NM_CONNECTION(connection), self);
    }
    static void onConnectionRemoved(NMClient*, NMRemoteConnection* connection, gpointer self) {
        g_signal_handlers_disconnect_by_data(connection, self);
        onProfileChanged(NM_CONNECTION(connection), self);
    }

    void watchConnection(NMRemoteConnection* connection) {
        if (g_signal_handler_find(connection, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this)) return;
        g_signal_connect(connection, "changed", G_CALLBACK(onConnectionChanged), this);
        g_signal_connect(connection, "notify", G_CALLBACK(onConnectionNotify), this);
    }

    void watchCache() {
        g_signal_connect(client, NM_CLIENT_CONNECTION_ADDED, G_CALLBACK(onConnectionAdded), this);
        g_signal_connect(client, NM_CLIENT_CONNECTION_REMOVED, G_CALLBACK(onConnectionRemoved), this);
        const GPtrArray* connections = nm_client_get_connections(client);
        for (guint i = 0; connections && i < connections->len; ++i)
            watchConnection(NM_REMOTE_CONNECTION(g_ptr_array_index(connections, i)));
        ++generation;
    }

    static void onSignal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name,
                         GVariant*, gpointer self) {
        static constexpr std::string_view changes[] = {"NewConnection", "ConnectionRemoved", "Updated",
                                                       "DeviceAdded", "DeviceRemoved"};
        auto* loop = static_cast<Loop*>(self);
        // Updated, Removed, PropertiesChanged (flags, file name): the copy is out of date.
        if (path && loop->lacking.erase(path)) ++loop->generation;
        if (std::find(std::begin(changes), std::end(changes), std::string_view(name)) == std::end(changes))
            return;
        // Also for the profiles the cache lacks (cachedProfiles): the next read is made anew.
        ++loop->generation;
        if (loop->onChange) loop->onChange();
    }

    void subscribe() {
        if (!bus || subscription) return;
        // Every signal of NetworkManager's; the handler keeps the ones that mean a change. Also
        // without a watcher: they move the cache's generation.
        subscription = g_dbus_connection_signal_subscribe(bus, service, nullptr, nullptr, nullptr, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
    }

    void dropBus() {
        if (!bus) return;
        // Their subscriptions belong to this connection: they end with it.
        while (!waiters.empty())
            finish(*waiters.front());
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        subscription = 0;
        if (nameWatch) g_bus_unwatch_name(nameWatch);
        nameWatch = 0;
        g_signal_handlers_disconnect_by_data(bus, this);
        if (!g_dbus_connection_is_closed(bus)) g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        bus = nullptr;
    }

    void connectBus() {
        if (bus) return;
        g_autoptr(GError) error = nullptr;
        g_autofree gchar* found =
            address.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error) : nullptr;
        if (address.empty() && !found) fail(error);
        // A frozen bus accepts the connection and never answers the handshake.
        g_autoptr(GCancellable) cancellable = g_cancellable_new();
        CancelAt cancelAt(cancellable, deadline());
        bus = g_dbus_connection_new_for_address_sync(
            address.empty() ? found : address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, &error);
        if (!bus) fail(error);
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        // A bus that goes away takes the watches with it; whoever waits is served again
        // once a new connection is up.
        g_signal_connect(bus, "closed", G_CALLBACK(onBusClosed), this);
    }

    static void onBusClosed(GDBusConnection*, gboolean, GError*, gpointer self) {
        auto* loop = static_cast<Loop*>(self);
        loop->dropClient();
        loop->dropBus();
        if (loop->onAppeared || loop->onChange) loop->retryLater();
    }

    // Waits for NetworkManager's name on the bus, reaching the bus first when needed.
    void awaitNetworkManager() {
        if (!onAppeared && !onChange) return;
        try {
            connectBus();
        } catch (const NmError&) {
            retryLater();
            return;
        }
        subscribe();
        if (onAppeared && !nameWatch)
            nameWatch = g_bus_watch_name_on_connection(bus, service, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                       onNameAppeared, nullptr, this, nullptr);
    }

    static void onNameAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        // The watch stays: it calls again when NetworkManager comes back after it was gone.
        // A copy is called, so that the callback may replace itself.
        auto appeared = static_cast<Loop*>(self)->onAppeared;
        if (appeared) appeared();
    }

    static constexpr guint retrySeconds = 2;

    void retryLater() {
        if (retry) return;
        retry = g_timeout_source_new_seconds(retrySeconds);
        g_source_set_callback(
            retry,
            [](gpointer self) -> gboolean {
                auto* loop = static_cast<Loop*>(self);
                g_source_unref(loop->retry);
                loop->retry = nullptr;
                loop->awaitNetworkManager();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(retry, context);
    }

    void cancelRetry() {
        if (!retry) return;
        g_source_destroy(retry);
        g_source_unref(retry);
        retry = nullptr;
    }

    void ensureRunning() {
        if (bus && g_dbus_connection_is_closed(bus)) {
            dropClient();
            dropBus();
        }
        // NetworkManager went away (and maybe came back): its objects are new, and
        // a fresh client loads them completely before it answers.
        if (client && runningChanged) dropClient();
        connectBus();
        subscribe();
        g_autoptr(GError) error = nullptr;
        if (!client) {
            g_autoptr(GCancellable) cancellable = g_cancellable_new();
            CancelAt cancelAt(cancellable, deadline());
            gpointer made =
                g_initable_new(NM_TYPE_CLIENT, cancellable, &error, NM_CLIENT_DBUS_CONNECTION, bus, nullptr);
            if (!made) fail(error);
            client = NM_CLIENT(made);
            runningChanged = false;
            g_signal_connect(client, "notify::" NM_CLIENT_NM_RUNNING, G_CALLBACK(onRunningChanged), this);
            watchCache();
        }
        if (!nm_client_get_nm_running(client)) {
            dropClient();
            throw NmError("NetworkManager is not running");
        }
    }

    // A synchronous method call; the reply is the caller's.
    GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
                   const char* replyType, GError** error) {
        return g_dbus_connection_call_sync(bus, service, path.c_str(), interface, method, parameters,
                                           replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, callTimeoutMs(), nullptr, error);
    }

    // For a method whose reply says nothing more than that it succeeded.
    void callIgnoringReply(const std::string& path, const char* interface, const char* method,
                           GVariant* parameters, const char* replyType) {
        g_variant_unref(call(path, interface, method, parameters, replyType));
    }

    // Update2 of the profile `uuid` at `path` (`settings`, floating, empty: keep its own).
    void update2(const std::string& uuid, const std::string& path, GVariant* settings, uint32_t flags) {
        writing(uuid);
        callIgnoringReply(path, connectionInterface, "Update2",
                          g_variant_new("(@a{sa{sv}}u@a{sv})", settings, flags, emptyOptions()), "(a{sv})");
    }

    GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
                   const char* replyType) {
        g_autoptr(GError) error = nullptr;
        GVariant* reply = call(path, interface, method, parameters, replyType, &error);
        if (!reply) fail(error);
        return reply;
    }

    GVariant* property(const std::string& path, const char* interface, const char* name, GError** error) {
        GVariant* reply = call(path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", interface, name), "(v)", error);
        if (!reply) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

    std::optional<std::string> pathOf(const std::string& uuid) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = call(settingsPath, settingsInterface, "GetConnectionByUuid",
                                         g_variant_new("(s)", uuid.c_str()), "(o)", &error);
        if (!reply) {
            if (isMissingObject(error)) return std::nullopt;
            fail(error);
        }
        const char* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        return std::string(path);
    }

    std::string existingPathOf(const std::string& uuid) {
        auto path = pathOf(uuid);
        if (!path) throw NmError("NetworkManager has no profile " + uuid);
        return *path;
    }

    // Nothing when the profile went away while it was being read. Without `secrets`, the
    // settings alone; with `flagsFromCache` false, flags and file name are asked for too.
    std::optional<Profile> readProfile(const std::string& path, bool secrets = true,
                                       bool flagsFromCache = true) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply =
            call(path, connectionInterface, "GetSettings", nullptr, "(a{sa{sv}})", &error);
        if (!reply) {
            if (isMissingObject(error)) return std::nullopt;
            fail(error);
        }
        g_autoptr(GVariant) settings = g_variant_get_child_value(reply, 0);
        g_autoptr(NMConnection) connection = nm_simple_connection_new_from_dbus(settings, &error);
        if (!connection) fail(error);
        // GetSettings leaves every secret out; each setting that holds some is asked for them,
        // so that a profile put back from what was read keeps its passwords too.
        for (const std::string& name : secrets ? secretSettings(connection) : std::vector<std::string>()) {
            g_autoptr(GVariant) secrets = call(path, connectionInterface, "GetSecrets",
                                               g_variant_new("(s)", name.c_str()), "(a{sa{sv}})", &error);
            if (secrets) {
                g_autoptr(GVariant) dictionary = g_variant_get_child_value(secrets, 0);
                if (!nm_connection_update_secrets(connection, nullptr, dictionary, &error)) fail(error);
            } else if (!isNoSecrets(error)) {
                fail(error);
            }
            g_clear_error(&error);
        }
        Profile profile;
        profile.uuid = nm_connection_get_uuid(connection);
        profile.keyfile = keyfileText(connection);
        // Flags and file name from libnm's cache when it has the profile already (it
        // follows their changes by signal); asked for otherwise. Two calls fewer per profile.
        if (NMRemoteConnection* cached =
                client && flagsFromCache ? nm_client_get_connection_by_path(client, path.c_str()) : nullptr) {
            setFlags(profile, nm_remote_connection_get_flags(cached));
            if (const char* filename = nm_remote_connection_get_filename(cached)) profile.filename = filename;
            return profile;
        }
        if (g_autoptr(GVariant) flags = property(path, connectionInterface, "Flags", nullptr))
            setFlags(profile, g_variant_get_uint32(flags));
        if (g_autoptr(GVariant) filename = property(path, connectionInterface, "Filename", nullptr))
            profile.filename = g_variant_get_string(filename, nullptr);
        return profile;
    }

    static Profile cachedProfile(NMRemoteConnection* connection) {
        Profile profile;
        profile.uuid = nm_connection_get_uuid(NM_CONNECTION(connection));
        profile.keyfile = keyfileText(NM_CONNECTION(connection));
        setFlags(profile, nm_remote_connection_get_flags(connection));
        if (const char* filename = nm_remote_connection_get_filename(connection)) profile.filename = filename;
        return profile;
    }

    // NetworkManager's list of profiles (one call), each from the cache where it has it. The
    // cache can lack some for good: libnm asks for every profile's settings at once, and the
    // bus refuses calls beyond its limit of pending replies per connection (128 by default),
    // so of a thousand profiles only some reach it. Those are read from NetworkManager once
    // and kept (`lacking`) until a signal of theirs says they changed.
    Client::CachedProfiles cachedProfiles() {
        // What this client wrote lately, as NetworkManager has it now; settled (and read from
        // the cache from then on) once the cache holds the same.
        struct Fresh {
            std::optional<Profile> profile;
            bool listed = false;
        };
        std::map<std::string, Fresh> fresh;
        for (const auto& uuid : unsettled) {
            auto path = pathOf(uuid);
            fresh[uuid].profile = path ? readProfile(*path, false, false) : std::nullopt;
        }
        auto same = [](const Profile& left, const Profile& right) {
            return left.keyfile == right.keyfile && left.external == right.external &&
                   left.unsaved == right.unsaved && left.filename == right.filename;
        };
        g_autoptr(GVariant) reply = call(settingsPath, settingsInterface, "ListConnections", nullptr, "(ao)");
        g_autoptr(GVariantIter) paths = nullptr;
        g_variant_get(reply, "(ao)", &paths);
        Client::CachedProfiles result;
        std::map<std::string, Profile> stillLacking;
        const char* path = nullptr;
        while (g_variant_iter_next(paths, "&o", &path)) {
            NMRemoteConnection* connection = nm_client_get_connection_by_path(client, path);
            // One whose settings never came (or have not come yet) has none, not even a UUID.
            if (connection && !nm_connection_get_uuid(NM_CONNECTION(connection))) connection = nullptr;
            std::optional<Profile> profile;
            if (connection) {
                auto made = madeFromCache.find(path);
                if (made == madeFromCache.end()) {
                    made = madeFromCache.emplace(path, cachedProfile(connection)).first;
                    made->second.cacheStamp = ++lastStamp;
                }
                profile = made->second;
            } else if (auto known = lacking.find(path); known != lacking.end()) {
                profile = std::move(known->second);
            } else if (!(profile = readProfile(path, false, false))) {
                continue; // gone meanwhile
            }
            if (!connection) stillLacking[path] = *profile;
            auto found = fresh.find(profile->uuid);
            if (found == fresh.end()) {
                result.profiles.push_back(std::move(*profile));
                continue;
            }
            found->second.listed = true;
            if (found->second.profile && same(*found->second.profile, *profile))
                unsettled.erase(profile->uuid);
            if (found->second.profile) result.profiles.push_back(std::move(*found->second.profile));
        }
        lacking = std::move(stillLacking);
        for (auto& [uuid, entry] : fresh) {
            if (entry.listed) continue;
            if (entry.profile)
                result.profiles.push_back(std::move(*entry.profile)); // added after the list was made
            else if (!nm_client_get_connection_by_uuid(client, uuid.c_str()))
                unsettled.erase(uuid); // deleted, and the cache knows
        }
        result.generation = generation;
        return result;
    }

    // A profile this client is about to write: the cache will lag behind it.
    void writing(const std::string& uuid) {
        unsettled.insert(uuid);
        ++generation;
    }

    // A profile's NMSettingsConnectionFlags, asked for: libnm's cache may not have
    // seen the latest change of another program yet.
    guint32 flagsOf(const std::string& path) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) flags = property(path, connectionInterface, "Flags", &error);
        if (!flags) fail(error);
        return g_variant_get_uint32(flags);
    }

    ActiveState readActiveState(const std::string& path) {
        const ActiveState gone{ActivationState::deactivated, false};
        ActiveState state;
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) value = property(path, activeInterface, "State", &error);
        if (!value) {
            if (isMissingObject(error)) return gone;
            fail(error);
        }
        switch (g_variant_get_uint32(value)) {
        case NM_ACTIVE_CONNECTION_STATE_ACTIVATING:
            state.state = ActivationState::activating;
            break;
        case NM_ACTIVE_CONNECTION_STATE_ACTIVATED:
            state.state = ActivationState::activated;
            break;
        case NM_ACTIVE_CONNECTION_STATE_DEACTIVATING:
            state.state = ActivationState::deactivating;
            break;
        case NM_ACTIVE_CONNECTION_STATE_DEACTIVATED:
            state.state = ActivationState::deactivated;
            break;
        default:
            state.state = ActivationState::unknown;
        }
        g_autoptr(GVariant) flags = property(path, activeInterface, "StateFlags", &error);
        if (!flags) {
            if (isMissingObject(error)) return gone;
            fail(error);
        }
        state.layer2Ready = g_variant_get_uint32(flags) & NM_ACTIVATION_STATE_FLAG_LAYER2_READY;
        return state;
    }

    // Starts waiting for an activation: its state is read again at each of its signals
    // (StateChanged, PropertiesChanged) until it settles or `until` passes. The
    // subscription comes before the first read, so no change falls between them.
    std::future<ActiveState> watchActivation(const std::string& path, bool layer2Enough,
                                             Clock::time_point until) {
        auto waiter = std::make_unique<Waiter>();
        Waiter& w = *waiter;
        w.loop = this;
        w.path = path;
        w.layer2Enough = layer2Enough;
        auto result = w.done.get_future();
        w.subscription =
            g_dbus_connection_signal_subscribe(bus, service, nullptr, nullptr, path.c_str(), nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, onActivationSignal, &w, nullptr);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        w.timer = g_timeout_source_new(static_cast<guint>(std::clamp<long long>(left, 0, INT_MAX)));
        g_source_set_callback(
            w.timer,
            [](gpointer data) -> gboolean {
                auto* waiter = static_cast<Waiter*>(data);
                waiter->loop->finish(*waiter);
                return G_SOURCE_REMOVE;
            },
            &w, nullptr);
        g_source_attach(w.timer, context);
        waiters.push_back(std::move(waiter));
        check(w);
        return result;
    }

    static void onActivationSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant*, gpointer data) {
        auto* waiter = static_cast<Waiter*>(data);
        waiter->loop->check(*waiter);
    }

    void check(Waiter& waiter) {
        try {
            waiter.last = readActiveState(waiter.path);
        } catch (const NmError&) {
            waiter.done.set_exception(std::current_exception());
            finish(waiter, false);
            return;
        }
        if (outcome(waiter.last, waiter.layer2Enough)) finish(waiter);
    }

    // Ends a wait with the last state seen (unsettled when its time ran out).
    void finish(Waiter& waiter, bool answer = true) {
        if (answer) waiter.done.set_value(waiter.last);
        if (waiter.subscription && bus) g_dbus_connection_signal_unsubscribe(bus, waiter.subscription);
        if (waiter.timer) {
            g_source_destroy(waiter.timer);
            g_source_unref(waiter.timer);
        }
        std::erase_if(waiters, [&](const auto& entry) { return entry.get() == &waiter; });
    }

    NMDevice* deviceNamed(const std::string& interface) {
        NMDevice* device = nm_client_get_device_by_iface(client, interface.c_str());
        if (!device) throw NmError("NetworkManager has no device " + interface);
        return device;
    }
};

Client::Client(std::string busAddress, std::chrono::milliseconds callDeadline)
    : loop_(std::make_unique<Loop>(std::move(busAddress), callDeadline)) {}

Client::~Client() = default;

void Client::ensureRunning() {
    loop_->run([this] { loop_->ensureRunning(); });
}

std::vector<Profile> Client::profiles() {
    return loop_->run([this] {
        loop_->ensureRunning();
        g_autoptr(GVariant) reply =
            loop_->call(settingsPath, settingsInterface, "ListConnections", nullptr, "(ao)");
        g_autoptr(GVariantIter) paths = nullptr;
        g_variant_get(reply, "(ao)", &paths);
        std::vector<Profile> profiles;
        const char* path = nullptr;
        while (g_variant_iter_next(paths, "&o", &path))
            if (auto profile = loop_->readProfile(path)) profiles.push_back(std::move(*profile));
        return profiles;
    });
}

Client::CachedProfiles Client::cachedProfiles() {
    return loop_->run([this] {
        loop_->ensureRunning();
        return loop_->cachedProfiles();
    });
}

std::uint64_t Client::cacheGeneration() {
    return loop_->run([this] {
        loop_->ensureRunning();
        return loop_->generation;
    });
}

std::optional<Profile> Client::profile(const std::string& uuid) {
    return loop_->run([&]() -> std::optional<Profile> {
        loop_->ensureRunning();
        auto path = loop_->pathOf(uuid);
        if (!path) return std::nullopt;
        return loop_->readProfile(*path);
    });
}

void Client::add(const std::string& keyfile, Autoconnect autoconnect) {
    loop_->run([&] {
        loop_->ensureRunning();
        g_autoptr(NMConnection) connection = connectionFromKeyfile(keyfile);
        loop_->writing(nm_connection_get_uuid(connection));
        GVariant* settings = nm_connection_to_dbus(connection, NM_CONNECTION_SERIALIZE_ALL);
        const uint32_t flags =
            NM_SETTINGS_ADD_CONNECTION2_FLAG_TO_DISK |
            (autoconnect == Autoconnect::blocked ? NM_SETTINGS_ADD_CONNECTION2_FLAG_BLOCK_AUTOCONNECT : 0);
        loop_->callIgnoringReply(settingsPath, settingsInterface, "AddConnection2",
                                 g_variant_new("(@a{sa{sv}}u@a{sv})", settings, flags, emptyOptions()),
                                 "(oa{sv})");
    });
}

void Client::update(const std::string& uuid, const std::string& keyfile) {
    loop_->run([&] {
        loop_->ensureRunning();
        const std::string path = loop_->existingPathOf(uuid);
        const uint32_t storage = updateStorage(loop_->flagsOf(path));
        g_autoptr(NMConnection) connection = connectionFromKeyfile(keyfile);
        loop_->update2(uuid, path, nm_connection_to_dbus(connection, NM_CONNECTION_SERIALIZE_ALL), storage);
    });
}

void Client::keepInMemoryOnly(const std::string& uuid) {
    loop_->run([&] {
        loop_->ensureRunning();
        const std::string path = loop_->existingPathOf(uuid);
        loop_->update2(uuid, path, g_variant_new_array(G_VARIANT_TYPE("{sa{sv}}"), nullptr, 0),
                       NM_SETTINGS_UPDATE2_FLAG_IN_MEMORY_ONLY | NM_SETTINGS_UPDATE2_FLAG_VOLATILE);
    });
}

void Client::remove(const std::string& uuid) {
    loop_->run([&] {
        loop_->ensureRunning();
        const std::string path = loop_->existingPathOf(uuid);
        loop_->writing(uuid);
        loop_->callIgnoringReply(path, connectionInterface, "Delete", nullptr, nullptr);
    });
}

void Client::clearSecrets(const std::string& uuid) {
    loop_->run([&] {
        loop_->ensureRunning();
        const std::string path = loop_->existingPathOf(uuid);
        loop_->writing(uuid);
        loop_->callIgnoringReply(path, connectionInterface, "ClearSecrets", nullptr, nullptr);
    });
}

std::string Client::createCheckpoint(const std::vector<std::string>& interfaces,
                                     std::chrono::seconds rollbackTimeout) {
    return loop_->run([&] {
        loop_->ensureRunning();
        g_autoptr(GVariantBuilder) paths = g_variant_builder_new(G_VARIANT_TYPE_OBJECT_PATH_ARRAY);
        for (const auto& interface : interfaces)
            g_variant_builder_add(paths, "o", nm_object_get_path(NM_OBJECT(loop_->deviceNamed(interface))));
        // No DELETE_NEW_CONNECTIONS: a rollback would delete what other programs add meanwhile.
        // DISCONNECT_NEW_DEVICES is refused with a list of devices; a VLAN the transaction
        // brings up goes with its profile, which the rollback deletes.
        const uint32_t flags = NM_CHECKPOINT_CREATE_FLAG_NONE;
        g_autoptr(GVariant) reply = loop_->call(
            managerPath, service, "CheckpointCreate",
            g_variant_new("(aouu)", paths, static_cast<uint32_t>(rollbackTimeout.count()), flags), "(o)");
        const char* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        return std::string(path);
    });
}

void Client::extendCheckpoint(const std::string& checkpoint, std::chrono::seconds rollbackTimeout) {
    loop_->run([&] {
        loop_->ensureRunning();
        loop_->callIgnoringReply(
            managerPath, service, "CheckpointAdjustRollbackTimeout",
            g_variant_new("(ou)", checkpoint.c_str(), static_cast<uint32_t>(rollbackTimeout.count())),
            nullptr);
    });
}

void Client::rollbackCheckpoint(const std::string& checkpoint) {
    loop_->run([&] {
        loop_->ensureRunning();
        g_autoptr(GVariant) reply = loop_->call(managerPath, service, "CheckpointRollback",
                                                g_variant_new("(o)", checkpoint.c_str()), "(a{su})");
        g_autoptr(GVariantIter) results = nullptr;
        g_variant_get(reply, "(a{su})", &results);
        const char* device = nullptr;
        uint32_t result = 0;
        std::string failed;
        while (g_variant_iter_next(results, "{&su}", &device, &result))
            if (result == NM_ROLLBACK_RESULT_ERR_FAILED)
                failed += (failed.empty() ? "" : ", ") + std::string(device);
        if (!failed.empty()) throw NmError("the rollback failed on " + failed);
    });
}

void Client::destroyCheckpoint(const std::string& checkpoint) {
    loop_->run([&] {
        loop_->ensureRunning();
        loop_->callIgnoringReply(managerPath, service, "CheckpointDestroy",
                                 g_variant_new("(o)", checkpoint.c_str()), nullptr);
    });
}

std::vector<Device> Client::devices() {
    return loop_->run([this] {
        loop_->ensureRunning();
        std::vector<Device> devices;
        const GPtrArray* all = nm_client_get_all_devices(loop_->client);
        for (guint i = 0; all && i < all->len; ++i) {
            auto* device = NM_DEVICE(g_ptr_array_index(all, i));
            const char* name = nm_device_get_iface(device);
            if (!name) continue;
            Device entry;
            entry.interface = name;
            entry.real = nm_device_is_real(device);
            entry.usable = nm_device_get_state(device) >= NM_DEVICE_STATE_DISCONNECTED;
            if (NMActiveConnection* active = nm_device_get_active_connection(device))
                if (const char* uuid = nm_active_connection_get_uuid(active)) entry.activeUUID = uuid;
            devices.push_back(std::move(entry));
        }
        return devices;
    });
}

std::string Client::activate(const std::string& uuid) {
    return loop_->run([&] {
        loop_->ensureRunning();
        const std::string path = loop_->existingPathOf(uuid);
        g_autoptr(GVariant) reply = loop_->call(managerPath, service, "ActivateConnection",
                                                g_variant_new("(ooo)", path.c_str(), "/", "/"), "(o)");
        const char* active = nullptr;
        g_variant_get(reply, "(&o)", &active);
        return std::string(active);
    });
}

Client::Activation Client::awaitActivation(const std::string& activeConnection, Wait wait,
                                           std::chrono::steady_clock::time_point until) {
    const bool layer2Enough = wait == Wait::layer2;
    auto last = loop_->run([&] {
        loop_->ensureRunning();
        return loop_->watchActivation(activeConnection, layer2Enough, until);
    });
    // The loop ends the wait at `until` by itself; only a loop held up elsewhere needs more.
    if (last.wait_until(until + loop_->callDeadline) != std::future_status::ready) throw NmError(notAnswered);
    return outcome(last.get(), layer2Enough).value_or(Activation::unfinished);
}

void Client::reapply(const std::string& interface) {
    loop_->run([&] {
        loop_->ensureRunning();
        const std::string path = nm_object_get_path(NM_OBJECT(loop_->deviceNamed(interface)));
        loop_->callIgnoringReply(path, deviceInterface, "Reapply",
                                 g_variant_new("(@a{sa{sv}}tu)",
                                               g_variant_new_array(G_VARIANT_TYPE("{sa{sv}}"), nullptr, 0),
                                               guint64{0}, guint32{0}),
                                 nullptr);
    });
}

void Client::watchChanges(std::function<void()> onChange) {
    loop_->runToEnd([&] {
        loop_->onChange = std::move(onChange);
        loop_->subscribe();
        if (!loop_->onChange && !loop_->onAppeared) loop_->cancelRetry();
    });
}

void Client::whenRunning(std::function<void()> onRunning) {
    loop_->runToEnd([&] {
        // A new watch, so that a new callback hears at once that NetworkManager is there.
        if (loop_->nameWatch) g_bus_unwatch_name(loop_->nameWatch);
        loop_->nameWatch = 0;
        loop_->onAppeared = std::move(onRunning);
        if (loop_->onAppeared) {
            loop_->awaitNetworkManager();
            return;
        }
        if (!loop_->onChange) loop_->cancelRetry();
    });
}

std::string Client::normalise(const std::string& keyfile) {
    g_autoptr(NMConnection) connection = connectionFromKeyfile(keyfile);
    return keyfileText(connection);
}

std::string Client::withoutSecrets(const std::string& keyfile) {
    // Read as written, not normalised: the text must stay what a read of the cache gives.
    g_autoptr(GError) error = nullptr;
    g_autoptr(GKeyFile) file = g_key_file_new();
    if (!g_key_file_load_from_data(file, keyfile.data(), keyfile.size(), G_KEY_FILE_NONE, &error))
        fail(error);
    g_autoptr(NMConnection) connection =
        nm_keyfile_read(file, "/", NM_KEYFILE_HANDLER_FLAGS_NONE, nullptr, nullptr, &error);
    if (!connection) fail(error);
    nm_connection_clear_secrets(connection);
    return keyfileText(connection);
}

} // namespace qen::nm

#pragma once
// How the store's contents (the file layout: one current set, services with
// interface, IPv4, DNS and MTU, VLANs) and NetworkManager's profiles map onto each
// other. Plain data in, plain data out; nothing here talks to NetworkManager.
//
// A service is an Ethernet, VLAN or Wi-Fi profile (one NetworkManager made for an
// externally configured device, or one that goes with its activation, is not); its ID
// is the profile's UUID in upper case.
// A VLAN and the service on it are one `vlan` profile. The service order lives in
// user data (cz.qen.order) and is realised as ascending route metric and DNS
// priority. Profiles the helper did not write keep everything it does not set.

#include "platform/keyfile/Keyfile.h"
#include "protocol/Json.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qen::nm {

// The ID of the one set NetworkManager's profiles form.
inline constexpr const char* currentSetID = "8B1E4E3A-6D8C-4F4B-9C7E-0E5A9F3C2D10";
inline constexpr const char* currentSetName = "Automatic";
// Route metric and DNS priority of the first service; the next ones count up.
inline constexpr int64_t orderBase = 10;

struct ProfileView {
    std::string uuid;
    Keyfile keyfile;
    // Generated for a device configured outside NetworkManager (EXTERNAL), or deleted when its
    // device deactivates (VOLATILE): no service, it lives only as long as one activation.
    bool external = false;
    std::optional<std::string> activeInterface; // the device it is active on
};

// The display name the system gives an interface (the kernel's list), if any.
using DisplayNames = std::function<std::optional<std::string>(const std::string& bsdName)>;

// True for a profile the store counts as a service.
bool isService(const ProfileView& profile);

// What one profile contributes to the contents; depends on that profile alone (its settings,
// the device it is active on, the display name of its device), so a reader may keep it for
// as long as those stay the same.
struct MappedService {
    std::string serviceID;
    Json service;
    std::optional<std::pair<std::string, Json>> vlan; // the VLAN's device name and entry
    std::optional<int64_t> order;                     // its position in the service order
};
// Nothing for a profile that is no service.
std::optional<MappedService> mapService(const ProfileView& profile, const DisplayNames& displayNames);
// The contents the services form, in the order of the profiles (the first profile of a VLAN
// names it; services without a position follow the ordered ones).
Json contentsFromServices(const std::vector<const MappedService*>& services);
// Both steps at once.
Json contentsFromProfiles(const std::vector<ProfileView>& profiles, const DisplayNames& displayNames);

// The UUID NetworkManager gets for a service ID, and back.
std::string uuidForService(const std::string& serviceID);
std::string serviceIDForUUID(const std::string& uuid);

// Every service ID of the contents that becomes a profile (a service on an interface).
std::vector<std::string> profileServiceIDs(const Json& contents);

// The service IDs of `after` that become profiles and were profiles in `before` too, whose
// owned settings differ between the two; in the order of `after`.
std::vector<std::string> changedProfileServiceIDs(const Json& before, const Json& after);

// The settings the store owns for one service, as keyfile entries.
Keyfile ownedSettings(const Json& contents, const std::string& serviceID);
// `base` (the profile as read, or an empty one for a new profile) with every owned
// setting that differs between `before` and `after` replaced by the one `after` wants.
Keyfile writeProfile(const Json& before, const Json& after, const std::string& serviceID, Keyfile base);
// True when the owned settings of two keyfiles agree.
bool ownedSettingsEqual(const Keyfile& left, const Keyfile& right);

} // namespace qen::nm

#pragma once
// The message schema between the application and the helper: every message is one
// HelperRequest, answered with exactly one HelperReply.
//
// Wire form of a request: an object with exactly one key, the case name, holding an
// object with the payload's keys; an unlabelled payload sits under "_0", a case
// without payload holds {} and absent optional fields are left out. Readers look keys
// up by name and ignore keys they do not know.

#include "protocol/AdvancedScanOptions.h"
#include "protocol/BundleInfo.h"
#include "protocol/Event.h"
#include "protocol/JsonFwd.h"
#include "protocol/ServiceConfig.h"
#include "protocol/TunnelOwner.h"
#include "protocol/VLANCreateRequest.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qen {

inline constexpr std::int64_t helperProtocolVersion = 16;

// One struct per request case, named after the case. Field names are the payload's
// keys; the comment names the key where it is "_0".
namespace request {

struct MarkTestSession {
    bool operator==(const MarkTestSession&) const = default;
};
struct Hello {
    bool operator==(const Hello&) const = default;
};
struct TunnelOwners {
    bool operator==(const TunnelOwners&) const = default;
};
struct ActiveMAC {
    std::string bsdName;
    bool operator==(const ActiveMAC&) const = default;
};
struct CreateVLANs {
    std::vector<VLANCreateRequest> entries; // "_0"
    bool operator==(const CreateVLANs&) const = default;
};
struct UpdateService {
    std::string serviceID;
    ServiceConfig config;
    std::optional<bool> primary;
    bool operator==(const UpdateService&) const = default;
};
struct ConfigureUntagged {
    std::string bsdName;
    std::string serviceName;
    ServiceConfig config;
    bool operator==(const ConfigureUntagged&) const = default;
};
struct DeleteVLANs {
    std::vector<std::string> bsdNames; // "_0"
    bool operator==(const DeleteVLANs&) const = default;
};
struct DeleteServices {
    std::vector<std::string> serviceIDs; // "_0"
    bool operator==(const DeleteServices&) const = default;
};
struct SetDHCPGuard {
    bool enabled = false; // "_0"
    bool operator==(const SetDHCPGuard&) const = default;
};
struct SetLanguage {
    AppLanguage language = AppLanguage::en; // "_0"
    bool operator==(const SetLanguage&) const = default;
};
struct RememberWiFi {
    std::string interface;
    std::string ssid;
    std::string security;
    std::optional<std::string> password;
    bool operator==(const RememberWiFi&) const = default;
};
struct ForgetWiFi {
    std::string interface;
    std::string ssid;
    bool operator==(const ForgetWiFi&) const = default;
};
struct WriteHosts {
    std::string text; // "_0": the whole new hosts file
    bool operator==(const WriteHosts&) const = default;
};
struct StartNmap {
    std::string id;
    std::string preset;
    std::string target;
    std::optional<std::string> ports;
    bool operator==(const StartNmap&) const = default;
};
struct StartAdvancedScan {
    std::string id;
    AdvancedScanOptions options;
    bool operator==(const StartAdvancedScan&) const = default;
};
struct StartTraceroute {
    std::string id;
    std::string target;
    std::int64_t maxHops = 0;
    bool resolve = false;
    bool operator==(const StartTraceroute&) const = default;
};
struct StopJob {
    std::string id;
    bool operator==(const StopJob&) const = default;
};
struct SetVLANMTU {
    std::string bsdName;
    std::int64_t mtu = 0;
    bool operator==(const SetVLANMTU&) const = default;
};
struct ProbeMTU {
    std::string bsdName;
    std::string target;
    bool operator==(const ProbeMTU&) const = default;
};
struct AddTempAddress {
    std::string bsdName;
    std::string address;
    std::int64_t prefix = 0;
    bool operator==(const AddTempAddress&) const = default;
};
struct RemoveTempAddress {
    std::string bsdName;
    std::string address;
    bool operator==(const RemoveTempAddress&) const = default;
};
struct WipeData {
    bool operator==(const WipeData&) const = default;
};

} // namespace request

// The alternatives are in declaration order, which is also the order of requestCaseNames.
using HelperRequest =
    std::variant<request::MarkTestSession, request::Hello, request::TunnelOwners, request::ActiveMAC,
                 request::CreateVLANs, request::UpdateService, request::ConfigureUntagged,
                 request::DeleteVLANs, request::DeleteServices, request::SetDHCPGuard, request::SetLanguage,
                 request::RememberWiFi, request::ForgetWiFi, request::WriteHosts, request::StartNmap,
                 request::StartAdvancedScan, request::StartTraceroute, request::StopJob, request::SetVLANMTU,
                 request::ProbeMTU, request::AddTempAddress, request::RemoveTempAddress, request::WipeData>;

// The case names, indexed like HelperRequest's alternatives.
inline constexpr std::array<std::string_view, 23> requestCaseNames = {
    "markTestSession",   "hello",           "tunnelOwners",
    "activeMAC",         "createVLANs",     "updateService",
    "configureUntagged", "deleteVLANs",     "deleteServices",
    "setDHCPGuard",      "setLanguage",     "rememberWiFi",
    "forgetWiFi",        "writeHosts",      "startNmap",
    "startAdvancedScan", "startTraceroute", "stopJob",
    "setVLANMTU",        "probeMTU",        "addTempAddress",
    "removeTempAddress", "wipeData"};
static_assert(std::variant_size_v<HelperRequest> == requestCaseNames.size());

std::string_view caseName(const HelperRequest& request);

struct HelperReply {
    bool ok = true;
    std::optional<std::string> message; // the error text on failure; the MAC address for activeMAC
    std::int64_t protocolVersion = helperProtocolVersion;
    bool dhcpGuardEnabled = false;
    std::vector<HelperEvent> actions;
    std::optional<std::int64_t> value;               // the measured MTU for probeMTU
    std::optional<std::vector<TunnelOwner>> tunnels; // only for tunnelOwners
    std::optional<std::string> helperVersion;        // always set in the helper's replies

    bool operator==(const HelperReply&) const = default;
};

// The request as a JSON value, and back. Decoding throws DecodingError:
// typeMismatch "Invalid number of keys found, expected one." unless exactly one key of
// the outer object names a case; keyNotFound `No value associated with key "config".`
// for a missing payload key; the texts of core/Coding.h for other payload faults.
Json requestToJson(const HelperRequest& request);
HelperRequest requestFromJson(const Json& json);

// Encodes and decodes the records' keyed form; optional fields are left out when absent.
void to_json(Json& json, const HelperReply& reply);
void from_json(const Json& json, HelperReply& reply);

// Compact JSON text as it travels (every "/" escaped as "\/"; malformed UTF-8 inside
// strings replaced by U+FFFD, so encoding never fails).
std::string encodeRequest(const HelperRequest& request);
std::string encodeReply(const HelperReply& reply);

// Decodes one frame of outside text. Never crashes on any input: text that is not
// JSON, too deeply nested or too large an object (core/JsonText.h) or not a request
// throws DecodingError whose description is fit for the carrier's error reply.
HelperRequest decodeRequest(std::string_view jsonText);
HelperReply decodeReply(std::string_view jsonText);

} // namespace qen

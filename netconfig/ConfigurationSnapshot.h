#pragma once
// The helper's view of the network configuration, as the configuration reader
// builds it: services with their IPv4 configuration, VLANs, and the interfaces.
// Coded with the field names as keys; absent optionals are left out.

#include "netconfig/ServiceValidation.h"
#include "protocol/JsonFwd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qen {

struct ServiceInfo {
    std::string id;
    std::string name; // the service ID when the service has no name
    bool enabled = false;
    std::optional<std::string> bsdName;
    std::optional<std::string> interfaceType; // "Ethernet", "VLAN", "IEEE80211"…
    ServiceConfig config;
    std::optional<std::string> rawIPv4Method; // the stored method exactly as found
    bool operator==(const ServiceInfo&) const = default;
};

struct VLANInfo {
    std::string bsdName;
    int64_t tag = 0;
    std::string parentBSD;
    std::string name;           // "VLAN <tag>" when the VLAN has no display name
    std::optional<int64_t> mtu; // as the kernel reports it now
    bool operator==(const VLANInfo&) const = default;
};

struct PhysicalInterfaceInfo {
    std::string bsdName;
    std::optional<std::string> mac; // lower case
    std::string displayName;        // the BSD name when the interface has no display name
    std::string interfaceType;      // empty when unknown
    bool operator==(const PhysicalInterfaceInfo&) const = default;
};

struct ConfigurationSnapshot {
    std::vector<ServiceInfo> services;                     // the current set's, in its order
    std::vector<VLANInfo> vlans;                           // by parentBSD (byte order), then tag
    std::vector<PhysicalInterfaceInfo> physicalInterfaces; // VLAN-capable, no Wi-Fi, en2 before en10
    std::vector<PhysicalInterfaceInfo> allInterfaces;      // as the system lists them
    std::vector<std::string> serviceOrder;
    bool operator==(const ConfigurationSnapshot&) const = default;
};

void to_json(Json& json, const ServiceInfo& service);
void to_json(Json& json, const VLANInfo& vlan);
void to_json(Json& json, const PhysicalInterfaceInfo& interface);
void to_json(Json& json, const ConfigurationSnapshot& snapshot);

} // namespace qen

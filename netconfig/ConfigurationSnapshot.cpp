#include "netconfig/ConfigurationSnapshot.h"

#include "protocol/Json.h"

namespace qen {

namespace {

template <typename T> void putIfPresent(Json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

} // namespace

void to_json(Json& json, const ServiceInfo& service) {
    json = Json::object();
    json["id"] = service.id;
    json["name"] = service.name;
    json["enabled"] = service.enabled;
    putIfPresent(json, "bsdName", service.bsdName);
    putIfPresent(json, "interfaceType", service.interfaceType);
    json["config"] = service.config;
    putIfPresent(json, "rawIPv4Method", service.rawIPv4Method);
}

void to_json(Json& json, const VLANInfo& vlan) {
    json = Json::object();
    json["bsdName"] = vlan.bsdName;
    json["tag"] = vlan.tag;
    json["parentBSD"] = vlan.parentBSD;
    json["name"] = vlan.name;
    putIfPresent(json, "mtu", vlan.mtu);
}

void to_json(Json& json, const PhysicalInterfaceInfo& interface) {
    json = Json::object();
    json["bsdName"] = interface.bsdName;
    putIfPresent(json, "mac", interface.mac);
    json["displayName"] = interface.displayName;
    json["interfaceType"] = interface.interfaceType;
}

void to_json(Json& json, const ConfigurationSnapshot& snapshot) {
    json = Json::object();
    json["services"] = snapshot.services;
    json["vlans"] = snapshot.vlans;
    json["physicalInterfaces"] = snapshot.physicalInterfaces;
    json["allInterfaces"] = snapshot.allInterfaces;
    json["serviceOrder"] = snapshot.serviceOrder;
}

} // namespace qen

#pragma once
// Key names and fixed values of the network configuration store. They are the
// names the system's preferences have always used, so a configuration dictionary
// reads the same here as in any tool that knows them.

#include <string_view>

namespace qen::prefs {

// Interface types (the "Hardware" of an interface entity, Wi-Fi excepted).
inline constexpr std::string_view interfaceTypeEthernet = "Ethernet";
inline constexpr std::string_view interfaceTypeIEEE80211 = "IEEE80211";
inline constexpr std::string_view interfaceTypeVLAN = "VLAN";
inline constexpr std::string_view interfaceTypeBridge = "Bridge";

// Protocol types: the entity names inside a service.
inline constexpr std::string_view protocolTypeIPv4 = "IPv4";
inline constexpr std::string_view protocolTypeDNS = "DNS";

// IPv4 entity.
inline constexpr std::string_view ipv4ConfigMethod = "ConfigMethod";
inline constexpr std::string_view ipv4Addresses = "Addresses";
inline constexpr std::string_view ipv4SubnetMasks = "SubnetMasks";
inline constexpr std::string_view ipv4Router = "Router";
inline constexpr std::string_view ipv4AdditionalRoutes = "AdditionalRoutes";
inline constexpr std::string_view routeDestinationAddress = "DestinationAddress";
inline constexpr std::string_view routeSubnetMask = "SubnetMask";
inline constexpr std::string_view routeGatewayAddress = "GatewayAddress";

inline constexpr std::string_view configMethodDHCP = "DHCP";
inline constexpr std::string_view configMethodManual = "Manual";
inline constexpr std::string_view configMethodOff = "Off";
inline constexpr std::string_view configMethodBOOTP = "BOOTP";
inline constexpr std::string_view configMethodINFORM = "INFORM";

// DNS entity.
inline constexpr std::string_view dnsServerAddresses = "ServerAddresses";
inline constexpr std::string_view dnsSearchDomains = "SearchDomains";

// Layout of the store.
inline constexpr std::string_view currentSet = "CurrentSet"; // "/Sets/<set ID>"
inline constexpr std::string_view sets = "Sets";
inline constexpr std::string_view networkServices = "NetworkServices";
inline constexpr std::string_view virtualNetworkInterfaces = "VirtualNetworkInterfaces";
inline constexpr std::string_view vlanEntity = "VLAN";
inline constexpr std::string_view userDefinedName = "UserDefinedName";
inline constexpr std::string_view inactive = "__INACTIVE__";
inline constexpr std::string_view network = "Network";
inline constexpr std::string_view global = "Global";
inline constexpr std::string_view service = "Service";
inline constexpr std::string_view serviceOrder = "ServiceOrder";
inline constexpr std::string_view link = "__LINK__";

// A service's interface entity.
inline constexpr std::string_view interfaceEntity = "Interface";
inline constexpr std::string_view deviceName = "DeviceName";
inline constexpr std::string_view hardware = "Hardware";
inline constexpr std::string_view type = "Type";
inline constexpr std::string_view hardwareAirPort = "AirPort"; // "Hardware" of a Wi-Fi interface

// A service's link-layer entity, where its interface MTU is stored.
inline constexpr std::string_view ethernetEntity = "Ethernet";
inline constexpr std::string_view mtu = "MTU";

// A VLAN entry (VirtualNetworkInterfaces/VLAN/<name>).
inline constexpr std::string_view vlanDevice = "Device";
inline constexpr std::string_view vlanTag = "Tag";

} // namespace qen::prefs

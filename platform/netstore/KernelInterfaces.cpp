#include "platform/netstore/KernelInterfaces.h"

#include "platform/base/UniqueFd.h"
#include "platform/fs/Files.h"
#include "platform/net/InterfaceAddresses.h"
#include "platform/net/NetlinkLinks.h"
#include "platform/netstore/NetworkPreferencesKeys.h"

#include <array>
#include <cstring>
#include <linux/if_arp.h>
#include <linux/wireless.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unicode/ustring.h>

namespace qen {

namespace {

// Kinds that carry Ethernet frames but are tunnels or kernel plumbing, not adapters.
constexpr std::array<std::string_view, 9> hiddenKinds{"vxlan",     "geneve", "gretap", "ip6gretap", "erspan",
                                                      "ip6erspan", "tun",    "ifb",    "bareudp"};

bool isHiddenKind(std::string_view kind) {
    for (auto hidden : hiddenKinds)
        if (kind == hidden) return true;
    return false;
}

// sysfs shows the namespace it was mounted in, so its entry only counts when it
// describes the same link (same index) as the one netlink reported.
bool sysfsSaysWireless(const LinkRecord& link) {
    const std::string base = "/sys/class/net/" + link.name;
    auto index = files::readFile(base + "/ifindex");
    if (!index || std::atoi(index->c_str()) != link.index) return false;
    return files::exists(base + "/phy80211") || files::exists(base + "/wireless");
}

bool wirelessExtensionsAnswer(const std::string& name) {
    if (name.size() >= IFNAMSIZ) return false;
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    iwreq request{};
    std::memcpy(request.ifr_name, name.data(), name.size());
    return ::ioctl(fd.get(), SIOCGIWNAME, &request) == 0;
}

// An alias is whatever bytes an administrator set; only text can name an interface.
bool isUTF8(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    return status != U_INVALID_CHAR_FOUND && status != U_ILLEGAL_ARGUMENT_ERROR;
}

std::optional<std::string> typeName(std::string_view type) {
    if (type == prefs::interfaceTypeEthernet) return "Ethernet";
    if (type == prefs::interfaceTypeIEEE80211) return "Wi-Fi";
    if (type == prefs::interfaceTypeBridge) return "Bridge";
    return std::nullopt; // a VLAN is named by the configuration that defines it
}

} // namespace

bool kernelHasInterface(const std::string& name) {
    return interfaceIndex(name).has_value();
}

bool isWirelessInterface(const std::string& name) {
    auto index = interfaceIndex(name);
    if (!index) return false;
    LinkRecord link;
    link.index = static_cast<int>(*index);
    link.name = name;
    return sysfsSaysWireless(link) || wirelessExtensionsAnswer(name);
}

std::vector<KernelInterface> NetlinkKernelInterfaces::list() const {
    NetlinkLinks netlink;
    std::vector<KernelInterface> interfaces;
    for (const auto& link : netlink.list()) {
        if (link.arpType != ARPHRD_ETHER || isHiddenKind(link.kind)) continue;
        KernelInterface interface;
        interface.bsdName = link.name;
        if (link.kind == "vlan")
            interface.interfaceType = prefs::interfaceTypeVLAN;
        else if (link.kind == "bridge")
            interface.interfaceType = prefs::interfaceTypeBridge;
        else if (sysfsSaysWireless(link) || wirelessExtensionsAnswer(link.name))
            interface.interfaceType = prefs::interfaceTypeIEEE80211;
        else
            interface.interfaceType = prefs::interfaceTypeEthernet;
        interface.hardwareAddress = link.mac;
        if (link.mtu > 0) interface.mtu = link.mtu;
        interface.displayName =
            link.alias.empty() || !isUTF8(link.alias) ? typeName(interface.interfaceType) : link.alias;
        interfaces.push_back(std::move(interface));
    }
    return interfaces;
}

} // namespace qen

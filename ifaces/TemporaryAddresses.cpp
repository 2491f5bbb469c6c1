#include "ifaces/TemporaryAddresses.h"

#include "netconfig/InterfaceNames.h"
#include "netconfig/ServiceValidation.h"
#include "platform/base/SystemError.h"
#include "platform/net/InterfaceAddresses.h"
#include "protocol/Bilingual.h"
#include "protocol/Joined.h"

#include <algorithm>
#include <optional>

namespace qen {

namespace {

bool isAcceptedPrefix(int64_t prefix) {
    return (prefix >= 8 && prefix <= 30) || prefix == 32;
}

[[noreturn]] void throwInvalidRequest() {
    throwHelperError("Neplatné rozhraní nebo adresa.", "Invalid interface or address.");
}

} // namespace

void addInterfaceAlias(const std::string& bsdName, IPv4Address address, int64_t prefix) {
    if (!isInterfaceName(bsdName) || prefix < 8 || prefix > 32) throw SystemError("RTM_NEWADDR", EINVAL);
    std::optional<uint32_t> broadcast;
    if (prefix <= 30) broadcast = address.value | ~maskForPrefix(prefix);
    addKernelAddress(bsdName, address.value, static_cast<int>(prefix), broadcast);
}

void removeInterfaceAlias(const std::string& bsdName, IPv4Address address) {
    if (!isInterfaceName(bsdName)) throw SystemError("RTM_DELADDR", EINVAL);
    removeKernelAddress(bsdName, address.value);
}

std::vector<std::string> interfacesWithAddress(IPv4Address address) {
    return interfacesWithIPv4Address(address.value);
}

HelperEvent addTempAddress(const LinkTypes& links, const std::string& bsdName, const std::string& address,
                           int64_t prefix) {
    auto parsed = IPv4Address::parse(address);
    if (!parsed || !isAcceptedPrefix(prefix) || !isEthernetOrVLANName(bsdName, links)) throwInvalidRequest();
    auto holders = interfacesWithAddress(*parsed);
    if (!holders.empty())
        throwHelperError("Adresu " + address + " už má rozhraní " + joined(holders) + ".",
                         "Address " + address + " is already used by " + joined(holders) + ".");
    addInterfaceAlias(bsdName, *parsed, prefix);

    const std::string withPrefix = address + "/" + std::to_string(prefix);
    return makeEvent(
        false,
        [&] {
            return localized("Dočasná IP " + withPrefix + " přidána na " + bsdName,
                             "Temporary IP " + withPrefix + " added to " + bsdName);
        },
        [&] {
            return Details{
                {localized("Rozhraní", "Interface"), bsdName},
                {"IP", withPrefix},
                {localized("Význam", "Meaning"),
                 localized(
                     "adresa navíc k současným – konfigurace služby (DHCP, Wi-Fi, VLAN) se nemění, brána se "
                     "nenastavuje; zmizí po odebrání, odpojení karty nebo restartu",
                     "an extra address next to the current ones – the service configuration (DHCP, Wi-Fi, "
                     "VLAN) is unchanged, no gateway is set; it disappears when removed, when the card is "
                     "disconnected or on restart")},
            };
        });
}

HelperEvent removeTempAddress(const LinkTypes& links, const std::string& bsdName,
                              const std::string& address) {
    auto parsed = IPv4Address::parse(address);
    if (!parsed || !isEthernetOrVLANName(bsdName, links)) throwInvalidRequest();
    auto holders = interfacesWithAddress(*parsed);
    const bool carried = std::find(holders.begin(), holders.end(), bsdName) != holders.end();
    if (carried) removeInterfaceAlias(bsdName, *parsed);

    // Removing what is not there succeeds (the wanted state holds), but the journal says
    // that nothing was removed.
    return makeEvent(
        false,
        [&] {
            if (!carried)
                return localized("Dočasná IP " + address + " na " + bsdName + " nebyla, nic nebylo odebráno",
                                 "Temporary IP " + address + " was not on " + bsdName + ", nothing removed");
            return localized("Dočasná IP " + address + " odebrána z " + bsdName,
                             "Temporary IP " + address + " removed from " + bsdName);
        },
        [&] {
            return Details{{localized("Rozhraní", "Interface"), bsdName}, {"IP", address}};
        });
}

} // namespace qen

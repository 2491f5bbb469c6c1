#include "daemon/RequestSummary.h"

#include "protocol/Bilingual.h"
#include "protocol/EventCoding.h"
#include "protocol/Joined.h"
#include "protocol/ServiceDescription.h"
#include "scan/AdvancedScanArguments.h"

namespace qen {

namespace {

LogDetail requestRow(std::string_view cs, std::string_view en) {
    return {localized("Požadavek", "Request"), localized(cs, en)};
}

LogDetail row(std::string_view cs, std::string_view en, std::string value) {
    return {localized(cs, en), std::move(value)};
}

void append(Details& rows, Details more) {
    rows.insert(rows.end(), more.begin(), more.end());
}

Details rowsFor(const request::MarkTestSession&) {
    return {requestRow("automatický test", "automated test")};
}
Details rowsFor(const request::Hello&) {
    return {requestRow("kontrola spojení", "connection check")};
}
Details rowsFor(const request::TunnelOwners&) {
    return {requestRow("zjištění VPN tunelů", "VPN tunnel lookup")};
}
Details rowsFor(const request::WipeData&) {
    return {requestRow("smazání dat helperu (odinstalace)", "delete helper data (uninstall)")};
}

Details rowsFor(const request::ActiveMAC& r) {
    return {requestRow("aktuální MAC adresa " + r.bsdName, "current MAC address of " + r.bsdName)};
}

Details rowsFor(const request::CreateVLANs& r) {
    const auto count = std::to_string(r.entries.size());
    Details rows{requestRow("vytvořit " + count + " VLAN", "create " + count + " VLANs")};
    for (const auto& entry : r.entries) {
        const auto configText = summary(entry.config);
        auto value =
            localized("na " + entry.parentBSD + ", " +
                          (entry.description.empty() ? std::string("bez popisu") : entry.description) + ", " +
                          configText + (entry.primary ? ", výchozí trasa" : ""),
                      "on " + entry.parentBSD + ", " +
                          (entry.description.empty() ? std::string("no description") : entry.description) +
                          ", " + configText + (entry.primary ? ", default route" : ""));
        rows.push_back({"VLAN " + std::to_string(entry.tag), std::move(value)});
    }
    return rows;
}

Details rowsFor(const request::UpdateService& r) {
    Details rows{requestRow("upravit službu", "update service"), row("ID služby", "Service ID", r.serviceID)};
    append(rows, configDetails(r.config, localized("Požadováno", "Requested")));
    // "ano" / "ne" in both languages.
    if (r.primary) rows.push_back(row("Výchozí trasa", "Default route", *r.primary ? "ano" : "ne"));
    return rows;
}

Details rowsFor(const request::ConfigureUntagged& r) {
    Details rows{requestRow("IP bez tagu", "Untagged IP"), row("Rozhraní", "Interface", r.bsdName),
                 row("Služba", "Service", r.serviceName)};
    append(rows, configDetails(r.config, localized("Požadováno", "Requested")));
    return rows;
}

Details rowsFor(const request::DeleteVLANs& r) {
    return {requestRow("odstranit VLAN", "remove VLANs"),
            row("VLAN rozhraní", "VLAN interface", joined(r.bsdNames))};
}

Details rowsFor(const request::DeleteServices& r) {
    return {requestRow("odstranit síťové služby", "remove network services"),
            row("ID služeb", "Service IDs", joined(r.serviceIDs))};
}

Details rowsFor(const request::SetDHCPGuard& r) {
    if (r.enabled) return {requestRow("zapnout hlídání DHCP", "turn on DHCP protection")};
    return {requestRow("vypnout hlídání DHCP", "turn off DHCP protection")};
}

Details rowsFor(const request::SetLanguage& r) {
    const auto code = std::string(languageCode(r.language));
    return {requestRow("jazyk logu: " + code, "log language: " + code)};
}

Details rowsFor(const request::RememberWiFi& r) {
    return {requestRow("uložit Wi-Fi síť do systému", "save Wi-Fi network to the system"),
            {"SSID", r.ssid},
            row("Rozhraní", "Interface", r.interface),
            row("Zabezpečení", "Security", r.security),
            row("Heslo", "Password",
                r.password ? localized("zadáno (neloguje se)", "provided (not logged)")
                           : localized("bez hesla", "none"))};
}

Details rowsFor(const request::ForgetWiFi& r) {
    return {requestRow("zapomenout Wi-Fi síť", "forget Wi-Fi network"),
            {"SSID", r.ssid},
            row("Rozhraní", "Interface", r.interface)};
}

Details rowsFor(const request::WriteHosts& r) {
    return {requestRow("zapsat /etc/hosts", "write /etc/hosts"),
            row("Velikost", "Size", std::to_string(r.text.size()) + " B")};
}

Details rowsFor(const request::StartNmap& r) {
    return {requestRow("nmap", "nmap"), row("Předvolba", "Preset", r.preset), row("Cíl", "Target", r.target),
            row("Porty", "Ports", r.ports.value_or("—"))};
}

Details rowsFor(const request::StartAdvancedScan& r) {
    return {requestRow("pokročilý sken", "advanced scan"),
            row("Příkaz", "Command", commandPreview(r.options))};
}

Details rowsFor(const request::StartTraceroute& r) {
    return {requestRow("traceroute", "traceroute"), row("Cíl", "Target", r.target),
            row("Max. skoků", "Max hops", std::to_string(r.maxHops))};
}

Details rowsFor(const request::StopJob& r) {
    return {requestRow("zastavit úlohu", "stop job"), {"ID", r.id}};
}

Details rowsFor(const request::SetVLANMTU& r) {
    return {requestRow("MTU VLAN", "VLAN MTU"),
            row("Rozhraní", "Interface", r.bsdName),
            {"MTU", std::to_string(r.mtu)}};
}

Details rowsFor(const request::ProbeMTU& r) {
    return {requestRow("zjištění MTU", "MTU probe"), row("Rozhraní", "Interface", r.bsdName),
            row("Cíl", "Target", r.target)};
}

Details rowsFor(const request::AddTempAddress& r) {
    return {requestRow("dočasná IP", "temporary IP"),
            row("Rozhraní", "Interface", r.bsdName),
            {"IP", r.address + "/" + std::to_string(r.prefix)}};
}

Details rowsFor(const request::RemoveTempAddress& r) {
    return {requestRow("odebrat dočasnou IP", "remove temporary IP"),
            row("Rozhraní", "Interface", r.bsdName),
            {"IP", r.address}};
}

} // namespace

Details requestSummary(const HelperRequest& request) {
    return std::visit([](const auto& value) { return rowsFor(value); }, request);
}

} // namespace qen

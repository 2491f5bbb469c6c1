#include "daemon/RequestSummary.h"

#include "protocol/Bilingual.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

ServiceConfig staticConfig(const char* address, std::int64_t prefix) {
    ServiceConfig config;
    config.mode = IPv4Mode::manual;
    config.address = IPv4Address::parse(address);
    config.prefix = prefix;
    return config;
}

std::pair<Details, Details> bothLanguages(const HelperRequest& request) {
    return bilingual([&] { return requestSummary(request); });
}

TEST(RequestSummary, CreateVLANsHasOneRowPerEntry) {
    request::CreateVLANs create{
        {VLANCreateRequest{"en0", 10, "Office", staticConfig("10.0.0.5", 24), true, 1500},
         VLANCreateRequest{"en1", 20, "", ServiceConfig{}, false, 1400}}};
    create.entries[0].config.router = IPv4Address::parse("10.0.0.1");
    auto [cs, en] = bothLanguages(create);
    EXPECT_EQ(en, (Details{{"Request", "create 2 VLANs"},
                           {"VLAN 10", "on en0, Office, 10.0.0.5/24 → 10.0.0.1, default route"},
                           {"VLAN 20", "on en1, no description, DHCP"}}));
    EXPECT_EQ(cs, (Details{{"Požadavek", "vytvořit 2 VLAN"},
                           {"VLAN 10", "na en0, Office, 10.0.0.5/24 → 10.0.0.1, výchozí trasa"},
                           {"VLAN 20", "na en1, bez popisu, DHCP"}}));
}

TEST(RequestSummary, UpdateServiceShowsRequestedRowsAndPrimaryOnlyWhenGiven) {
    request::UpdateService update{"ID-1", staticConfig("10.0.0.5", 24), std::nullopt};
    auto [cs, en] = bothLanguages(update);
    EXPECT_EQ(en, (Details{{"Request", "update service"},
                           {"Service ID", "ID-1"},
                           {"Requested – IPv4", "static"},
                           {"Requested – IP address", "10.0.0.5/24"},
                           {"Requested – Mask", "255.255.255.0"},
                           {"Requested – Gateway", "—"}}));
    EXPECT_EQ(cs.front(), (LogDetail{"Požadavek", "upravit službu"}));
    EXPECT_EQ(cs[2], (LogDetail{"Požadováno – IPv4", "statická"}));

    update.primary = false;
    std::tie(cs, en) = bothLanguages(update);
    EXPECT_EQ(en.back(), (LogDetail{"Default route", "ne"}));
    EXPECT_EQ(cs.back(), (LogDetail{"Výchozí trasa", "ne"}));
    update.primary = true;
    EXPECT_EQ(bothLanguages(update).second.back(), (LogDetail{"Default route", "ano"}));
}

TEST(RequestSummary, RememberWiFiNeverShowsThePassword) {
    request::RememberWiFi remember{"wlp2s0", "Kavárna", "wpa2-personal", "correct horse battery"};
    auto [cs, en] = bothLanguages(remember);
    EXPECT_EQ(en, (Details{{"Request", "save Wi-Fi network to the system"},
                           {"SSID", "Kavárna"},
                           {"Interface", "wlp2s0"},
                           {"Security", "wpa2-personal"},
                           {"Password", "provided (not logged)"}}));
    EXPECT_EQ(cs.front(), (LogDetail{"Požadavek", "uložit Wi-Fi síť do systému"}));
    EXPECT_EQ(cs.back(), (LogDetail{"Heslo", "zadáno (neloguje se)"}));
    for (const auto& rows : {cs, en})
        for (const auto& row : rows)
            EXPECT_EQ(row.value.find("horse"), std::string::npos);
    remember.password.reset();
    EXPECT_EQ(bothLanguages(remember).second.back(), (LogDetail{"Password", "none"}));
    EXPECT_EQ(bothLanguages(remember).first.back(), (LogDetail{"Heslo", "bez hesla"}));
}

TEST(RequestSummary, WriteHostsCountsUTF8Bytes) {
    EXPECT_EQ(bothLanguages(request::WriteHosts{"a\n"}).second,
              (Details{{"Request", "write /etc/hosts"}, {"Size", "2 B"}}));
    EXPECT_EQ(bothLanguages(request::WriteHosts{"ř"}).first,
              (Details{{"Požadavek", "zapsat /etc/hosts"}, {"Velikost", "2 B"}}));
}

TEST(RequestSummary, AdvancedScanShowsTheCommandPreview) {
    AdvancedScanOptions options;
    options.targets = "10.0.0.1";
    options.scriptCategories = {AdvancedScanOptions::ScriptCategory::vulnSafe};
    EXPECT_EQ(bothLanguages(request::StartAdvancedScan{"id", options}).second,
              (Details{{"Request", "advanced scan"},
                       {"Command", "nmap -sS --top-ports 1000 -sV --script '(vuln and safe)' -T4 -v --reason "
                                   "--stats-every 2s 10.0.0.1"}}));
}

TEST(RequestSummary, EveryOtherCase) {
    struct Case {
        HelperRequest request;
        Details cs;
        Details en;
    };
    const Case cases[] = {
        {request::MarkTestSession{}, {{"Požadavek", "automatický test"}}, {{"Request", "automated test"}}},
        {request::Hello{}, {{"Požadavek", "kontrola spojení"}}, {{"Request", "connection check"}}},
        {request::TunnelOwners{}, {{"Požadavek", "zjištění VPN tunelů"}}, {{"Request", "VPN tunnel lookup"}}},
        {request::ActiveMAC{"en3"},
         {{"Požadavek", "aktuální MAC adresa en3"}},
         {{"Request", "current MAC address of en3"}}},
        {request::ConfigureUntagged{"en2", "LAN", ServiceConfig{}},
         {{"Požadavek", "IP bez tagu"},
          {"Rozhraní", "en2"},
          {"Služba", "LAN"},
          {"Požadováno – IPv4", "DHCP"}},
         {{"Request", "Untagged IP"},
          {"Interface", "en2"},
          {"Service", "LAN"},
          {"Requested – IPv4", "DHCP"}}},
        {request::DeleteVLANs{{"vlan1", "vlan2"}},
         {{"Požadavek", "odstranit VLAN"}, {"VLAN rozhraní", "vlan1, vlan2"}},
         {{"Request", "remove VLANs"}, {"VLAN interface", "vlan1, vlan2"}}},
        {request::DeleteServices{{"A", "B"}},
         {{"Požadavek", "odstranit síťové služby"}, {"ID služeb", "A, B"}},
         {{"Request", "remove network services"}, {"Service IDs", "A, B"}}},
        {request::SetDHCPGuard{true},
         {{"Požadavek", "zapnout hlídání DHCP"}},
         {{"Request", "turn on DHCP protection"}}},
        {request::SetDHCPGuard{false},
         {{"Požadavek", "vypnout hlídání DHCP"}},
         {{"Request", "turn off DHCP protection"}}},
        {request::SetLanguage{AppLanguage::cs},
         {{"Požadavek", "jazyk logu: cs"}},
         {{"Request", "log language: cs"}}},
        {request::ForgetWiFi{"en0", "Home"},
         {{"Požadavek", "zapomenout Wi-Fi síť"}, {"SSID", "Home"}, {"Rozhraní", "en0"}},
         {{"Request", "forget Wi-Fi network"}, {"SSID", "Home"}, {"Interface", "en0"}}},
        {request::StartNmap{"id", "quick", "10.0.0.0/24", std::nullopt},
         {{"Požadavek", "nmap"}, {"Předvolba", "quick"}, {"Cíl", "10.0.0.0/24"}, {"Porty", "—"}},
         {{"Request", "nmap"}, {"Preset", "quick"}, {"Target", "10.0.0.0/24"}, {"Ports", "—"}}},
        {request::StartNmap{"id", "custom", "h", "22"},
         {{"Požadavek", "nmap"}, {"Předvolba", "custom"}, {"Cíl", "h"}, {"Porty", "22"}},
         {{"Request", "nmap"}, {"Preset", "custom"}, {"Target", "h"}, {"Ports", "22"}}},
        {request::StartTraceroute{"id", "example.com", 30, false},
         {{"Požadavek", "traceroute"}, {"Cíl", "example.com"}, {"Max. skoků", "30"}},
         {{"Request", "traceroute"}, {"Target", "example.com"}, {"Max hops", "30"}}},
        {request::StopJob{"J"},
         {{"Požadavek", "zastavit úlohu"}, {"ID", "J"}},
         {{"Request", "stop job"}, {"ID", "J"}}},
        {request::SetVLANMTU{"vlan4", 1400},
         {{"Požadavek", "MTU VLAN"}, {"Rozhraní", "vlan4"}, {"MTU", "1400"}},
         {{"Request", "VLAN MTU"}, {"Interface", "vlan4"}, {"MTU", "1400"}}},
        {request::ProbeMTU{"en0", "1.1.1.1"},
         {{"Požadavek", "zjištění MTU"}, {"Rozhraní", "en0"}, {"Cíl", "1.1.1.1"}},
         {{"Request", "MTU probe"}, {"Interface", "en0"}, {"Target", "1.1.1.1"}}},
        {request::AddTempAddress{"en0", "10.0.0.9", 24},
         {{"Požadavek", "dočasná IP"}, {"Rozhraní", "en0"}, {"IP", "10.0.0.9/24"}},
         {{"Request", "temporary IP"}, {"Interface", "en0"}, {"IP", "10.0.0.9/24"}}},
        {request::RemoveTempAddress{"en0", "10.0.0.9"},
         {{"Požadavek", "odebrat dočasnou IP"}, {"Rozhraní", "en0"}, {"IP", "10.0.0.9"}},
         {{"Request", "remove temporary IP"}, {"Interface", "en0"}, {"IP", "10.0.0.9"}}},
        {request::WipeData{},
         {{"Požadavek", "smazání dat helperu (odinstalace)"}},
         {{"Request", "delete helper data (uninstall)"}}},
    };
    for (const auto& c : cases) {
        auto [cs, en] = bothLanguages(c.request);
        EXPECT_EQ(cs, c.cs) << caseName(c.request);
        EXPECT_EQ(en, c.en) << caseName(c.request);
    }
}

TEST(RequestSummary, UsesTheCurrentLanguageOutsideBilingual) {
    setCurrentLanguage(AppLanguage::cs);
    EXPECT_EQ(requestSummary(request::Hello{}), (Details{{"Požadavek", "kontrola spojení"}}));
    setCurrentLanguage(AppLanguage::en);
    EXPECT_EQ(requestSummary(request::Hello{}), (Details{{"Request", "connection check"}}));
}

} // namespace
} // namespace qen

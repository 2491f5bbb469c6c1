#include "scan/AdvancedScanArguments.h"

#include "protocol/Bilingual.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace qen {
namespace {

using Options = AdvancedScanOptions;
using Strings = std::vector<std::string>;

Options base() {
    Options options;
    options.targets = "10.0.0.1";
    return options;
}

bool has(const Strings& list, std::string_view argument) {
    return std::find(list.begin(), list.end(), argument) != list.end();
}

TEST(AdvancedScanArguments, Defaults) {
    EXPECT_EQ(scanArguments(base()),
              (Strings{"-sS", "--top-ports", "1000", "-sV", "-T4", "-v", "--reason", "--stats-every", "2s"}));
}

TEST(AdvancedScanArguments, EverythingInOrder) {
    auto o = base();
    o.ipv6 = true;
    o.interface = "en0";
    o.pingEcho = o.pingTimestamp = o.pingNetmask = true;
    o.probeSYN = "22,80,443";
    o.probeACK = "80";
    o.probeUDP = "53";
    o.dns = Options::DNS::always;
    o.dnsServers = " 8.8.8.8 , 1.1.1.1";
    o.traceroute = true;
    o.tcp = Options::TCPTechnique::connect;
    o.udp = true;
    o.portMode = Options::PortMode::list;
    o.portList = "1-1024";
    o.excludePorts = "9100";
    o.sequential = o.openOnly = true;
    o.versionIntensity = 9;
    o.os = true;
    o.osLimit = true;
    o.scriptCategories = {Options::ScriptCategory::vulnSafe, Options::ScriptCategory::default_};
    o.scripts = {"banner", "http-title"};
    o.timing = 3;
    o.minRate = 10;
    o.maxRate = 100;
    o.maxRetries = 2;
    o.hostTimeoutSeconds = 300;
    o.scanDelayMs = 50;
    o.exclude = "10.0.0.9 10.0.0.10";
    EXPECT_EQ(scanArguments(o), (Strings{"-6",
                                         "-e",
                                         "en0",
                                         "-PE",
                                         "-PP",
                                         "-PM",
                                         "-PS22,80,443",
                                         "-PA80",
                                         "-PU53",
                                         "-R",
                                         "--dns-servers",
                                         "8.8.8.8,1.1.1.1",
                                         "--traceroute",
                                         "-sT",
                                         "-sU",
                                         "-p",
                                         "1-1024",
                                         "--exclude-ports",
                                         "9100",
                                         "-r",
                                         "--open",
                                         "-sV",
                                         "--version-intensity",
                                         "9",
                                         "-O",
                                         "--osscan-guess",
                                         "--osscan-limit",
                                         "--script",
                                         "default,(vuln and safe),http-title,banner",
                                         "-T3",
                                         "--min-rate",
                                         "10",
                                         "--max-rate",
                                         "100",
                                         "--max-retries",
                                         "2",
                                         "--host-timeout",
                                         "300s",
                                         "--scan-delay",
                                         "50ms",
                                         "--exclude",
                                         "10.0.0.9,10.0.0.10",
                                         "-v",
                                         "--reason",
                                         "--stats-every",
                                         "2s"}));
}

TEST(AdvancedScanArguments, ModeAndOptionInteractions) {
    struct Case {
        const char* name;
        std::function<void(Options&)> change;
        Strings present;
        Strings absent;
    };
    const Case cases[] = {
        {"noPingDropsProbes",
         [](Options& o) {
             o.discovery = Options::Discovery::noPing;
             o.pingEcho = true;
             o.probeSYN = "22";
         },
         {"-Pn", "-sS"},
         {"-PE", "-PS22"}},
        {"pingOnlyDropsPortScan",
         [](Options& o) {
             o.discovery = Options::Discovery::pingOnly;
             o.os = o.sequential = o.openOnly = true;
             o.pingEcho = true;
         },
         {"-sn", "-PE"},
         {"-sS", "-sV", "-O", "--top-ports", "-r", "--open"}},
        {"listOnlyKeepsResolutionAndLimits",
         [](Options& o) {
             o.discovery = Options::Discovery::listOnly;
             o.traceroute = true;
             o.scripts = {"banner"};
             o.dns = Options::DNS::always;
             o.dnsServers = "1.1.1.1";
             o.maxRetries = 1;
             o.exclude = "10.0.0.2";
             o.pingEcho = true;
         },
         {"-sL", "-R", "--dns-servers", "--max-retries", "--exclude", "-T4"},
         {"--traceroute", "--script", "-PE", "-sS"}},
        {"ipProtocolsReplacesPortScan",
         [](Options& o) {
             o.ipProtocols = o.udp = true;
             o.portMode = Options::PortMode::all;
             o.excludePorts = "80";
         },
         {"-sO"},
         {"-sS", "-sU", "-p-", "-sV", "--exclude-ports"}},
        {"ackHasNoVersions", [](Options& o) { o.tcp = Options::TCPTechnique::ack; }, {"-sA"}, {"-sV"}},
        {"udpOnlyHasVersions",
         [](Options& o) {
             o.tcp = Options::TCPTechnique::none;
             o.udp = true;
         },
         {"-sU", "-sV"},
         {"-sS"}},
        {"versionsOff", [](Options& o) { o.versions = false; }, {"-sS"}, {"-sV"}},
        {"intensitySevenIsDefault", [](Options&) {}, {"-sV"}, {"--version-intensity"}},
        {"osGuessNeedsOS",
         [](Options& o) { o.osGuess = o.osLimit = true; },
         {},
         {"--osscan-guess", "--osscan-limit"}},
        {"aggressiveReplacesVersionsOSAndTraceroute",
         [](Options& o) { o.aggressive = o.os = o.traceroute = true; },
         {"-A", "--osscan-guess"},
         {"-sV", "-O", "--traceroute"}},
        {"neverResolveDropsDNSServers",
         [](Options& o) {
             o.dns = Options::DNS::never;
             o.dnsServers = "1.1.1.1";
         },
         {"-n"},
         {"--dns-servers", "1.1.1.1"}},
        {"fastMode", [](Options& o) { o.portMode = Options::PortMode::fast; }, {"-F"}, {"--top-ports"}},
        {"allPorts", [](Options& o) { o.portMode = Options::PortMode::all; }, {"-p-"}, {"--top-ports"}},
        {"tcpTechniques",
         [](Options& o) { o.tcp = Options::TCPTechnique::xmas; },
         {"-sX"},
         {"-sS", "-sF", "-sN"}},
    };
    for (const auto& c : cases) {
        auto options = base();
        c.change(options);
        const auto arguments = scanArguments(options);
        for (const auto& argument : c.present)
            EXPECT_TRUE(has(arguments, argument)) << c.name << " lacks " << argument;
        for (const auto& argument : c.absent)
            EXPECT_FALSE(has(arguments, argument)) << c.name << " has " << argument;
    }
}

TEST(AdvancedScanArguments, InvalidOptionsThrowTheFirstMessage) {
    setCurrentLanguage(AppLanguage::en);
    auto options = base();
    options.interface = "-iL";
    options.timing = 7;
    try {
        (void)scanArguments(options);
        FAIL();
    } catch (const Options::Invalid& invalid) {
        EXPECT_EQ(invalid.message(), "Invalid interface.");
    }
}

TEST(AdvancedScanArguments, Preview) {
    auto options = base();
    options.targets = "10.0.0.1, host.lan";
    options.scriptCategories = {Options::ScriptCategory::vulnSafe, Options::ScriptCategory::default_};
    options.scripts = {"banner", "http-title"};
    EXPECT_EQ(commandPreview(options),
              "nmap -sS --top-ports 1000 -sV --script 'default,(vuln and safe),http-title,banner' "
              "-T4 -v --reason --stats-every 2s 10.0.0.1 host.lan");
    options.timing = 9;
    EXPECT_EQ(commandPreview(options), "nmap 10.0.0.1 host.lan");
    options.targets = "a\tb";
    options.timing = 4;
    EXPECT_EQ(commandPreview(options), "nmap a\tb");
    EXPECT_EQ(commandPreview(Options{}), "nmap");
}

} // namespace
} // namespace qen

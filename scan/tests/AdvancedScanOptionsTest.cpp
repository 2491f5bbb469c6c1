#include "protocol/AdvancedScanOptions.h"

#include "protocol/Bilingual.h"
#include "protocol/Json.h"
#include "scan/AdvancedScanValidation.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using Options = AdvancedScanOptions;
using Strings = std::vector<std::string>;

class AdvancedScanOptionsTest : public testing::Test {
  protected:
    void SetUp() override { setCurrentLanguage(AppLanguage::en); }
    void TearDown() override { setCurrentLanguage(AppLanguage::en); }
};

Options withTargets(std::string targets) {
    Options options;
    options.targets = std::move(targets);
    return options;
}

TEST_F(AdvancedScanOptionsTest, TargetAndExclusionLists) {
    auto options = withTargets("10.0.0.1,10.0.0.2\nhost.lan");
    EXPECT_EQ(options.scanTargets(), (Strings{"10.0.0.1", "10.0.0.2", "host.lan"}));
    options.targets = " ,,a  b\n\nc, ";
    EXPECT_EQ(options.scanTargets(), (Strings{"a", "b", "c"}));
    options.targets = "a\tb";
    EXPECT_EQ(options.scanTargets(), (Strings{"a\tb"}));
    options.exclude = "10.0.0.1,10.0.0.2\nhost.lan 10.0.0.3";
    EXPECT_EQ(options.exclusions(), (Strings{"10.0.0.1", "10.0.0.2\nhost.lan", "10.0.0.3"}));
    options.dnsServers = " 8.8.8.8, ,1.1.1.1 ,";
    EXPECT_EQ(options.dnsServerList(), (Strings{"8.8.8.8", "1.1.1.1"}));
    EXPECT_EQ(Options{}.scanTargets(), Strings{});
}

TEST_F(AdvancedScanOptionsTest, PortLists) {
    for (const char* valid : {"22,80,443", "1-1024", "100-50", "65535", "1", "00022", "1-65535,7"})
        EXPECT_TRUE(isValidPortList(valid)) << valid;
    for (const char* invalid : {"0", "65536", "22, 80", "80-", "-80", "", ",", "22,", ",22", "1-2-3",
                                "123456", "0-10", "a", "22\n", "٢٢"})
        EXPECT_FALSE(isValidPortList(invalid)) << invalid;
}

TEST_F(AdvancedScanOptionsTest, ScanInterfaces) {
    for (const char* valid :
         {"enp3s0", "eth0", "enx00e04c680001", "enp3s0.10", "vlan12", "br0", "tun0", "wg0"})
        EXPECT_TRUE(isValidScanInterface(valid)) << valid;
    // A name that nmap could read as an option, or that is not one the kernel could give.
    for (const char* invalid :
         {"-e", "-iL", "--script", ".hidden", "a/b", "a b", "enx00e04c6800011", "en0\n", " en0", ""})
        EXPECT_FALSE(isValidScanInterface(invalid)) << invalid;
}

struct ValidationCase {
    const char* name;
    std::function<void(Options&)> change;
    Strings messages;
};

TEST_F(AdvancedScanOptionsTest, ValidationTable) {
    const ValidationCase cases[] = {
        {"defaultsWithTarget", [](Options&) {}, {}},
        {"noTarget",
         [](Options& o) {
             o.targets = " , \n";
             o.timing = 9;
         },
         {"Enter a target.", "Timing: T0–T5."}},
        {"seventeenValid",
         [](Options& o) {
             o.targets.clear();
             for (int i = 1; i <= 17; ++i)
                 o.targets += "10.0.0." + std::to_string(i) + " ";
         },
         {"At most 16 targets at once."}},
        {"seventeenOneInvalid",
         [](Options& o) {
             o.targets = "-bad";
             for (int i = 1; i <= 16; ++i)
                 o.targets += ",10.0.0." + std::to_string(i);
         },
         {"At most 16 targets at once.",
          "“-bad” is not a valid target (IP, network /16–/32, range or hostname)."}},
        {"badExclusion",
         [](Options& o) { o.exclude = "10.0.0.5,10.0.0.0/8"; },
         {"“10.0.0.0/8” cannot be excluded – not an IP, network or range."}},
        {"badInterface", [](Options& o) { o.interface = "-e"; }, {"Invalid interface."}},
        {"badProbes",
         [](Options& o) {
             o.probeSYN = "0";
             o.probeACK = "22,80";
             o.probeUDP = "80-";
         },
         {"Ports for the SYN probe: e.g. 22,80,443.", "Ports for the UDP probe: e.g. 22,80,443."}},
        {"dnsWithEmptyPiece", [](Options& o) { o.dnsServers = "8.8.8.8, ,1.1.1.1"; }, {}},
        {"badDNS",
         [](Options& o) { o.dnsServers = "8.8.8.8,dns.google, 1.1.1"; },
         {"DNS server “dns.google” is not an IPv4 address.", "DNS server “1.1.1” is not an IPv4 address."}},
        {"noTechnique",
         [](Options& o) { o.tcp = Options::TCPTechnique::none; },
         {"Choose a scan technique (TCP, UDP or IP protocols)."}},
        {"udpIsATechnique",
         [](Options& o) {
             o.tcp = Options::TCPTechnique::none;
             o.udp = true;
         },
         {}},
        {"topPortsZero", [](Options& o) { o.topPorts = 0; }, {"Number of top ports: 1–65535."}},
        {"topPortsTooMany", [](Options& o) { o.topPorts = 65536; }, {"Number of top ports: 1–65535."}},
        {"topPortsIgnoredInFastMode",
         [](Options& o) {
             o.topPorts = 0;
             o.portMode = Options::PortMode::fast;
         },
         {}},
        {"emptyPortList",
         [](Options& o) { o.portMode = Options::PortMode::list; },
         {"Ports: e.g. 22,80,443 or 8000-8100."}},
        {"badExcludedPorts",
         [](Options& o) { o.excludePorts = "9100;515"; },
         {"Excluded ports: e.g. 9100,515."}},
        {"listOnlySkipsPortChecks",
         [](Options& o) {
             o.discovery = Options::Discovery::listOnly;
             o.tcp = Options::TCPTechnique::none;
             o.portMode = Options::PortMode::list;
             o.topPorts = -1;
             o.excludePorts = "x";
         },
         {}},
        {"pingOnlySkipsPortChecks",
         [](Options& o) {
             o.discovery = Options::Discovery::pingOnly;
             o.tcp = Options::TCPTechnique::none;
         },
         {}},
        {"intensityAndTiming",
         [](Options& o) {
             o.versionIntensity = -1;
             o.timing = 6;
         },
         {"Version intensity: 0–9.", "Timing: T0–T5."}},
        {"intensityAndTimingZero",
         [](Options& o) {
             o.versionIntensity = 0;
             o.timing = 0;
         },
         {}},
        {"minAboveMax",
         [](Options& o) {
             o.minRate = 500;
             o.maxRate = 100;
         },
         {"Min rate is higher than max rate."}},
        {"limits",
         [](Options& o) {
             o.minRate = 0;
             o.maxRate = 100001;
             o.maxRetries = 11;
             o.hostTimeoutSeconds = 4;
             o.scanDelayMs = -1;
         },
         {"min-rate: allowed range 1–100000.", "max-rate: allowed range 1–100000.",
          "max-retries: allowed range 0–10.", "host-timeout: allowed range 5–86400.",
          "scan-delay: allowed range 0–10000."}},
        {"limitsAtTheEdges",
         [](Options& o) {
             o.minRate = 1;
             o.maxRate = 100000;
             o.maxRetries = 0;
             o.hostTimeoutSeconds = 86400;
             o.scanDelayMs = 10000;
         },
         {}},
        {"scripts",
         [](Options& o) {
             o.scripts = {"http-title", "HTTP-TITLE", "vuln"};
             o.scriptCategories = {Options::ScriptCategory::vulnSafe};
         },
         {"Script “HTTP-TITLE” is not allowed.", "Script “vuln” is not allowed."}},
    };
    for (const auto& c : cases) {
        auto options = withTargets("10.0.0.1");
        c.change(options);
        EXPECT_EQ(validationMessages(options), c.messages) << c.name;
    }
}

TEST_F(AdvancedScanOptionsTest, ValidationInCzech) {
    setCurrentLanguage(AppLanguage::cs);
    Options options;
    options.exclude = "-x";
    options.interface = "a/b";
    options.probeACK = "0";
    options.dnsServers = "a";
    options.tcp = Options::TCPTechnique::none;
    options.portMode = Options::PortMode::list;
    options.excludePorts = "0";
    options.versionIntensity = 10;
    options.timing = -1;
    options.maxRetries = 11;
    options.minRate = 10;
    options.maxRate = 5;
    options.scripts = {"x"};
    EXPECT_EQ(
        validationMessages(options),
        (Strings{"Zadejte cíl.", "„-x“ nejde vyloučit – není to IP, síť ani rozsah.", "Neplatné rozhraní.",
                 "Porty pro ACK sondu: zadejte např. 22,80,443.", "DNS server „a“ není IPv4 adresa.",
                 "Vyberte techniku skenu (TCP, UDP nebo IP protokoly).",
                 "Porty: zadejte např. 22,80,443 nebo 8000-8100.", "Vyloučené porty: zadejte např. 9100,515.",
                 "Intenzita verzí: 0–9.", "Časování: T0–T5.", "max-retries: povolený rozsah 0–10.",
                 "Min. rychlost je vyšší než max.", "Skript „x“ není povolený."}));
    options = withTargets("a,-b");
    options.targets += std::string(",c") + std::string(20, ',');
    EXPECT_EQ(validationMessages(options),
              Strings{"„-b“ není platný cíl (IP, síť /16–/32, rozsah nebo hostname)."});
}

// ---- coding ----

TEST_F(AdvancedScanOptionsTest, EmptyObjectDecodesToDefaults) {
    EXPECT_EQ(Json::object().get<Options>(), Options{});
}

TEST_F(AdvancedScanOptionsTest, EncodesEveryFieldInOrderAndRoundTrips) {
    Options options = withTargets("10.0.0.0/24");
    options.discovery = Options::Discovery::noPing;
    options.tcp = Options::TCPTechnique::null;
    options.scriptCategories = {Options::ScriptCategory::vulnSafe, Options::ScriptCategory::default_};
    options.scripts = {"banner", "http-title"};
    options.maxRetries = 2;
    Json json = options;
    Strings keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (Strings{"targets",      "exclude",       "interface",   "ipv6",       "discovery",
                             "pingEcho",     "pingTimestamp", "pingNetmask", "probeSYN",   "probeACK",
                             "probeUDP",     "dns",           "dnsServers",  "traceroute", "tcp",
                             "udp",          "ipProtocols",   "portMode",    "topPorts",   "portList",
                             "excludePorts", "sequential",    "openOnly",    "versions",   "versionIntensity",
                             "os",           "osGuess",       "osLimit",     "aggressive", "scriptCategories",
                             "scripts",      "timing",        "maxRetries"}));
    EXPECT_EQ(json["discovery"], "noPing");
    EXPECT_EQ(json["tcp"], "null");
    EXPECT_EQ(json["scriptCategories"].dump(), R"(["default","vulnSafe"])");
    EXPECT_EQ(json.get<Options>(), options);
    EXPECT_EQ(Json(Options{})["discovery"], "auto");
}

TEST_F(AdvancedScanOptionsTest, UndecodableFormFieldsKeepTheirDefaults) {
    auto json =
        Json::parse(R"({"targets":"10.0.0.1","tcp":"stealth","udp":"yes","topPorts":"100",)"
                    R"("discovery":null,"timing":2.5,"versions":0,"scriptCategories":["safe","vuln"],)"
                    R"("scripts":["banner",7],"portMode":"all","dns":"never","interface":12})");
    auto options = json.get<Options>();
    Options expected = withTargets("10.0.0.1");
    expected.portMode = Options::PortMode::all;
    expected.dns = Options::DNS::never;
    EXPECT_EQ(options, expected);
}

TEST_F(AdvancedScanOptionsTest, IntegralNumbersInAnyNotationDecode) {
    auto options = Json::parse(R"({"topPorts":1e2,"timing":3.0,"minRate":250.0})").get<Options>();
    EXPECT_EQ(options.topPorts, 100);
    EXPECT_EQ(options.timing, 3);
    EXPECT_EQ(options.minRate, 250);
}

TEST_F(AdvancedScanOptionsTest, WrongTypeOfALimitFailsTheRecord) {
    for (const char* text : {R"({"minRate":"fast"})", R"({"maxRate":true})", R"({"maxRetries":[1]})",
                             R"({"hostTimeoutSeconds":1.5})", R"({"scanDelayMs":1e30})"}) {
        EXPECT_THROW((void)Json::parse(text).get<Options>(), DecodingError) << text;
    }
    auto options = Json::parse(R"({"minRate":null,"maxRate":10})").get<Options>();
    EXPECT_FALSE(options.minRate);
    EXPECT_EQ(options.maxRate, 10);
    EXPECT_THROW((void)Json::array().get<Options>(), DecodingError);
}

} // namespace
} // namespace qen

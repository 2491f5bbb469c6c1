#include "dhcpguard/InterfaceRegistry.h"

#include "platform/fs/Files.h"
#include "testsupport/NetprefsTestSupport.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using Encoding = PropertyList::Encoding;
using Dictionary = PropertyList::Dictionary;
using netprefs_testing::TempRoot;

const Encoding bothEncodings[] = {Encoding::xml, Encoding::binary};
const char* nameOf(Encoding encoding) {
    return encoding == Encoding::xml ? "xml" : "binary";
}

PropertyList registryOf(PropertyList::Array entries) {
    return Dictionary{{"Interfaces", std::move(entries)}};
}

// Entries the way the system writes them: a built-in port, a USB adapter, a tethered
// phone, the Thunderbolt bridge, Wi-Fi.
PropertyList::Array systemEntries() {
    return {
        Dictionary{{"BSD Name", "en0"},
                   {"IOBuiltin", true},
                   {"IOInterfaceType", std::int64_t{6}},
                   {"IOMACAddress", PropertyList::Data{0x3c, 0x22, 0xfb, 0x01, 0x02, 0x0a}},
                   {"IOPathMatch", "IOService:/AppleARMPE/arm-io/AppleT810xIO/wlan@2D000000"},
                   {"SCNetworkInterfaceInfo", Dictionary{{"UserDefinedName", "Wi-Fi"}}},
                   {"SCNetworkInterfaceType", "IEEE80211"}},
        Dictionary{{"BSD Name", "en5"},
                   {"IOBuiltin", false},
                   {"IOMACAddress", PropertyList::Data{0x00, 0x0e, 0xc6, 0xaa, 0xbb, 0xcc}},
                   {"IOPathMatch", "IOService:/AppleARMPE/usb-drd1/AX88179A"},
                   {"SCNetworkInterfaceInfo", Dictionary{{"UserDefinedName", "USB 10/100/1000 LAN"},
                                                         {"idProduct", std::int64_t{6032}},
                                                         {"idVendor", std::int64_t{2965}},
                                                         {"kUSBProductString", "AX88179A"}}},
                   {"SCNetworkInterfaceType", "Ethernet"}},
        Dictionary{{"BSD Name", "en9"},
                   {"IOMACAddress", PropertyList::Data{0x9a, 0x01, 0x02, 0x03, 0x04, 0x05}},
                   {"IOPathMatch", "IOService:/AppleARMPE/usb-drd0/iPhone/AppleUSBNCMData"},
                   {"SCNetworkInterfaceInfo", Dictionary{{"UserDefinedName", "iPhone"},
                                                         {"idProduct", std::int64_t{4776}},
                                                         {"idVendor", std::int64_t{1452}},
                                                         {"kUSBProductString", "iPhone"}}},
                   {"SCNetworkInterfaceType", "Ethernet"}},
        Dictionary{{"BSD Name", "bridge0"},
                   {"IOPathMatch", "IOService:/IOResources/AppleThunderboltIP/bridge"},
                   {"SCNetworkInterfaceType", "Bridge"}},
    };
}

std::vector<SystemInterfaceRecord> expectedSystemRecords() {
    return {
        {"en0", "3c:22:fb:01:02:0a", true, "IEEE80211", "Wi-Fi", std::nullopt, std::nullopt, std::nullopt,
         "IOService:/AppleARMPE/arm-io/AppleT810xIO/wlan@2D000000"},
        {"en5", "00:0e:c6:aa:bb:cc", false, "Ethernet", "USB 10/100/1000 LAN", 2965, 6032, "AX88179A",
         "IOService:/AppleARMPE/usb-drd1/AX88179A"},
        {"en9", "9a:01:02:03:04:05", false, "Ethernet", "iPhone", 1452, 4776, "iPhone",
         "IOService:/AppleARMPE/usb-drd0/iPhone/AppleUSBNCMData"},
        {"bridge0", std::nullopt, false, "Bridge", "bridge0", std::nullopt, std::nullopt, std::nullopt,
         "IOService:/IOResources/AppleThunderboltIP/bridge"},
    };
}

class InterfaceRegistryTest : public ::testing::Test {
  protected:
    std::filesystem::path registry() const { return root.paths().interfaceRegistry(); }
    void writeRegistry(const std::string& bytes) const {
        files::ensureDirectory(registry().parent_path());
        files::writeAtomically(registry(), bytes);
    }
    void writeRegistry(const PropertyList& list, Encoding encoding) const {
        writeRegistry(list.encode(encoding));
    }

    TempRoot root;
};

TEST_F(InterfaceRegistryTest, ReadsTheSystemsEntriesInEitherEncoding) {
    for (Encoding encoding : bothEncodings) {
        SCOPED_TRACE(nameOf(encoding));
        writeRegistry(registryOf(systemEntries()), encoding);
        EXPECT_EQ(readSystemInterfaces(registry()), expectedSystemRecords());
    }
}

TEST_F(InterfaceRegistryTest, TakesEachFieldFromItsKeyOrFallsBack) {
    const struct {
        const char* name;
        Dictionary entry;
        SystemInterfaceRecord expected;
    } cases[] = {
        {"bare entry",
         Dictionary{{"BSD Name", "en3"}},
         {"en3", std::nullopt, false, "", "en3", {}, {}, {}, ""}},
        {"empty MAC is present",
         Dictionary{{"BSD Name", "en3"}, {"IOMACAddress", PropertyList::Data{}}},
         {"en3", "", false, "", "en3", {}, {}, {}, ""}},
        {"MAC of another length",
         Dictionary{{"BSD Name", "en3"}, {"IOMACAddress", PropertyList::Data{0xAB, 0x0C}}},
         {"en3", "ab:0c", false, "", "en3", {}, {}, {}, ""}},
        {"values of the wrong type",
         Dictionary{{"BSD Name", "en3"},
                    {"IOMACAddress", "3c:22:fb:01:02:0a"},
                    {"IOBuiltin", std::int64_t{1}},
                    {"SCNetworkInterfaceType", std::int64_t{6}},
                    {"IOPathMatch", PropertyList::Data{0x55}},
                    {"SCNetworkInterfaceInfo", Dictionary{{"UserDefinedName", true},
                                                          {"idVendor", "1452"},
                                                          {"idProduct", PropertyList::Data{0x01}},
                                                          {"kUSBProductString", std::int64_t{5}}}}},
         {"en3", std::nullopt, false, "", "en3", {}, {}, {}, ""}},
        {"info that is not a dictionary",
         Dictionary{{"BSD Name", "en3"}, {"SCNetworkInterfaceInfo", PropertyList::Array{"iPhone"}}},
         {"en3", std::nullopt, false, "", "en3", {}, {}, {}, ""}},
        {"USB numbers stored as reals",
         Dictionary{{"BSD Name", "en3"},
                    {"SCNetworkInterfaceInfo", Dictionary{{"idVendor", 1452.0}, {"idProduct", 4776.9}}}},
         {"en3", std::nullopt, false, "", "en3", 1452, 4776, {}, ""}},
        {"USB fields only in the info dictionary",
         Dictionary{{"BSD Name", "en3"}, {"idVendor", std::int64_t{1452}}, {"kUSBProductString", "iPhone"}},
         {"en3", std::nullopt, false, "", "en3", {}, {}, {}, ""}},
    };
    for (Encoding encoding : bothEncodings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(nameOf(encoding)) + ": " + c.name);
            writeRegistry(registryOf({c.entry}), encoding);
            EXPECT_EQ(readSystemInterfaces(registry()), std::vector{c.expected});
        }
    }
}

TEST_F(InterfaceRegistryTest, SkipsEntriesWithoutAStringBSDNameAndKeepsDuplicates) {
    writeRegistry(
        registryOf({Dictionary{{"SCNetworkInterfaceType", "Ethernet"}}, Dictionary{{"BSD Name", "en1"}},
                    Dictionary{{"BSD Name", std::int64_t{4}}}, Dictionary{{"BSD Name", "en1"}}}),
        Encoding::binary);
    const auto records = readSystemInterfaces(registry());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].bsdName, "en1");
    EXPECT_EQ(records[1], records[0]);
}

TEST_F(InterfaceRegistryTest, AnythingOfAnotherShapeGivesNoRecords) {
    const PropertyList::Array one{Dictionary{{"BSD Name", "en1"}}};
    const struct {
        const char* name;
        std::optional<std::string> bytes; // nothing: no file at all
    } cases[] = {
        {"missing file", std::nullopt},
        {"empty file", ""},
        {"not a property list", "Interfaces = en1"},
        {"top level is an array", PropertyList(one).encode(Encoding::xml)},
        {"no Interfaces key", PropertyList(Dictionary{{"Model", "Mac"}}).encode(Encoding::binary)},
        {"Interfaces is a dictionary",
         PropertyList(Dictionary{{"Interfaces", Dictionary{{"BSD Name", "en1"}}}}).encode(Encoding::xml)},
        {"an entry that is not a dictionary",
         PropertyList(Dictionary{{"Interfaces", PropertyList::Array{Dictionary{{"BSD Name", "en1"}}, "en2"}}})
             .encode(Encoding::binary)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(registry());
        if (c.bytes) writeRegistry(*c.bytes);
        EXPECT_TRUE(readSystemInterfaces(registry()).empty());
    }
}

SystemInterfaceRecord recordWith(std::string type, std::string path, std::optional<std::int64_t> vendor = {},
                                 std::optional<std::string> product = {}) {
    SystemInterfaceRecord record;
    record.bsdName = "en7";
    record.name = "en7";
    record.interfaceType = std::move(type);
    record.ioPath = std::move(path);
    record.usbVendorID = vendor;
    record.usbProduct = std::move(product);
    return record;
}

TEST(InterfaceClassificationTest, FirstMatchingRuleDecides) {
    const struct {
        const char* name;
        SystemInterfaceRecord record;
        InterfaceKind kind;
    } cases[] = {
        {"Wi-Fi", recordWith("IEEE80211", "IOService:/wlan"), InterfaceKind::wifi},
        {"Wi-Fi on a device-port path", recordWith("IEEE80211", "IOService:/USBXDCI/en"),
         InterfaceKind::wifi},
        {"USB device port", recordWith("Ethernet", "IOService:/AppleUSBXDCI/ncm"), InterfaceKind::macUSBPort},
        {"USB device NCM", recordWith("Ethernet", "IOService:/AppleUSBDeviceNCMData"),
         InterfaceKind::macUSBPort},
        {"device port in lower case", recordWith("Ethernet", "IOService:/usbxdci"), InterfaceKind::other},
        {"Thunderbolt IP", recordWith("Ethernet", "IOService:/AppleThunderboltIPPort"),
         InterfaceKind::thunderboltBridge},
        {"iPhone", recordWith("Ethernet", "IOService:/usb", 1452, "iPhone 15 Pro"),
         InterfaceKind::mobileDevice},
        {"iPad", recordWith("Ethernet", "IOService:/usb", 1452, "iPad"), InterfaceKind::mobileDevice},
        {"iPod", recordWith("Ethernet", "IOService:/usb", 1452, "iPod"), InterfaceKind::other},
        {"iphone in lower case", recordWith("Ethernet", "IOService:/usb", 1452, "iphone"),
         InterfaceKind::other},
        {"Apple without product", recordWith("Ethernet", "IOService:/usb", 1452), InterfaceKind::other},
        {"iPhone of another vendor", recordWith("Ethernet", "IOService:/usb", 2965, "iPhone"),
         InterfaceKind::other},
        {"iPhone without vendor", recordWith("Ethernet", "IOService:/usb", std::nullopt, "iPhone"),
         InterfaceKind::other},
        {"built-in port", recordWith("Ethernet", "IOService:/AppleEthernet"), InterfaceKind::other},
        {"nothing known", recordWith("", ""), InterfaceKind::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyInterface(c.record), c.kind);
    }
}

TEST(InterfaceClassificationTest, VirtualRuleUsesRecordPrefixAndServiceName) {
    std::vector<SystemInterfaceRecord> records = {
        recordWith("Ethernet", "IOService:/usb", 1452, "iPhone"), // a phone
        recordWith("Ethernet", "IOService:/AppleEthernet"),       // a plain port…
        recordWith("Ethernet", "IOService:/AppleUSBXDCI"),        // …whose second record is never read
        recordWith("IEEE80211", "IOService:/USBXDCI"),            // Wi-Fi, not virtual
        recordWith("Ethernet", "IOService:/AppleThunderboltIP/bridge"), // Thunderbolt
        recordWith("Ethernet", "IOService:/AppleEthernet"),             // plain, with a virtual prefix
    };
    records[0].bsdName = "en8";
    records[1].bsdName = "en2";
    records[2].bsdName = "en2";
    records[3].bsdName = "en0";
    records[4].bsdName = "en4";
    records[5].bsdName = "anpi0";

    const std::vector<SystemInterfaceRecord> none;
    const struct {
        const char* name;
        std::optional<std::string> bsdName;
        std::string serviceName;
        const std::vector<SystemInterfaceRecord>& records;
        bool isVirtual;
    } cases[] = {
        {"phone by its record", "en8", "USB LAN", records, true},
        {"the first record of a name decides", "en2", "Ethernet", records, false},
        {"Thunderbolt by its record", "en4", "Ethernet", records, true},
        {"Wi-Fi on a device-port path", "en0", "Wi-Fi", records, false},
        {"no record, plain name", "en12", "USB 10/100/1000 LAN", records, false},
        {"bridge prefix without a registry", "bridge0", "Bridge", none, true},
        {"anpi prefix without a registry", "anpi1", "Ethernet Adaptor", none, true},
        {"anri prefix", "anri0", "Ethernet", none, true},
        {"prefix beats a plain record", "anpi0", "Ethernet", records, true},
        {"prefixes are case-sensitive", "Bridge0", "Ethernet", none, false},
        {"iPhone in the name, any case", std::nullopt, "IPHONE USB", none, true},
        {"iPad in the name of a plain interface", "en12", "Karel's iPad", records, true},
        {"Thunderbolt Bridge in the name", std::nullopt, "thunderbolt BRIDGE", none, true},
        {"Thunderbolt without bridge", std::nullopt, "Thunderbolt Ethernet", none, false},
        {"no BSD name, plain name", std::nullopt, "USB 10/100/1000 LAN", none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isVirtualInterface(c.bsdName, c.serviceName, c.records), c.isVirtual);
    }
}

} // namespace
} // namespace qen

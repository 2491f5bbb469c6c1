#include "scan/ScanTarget.h"

#include <gtest/gtest.h>
#include <string>

namespace qen {
namespace {

TEST(ScanTarget, Table) {
    struct Case {
        std::string target;
        bool valid;
    };
    const Case cases[] = {
        {"10.0.0.1", true},
        {"  10.0.0.1\t", true},
        {"10.0.0.0/16", true},
        {"10.0.0.0/32", true},
        {"10.0.0.0/24", true},
        {"10.0.0.5/24", true},
        {"10.0.0.0/+24", true},
        {"10.0.0.0/15", false},
        {"10.0.0.0/33", false},
        {"10.0.0.0/", false},
        {"10.0.0.0/24/", false},
        {"10.0.0.0/2 4", false},
        {"host/24", false},
        {"10.0.0/24", false},
        {"192.168.1.10-20", true},
        {"999.999.999.999-999", true},
        // Digits, dots and hyphens also fit the host-name form, so these malformed ranges pass the rule.
        {"192.168.1.10-", true},
        {"192.168.1.1000-2", true},
        {".192.168.1.10-20", false},
        {"fe80::1", true},
        {"::1", true},
        {"2001:db8::ffff:1.2.3.4", true},
        {"fe80::1%eth0", false},
        {"host.lan", true},
        {"a", true},
        {"router-1.example.com", true},
        {"-sS", false},
        {"--script=evil", false},
        {" -oN/tmp/x", false},
        {"", false},
        {"  \t ", false},
        {"_host", false},
        {"host_name", false},
        {"hóst", false},
        {"host;rm", false},
        {"host\n", false},
        {std::string(253, 'a'), true},
        {std::string(254, 'a'), false},
        {std::string(256, 'a'), false},
        {std::string("fe80::1\0x", 9), false},
        {"256.0.0.1", true}, // a host name as far as the rule goes: digits and dots
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidScanTarget(c.target), c.valid) << "“" << c.target << "”";
}

} // namespace
} // namespace qen

// The advanced scan's options file as qenctl checks it before sending.

#include "tools/qenctl/ScanOptionsFile.h"

#include "tools/qenctl/Client.h"

#include <gtest/gtest.h>

namespace qenctl {
namespace {

TEST(ScanOptionsFile, AcceptsTheFieldsWithTheirValues) {
    auto options = parseScanOptions(R"({"targets": "192.0.2.0/28", "dns": "never", "tcp": "connect",
        "portMode": "list", "portList": "22,80", "scriptCategories": ["safe", "default"],
        "scripts": ["ssh-hostkey", "http-title"], "timing": 3, "maxRetries": 2, "minRate": null})");
    EXPECT_EQ(options.targets, "192.0.2.0/28");
    EXPECT_EQ(options.dns, qen::AdvancedScanOptions::DNS::never);
    EXPECT_EQ(options.tcp, qen::AdvancedScanOptions::TCPTechnique::connect);
    EXPECT_EQ(options.scriptCategories.size(), 2u);
    EXPECT_EQ(options.maxRetries, 2);
    EXPECT_FALSE(options.minRate);
    EXPECT_EQ(parseScanOptions("{}"), qen::AdvancedScanOptions());
}

TEST(ScanOptionsFile, RefusesWhatTheHelperWouldSilentlyDropNamingTheKey) {
    struct Case {
        const char* text;
        const char* named; // in the message
    };
    const Case cases[] = {
        {R"({"dns": "sometimes"})",
         R"("dns" in the options file takes normal, always, never, not "sometimes")"},
        {R"({"targets": "a", "dsn": "never"})", R"(unknown key "dsn")"},
        {R"({"udp": "yes"})", R"("udp" in the options file takes true or false)"},
        {R"({"timing": "fast"})", R"("timing" in the options file takes a whole number)"},
        {R"({"timing": 3.5})", R"("timing")"},
        {R"({"scriptCategories": ["safe", "loud"]})",
         R"("scriptCategories" in the options file takes a list of)"},
        {R"({"dns": "never", "minRate": "fast"})", R"("minRate" in the options file takes a whole number)"},
        {R"({"portMode": 2})", R"("portMode")"},
        {R"(["dns"])", "not one JSON object"},
        {"dns=never", "not one JSON object"},
    };
    for (const auto& c : cases) {
        try {
            parseScanOptions(c.text);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace qenctl

// The dotted-quad and prefix parsers on arbitrary bytes, with the properties their
// callers rely on: a parsed address prints back to text that parses to the same
// value, and a prefix is always within 0–32. The text checks that share the same
// Unicode handling run on the same input.

#include "netconfig/ServiceValidation.h"
#include "netconfig/UnicodeText.h"
#include "protocol/IPv4.h"
#include "protocol/Whitespace.h"
#include "scan/AdvancedScanValidation.h"
#include "scan/ScanTarget.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto address = qen::IPv4Address::parse(text)) {
        const auto printed = address->text();
        const auto again = qen::IPv4Address::parse(printed);
        if (!again || *again != *address || printed.size() > 15) std::abort();
    }
    if (const auto prefix = qen::parsePrefixOrMask(text)) {
        if (!qen::isValidPrefix(*prefix)) std::abort();
    }

    const auto trimmed = qen::trimWhitespace(text);
    if (trimmed.size() > text.size() ||
        (!trimmed.empty() &&
         (trimmed.data() < text.data() || trimmed.data() + trimmed.size() > text.data() + text.size())))
        std::abort();
    (void)qen::containsControlCharacter(text);
    (void)qen::characterCount(text);
    (void)qen::isValidServiceName(text);
    (void)qen::isValidScanTarget(text);
    (void)qen::isValidPortList(text);
    return 0;
}

// What the helper reads from `ifconfig <interface>`: any output is accepted, an active
// MAC is six lower-case hexadecimal pairs joined by ':' (never the placeholder), and a
// parent is an interface name.

#include "ifaces/IfconfigOutput.h"
#include "netconfig/InterfaceNames.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    if (const auto mac = qen::parseActiveMAC(output)) {
        if (mac->size() != 17 || *mac == "02:00:00:00:00:00") std::abort();
        for (std::size_t i = 0; i < mac->size(); ++i) {
            const char c = (*mac)[i];
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            if (i % 3 == 2 ? c != ':' : !hex) std::abort();
        }
    }
    if (const auto parent = qen::parseParentInterface(output)) {
        if (!qen::isInterfaceName(*parent) || parent->find_first_of(" \t\r\n") != std::string::npos)
            std::abort();
    }
    (void)qen::reportsInactiveStatus(output);
    return 0;
}

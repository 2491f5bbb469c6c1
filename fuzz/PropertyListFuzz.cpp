// The interface registry reader on arbitrary bytes: XML or binary property lists.

#include "dhcpguard/InterfaceRegistry.h"
#include "platform/fs/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto list = qen::PropertyList::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        for (const auto& record : qen::systemInterfacesFrom(list))
            (void)qen::classifyInterface(record);
    } catch (const qen::PropertyListError&) {
    }
    return 0;
}

// Feeds arbitrary datagrams to the ICMP reply readers of the traceroute and the MTU
// probe. The first four bytes choose the identifier and sequence number looked for,
// so matching paths are reached as well as the rejecting ones.

#include "diag/IcmpReply.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    auto identifier = static_cast<uint16_t>(data[0] << 8 | data[1]);
    auto sequence = static_cast<uint16_t>(data[2] << 8 | data[3]);
    std::span<const uint8_t> datagram(data + 4, size - 4);

    if (auto type = qen::icmp::traceAnswerType(datagram, identifier, sequence)) {
        if (*type != 0 && *type != 3 && *type != 11) std::abort();
    }
    if (auto length = qen::icmp::echoReplyLength(datagram, identifier, sequence)) {
        // The ICMP part can never be longer than the datagram or shorter than its header.
        if (*length > datagram.size() || *length < 8) std::abort();
    }
    return 0;
}

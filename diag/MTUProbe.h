#pragma once
// The path-MTU probe of a VLAN interface: the largest IPv4 packet that reaches a
// target unfragmented through that interface and comes back whole, found by a
// binary search between 576 and 1500 bytes with don't-fragment pings.
//
// While it runs, the interface's own MTU is raised to 1500 so that it never limits
// the search; on every way out after that it is written back as it was.

#include "platform/net/LinkState.h"
#include "protocol/Event.h"
#include "protocol/IPv4.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qen {

class IcmpSocket;

struct MTUProbeResult {
    int64_t mtu = 0;
    Details details; // in the current language: interface, target, result, saved MTU, sizes tried
};

class MTUProbe {
  public:
    static constexpr int64_t smallestSize = 576;
    static constexpr int64_t largestSize = 1500;
    static constexpr int64_t unreadableMTU = 1496; // written back when the MTU could not be read
    static constexpr std::chrono::milliseconds pingTimeout{1000};

    explicit MTUProbe(const LinkState& linkState) : linkState_(linkState) {}

    // Runs the whole probe on the calling thread (up to about 22 seconds). `storeVLANs`
    // are the names of the VLANs the configuration store lists (netconfig/InterfaceNames.h).
    // Throws HelperError for a name that is not a VLAN interface, a target that is not a
    // dotted-quad address, an interface that does not exist, a parent without link,
    // a raw socket that cannot be opened ("socket: " + system text, English only) and
    // a target that does not answer 576-byte pings; SystemError when the MTU cannot be
    // raised to 1500. The result is at least 576.
    MTUProbeResult probeMTU(const std::string& bsdName, const std::string& target,
                            std::span<const std::string> storeVLANs = {}) const;

  private:
    const LinkState& linkState_;
};

// Sends one echo request of `payloadSize` payload bytes (byte i = i mod 256) and
// waits up to a second for its reply. True only when the reply carries the whole
// payload back; a send that does not take the whole message fails at once. Other
// ICMP messages (fragmentation needed, for instance) are not interpreted.
bool pingWithPayload(IcmpSocket& socket, IPv4Address target, size_t payloadSize, uint16_t identifier,
                     uint16_t sequence);

} // namespace qen

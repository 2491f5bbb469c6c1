#include "diag/MTUProbe.h"

#include "diag/IcmpMessage.h"
#include "diag/IcmpReply.h"
#include "netconfig/InterfaceNames.h"
#include "netconfig/ServiceValidation.h"
#include "platform/base/SystemError.h"
#include "platform/net/IcmpSocket.h"
#include "platform/net/InterfaceAddresses.h"
#include "platform/net/KernelMTU.h"
#include "protocol/Bilingual.h"
#include "protocol/Joined.h"

#include <array>
#include <optional>
#include <random>
#include <vector>

namespace qen {

namespace {

constexpr size_t ipAndICMPHeaders = 28;
constexpr size_t receiveBufferSize = 2048;

uint16_t probeIdentifier() {
    std::random_device source;
    std::uniform_int_distribution<uint32_t> range(0, 65534);
    return static_cast<uint16_t>(range(source) + 1);
}

// Puts the interface's MTU back when the probe ends, however it ends. A failure to
// write it back is ignored: the probe's own result or error matters more.
class MTURestore {
  public:
    MTURestore(std::string bsdName, int64_t saved) : bsdName_(std::move(bsdName)), saved_(saved) {}
    MTURestore(const MTURestore&) = delete;
    MTURestore& operator=(const MTURestore&) = delete;
    ~MTURestore() {
        try {
            setKernelMTU(bsdName_, saved_);
        } catch (...) {
        }
    }

  private:
    std::string bsdName_;
    int64_t saved_;
};

} // namespace

bool pingWithPayload(IcmpSocket& socket, IPv4Address target, size_t payloadSize, uint16_t identifier,
                     uint16_t sequence) {
    std::vector<uint8_t> payload(payloadSize);
    for (size_t i = 0; i < payloadSize; ++i)
        payload[i] = static_cast<uint8_t>(i % 256);
    auto message = icmp::echoRequest(identifier, sequence, payload);
    ssize_t sent = socket.sendTo(message, target.value);
    if (sent < 0 || static_cast<size_t>(sent) < message.size()) return false;

    auto deadline = IcmpSocket::Clock::now() + MTUProbe::pingTimeout;
    std::array<uint8_t, receiveBufferSize> buffer{};
    for (;;) {
        if (!socket.waitReadable(deadline)) return false;
        if (auto datagram = socket.receive(buffer)) {
            auto bytes = std::span<const uint8_t>(buffer.data(), datagram->length);
            if (auto icmpLength = icmp::echoReplyLength(bytes, identifier, sequence))
                return *icmpLength >= payloadSize + icmp::headerLength;
        }
        if (IcmpSocket::Clock::now() >= deadline) return false;
    }
}

MTUProbeResult MTUProbe::probeMTU(const std::string& bsdName, const std::string& target,
                                  std::span<const std::string> storeVLANs) const {
    if (!isValidInterfaceName(bsdName, InterfaceFamily::vlan, storeVLANs))
        throwHelperError("Neplatné VLAN rozhraní " + bsdName + ".",
                         "Invalid VLAN interface " + bsdName + ".");
    auto address = IPv4Address::parse(target);
    if (!address)
        throwHelperError("„" + target + "“ není IPv4 adresa.", "“" + target + "” is not an IPv4 address.");
    if (!interfaceIndex(bsdName))
        throwHelperError("Rozhraní " + bsdName + " neexistuje.", "Interface " + bsdName + " does not exist.");
    if (auto parent = linkState_.inactiveVLANParent(bsdName))
        throwHelperError(
            "Adaptér " + *parent +
                " nemá linku (není připojený kabel nebo je protistrana vypnutá) – MTU nejde zjistit.",
            "Adapter " + *parent + " has no link (no cable or the other end is off) – MTU cannot be probed.");

    const int64_t savedMTU = readKernelMTU(bsdName).value_or(unreadableMTU);
    setKernelMTU(bsdName, largestSize);
    MTURestore restore(bsdName, savedMTU);

    std::optional<IcmpSocket> socket;
    try {
        socket = IcmpSocket::open();
    } catch (const SystemError& error) {
        throw HelperError(std::string("socket: ") + error.what());
    }
    socket->bindToInterface(bsdName);
    socket->setDontFragment();

    const uint16_t identifier = probeIdentifier();
    uint16_t sequence = 0;
    auto ping = [&](int64_t size) {
        return pingWithPayload(*socket, *address, static_cast<size_t>(size) - ipAndICMPHeaders, identifier,
                               ++sequence);
    };
    // A single lost ping must not count as a size that does not pass.
    auto pingTwice = [&](int64_t size) { return ping(size) || ping(size); };

    if (!pingTwice(smallestSize))
        throwHelperError(target + " neodpovídá ani na malý ping přes " + bsdName +
                             " – zkontrolujte, že je cíl ve VLAN a odpovídá na ping.",
                         target + " does not answer even a small ping via " + bsdName +
                             " – check that the target is in the VLAN and answers pings.");

    std::vector<std::string> tried{std::to_string(smallestSize) + " ✓"};
    int64_t lo = smallestSize;
    int64_t hi = largestSize;
    while (lo < hi) {
        int64_t mid = (lo + hi + 1) / 2;
        if (pingTwice(mid)) {
            tried.push_back(std::to_string(mid) + " ✓");
            lo = mid;
        } else {
            tried.push_back(std::to_string(mid) + " ✗");
            hi = mid - 1;
        }
    }

    MTUProbeResult result;
    result.mtu = lo;
    result.details = {
        {localized("Rozhraní", "Interface"), bsdName},
        {localized("Cíl", "Target"), target},
        {localized("Nejvyšší funkční MTU", "Highest working MTU"), std::to_string(lo)},
        {localized("Původní MTU (vráceno)", "Original MTU (restored)"), std::to_string(savedMTU)},
        {localized("Zkoušeno", "Tried"), joined(tried, ", ")},
    };
    return result; // the socket closes, then the MTU is written back
}

} // namespace qen

#include "diag/TraceJob.h"

#include "diag/IcmpMessage.h"
#include "diag/IcmpReply.h"
#include "diag/TracerouteRunner.h"
#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"
#include "platform/net/HostResolver.h"
#include "platform/net/IcmpSocket.h"
#include "protocol/Bilingual.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <random>
#include <system_error>
#include <unistd.h>

namespace qen {

namespace {

constexpr std::string_view probePayload = "QEN-trace";
constexpr size_t receiveBufferSize = 1500;

uint16_t jobIdentifier() {
    std::random_device source;
    std::uniform_int_distribution<uint32_t> sixteenBits(0, 0xFFFF);
    return static_cast<uint16_t>((sixteenBits(source) ^ static_cast<uint32_t>(::getpid())) & 0xFFFF);
}

// "12.3 ms": one decimal place, independent of the process locale.
std::string millisecondsText(std::chrono::steady_clock::duration elapsed) {
    double milliseconds = std::chrono::duration<double, std::milli>(elapsed).count();
    std::array<char, 64> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), milliseconds,
                                      std::chars_format::fixed, 1);
    if (error != std::errc()) return "? ms";
    return std::string(buffer.data(), end) + " ms";
}

// The ttl right-aligned in two columns, then two spaces ("%2d  ").
std::string hopPrefix(int ttl) {
    std::string number = std::to_string(ttl);
    if (number.size() < 2) number.insert(0, 2 - number.size(), ' ');
    return number + "  ";
}

// A name from the resolver ends up as one line of a text file that the application
// parses; a name carrying control characters (a line feed above all) is not shown.
bool isPrintableName(const std::string& name) {
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return !name.empty();
}

} // namespace

TraceJob::TraceJob(Settings settings, TraceTable::Running running)
    : settings_(std::move(settings)), running_(std::move(running)) {}

void TraceJob::runAndReport() noexcept {
    int code = traceFailed;
    try {
        code = run();
    } catch (...) {
        // Only an exhausted machine gets here (allocation); the job still ends with a code.
    }
    try {
        // Atomic for the reader, not synced: the output lines are not either, and
        // nothing of a trace means anything after a restart.
        files::replaceAtomically(settings_.doneFile, std::to_string(code), 0644);
    } catch (...) {
        // The application then sees no result, as after a helper exit; nothing else to do.
    }
}

int TraceJob::run() {
    std::ofstream output(settings_.outputFile, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!output) return traceFailed;

    if (!settings_.address) {
        // Here rather than in the request: a resolver that takes its time holds up this
        // trace only.
        auto resolved = resolveIPv4(settings_.target);
        if (!resolved) {
            writeLine(output, cannotResolveText(settings_.target));
            return traceFailed;
        }
        settings_.address = IPv4Address{*resolved};
    }

    std::optional<IcmpSocket> socket;
    try {
        socket = IcmpSocket::open();
    } catch (const SystemError& error) {
        writeLine(output, std::string("socket: ") + error.what());
        return traceFailed;
    }
    identifier_ = jobIdentifier();

    writeLine(output, "traceroute " + settings_.target + " (" + settings_.address->text() + "), " +
                          std::to_string(settings_.maxHops) + " " +
                          localized("skoků max, ICMP", "hops max, ICMP"));
    if (cancelled()) {
        writeLine(output, localized("Zastaveno.", "Stopped."));
        return traceStopped;
    }

    const auto payload =
        std::span(reinterpret_cast<const uint8_t*>(probePayload.data()), probePayload.size());
    for (int ttl = 1; ttl <= settings_.maxHops; ++ttl) {
        socket->setTimeToLive(ttl);
        std::array<std::string, 3> records;
        std::optional<uint32_t> responder;
        bool final = false;
        int sendFailures = 0;
        int sendError = 0;
        for (auto& record : records) {
            auto sentAt = std::chrono::steady_clock::now();
            ++sequence_;
            auto sequence = static_cast<uint16_t>(sequence_);
            auto message = icmp::echoRequest(identifier_, sequence, payload);
            if (socket->sendTo(message, settings_.address->value) < 0) {
                sendError = errno;
                ++sendFailures;
                record = "*";
                continue;
            }
            auto answer = waitForAnswer(*socket, sequence);
            if (!answer) {
                record = "*";
                continue;
            }
            record = millisecondsText(std::chrono::steady_clock::now() - sentAt);
            responder = answer->sender;
            if (answer->type == icmp::echoReplyType || answer->type == icmp::destinationUnreachableType)
                final = true;
        }

        if (sendFailures == static_cast<int>(records.size())) {
            // Nothing left this machine (no route, a firewall): the kernel's reason, and a
            // failed trace, as traceroute ends with its "send failed".
            writeLine(output, "sendto: " + std::system_category().message(sendError));
            return traceFailed;
        }

        std::string line = hopPrefix(ttl);
        if (!responder) {
            line += records[0] + " " + records[1] + " " + records[2];
        } else {
            line += hostText(*responder) + "  " + records[0] + "  " + records[1] + "  " + records[2];
        }
        writeLine(output, line);

        if (final || ttl == settings_.maxHops) {
            if (settings_.resolve && !nameShown_) {
                writeLine(output, "");
                writeLine(output,
                          localized("Pozn.: žádná adresa na trase nemá zpětný DNS záznam (PTR), proto se "
                                    "názvy nezobrazily.",
                                    "Note: no address on this route has a reverse DNS (PTR) record, so no "
                                    "names are shown."));
            }
            return traceFinished;
        }
        if (cancelled()) {
            writeLine(output, localized("Zastaveno.", "Stopped."));
            return traceStopped;
        }
    }
    return traceFinished; // not reached: the last hop always ends the loop above
}

std::optional<TraceJob::Answer> TraceJob::waitForAnswer(IcmpSocket& socket, uint16_t sequence) const {
    auto deadline = IcmpSocket::Clock::now() + answerTimeout;
    std::array<uint8_t, receiveBufferSize> buffer{};
    for (;;) {
        if (!socket.waitReadable(deadline)) return std::nullopt;
        if (auto datagram = socket.receive(buffer)) {
            auto bytes = std::span<const uint8_t>(buffer.data(), datagram->length);
            if (auto type = icmp::traceAnswerType(bytes, identifier_, sequence))
                return Answer{*type, datagram->sender};
        }
        if (IcmpSocket::Clock::now() >= deadline) return std::nullopt;
    }
}

std::string TraceJob::hostText(uint32_t address) {
    std::string dotted = IPv4Address{address}.text();
    if (!settings_.resolve) return dotted;
    auto name = reverseName(address);
    if (!name || *name == dotted || !isPrintableName(*name)) return dotted;
    nameShown_ = true;
    return *name + " (" + dotted + ")";
}

void TraceJob::writeLine(std::ofstream& output, const std::string& line) const {
    // Write errors are ignored: the trace goes on and the result code still appears.
    output << line << '\n';
    output.flush();
}

} // namespace qen

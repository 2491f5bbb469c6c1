#include "diag/TracerouteRunner.h"

#include "diag/TraceJob.h"
#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"
#include "platform/net/HostResolver.h"
#include "protocol/Bilingual.h"
#include "protocol/IPv4.h"
#include "protocol/UUIDText.h"

#include <thread>

namespace qen {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
bool isNameCharacter(char c) {
    return isNameStart(c) || c == '.' || c == '-';
}

// [A-Za-z0-9_][A-Za-z0-9_.-]{0,252}\.? over the whole text: up to 253 characters,
// or 254 when the last one is a dot.
bool isHostName(std::string_view text) {
    if (text.empty() || !isNameStart(text.front())) return false;
    std::string_view rest = text.substr(1);
    for (char c : rest)
        if (!isNameCharacter(c)) return false;
    return rest.size() <= 252 || (rest.size() == 253 && rest.back() == '.');
}

} // namespace

bool isValidTraceTarget(std::string_view target) {
    std::string_view t = trimBlanks(target);
    if (t.empty() || t.front() == '-') return false;
    return IPv4Address::parse(t).has_value() || isIPv6Literal(std::string(t)) || isHostName(t);
}

TracerouteRunner& TracerouteRunner::shared(const SystemPaths& paths) {
    static TracerouteRunner runner(paths.supportDirectory() / "jobs");
    return runner;
}

TracerouteRunner::TracerouteRunner(std::filesystem::path jobsDirectory)
    : jobsDirectory_(std::move(jobsDirectory)), traces_(std::make_shared<TraceTable>()) {}

void TracerouteRunner::startTrace(const std::string& id, const std::string& target, int64_t maxHops,
                                  bool resolve, uid_t user) {
    if (!isUUIDText(id)) throw HelperError("Invalid ID");
    if (!isValidTraceTarget(target) || maxHops < 1 || maxHops > 64)
        throwHelperError("Neplatný cíl.", "Invalid target.");
    // Known at once, without asking a resolver: a dotted quad is its own address, and an
    // IPv6 address has no IPv4 one.
    std::optional<IPv4Address> address = IPv4Address::parse(target);
    if (!address && isIPv6Literal(std::string(trimBlanks(target))))
        throwHelperError("Cíl „" + target + "“ nejde přeložit na IPv4 adresu.",
                         "Cannot resolve “" + target + "” to an IPv4 address.");

    files::ensureDirectory(jobsDirectory_, 0755);
    if (!traces_->start(id, user))
        throwHelperError("Běží příliš mnoho úloh; zkuste to později.",
                         "Too many jobs are running; try again later.");
    // Counted until the trace thread ends, or at once when it cannot be started.
    TraceTable::Running running(traces_, id, user);
    TraceJob::Settings settings{
        .id = id,
        .address = address,
        .target = target,
        .maxHops = static_cast<int>(maxHops),
        .resolve = resolve,
        .outputFile = jobsDirectory_ / (id + ".txt"),
        .doneFile = jobsDirectory_ / (id + ".done"),
    };
    try {
        files::replaceAtomically(settings.outputFile, "", 0644);
    } catch (const SystemError&) {
        // The trace reports a file it cannot open through its result code.
    }
    std::thread([job = TraceJob(std::move(settings), std::move(running))]() mutable {
        job.runAndReport();
    }).detach();
}

void TracerouteRunner::cancel(const std::string& id) {
    traces_->cancel(id);
}

std::string cannotResolveText(const std::string& target) {
    return localized("Cíl „" + target + "“ nejde přeložit na IPv4 adresu.",
                     "Cannot resolve “" + target + "” to an IPv4 address.");
}

} // namespace qen

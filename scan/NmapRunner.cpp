#include "scan/NmapRunner.h"

#include "platform/fs/Files.h"
#include "platform/process/FileDescriptors.h"
#include "protocol/Bilingual.h"
#include "protocol/Joined.h"
#include "protocol/UUIDText.h"
#include "scan/AdvancedScanArguments.h"
#include "scan/NmapRunnerJobFiles.h"
#include "scan/NmapRunnerProgram.h"
#include "scan/ScanPresets.h"
#include "scan/ScanTarget.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <utility>

namespace qen {

namespace {

std::string trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

[[noreturn]] void invalidTarget() {
    throwHelperError("Neplatný cíl.", "Invalid target.");
}

} // namespace

NmapRunner::NmapRunner(const SystemPaths& paths, Journal& journal, Log& log, const CodeIdentity& identity,
                       std::filesystem::path bundleDirectory, std::string teamID)
    : jobsDirectory_(paths.supportDirectory() / "nmap"), bundleDirectory_(std::move(bundleDirectory)),
      teamID_(std::move(teamID)), journal_(journal), log_(log), identity_(identity) {}

NmapRunner::~NmapRunner() {
    std::vector<std::shared_ptr<ChildProcess>> processes;
    {
        std::lock_guard guard(lock_);
        processes = unfinished_;
    }
    for (const auto& process : processes)
        process->sendSignal(SIGKILL);
    // Each end handler uses the runner; none may still be running when it is gone.
    for (const auto& process : processes)
        process->waitUntilFinished();
}

Details NmapRunner::startPreset(const std::string& id, const std::string& preset, const std::string& target,
                                const std::optional<std::string>& ports, bool testMark) {
    const auto known = scanPresetNamed(preset);
    if (!known) throwHelperError("Neznámá předvolba.", "Unknown preset.");
    if (!isValidScanTarget(target)) invalidTarget();
    if (*known == ScanPreset::custom && (!ports || !isValidPortSpec(*ports)))
        throwHelperError("Neplatné porty.", "Invalid ports.");
    Details details{{localized("Předvolba", "Preset"), std::string(rawValue(*known))},
                    {localized("Porty", "Ports"), ports.value_or("—")}};
    return launch(id, presetArguments(*known, ports), {trimBlanks(target)}, std::move(details), testMark);
}

Details NmapRunner::startAdvanced(const std::string& id, const AdvancedScanOptions& options, bool testMark) {
    std::vector<std::string> arguments;
    try {
        arguments = scanArguments(options);
    } catch (const AdvancedScanOptions::Invalid& invalid) {
        throw HelperError(invalid.message());
    }
    Details details{{localized("Typ", "Type"), localized("pokročilý sken", "advanced scan")}};
    return launch(id, arguments, options.scanTargets(), std::move(details), testMark);
}

Details NmapRunner::launch(const std::string& id, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& targets, Details details, bool testMark) {
    if (!isUUIDText(id)) throw HelperError("Invalid ID");
    for (const auto& target : targets)
        if (!isValidScanTarget(target)) invalidTarget();

    const NmapProgram nmap = openBundledNmap(bundleDirectory_);
    verifyNmapSignature(nmap, identity_, teamID_, log_);

    if (runningCount() >= maxRunningJobs)
        throwHelperError("Už běží dva skeny – počkejte nebo je zastavte.",
                         "Two scans are already running – wait or stop them.");

    files::ensureDirectory(jobsDirectory_, 0755);
    pruneOldJobFiles(jobsDirectory_, std::chrono::system_clock::now());
    const NmapJobFiles jobFiles(jobsDirectory_, id);
    createJobFiles(jobFiles);
    // The child gets its own copy; the helper needs the descriptor only until the start.
    const UniqueFd output = files::openForAppending(jobFiles.text);

    std::vector<std::string> argv = arguments;
    argv.insert(argv.end(), {"--datadir", nmap.dataDirectory.string(), "-oX", jobFiles.xml.string()});
    argv.insert(argv.end(), targets.begin(), targets.end());

    ChildProcess::Options options;
    options.standardOutput = output.get();
    options.standardError = output.get();
    {
        // Held across the start so that a job that ends at once is registered before its
        // end handler looks for it.
        std::lock_guard guard(lock_);
        const std::uint64_t serial = nextSerial_++;
        auto process = ChildProcess::launch(
            nmap.fd.get(), nmap.program.string(), argv, options,
            [this, id, serial, testMark](int status) { finish(id, serial, status, testMark); });
        running_[id] = Job{process, serial};
        std::erase_if(unfinished_, [](const auto& earlier) { return earlier->finished(); });
        unfinished_.push_back(std::move(process));
    }

    details.push_back({localized("Cíl", "Target"), joined(targets, " ")});
    details.push_back({localized("Příkaz", "Command"), "nmap " + joined(argv, " ")});
    details.push_back({localized("Výstup", "Output"), jobFiles.text.string()});
    return details;
}

void NmapRunner::finish(const std::string& id, std::uint64_t serial, int status, bool testMark) {
    const NmapJobFiles jobFiles(jobsDirectory_, id);
    {
        std::lock_guard guard(lock_);
        const auto entry = running_.find(id);
        // A later start with the same ID owns the entry and the files now: its own end
        // writes ".done", which must not appear while it still runs.
        if (entry != running_.end() && entry->second.serial == serial) {
            writeJobDone(jobFiles, status);
            running_.erase(entry);
        }
    }
    const std::string code = std::to_string(status);
    const std::string output = jobFiles.text.string();
    // This thread runs beside the work queue, whose request now may be of another session: the
    // mark is the one given at the start.
    journal_.append(makeEvent(
                        false,
                        [&] {
                            return localized("nmap dokončen (kód " + code + ")",
                                             "nmap finished (code " + code + ")");
                        },
                        [&] {
                            return Details{{"ID", id}, {localized("Výstup", "Output"), output}};
                        }),
                    testMark);
}

std::vector<std::shared_ptr<ChildProcess>> NmapRunner::runningProcesses() const {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<ChildProcess>> processes;
    processes.reserve(running_.size());
    for (const auto& [id, job] : running_)
        processes.push_back(job.process);
    return processes;
}

void NmapRunner::stop(const std::string& id) {
    std::shared_ptr<ChildProcess> process;
    {
        std::lock_guard guard(lock_);
        if (const auto entry = running_.find(id); entry != running_.end()) process = entry->second.process;
    }
    if (process) process->sendSignal(SIGINT);
}

void NmapRunner::stopAll() {
    for (const auto& process : runningProcesses())
        process->sendSignal(SIGINT);
}

std::size_t NmapRunner::runningCount() const {
    std::lock_guard guard(lock_);
    return running_.size();
}

} // namespace qen

#pragma once
// Start-up test support: a temporary root that trusts a throwaway anchor, signing keys
// made by scripts/dev-signing.sh, a fake service manager, and the built QENHelper run
// as a development copy from the test's directory.

#include "journal/Journal.h"
#include "platform/base/UniqueFd.h"
#include "platform/codesign/CodeIdentity.h"
#include "platform/fs/SystemPaths.h"
#include "platform/process/Process.h"
#include "testsupport/RealHelper.h"
#include "testsupport/SigningSetup.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace qen::test {

inline const std::string helperIdentifier = std::string(appID) + ".Helper";
inline const std::string legacyUnit = "cz.vexlo.Vexlo.Helper.service";

// A stand-in for systemctl that knows one unit: active or not, and whether stopping it
// works. A successful "disable --now" makes it inactive for good, as the real one would.
// Every call is logged with where its standard output and error went.
class FakeServiceManager {
  public:
    FakeServiceManager(const fs::path& dir, bool active, bool stopWorks)
        : path(dir / "systemctl"), log_(dir / "systemctl.log"), state_(dir / "unit-state") {
        writeText(state_, active ? "active\n" : "inactive\n");
        writeText(path, "#!/bin/sh\n"
                        "echo \"$* >$(readlink /proc/$$/fd/1) 2>$(readlink /proc/$$/fd/2)\" >> '" +
                            log_.string() +
                            "'\n"
                            "echo active; echo 'noise for standard error' >&2\n"
                            "[ \"$2\" = '" +
                            legacyUnit + "' ] || [ \"$3\" = '" + legacyUnit +
                            "' ] || exit 4\n"
                            "case \"$1\" in\n"
                            "is-active) [ \"$(cat '" +
                            state_.string() +
                            "')\" = active ] && exit 0; exit 3 ;;\n"
                            "disable) " +
                            (stopWorks ? "echo inactive > '" + state_.string() + "'; exit 0" : "exit 1") +
                            " ;;\n"
                            "esac\n"
                            "exit 64\n");
        fs::permissions(path, fs::perms(0755));
    }

    // The calls so far, each as "ARGUMENTS >STDOUT 2>STDERR".
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream text(readText(log_));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    fs::path path;

  private:
    fs::path log_;
    fs::path state_;
};

inline std::string nulled(const std::string& arguments) {
    return arguments + " >/dev/null 2>/dev/null";
}

// The value of the detail row labelled `label`, or "(none)".
inline std::string detail(const std::optional<Details>& details, const std::string& label) {
    if (details)
        for (const auto& row : *details)
            if (row.label == label) return row.value;
    return "(none)";
}

class StartupFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir.path() / "root";
        paths = SystemPaths(root);
        trustAnchor(paths, TeamKeys::shared().ours());
        fs::create_directories(dir.path() / "build");
        developmentCopy = dir.path() / "build" / "QENHelper";
        fs::copy_file(builtHelper, developmentCopy);
        socket = dir.path() / "helper.sock";
        probeRecord = dir.path() / "probe-record";
    }

    // Puts a copy of `program` at the installed path, signed as `identifier` by `leaf`
    // under `anchorDir` (unsigned when `leaf` is empty).
    void install(const fs::path& program, const std::string& leaf = "team",
                 const std::string& identifier = helperIdentifier, fs::path anchorDir = {}) {
        if (anchorDir.empty()) anchorDir = TeamKeys::shared().ours();
        fs::create_directories(paths.installedHelper().parent_path());
        fs::copy_file(program, paths.installedHelper(), fs::copy_options::overwrite_existing);
        if (!leaf.empty())
            signFile(paths.installedHelper(), anchorDir / (leaf + ".key"), anchorDir / (leaf + ".pem"),
                     std::nullopt, identifier);
    }

    // The arguments every run passes (after the program path), in order.
    std::vector<std::string> arguments(const fs::path& rootArgument) const {
        return {"--root",
                rootArgument.string(),
                "--socket",
                socket.string(),
                "--apply",
                "none",
                "--log-stderr",
                "--tool",
                "systemctl=" + systemctl.path.string()};
    }

    // Runs `program` until the installed-copy probe has recorded its start or the journal
    // holds a start event, then stops it (a probe ends by itself). Returns the exit status.
    int runHelper(const fs::path& program, fs::path rootArgument = {}) {
        if (rootArgument.empty()) rootArgument = root;
        helperLog = dir.path() / "helper.log";
        RealHelper helper(HelperLaunch{.binary = program,
                                       .arguments = arguments(rootArgument),
                                       .environment = {"QEN_RELOCATION_PROBE_OUTPUT=" + probeRecord.string()},
                                       .log = helperLog});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(probeRecord) && !journalHasStartEvent() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fs::exists(probeRecord)) return helper.wait();
        return *helper.stop();
    }

    std::vector<HelperEvent> journal() const {
        CapturingLog log;
        return Journal(paths, log).readEvents();
    }

    bool journalHasStartEvent() const {
        return readText(paths.journalFile()).find("\"messageEN\":\"Helper started\"") != std::string::npos;
    }

    // The English messages of the start-up events in the journal, oldest first. What the
    // daemon journals once running (the DHCP guard, for one) is left out: it may land
    // before or after the start event.
    std::vector<std::string> startupMessages() const {
        const std::string startup[] = {
            "Taken over from Vexlo",
            "Helper started from a development copy – switching to the installed one", "Helper started"};
        std::vector<std::string> messages;
        for (const auto& event : journal()) {
            const std::string message = event.messageEN.value_or("(no English)");
            if (std::find(std::begin(startup), std::end(startup), message) != std::end(startup) ||
                message.starts_with("Switching to the installed helper failed: "))
                messages.push_back(message);
        }
        return messages;
    }

    // The start event (the last one when there are several).
    HelperEvent startEvent() const {
        auto events = journal();
        for (auto event = events.rbegin(); event != events.rend(); ++event)
            if (event->messageEN == "Helper started") return *event;
        return {};
    }

    // The probe's record: the executable it ran as, then its argv.
    std::vector<std::string> probeLines() const {
        std::vector<std::string> lines;
        std::istringstream text(readText(probeRecord));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    TempDir dir;
    fs::path root;
    SystemPaths paths{"/"};
    fs::path developmentCopy;
    fs::path socket;
    fs::path probeRecord;
    fs::path helperLog;
    FakeServiceManager systemctl{dir.path(), false, true};
};

} // namespace qen::test

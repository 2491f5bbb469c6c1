// The takeover as the service runs it: the service manager has created the support
// directory, empty, and both it and the legacy directory are mount points of the
// service's own (ReadWritePaths=, StateDirectory=), so no rename between them can work.
// The real helper runs in a mount namespace of its own that is set up the same way.

#include "daemon/tests/StartupFixture.h"
#include "protocol/Bilingual.h"
#include "protocol/Json.h"

namespace qen::test {
namespace {

// Whether the sandbox also makes the directories' parent read-only, as ProtectSystem=strict
// does with /var/lib (then even the rename of a plain directory fails: EROFS).
class SandboxedTakeover : public StartupFixture, public ::testing::WithParamInterface<bool> {
  protected:
    // A start script that makes both directories bind mounts of themselves in a new mount
    // namespace, as the sandbox does, and then becomes the helper (same pid).
    fs::path sandboxedHelper() {
        const fs::path script = dir.path() / "sandboxed-helper";
        const std::string readOnlyParent = GetParam()
                                               ? "P=$(dirname \"$1\") && mount --bind \"$P\" \"$P\" && "
                                                 "mount -o remount,bind,ro \"$P\" && "
                                               : "";
        const auto writable = [](const char* which) {
            return std::string("mount --bind \"") + which + "\" \"" + which +
                   "\" && mount -o remount,bind,rw \"" + which + "\" && ";
        };
        writeText(script, "#!/bin/sh\n"
                          "exec /usr/bin/unshare --mount --propagation private /bin/sh -c '" +
                              readOnlyParent + writable("$1") + writable("$2") +
                              "shift 2 && exec \"$@\"' "
                              "sandbox '" +
                              paths.legacySupportDirectory().string() + "' '" +
                              paths.supportDirectory().string() + "' '" + developmentCopy.string() +
                              "' \"$@\"\n");
        fs::permissions(script, fs::perms(0755));
        return script;
    }
};

TEST_P(SandboxedTakeover, TheLegacyDirectoryIsAdoptedIntoTheEmptySupportDirectory) {
    fs::create_directories(paths.legacySupportDirectory() / "nmap-jobs");
    {
        CapturingLog quiet;
        Journal(paths, quiet).append(makeEvent(false, "Starý záznam", "Old entry"), false);
    }
    fs::rename(paths.journalFile(), paths.legacySupportDirectory() / "events.jsonl");
    writeText(paths.legacySupportDirectory() / "helper-state.json", R"({"initialized":true})");
    writeText(paths.legacySupportDirectory() / "nmap-jobs/scan.xml", "<nmaprun/>");
    fs::permissions(paths.legacySupportDirectory() / "nmap-jobs/scan.xml", fs::perms(0640));
    ASSERT_EQ(::mkfifo((paths.legacySupportDirectory() / "not-data").c_str(), 0600), 0);
    fs::remove_all(paths.supportDirectory());
    fs::create_directories(paths.supportDirectory()); // as StateDirectory= leaves it

    runHelper(sandboxedHelper());

    EXPECT_EQ(startupMessages(), (std::vector<std::string>{"Taken over from Vexlo", "Helper started"}))
        << readText(helperLog);
    auto events = journal();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().messageEN, "Old entry"); // the adopted journal, continued
    EXPECT_EQ(detail(events.at(1).detailsEN, "Helper state"),
              "moved to " + paths.supportDirectory().string());
    // The running helper may have saved its state again by the time it stops (the guard's
    // first check does), so the adopted state is checked by what it says, and a file
    // the helper never writes keeps its mode.
    EXPECT_EQ(Json::parse(readText(paths.stateFile())).value("initialized", false), true);
    EXPECT_EQ(readText(paths.supportDirectory() / "nmap-jobs/scan.xml"), "<nmaprun/>");
    EXPECT_EQ(fs::status(paths.supportDirectory() / "nmap-jobs/scan.xml").permissions(), fs::perms(0640));
    EXPECT_FALSE(fs::exists(fs::symlink_status(paths.supportDirectory() / "not-data")));
    EXPECT_FALSE(fs::exists(paths.supportDirectory() / ".adopting"));
    // The sandbox could only empty its mount point; outside it, the empty directory stays.
    EXPECT_TRUE(fs::is_empty(paths.legacySupportDirectory()) || !fs::exists(paths.legacySupportDirectory()));

    // The next start, sandboxed again, finds nothing to adopt: no second takeover. (The
    // journal goes aside so that the start event awaited is the new one.)
    fs::rename(paths.journalFile(), dir.path() / "first-journal");
    runHelper(sandboxedHelper());
    EXPECT_EQ(startupMessages(), std::vector<std::string>{"Helper started"}) << readText(helperLog);
}

INSTANTIATE_TEST_SUITE_P(Sandbox, SandboxedTakeover, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "readOnlyParent" : "bindMountsOnly"; });

} // namespace
} // namespace qen::test

// The move from a development copy to the installed helper, with the built QENHelper run
// as a real process under a temporary root and really signed installed copies.

#include "daemon/tests/StartupFixture.h"

namespace qen::test {
namespace {

const fs::path probeProgram = QEN_RELOCATION_PROBE;
const std::string switchingEN = "Helper started from a development copy – switching to the installed one";
const std::string switchingCS = "Helper spuštěn z vývojové kopie – přecházím na nainstalovanou";

using RelocationTest = StartupFixture;

TEST_F(RelocationTest, SwitchesToTheSignedInstalledCopyWithTheSameArguments) {
    install(probeProgram);
    const int status = runHelper(developmentCopy);
    ASSERT_EQ(status, 43) << readText(helperLog);

    std::vector<std::string> expected{fs::canonical(paths.installedHelper()).string(),
                                      paths.installedHelper().string()};
    for (const auto& argument : arguments(root))
        expected.push_back(argument);
    EXPECT_EQ(probeLines(), expected);

    // The copy that switched away leaves the switching event and no start event.
    auto events = journal();
    ASSERT_EQ(events.size(), 1u) << readText(paths.journalFile());
    const HelperEvent& event = events[0];
    EXPECT_EQ(event.messageEN, switchingEN);
    EXPECT_EQ(event.message, switchingCS);
    EXPECT_FALSE(event.isError);
    const std::string from = fs::canonical(developmentCopy).string();
    const std::string to = paths.installedHelper().string();
    EXPECT_EQ(event.detailsEN,
              (Details{{"Started from", from},
                       {"Switching to", to},
                       {"Why", "the app must run entirely from /Applications, independent of development "
                               "copies (USB disk, Xcode)"}}));
    EXPECT_EQ(
        event.details,
        (Details{{"Spuštěno z", from},
                 {"Přechod na", to},
                 {"Proč", "aplikace musí fungovat celá z /Applications, nezávisle na vývojových kopiích "
                          "(USB disk, Xcode)"}}));
}

TEST_F(RelocationTest, TheInstalledHelperTakesOverAndJournalsTheOnlyStartEvent) {
    // A legacy helper to take over first: the development copy stops it and adopts its
    // directory before switching; the installed copy finds nothing left to take over.
    systemctl = FakeServiceManager(dir.path(), true, true);
    fs::create_directories(paths.legacySupportDirectory());
    install(builtHelper);

    runHelper(developmentCopy);

    EXPECT_EQ(startupMessages(),
              (std::vector<std::string>{"Taken over from Vexlo", switchingEN, "Helper started"}))
        << readText(helperLog);
    EXPECT_EQ(detail(startEvent().detailsEN, "Path"), fs::canonical(paths.installedHelper()).string());
    EXPECT_EQ(systemctl.calls(), (std::vector<std::string>{nulled("is-active " + legacyUnit),
                                                           nulled("disable --now " + legacyUnit),
                                                           nulled("is-active " + legacyUnit)}));
    // The installed copy serves the socket it was given.
    EXPECT_TRUE(fs::is_socket(socket));
}

struct RefusedInstall {
    const char* name;
    std::string leaf; // empty: unsigned
    std::string identifier;
    bool theirAnchor = false;
    bool changeAfterSigning = false;
    bool removeAnchor = false;
    fs::perms mode = fs::perms(0755);
};

class RefusedInstalls : public StartupFixture, public ::testing::WithParamInterface<RefusedInstall> {};

TEST_P(RefusedInstalls, LeaveTheDevelopmentCopyRunningWithoutAnEvent) {
    const RefusedInstall& c = GetParam();
    install(probeProgram, c.leaf, c.identifier,
            c.theirAnchor ? TeamKeys::shared().theirs() : TeamKeys::shared().ours());
    if (c.changeAfterSigning) std::ofstream(paths.installedHelper(), std::ios::app) << '\0';
    if (c.removeAnchor) fs::remove(paths.signingAnchor());
    fs::permissions(paths.installedHelper(), c.mode);

    runHelper(developmentCopy);

    EXPECT_FALSE(fs::exists(probeRecord));
    EXPECT_EQ(startupMessages(), std::vector<std::string>{"Helper started"}) << readText(helperLog);
    EXPECT_EQ(detail(startEvent().detailsEN, "Path"), fs::canonical(developmentCopy).string());
}

INSTANTIATE_TEST_SUITE_P(
    Relocation, RefusedInstalls,
    ::testing::Values(RefusedInstall{"otherTeam", "otherteam", helperIdentifier},
                      RefusedInstall{"applicationIdentifier", "team", appID},
                      RefusedInstall{"otherIdentifier", "team", "cz.qen.QENHelper"},
                      RefusedInstall{"unknownAnchor", "team", helperIdentifier, true},
                      RefusedInstall{"unsigned", "", helperIdentifier},
                      RefusedInstall{"changedAfterSigning", "team", helperIdentifier, false, true},
                      RefusedInstall{"noAnchor", "team", helperIdentifier, false, false, true},
                      RefusedInstall{"notExecutable", "team", helperIdentifier, false, false, false,
                                     fs::perms(0644)}),
    [](const auto& info) { return std::string(info.param.name); });

// `sudo scripts/run.sh` in a user's checkout gives root a --root that the user owns: a
// validly signed installed copy there could be swapped for the user's program after the
// check, and an anchor there could be the user's own.
TEST_F(RelocationTest, AnInstallOrAnchorThatAUserControlsIsNotTrusted) {
    constexpr uid_t nobody = 65534;
    struct Case {
        const char* name;
        std::function<fs::path(const SystemPaths&)> change; // returns the component the log must name
    };
    const Case cases[] = {
        {"rootOwnedByAUser",
         [&](const SystemPaths& p) {
             EXPECT_EQ(::chown(p.root.c_str(), nobody, nobody), 0);
             return p.root;
         }},
        {"bundleWritableByItsGroup",
         [](const SystemPaths& p) {
             const fs::path bundle = p.root / "opt/QEN.app";
             fs::permissions(bundle, fs::perms(0775));
             return bundle;
         }},
        {"installedFileOfAUser",
         [&](const SystemPaths& p) {
             EXPECT_EQ(::chown(p.installedHelper().c_str(), nobody, nobody), 0);
             return p.installedHelper();
         }},
        {"anchorDirectoryWritableByOthers",
         [](const SystemPaths& p) {
             fs::permissions(p.configDirectory(), fs::perms(0757));
             return p.configDirectory();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::remove(probeRecord);
        fs::create_directories(paths.configDirectory());
        fs::copy_file(TeamKeys::shared().ours() / "anchor.pem", paths.signingAnchor());
        install(probeProgram);
        for (const fs::path& step : {root, root / "opt", root / "opt/QEN.app", paths.configDirectory()})
            fs::permissions(step, fs::perms(0755)); // whatever the umask
        const fs::path named = c.change(paths);
        fs::remove(helperLog);

        runHelper(developmentCopy);

        EXPECT_FALSE(fs::exists(probeRecord)) << "the installed copy ran";
        EXPECT_EQ(startupMessages(), std::vector<std::string>{"Helper started"}) << readText(helperLog);
        EXPECT_EQ(detail(startEvent().detailsEN, "Path"), fs::canonical(developmentCopy).string());
        EXPECT_NE(readText(helperLog).find("Installed helper " + paths.installedHelper().string() +
                                           " not used: " + named.string() + " is "),
                  std::string::npos)
            << readText(helperLog);
    }
}

TEST_F(RelocationTest, NothingUsableAtTheInstalledPathLeavesTheDevelopmentCopyRunning) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}},
        {"directory", [](const fs::path& p) { fs::create_directories(p); }},
        // Opening a FIFO for reading would wait for a writer for ever.
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0755), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(paths.supportDirectory());
        fs::remove_all(root / "opt");
        fs::create_directories(paths.installedHelper().parent_path());
        c.make(paths.installedHelper());
        runHelper(developmentCopy);
        EXPECT_EQ(startupMessages(), std::vector<std::string>{"Helper started"}) << readText(helperLog);
    }
}

struct InstalledStart {
    const char* name;
    bool throughSymlink;  // started through a symbolic link to the installed path
    bool hardLink;        // started as a hard link of the installed file
    bool rootThroughLink; // --root names a link to the root
};

class InstalledStarts : public StartupFixture, public ::testing::WithParamInterface<InstalledStart> {};

TEST_P(InstalledStarts, RunWhereTheyAreWithoutAnEvent) {
    const InstalledStart& c = GetParam();
    install(builtHelper);
    fs::path program = paths.installedHelper();
    fs::path rootArgument = root;
    if (c.throughSymlink) {
        program = dir.path() / "build" / "linked-helper";
        fs::create_symlink(paths.installedHelper(), program);
    }
    if (c.hardLink) {
        program = dir.path() / "build" / "hard-linked-helper";
        fs::create_hard_link(paths.installedHelper(), program);
    }
    if (c.rootThroughLink) {
        rootArgument = dir.path() / "root-link";
        fs::create_directory_symlink(root, rootArgument);
        program = rootArgument / "opt/QEN.app/Contents/MacOS/QENHelper";
    }

    runHelper(program, rootArgument);

    EXPECT_EQ(startupMessages(), std::vector<std::string>{"Helper started"}) << readText(helperLog);
}

INSTANTIATE_TEST_SUITE_P(Relocation, InstalledStarts,
                         ::testing::Values(InstalledStart{"directly", false, false, false},
                                           InstalledStart{"throughSymlink", true, false, false},
                                           InstalledStart{"asHardLink", false, true, false},
                                           InstalledStart{"rootThroughLink", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelocationTest, AFailedExecIsJournaledAndTheDevelopmentCopyStarts) {
    // Validly signed, but nothing the kernel can run.
    const fs::path notAProgram = dir.path() / "not-a-program";
    writeText(notAProgram, "neither a binary nor a script\n");
    install(notAProgram);
    fs::permissions(paths.installedHelper(), fs::perms(0755));

    runHelper(developmentCopy);

    EXPECT_EQ(
        startupMessages(),
        (std::vector<std::string>{switchingEN, "Switching to the installed helper failed: Exec format error",
                                  "Helper started"}))
        << readText(helperLog);
    const HelperEvent failure = journal().at(1); // journaled before the daemon exists
    EXPECT_TRUE(failure.isError);
    EXPECT_EQ(failure.message, "Přechod na nainstalovaný helper selhal: Exec format error");
    EXPECT_EQ(failure.details, std::nullopt);
    EXPECT_EQ(detail(startEvent().detailsEN, "Path"), fs::canonical(developmentCopy).string());
}

} // namespace
} // namespace qen::test

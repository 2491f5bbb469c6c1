#include "daemon/Relocation.h"

#include "BuildSettings.h"
#include "platform/codesign/CodeIdentity.h"
#include "platform/fs/TrustedPath.h"
#include "platform/process/Exec.h"
#include "protocol/Bilingual.h"

#include <exception>
#include <unistd.h>

namespace qen {

namespace {
// Runs before the daemon starts: no request is handled, so no event carries the test mark.
constexpr bool noTestMark = false;
} // namespace

bool isValidInstalledHelper(const SystemPaths& paths, int fd, const std::filesystem::path& path, Log* log) {
    const CodeRequirement requirement{std::string(build::appID) + ".Helper", build::teamID};
    VerifyResult result = CodeIdentity(paths.signingAnchor()).verify(fd, signaturePathFor(path), requirement);
    if (!result && log) log->notice("Installed helper " + path.string() + " not used: " + result.reason);
    return result.valid();
}

void relocateToInstalledCopy(const SystemPaths& paths, Journal& journal, Log& log,
                             const std::filesystem::path& runningExecutable,
                             const std::vector<std::string>& arguments) {
    if (runningExecutable.empty()) return;
    const std::filesystem::path installed = paths.installedHelper();
    if (runningExecutable == installed) return;

    // Opened once: the same descriptor is checked and then executed, so the file cannot be
    // exchanged between the check and the start.
    UniqueFd executable = openExecutableFile(installed);
    if (!executable) return;
    // Already the installed file under another name (a root reached through a link, a
    // hard link): switching would only start this same program again, and again.
    if (isRunningExecutable(executable.get())) return;
    // Root runs this file and judges it by the anchor: a user who can change either, or a
    // directory on the way to them (a --root in a user's checkout), could make root run
    // their code. The files can be replaced between check and use only by whoever can
    // write them, so only what is root's alone is trusted.
    if (::geteuid() == 0) {
        for (const std::filesystem::path& trusted : {installed, paths.signingAnchor()}) {
            if (auto problem = whyNotRootsAlone(trusted)) {
                log.notice("Installed helper " + installed.string() + " not used: " + *problem);
                return;
            }
        }
    }
    if (!isValidInstalledHelper(paths, executable.get(), installed, &log)) return;

    const std::string from = runningExecutable.string();
    const std::string to = installed.string();
    journal.append(makeEvent(false, "Helper spuštěn z vývojové kopie – přecházím na nainstalovanou",
                             "Helper started from a development copy – switching to the installed one",
                             [&] {
                                 return Details{
                                     {localized("Spuštěno z", "Started from"), from},
                                     {localized("Přechod na", "Switching to"), to},
                                     {localized("Proč", "Why"),
                                      localized("aplikace musí fungovat celá z /Applications, nezávisle na "
                                                "vývojových kopiích (USB disk, Xcode)",
                                                "the app must run entirely from /Applications, independent "
                                                "of development copies (USB disk, Xcode)")},
                                 };
                             }),
                   noTestMark);

    try {
        std::vector<std::string> argv{to};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        executeFile(executable.get(), argv);
    } catch (const std::exception& error) {
        const std::string text = error.what();
        journal.append(makeEvent(true,
                                 [&] {
                                     return localized("Přechod na nainstalovaný helper selhal: ",
                                                      "Switching to the installed helper failed: ") +
                                            text;
                                 }),
                       noTestMark);
    }
}

} // namespace qen

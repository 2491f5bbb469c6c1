// QENHelper: the privileged network helper of QEN.

#include "BuildSettings.h"
#include "daemon/HelperDaemon.h"
#include "daemon/HelperOptions.h"
#include "daemon/LegacyTakeover.h"
#include "daemon/Relocation.h"
#include "platform/process/Exec.h"
#include "protocol/BundleInfo.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <unistd.h>

namespace {

void printSettings(const qen::HelperOptions& options) {
    qen::SystemPaths paths(options.root);
    qen::Json settings = {{"appID", qen::build::appID},
                          {"legacyAppID", qen::build::legacyAppID},
                          {"teamID", qen::build::teamID},
                          {"helperVersion", qen::helperVersionText()},
                          {"protocolVersion", qen::helperProtocolVersion},
                          {"paths",
                           {{"root", paths.root.string()},
                            {"supportDirectory", paths.supportDirectory().string()},
                            {"legacySupportDirectory", paths.legacySupportDirectory().string()},
                            {"journal", paths.journalFile().string()},
                            {"state", paths.stateFile().string()},
                            {"hosts", paths.hostsFile().string()},
                            {"hostsTemporary", paths.hostsTemporaryFile().string()},
                            {"interfaceRegistry", paths.interfaceRegistry().string()},
                            {"preferences", paths.preferencesStore().string()},
                            {"preferencesLock", paths.preferencesLock().string()},
                            {"signingAnchor", paths.signingAnchor().string()},
                            {"installedHelper", paths.installedHelper().string()},
                            {"wifiProfiles", paths.wifiProfilesDirectory().string()},
                            {"legacyUnit", paths.legacyUnit()},
                            {"socket", options.socket.value_or(paths.defaultSocket().string())}}}};
    std::cout << settings.dump() << '\n';
}

} // namespace

int main(int argc, char** argv) {
    // Large blocks (the buffers of long frames above all) are mapped on their own and go back
    // to the system when freed. A fixed threshold, because glibc's own rises with every large
    // block freed, after which such buffers stay in the heap, and in the helper, for good.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    qen::HelperOptions options;
    qen::ToolPaths tools;
    try {
        options = qen::parseHelperOptions(arguments);
        tools = options.toolPaths();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "QENHelper: %s\n", error.what());
        return 2;
    }
    if (options.printSettings) {
        printSettings(options);
        return 0;
    }

    static qen::SyslogLog log(options.logStderr);
    const std::filesystem::path executable = qen::runningExecutablePath();
    {
        const qen::SystemPaths paths(options.root);
        qen::Journal journal(paths, log);
        qen::takeOverLegacyHelper(paths, tools, journal);
        // Does not return when it switches to the installed copy, which then starts from here anew.
        qen::relocateToInstalledCopy(paths, journal, log, executable, arguments);
    }

    // Ignored only once this copy is sure to stay: an ignored signal would stay ignored across the exec.
    // Replies go out with MSG_NOSIGNAL; a pipe to a child that went away must not kill the helper either.
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<qen::HelperDaemon> daemon;
    try {
        daemon = std::make_unique<qen::HelperDaemon>(options, log, executable);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "QENHelper: %s\n", error.what());
        return 1;
    }
    daemon->start();
    for (;;)
        ::pause();
}

// QENHelper: the privileged network helper of QEN.

#include "BuildSettings.h"
#include "core/BundleInfo.h"
#include "core/HelperDaemon.h"
#include "core/HelperOptions.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

std::filesystem::path runningExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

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
    qen::HelperOptions options;
    try {
        options = qen::parseHelperOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "QENHelper: %s\n", error.what());
        return 2;
    }
    if (options.printSettings) {
        printSettings(options);
        return 0;
    }
    // Replies go out with MSG_NOSIGNAL; a pipe to a child that went away must not kill the helper either.
    std::signal(SIGPIPE, SIG_IGN);

    static qen::SyslogLog log(options.logStderr);
    std::unique_ptr<qen::HelperDaemon> daemon;
    try {
        daemon = std::make_unique<qen::HelperDaemon>(options, log, runningExecutable());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "QENHelper: %s\n", error.what());
        return 1;
    }
    daemon->start();
    for (;;)
        ::pause();
}

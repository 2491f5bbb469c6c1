#include "testsupport/RealHelper.h"

#include "platform/base/UniqueFd.h"
#include "platform/codesign/CodeIdentity.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <thread>

namespace qen::test {

void trustAnchor(const SystemPaths& paths, const fs::path& keys) {
    fs::create_directories(paths.configDirectory());
    fs::copy_file(keys / "anchor.pem", paths.signingAnchor(), fs::copy_options::overwrite_existing);
}

fs::path signedCopy(const fs::path& binary, const fs::path& copy, const fs::path& keys,
                    const std::string& leaf, const std::string& identifier) {
    fs::copy_file(binary, copy, fs::copy_options::overwrite_existing);
    signFile(copy, keys / (leaf + ".key"), keys / (leaf + ".pem"), std::nullopt, identifier);
    return copy;
}

RealHelper::RealHelper(const HelperLaunch& launch) {
    UniqueFd log;
    if (!launch.log.empty())
        log = UniqueFd(::open(launch.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    Process::Options options;
    options.standardOutput = log.get();
    options.standardError = log.get();
    options.environment.insert(options.environment.end(), launch.environment.begin(),
                               launch.environment.end());
    std::string program = launch.binary.string();
    std::vector<std::string> arguments = launch.arguments;
    if (!launch.netns.empty()) {
        arguments.insert(arguments.begin(), {"netns", "exec", launch.netns, program});
        program = "/usr/bin/ip";
    }
    process_.emplace(Process::spawn(program, arguments, options));
}

bool RealHelper::waitForSocket(const fs::path& socket, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(socket)) {
        if (std::chrono::steady_clock::now() > end || !process_) return false;
        if (process_->pid() > 0 && ::kill(process_->pid(), 0) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::optional<int> RealHelper::stop() {
    if (!process_ || !process_->running()) return std::nullopt;
    process_->sendSignal(SIGTERM);
    return wait();
}

bool RealHelper::signal(int signal) {
    return process_ && process_->sendSignal(signal);
}

int RealHelper::wait() {
    const int status = process_->wait();
    process_.reset();
    return status;
}

long RealHelper::status(const std::string& key) const {
    std::ifstream in("/proc/" + std::to_string(pid()) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

} // namespace qen::test

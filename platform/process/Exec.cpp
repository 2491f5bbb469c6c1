#include "platform/process/Exec.h"

#include "platform/base/SystemError.h"

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace qen {

namespace fs = std::filesystem;

fs::path runningExecutablePath() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    // The kernel's name is already free of links unless the file was deleted or lies outside
    // this mount namespace's view; then the name is kept as the kernel gave it.
    fs::path resolved = fs::canonical(path, error);
    return error ? path : resolved;
}

bool isRunningExecutable(int fd) {
    struct stat running {};
    struct stat other {};
    if (::stat("/proc/self/exe", &running) != 0 || ::fstat(fd, &other) != 0) return false;
    return running.st_dev == other.st_dev && running.st_ino == other.st_ino;
}

UniqueFd openExecutableFile(const fs::path& path) {
    // O_NONBLOCK: a FIFO planted at the path must not stall the start-up.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return {};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0) return {};
    return fd;
}

void executeFile(int fd, const std::vector<std::string>& arguments) {
    std::vector<std::string> strings = arguments;
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (std::string& argument : strings)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::execveat(fd, "", argv.data(), environ, AT_EMPTY_PATH);
    throw SystemError("execveat", errno);
}

} // namespace qen

#pragma once
// What the tests of the helper's boundary share: the client that does what a local user
// might try, a conversation with a child process, and a group of the test's own.

#include "daemon/tests/DaemonFixture.h"

#include <cstdio>
#include <grp.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace qen::test {

inline const fs::path peerClientBinary = QEN_PEER_CLIENT;

// Lines of a child's standard output, and a line to its standard input.
class Conversation {
  public:
    explicit Conversation(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_.reset(in[1]);
        output_ = ::fdopen(out[0], "r");
        if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
    }
    ~Conversation() {
        if (output_) std::fclose(output_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string readLine() {
        char line[4096];
        if (!std::fgets(line, sizeof line, output_)) return "<end>";
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    void writeLine(const std::string& line) {
        const std::string text = line + '\n';
        if (::write(input_.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("write");
    }
    pid_t pid() const { return pid_; }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    UniqueFd input_;
    FILE* output_ = nullptr;
};

// A group that exists only for the test.
class ScratchGroup {
  public:
    ScratchGroup() : name("qent" + std::to_string(::getpid())) {
        ChildResult added = runChild({"/usr/sbin/groupadd", name}, fs::temp_directory_path());
        if (added.exitCode != 0) throw std::runtime_error("groupadd: " + added.err);
        const group* entry = ::getgrnam(name.c_str());
        if (!entry) throw std::runtime_error("the new group is not found");
        id = entry->gr_gid;
    }
    ~ScratchGroup() { runChild({"/usr/sbin/groupdel", name}, fs::temp_directory_path()); }
    ScratchGroup(const ScratchGroup&) = delete;
    ScratchGroup& operator=(const ScratchGroup&) = delete;
    std::string name;
    gid_t id = 0;
};

} // namespace qen::test

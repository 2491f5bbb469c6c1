#pragma once
// Test support for code identity: a temporary directory, a child-process
// runner, and one set of throwaway certificates made by scripts/dev-signing.sh
// and the openssl CLI, shared by every test of the binary.

#include "testsupport/ScratchTools.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qen::test {

namespace fs = std::filesystem;

inline constexpr const char* opensslPath = "/usr/bin/openssl";
inline constexpr const char* team = "QENTEAM001";
inline constexpr const char* appID = "cz.qen.QEN";

// A directory of the test's own, and the text helpers: the ones every test support uses.
using TempDir = testing::ScratchDirectory;
using testing::readText;
using testing::writeText;

struct ChildResult {
    int exitCode = -1; // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] (an absolute path, no shell) with standard output and error
// captured in files of `scratch`.
inline ChildResult runChild(const std::vector<std::string>& argv, const fs::path& scratch) {
    static int counter = 0;
    std::string stem = (scratch / ("child-" + std::to_string(++counter))).string();
    std::string outPath = stem + ".out", errPath = stem + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    ChildResult result;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = readText(outPath);
    result.err = readText(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return result;
}

// Runs the child and throws with its standard error unless it exits 0.
inline void mustRun(const std::vector<std::string>& argv, const fs::path& scratch) {
    ChildResult result = runChild(argv, scratch);
    if (result.exitCode != 0) throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + result.err);
}

// scripts/dev-signing.sh with `arguments`; throws with its standard error unless it succeeds.
inline void runDevSigning(const std::vector<std::string>& arguments, const fs::path& scratch) {
    std::vector<std::string> argv{"/bin/bash", QEN_SOURCE_DIR "/scripts/dev-signing.sh"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    mustRun(argv, scratch);
}

// The keys the helper's end-to-end tests need, made once per test binary: "ours" (the
// anchor a test root trusts) with the team's leaf "team" and a leaf "otherteam" of another
// team, and "theirs", an anchor nobody trusts, with a leaf naming the right team.
class TeamKeys {
  public:
    static const TeamKeys& shared() {
        static TeamKeys keys;
        return keys;
    }
    fs::path ours() const { return temp_.path() / "ours"; }
    fs::path theirs() const { return temp_.path() / "theirs"; }
    fs::path anchor() const { return ours() / "anchor.pem"; }

  private:
    TeamKeys() {
        script({ours().string(), team});
        script({"--leaf", "otherteam", ours().string(), "OTHERTEAM1"});
        script({theirs().string(), team});
    }
    void script(const std::vector<std::string>& arguments) const { runDevSigning(arguments, temp_.path()); }
    TempDir temp_;
};

// Two unrelated anchors: "ours" (the trusted one) and "theirs", each with
// leaves made by dev-signing.sh. A leaf is named "<anchor>/<name>" and lives in
// <dir>/<anchor>/<name>.{pem,key}.
class SigningSetup {
  public:
    static const SigningSetup& shared() {
        static SigningSetup setup;
        return setup;
    }

    fs::path dir() const { return temp_.path(); }
    fs::path ours() const { return dir() / "ours"; }
    fs::path theirs() const { return dir() / "theirs"; }
    fs::path anchor() const { return ours() / "anchor.pem"; }
    fs::path cert(const std::string& leaf) const { return dir() / (leaf + ".pem"); }
    fs::path key(const std::string& leaf) const { return dir() / (leaf + ".key"); }

    // Signs `content` as it is (not checked) with the openssl CLI, the way an
    // independent signer would. `extra` adds options to "openssl cms -sign".
    void cliSign(const std::string& content, const fs::path& signature, const std::string& leaf,
                 const std::vector<std::string>& extra = {"-nodetach"}) const {
        fs::path input = signature;
        input += ".content";
        writeText(input, content);
        std::vector<std::string> argv{opensslPath, "cms",
                                      "-sign",     "-binary",
                                      "-in",       input.string(),
                                      "-signer",   cert(leaf).string(),
                                      "-inkey",    key(leaf).string(),
                                      "-outform",  "DER",
                                      "-out",      signature.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        mustRun(argv, dir());
        fs::remove(input);
    }

  private:
    SigningSetup() {
        script({ours().string(), team});
        script({"--leaf", "otherteam", ours().string(), "OTHERTEAM1"});
        script({"--leaf", "noeku", "--eku", "none", ours().string(), team});
        script({"--leaf", "serverauth", "--eku", "serverAuth", ours().string(), team});
        script({"--leaf", "anyusage", "--eku", "anyExtendedKeyUsage", ours().string(), team});
        script({"--leaf", "chained", "--intermediate", ours().string(), team});
        script({theirs().string(), team});
        unusualCertificates();
    }

    void script(const std::vector<std::string>& arguments) const { runDevSigning(arguments, dir()); }

    // Certificates the script will not make: a leaf naming a second
    // organizational unit, an issuer that is no CA (keyCertSign usage but no
    // basicConstraints), and a certificate issued by a team's leaf.
    void unusualCertificates() const {
        fs::path config = dir() / "unusual.cnf";
        writeText(config, "[req]\ndistinguished_name = subject\n[subject]\n"
                          "[leaf]\nbasicConstraints = critical, CA:false\n"
                          "keyUsage = critical, digitalSignature\nextendedKeyUsage = codeSigning\n"
                          "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid:always\n"
                          "[notca]\nkeyUsage = critical, keyCertSign, digitalSignature\n"
                          "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid:always\n");
        std::string prefix = std::string("/O=QEN Development/OU=") + team;
        issueWithCli(config, "ours/twounits", prefix + "/OU=EXTRA/CN=two units", "ours/anchor", "leaf");
        issueWithCli(config, "ours/notca", "/O=QEN Development/CN=not a CA", "ours/anchor", "notca");
        issueWithCli(config, "ours/undernotca", prefix + "/CN=under not a CA", "ours/notca", "leaf");
        issueWithCli(config, "ours/underleaf", prefix + "/CN=issued by another team", "ours/otherteam",
                     "leaf");
    }

    void issueWithCli(const fs::path& config, const std::string& leaf, const std::string& subject,
                      const std::string& issuer, const std::string& section) const {
        std::string key = this->key(leaf).string(), csr = (dir() / "request.csr").string();
        mustRun(
            {opensslPath, "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key},
            dir());
        mustRun({opensslPath, "req", "-new", "-config", config.string(), "-key", key, "-subj", subject,
                 "-out", csr},
                dir());
        mustRun({opensslPath, "x509", "-req", "-in", csr, "-CA", cert(issuer).string(), "-CAkey",
                 this->key(issuer).string(), "-set_serial", std::to_string(++serial_), "-days", "30",
                 "-extfile", config.string(), "-extensions", section, "-out", cert(leaf).string()},
                dir());
    }

    mutable int serial_ = 1000;
    TempDir temp_;
};

} // namespace qen::test

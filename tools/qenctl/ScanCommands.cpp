// `qenctl scan …` starts an nmap job and prints its ID; `qenctl job …` stops a job or
// follows its output. A job is followed through its files in the helper's support
// directory (readable by everyone), not through the socket.

#include "platform/base/RandomUUID.h"
#include "protocol/Json.h"
#include "protocol/UUIDText.h"
#include "tools/qenctl/Commands.h"
#include "tools/qenctl/ScanOptionsFile.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace qenctl {

namespace {

constexpr std::size_t maxOptionsBytes = 1 << 20;

// Takes "--name VALUE" out of `arguments`; nothing when absent.
std::optional<std::string> takeOption(Arguments& arguments, std::string_view name) {
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (*it != name) continue;
        if (std::next(it) == arguments.end()) throw UsageError(std::string(name) + " needs a value");
        std::string value = *std::next(it);
        arguments.erase(it, it + 2);
        return value;
    }
    return std::nullopt;
}

// The job ID: given with --id (a UUID), or a new one.
std::string jobID(Arguments& arguments) {
    auto given = takeOption(arguments, "--id");
    if (!given) return qen::randomUUID();
    if (!qen::isUUIDText(*given)) throw UsageError("the job ID is a UUID, e.g. " + qen::randomUUID());
    return *given;
}

const std::string& uuidArgument(const Arguments& arguments) {
    if (arguments.size() != 1) throw UsageError("expected one job ID");
    if (!qen::isUUIDText(arguments[0])) throw UsageError("the job ID is a UUID");
    return arguments[0];
}

// Sends the start and tells the ID under which the job can be followed or stopped.
int startJob(const Client& client, const qen::HelperRequest& request, const std::string& id) {
    int status = client.run(request);
    if (status == success) {
        if (client.json)
            std::cerr << "qenctl: job " << id << '\n';
        else
            std::cout << "job " << id << "\n  follow: " << client.commandLine() << " job follow " << id
                      << "\n  stop:   " << client.commandLine() << " job stop " << id << '\n';
    }
    return status;
}

qen::AdvancedScanOptions readOptions(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    if (!input) throw Failure("cannot read " + path);
    std::string text(maxOptionsBytes + 1, '\0');
    input.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(input.gcount()));
    if (text.size() > maxOptionsBytes) throw UsageError(path + " is larger than 1 MiB");
    try {
        return parseScanOptions(text);
    } catch (const UsageError& error) {
        throw UsageError(path + ": " + error.what());
    }
}

int scan(const Client& client, const Arguments& given) {
    Arguments arguments = given;
    if (arguments.empty()) throw UsageError("expected a preset or advanced");
    const std::string kind = arguments.front();
    arguments.erase(arguments.begin());
    const std::string id = jobID(arguments);
    if (kind == "advanced") {
        auto file = takeOption(arguments, "--options");
        if (!file || !arguments.empty()) throw UsageError("usage: scan advanced --options FILE.json");
        return startJob(client, qen::request::StartAdvancedScan{id, readOptions(*file)}, id);
    }
    // The preset is the helper's to check: an unknown one gets its answer.
    auto ports = takeOption(arguments, "--ports");
    if (arguments.size() != 1) throw UsageError("expected one target");
    return startJob(client, qen::request::StartNmap{id, kind, arguments[0], ports}, id);
}

// The helper answers every stop alike; a job it never ran has no files, and is named here.
int stopJob(const Client& client, const Arguments& arguments) {
    const std::string& id = uuidArgument(arguments);
    const auto support = client.paths.supportDirectory();
    bool known = false;
    for (const char* directory : {"nmap", "jobs"})
        for (const char* extension : {".txt", ".done"})
            known = known || std::filesystem::exists(support / directory / (id + extension));
    if (!known) throw Failure("no job " + id + " (a scan or trace started by qenctl prints its ID)");
    return client.run(qen::request::StopJob{id});
}

// Copies what has been appended to `path` since the last call to standard output. A
// replaced file (a new job with the same ID) is read from its start.
// With --json every line is one JSON object {"line": TEXT}, and standard output holds JSON only.
class OutputFollower {
  public:
    OutputFollower(std::filesystem::path path, bool json) : path_(std::move(path)), json_(json) {}

    bool exists() const { return std::filesystem::exists(path_); }

    void copyNew() {
        struct stat now {};
        if (::stat(path_.c_str(), &now) != 0) return;
        if (!input_.is_open() || now.st_ino != inode_) {
            input_ = std::ifstream(path_, std::ios::binary);
            inode_ = now.st_ino;
        }
        input_.clear();
        char buffer[65536];
        while (input_.read(buffer, sizeof buffer) || input_.gcount() > 0) {
            noteLastLine(std::string_view(buffer, static_cast<std::size_t>(input_.gcount())));
            if (!json_) {
                std::cout.write(buffer, input_.gcount());
                continue;
            }
            partial_.append(buffer, static_cast<std::size_t>(input_.gcount()));
            for (std::size_t feed; (feed = partial_.find('\n')) != std::string::npos;
                 partial_.erase(0, feed + 1))
                printLine(partial_.substr(0, feed));
        }
        std::cout.flush();
    }

    // The end of the output: a last line without its line feed.
    void finish() {
        if (json_ && !partial_.empty()) printLine(partial_);
        partial_.clear();
    }

    // The last line that had any text: a failed job's reason.
    std::string lastLine() const {
        const std::size_t end = tail_.find_last_not_of('\n');
        if (end == std::string::npos) return {};
        const std::size_t feed = tail_.rfind('\n', end);
        const std::size_t start = feed == std::string::npos ? 0 : feed + 1;
        return tail_.substr(start, end + 1 - start);
    }

  private:
    // The end of the output, enough for its last line.
    void noteLastLine(std::string_view chunk) {
        tail_.append(chunk);
        constexpr std::size_t kept = 4096;
        if (tail_.size() > kept) tail_.erase(0, tail_.size() - kept);
    }

    static void printLine(const std::string& line) {
        std::cout << qen::Json{{"line", line}}.dump(-1, ' ', false, qen::Json::error_handler_t::replace)
                  << '\n';
    }

    std::filesystem::path path_;
    bool json_;
    std::string partial_;
    std::string tail_;
    std::ifstream input_;
    ino_t inode_ = 0;
};

} // namespace

int followJobFiles(const Client& client, const std::string& id, const std::filesystem::path& jobs) {
    const auto done = jobs / (id + ".done");
    OutputFollower output(jobs / (id + ".txt"), client.json);
    if (!output.exists() && !std::filesystem::exists(done))
        throw Failure("no job " + id + " in " + jobs.string());
    // A short job (a traceroute on a near path takes a few milliseconds) is seen
    // ending at once; a long one is looked at no more than five times a second.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // Looked at before the output is read: once ".done" is there, nmap has written everything.
        const bool ended = std::filesystem::exists(done);
        output.copyNew();
        if (ended) {
            output.finish();
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(200));
    }
    std::ifstream statusFile(done, std::ios::binary);
    std::ostringstream statusText;
    statusText << statusFile.rdbuf();
    const std::string status = statusText.str();
    if (client.json) {
        qen::Json line = {{"id", id}, {"exitCode", status}};
        if (!status.empty() && status.size() < 10 &&
            status.find_first_not_of("0123456789") == std::string::npos)
            line["exitCode"] = std::stoi(status);
        std::cout << line.dump() << '\n';
    } else {
        std::cout << "exit code " << status << '\n';
    }
    if (status != "0")
        std::cerr << "qenctl: job " << id << " ended with code " << status
                  << (output.lastLine().empty() ? "" : ": " + output.lastLine()) << '\n';
    return status == "0" ? success : requestFailed;
}

namespace {

int followJob(const Client& client, const Arguments& arguments) {
    return followJobFiles(client, uuidArgument(arguments), client.paths.supportDirectory() / "nmap");
}

int job(const Client& client, const Arguments& arguments) {
    if (arguments.empty()) throw UsageError("expected stop or follow");
    const Arguments rest(arguments.begin() + 1, arguments.end());
    if (arguments.front() == "stop") return stopJob(client, rest);
    if (arguments.front() == "follow") return followJob(client, rest);
    throw UsageError("unknown job command " + arguments.front());
}

} // namespace

std::vector<Command> scanCommands() {
    return {
        {"scan",
         "scan quick|ports|standard|thorough|custom TARGET [--ports P] [--id UUID]\n"
         "                   start an nmap scan, print its job ID\n"
         "scan advanced --options FILE.json [--id UUID]\n"
         "                   an nmap scan with advanced options (the file's keys: qenctl(1), README)",
         scan},
        {"job",
         "job stop ID        interrupt a running scan\n"
         "job follow ID      print a scan's output as it comes, then its exit code\n"
         "                   (--json: one object per line, {\"line\": …}, then {\"id\", \"exitCode\"})",
         job},
    };
}

} // namespace qenctl

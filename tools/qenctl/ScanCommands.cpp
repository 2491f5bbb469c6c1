// `qenctl scan …` starts an nmap job and prints its ID; `qenctl job …` stops a job or
// follows its output. A job is followed through its files in the helper's support
// directory (readable by everyone), not through the socket.

#include "platform/base/RandomUUID.h"
#include "protocol/Json.h"
#include "protocol/UUIDText.h"
#include "tools/qenctl/Commands.h"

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
            std::cout << "job " << id << "\n  follow: qenctl job follow " << id
                      << "\n  stop:   qenctl job stop " << id << '\n';
    }
    return status;
}

qen::AdvancedScanOptions readOptions(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    if (!input) throw UsageError("cannot read " + path);
    std::string text(maxOptionsBytes + 1, '\0');
    input.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(input.gcount()));
    if (text.size() > maxOptionsBytes) throw UsageError(path + " is larger than 1 MiB");
    try {
        return qen::Json::parse(text).get<qen::AdvancedScanOptions>();
    } catch (const std::exception& error) {
        throw UsageError(path + " does not hold scan options: " + error.what());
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

int stopJob(const Client& client, const Arguments& arguments) {
    return client.run(qen::request::StopJob{uuidArgument(arguments)});
}

// Copies what has been appended to `path` since the last call to standard output. A
// replaced file (a new job with the same ID) is read from its start.
class OutputFollower {
  public:
    explicit OutputFollower(std::filesystem::path path) : path_(std::move(path)) {}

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
        while (input_.read(buffer, sizeof buffer) || input_.gcount() > 0)
            std::cout.write(buffer, input_.gcount());
        std::cout.flush();
    }

  private:
    std::filesystem::path path_;
    std::ifstream input_;
    ino_t inode_ = 0;
};

} // namespace

int followJobFiles(const Client& client, const std::string& id, const std::filesystem::path& jobs) {
    const auto done = jobs / (id + ".done");
    OutputFollower output(jobs / (id + ".txt"));
    if (!output.exists() && !std::filesystem::exists(done)) {
        std::cerr << "qenctl: no job " << id << " in " << jobs.string() << '\n';
        return requestFailed;
    }
    // A short job (a traceroute on a near path takes a few milliseconds) is seen
    // ending at once; a long one is looked at no more than five times a second.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // Looked at before the output is read: once ".done" is there, nmap has written everything.
        const bool ended = std::filesystem::exists(done);
        output.copyNew();
        if (ended) break;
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
         "scan advanced --options FILE.json [--id UUID]   an nmap scan with advanced options",
         scan},
        {"job",
         "job stop ID        interrupt a running scan\n"
         "job follow ID      print a scan's output as it comes, then its exit code",
         job},
    };
}

} // namespace qenctl

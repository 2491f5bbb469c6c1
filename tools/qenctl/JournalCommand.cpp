// `qenctl journal`: the helper's events as people read them, optionally as they come.

#include "protocol/EventCoding.h"
#include "protocol/Json.h"
#include "tools/qenctl/Commands.h"
#include "tools/qenctl/EventText.h"

#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <thread>

namespace qenctl {

namespace {

struct JournalReader {
    const Client& client;
    std::string lastLine;

    void print(const std::string& line) {
        if (line.empty()) return;
        lastLine = line;
        if (client.json) {
            std::cout << line << '\n';
            return;
        }
        auto json = qen::Json::parse(line, nullptr, false);
        if (json.is_discarded()) return;
        try {
            std::cout << eventText(json.get<qen::HelperEvent>(), client.language);
        } catch (const std::exception&) {
            // a line that is not an event is skipped, as the helper itself does
        }
    }
};

} // namespace

int showJournal(const Client& client, const Arguments& arguments) {
    bool follow = false;
    for (const auto& argument : arguments) {
        if (argument == "--follow" || argument == "-f")
            follow = true;
        else
            throw UsageError("unknown journal option " + argument);
    }
    const auto file = client.paths.journalFile();
    JournalReader reader{client, {}};
    std::ifstream input(file);
    if (!input && !follow) {
        std::cerr << "qenctl: no journal at " << file.string() << '\n';
        return requestFailed;
    }
    struct stat seen {};
    ::stat(file.c_str(), &seen);
    std::string line;
    while (std::getline(input, line))
        reader.print(line);
    std::cout << std::flush;
    while (follow) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        struct stat now {};
        if (::stat(file.c_str(), &now) != 0) continue;
        if (now.st_ino != seen.st_ino || !input.is_open()) {
            // Trimmed (replaced) or created: read the new file and skip what was shown already.
            seen = now;
            input = std::ifstream(file);
            std::vector<std::string> lines;
            while (std::getline(input, line))
                lines.push_back(line);
            size_t start = 0;
            for (size_t i = lines.size(); i-- > 0;)
                if (lines[i] == reader.lastLine) {
                    start = i + 1;
                    break;
                }
            for (size_t i = start; i < lines.size(); ++i)
                reader.print(lines[i]);
        } else {
            input.clear();
            while (std::getline(input, line)) {
                if (input.eof()) { // a line still being written: wait for its end
                    input.seekg(-static_cast<std::streamoff>(line.size()), std::ios::cur);
                    break;
                }
                reader.print(line);
            }
            input.clear();
        }
        std::cout << std::flush;
    }
    return success;
}

} // namespace qenctl

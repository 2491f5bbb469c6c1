#pragma once
// One traceroute, from the opening of its output file to its result code. Runs
// on a thread of its own; shares nothing with other traces but the table of traces.

#include "diag/TraceTable.h"
#include "protocol/IPv4.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace qen {

class IcmpSocket;

class TraceJob {
  public:
    struct Settings {
        std::string id;
        // None: the target is a host name, resolved by the job.
        std::optional<IPv4Address> address;
        std::string target; // as the request gave it, for the header
        int maxHops = 30;
        bool resolve = false;
        std::filesystem::path outputFile; // <id>.txt
        std::filesystem::path doneFile;   // <id>.done
    };

    // How long one probe waits for its answer.
    static constexpr std::chrono::milliseconds answerTimeout{2000};

    TraceJob(Settings settings, TraceTable::Running running);

    // The thread body: runs the trace, then writes the result code to the done file
    // atomically (0644). Never throws; write failures are ignored.
    void runAndReport() noexcept;

    // Runs the trace into the output file and returns the result code (0 finished,
    // 1 output file, name resolution or socket failed, or every probe of a hop could not be
    // sent: the last line is then "sendto: " and the system's text; 130 stopped).
    int run();

  private:
    struct Answer {
        uint8_t type = 0;
        uint32_t sender = 0;
    };

    std::optional<Answer> waitForAnswer(IcmpSocket& socket, uint16_t sequence) const;
    std::string hostText(uint32_t address);
    void writeLine(std::ofstream& output, const std::string& line) const;
    bool cancelled() const { return running_.cancelled(); }

    Settings settings_;
    TraceTable::Running running_;
    uint16_t identifier_ = 0;
    uint32_t sequence_ = 0; // incremented before each probe; sent modulo 65536
    bool nameShown_ = false;
};

} // namespace qen

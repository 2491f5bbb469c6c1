#pragma once
// The files through which the application follows an nmap job, all in the nmap jobs
// directory ("nmap" in the support directory): <id>.txt (live output), <id>.xml (the
// report) and <id>.done (the termination status, written when nmap has ended).

#include <chrono>
#include <filesystem>
#include <string>

namespace qen {

struct NmapJobFiles {
    std::filesystem::path text;
    std::filesystem::path xml;
    std::filesystem::path done;

    NmapJobFiles(const std::filesystem::path& jobsDirectory, const std::string& id);
};

// Files older than this are removed at the next start.
inline constexpr std::chrono::seconds jobFilesLifetime{86400};

// Removes every entry of `jobsDirectory` last modified before `now` minus a day. Entries
// whose date cannot be read are kept; every error is ignored: pruning never fails a start.
void pruneOldJobFiles(const std::filesystem::path& jobsDirectory, std::chrono::system_clock::time_point now);

// Creates the job's ".txt" and ".xml" empty with mode 0644, replacing files of those
// names (a failure is ignored: opening the output reports it), and removes a ".done" left
// by an earlier job of the same ID, which would announce this job's end at once.
void createJobFiles(const NmapJobFiles& files);

// Writes the termination status in decimal, without a line end, to ".done" through a
// temporary file and a rename, then sets 0644 on ".xml" and ".done". Errors are ignored.
void writeJobDone(const NmapJobFiles& files, int status);

} // namespace qen

#include "scan/NmapRunnerJobFiles.h"

#include "platform/fs/Files.h"

#include <vector>

namespace qen {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms jobFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

} // namespace

NmapJobFiles::NmapJobFiles(const fs::path& jobsDirectory, const std::string& id)
    : text(jobsDirectory / (id + ".txt")), xml(jobsDirectory / (id + ".xml")),
      done(jobsDirectory / (id + ".done")) {}

void pruneOldJobFiles(const fs::path& jobsDirectory, std::chrono::system_clock::time_point now) {
    const auto oldest = now - jobFilesLifetime;
    std::error_code error;
    std::vector<fs::path> old;
    for (auto it = fs::directory_iterator(jobsDirectory, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        std::error_code dateError;
        const auto modified = fs::last_write_time(it->path(), dateError);
        if (dateError) continue;
        if (std::chrono::file_clock::to_sys(modified) < oldest) old.push_back(it->path());
    }
    for (const auto& path : old) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

void createJobFiles(const NmapJobFiles& files) {
    for (const auto* path : {&files.text, &files.xml}) {
        try {
            files::writeAtomically(*path, "", 0644);
        } catch (const std::exception&) {
            // Opening the output file afterwards reports what is wrong.
        }
    }
    std::error_code ignored;
    fs::remove(files.done, ignored);
}

void writeJobDone(const NmapJobFiles& files, int status) {
    try {
        files::writeAtomically(files.done, std::to_string(status), 0644);
    } catch (const std::exception&) {
        // The job has ended either way; nothing is left to tell.
    }
    std::error_code ignored;
    fs::permissions(files.xml, jobFileMode, fs::perm_options::replace, ignored);
    fs::permissions(files.done, jobFileMode, fs::perm_options::replace, ignored);
}

} // namespace qen

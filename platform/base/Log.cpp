#include "platform/base/Log.h"

#include "BuildSettings.h"

#include <cstdio>
#include <syslog.h>

namespace qen {

SyslogLog::SyslogLog(bool mirrorToStderr)
    : ident_(std::string(build::appID) + ".Helper"), mirror_(mirrorToStderr) {
    openlog(ident_.c_str(), LOG_PID, LOG_DAEMON);
}

SyslogLog::~SyslogLog() {
    closelog();
}

void SyslogLog::write(LogLevel level, std::string_view line) {
    const int priority = level == LogLevel::error ? LOG_ERR : LOG_NOTICE;
    syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
    if (mirror_) {
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "%s: %.*s\n", level == LogLevel::error ? "error" : "notice",
                     static_cast<int>(line.size()), line.data());
    }
}

std::string escapedForLog(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            escaped += code;
        } else {
            escaped += c; // UTF-8 sequences stay readable
        }
    }
    return escaped;
}

void CapturingLog::write(LogLevel level, std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(line)});
}

std::vector<CapturingLog::Line> CapturingLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

} // namespace qen

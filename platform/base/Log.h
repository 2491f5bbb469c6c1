#pragma once
// The helper's log: syslog on a real system, a capturing one in tests.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

enum class LogLevel { notice, error };

class Log {
  public:
    virtual ~Log() = default;
    // Thread-safe; never fails towards the caller.
    virtual void write(LogLevel level, std::string_view line) = 0;
    void notice(std::string_view line) { write(LogLevel::notice, line); }
    void error(std::string_view line) { write(LogLevel::error, line); }
};

// `text` (a path or name a peer chose) made safe to quote in one log line: control
// characters, DEL and backslashes become \xNN escapes, so no one can forge or split lines.
std::string escapedForLog(std::string_view text);

// syslog(3) with ident "<AppID>.Helper", facility LOG_DAEMON; optionally mirrored to stderr.
class SyslogLog final : public Log {
  public:
    explicit SyslogLog(bool mirrorToStderr);
    ~SyslogLog() override;
    void write(LogLevel level, std::string_view line) override;

  private:
    std::string ident_;
    bool mirror_;
    std::mutex mutex_;
};

// Keeps every line, for tests.
class CapturingLog final : public Log {
  public:
    struct Line {
        LogLevel level;
        std::string text;
    };
    void write(LogLevel level, std::string_view line) override;
    std::vector<Line> lines() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

} // namespace qen

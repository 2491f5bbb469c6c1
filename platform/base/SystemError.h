#pragma once
// A failed system call, carried as an exception whose text is the system's own
// description of the error number (strerror), as callers show it to people.

#include <cerrno>
#include <stdexcept>
#include <string>

namespace qen {

class SystemError : public std::runtime_error {
  public:
    SystemError(const char* call, int code);
    int code() const { return code_; }
    const std::string& call() const { return call_; }

  private:
    std::string call_;
    int code_;
};

// strerror_r in a thread-safe form.
std::string errorText(int code);

// Throws SystemError(call, errno) when `result` is -1; returns `result` otherwise.
template <typename T> T checkSyscall(const char* call, T result) {
    if (result == static_cast<T>(-1)) throw SystemError(call, errno);
    return result;
}

} // namespace qen

#pragma once
// Splits a byte stream into NUL-terminated frames, keeping at most one frame of
// `maxFrame` bytes (plus what arrived with it) in memory.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qen {

class FrameBuffer {
  public:
    explicit FrameBuffer(size_t maxFrame) : maxFrame_(maxFrame) {}

    void append(std::string_view bytes) { input_.append(bytes); }

    // The next complete frame (without its NUL), if one has arrived.
    std::optional<std::string> next();

    // After next() gave nothing: true when the frame being received is longer than
    // `maxFrame`, complete or not.
    bool oversized() const;

    bool empty() const { return input_.empty(); }

  private:
    size_t maxFrame_;
    std::string input_;
    size_t scanned_ = 0; // bytes at the front of input_ known to hold no NUL
    bool tooLong_ = false;
};

} // namespace qen

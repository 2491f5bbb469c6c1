#pragma once
// Splits a byte stream into NUL-terminated frames, keeping at most one frame of
// `maxFrame` bytes (plus what arrived with it) in memory.
//
// Frames are handed out by offset: the bytes in front of the next frame are dropped
// only when that saves copying (they are at least half the buffer), so a read that
// brings many small frames costs one pass over its bytes, not one move per frame.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qen {

class FrameBuffer {
  public:
    explicit FrameBuffer(size_t maxFrame) : maxFrame_(maxFrame) {}

    void append(std::string_view bytes);

    // The next complete frame (without its NUL), if one has arrived. The view is valid
    // until the next call of append() or next().
    std::optional<std::string_view> next();

    // After next() gave nothing: true when the frame being received is longer than
    // `maxFrame`, complete or not.
    bool oversized() const;

    bool empty() const { return start_ == input_.size(); }

  private:
    size_t maxFrame_;
    std::string input_;
    size_t start_ = 0;   // where the next frame begins in input_
    size_t scanned_ = 0; // bytes from start_ on known to hold no NUL
    bool tooLong_ = false;
};

} // namespace qen

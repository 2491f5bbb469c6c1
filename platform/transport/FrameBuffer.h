#pragma once
// Splits a byte stream into NUL-terminated frames, keeping at most one frame of
// `maxFrame` bytes (plus what arrived with it) in memory.
//
// Frames are handed out by offset: the bytes in front of the next frame are dropped
// only when that saves copying (they are at least half the buffer), so a read that
// brings many small frames costs one pass over its bytes, not one move per frame.
// Once every byte has been handed out, a buffer grown past `keptCapacity` is given
// back, so a connection that once sent a large frame does not hold its memory.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qen {

class FrameBuffer {
  public:
    static constexpr size_t keptCapacity = 64 * 1024;

    explicit FrameBuffer(size_t maxFrame) : maxFrame_(maxFrame) {}

    void append(std::string_view bytes);

    // The next complete frame (without its NUL), if one has arrived. The view is valid
    // until the next call of append() or next().
    std::optional<std::string_view> next();

    // After next() gave nothing: true when the frame being received is longer than
    // `maxFrame`, complete or not.
    bool oversized() const;

    bool empty() const { return start_ == input_.size(); }

    // Drops everything received and gives the memory back.
    void reset();

    // The memory the buffer holds now, whatever part of it is in use.
    size_t capacity() const { return input_.capacity(); }

    // Gives the memory back at once when every byte has been handed out (append() and
    // next() do it too); ends the validity of the last view.
    void releaseWhenDone();

  private:
    size_t maxFrame_;
    std::string input_;
    size_t start_ = 0;   // where the next frame begins in input_
    size_t scanned_ = 0; // bytes from start_ on known to hold no NUL
    bool tooLong_ = false;
};

} // namespace qen

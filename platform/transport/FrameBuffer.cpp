#include "platform/transport/FrameBuffer.h"

#include <algorithm>

namespace qen {

void FrameBuffer::releaseWhenDone() {
    if (start_ != input_.size()) return;
    start_ = 0;
    scanned_ = 0;
    if (input_.capacity() > keptCapacity)
        std::string().swap(input_);
    else
        input_.clear();
}

void FrameBuffer::append(std::string_view bytes) {
    releaseWhenDone();
    if (start_ > 0 && start_ >= input_.size() / 2) {
        input_.erase(0, start_);
        start_ = 0;
    }
    const size_t needed = input_.size() + bytes.size();
    if (needed > input_.capacity()) {
        // Doubling, but never far past what one longest frame and one read need: a frame
        // of `maxFrame` bytes must not hold twice that.
        const size_t ceiling = std::max(needed, maxFrame_ + keptCapacity + 1);
        input_.reserve(std::min(std::max(needed, input_.capacity() * 2), ceiling));
    }
    input_.append(bytes);
}

void FrameBuffer::reset() {
    // Not an assignment: a moved-in short string would keep this one's buffer.
    std::string().swap(input_);
    start_ = 0;
    scanned_ = 0;
    tooLong_ = false;
}

std::optional<std::string_view> FrameBuffer::next() {
    releaseWhenDone();
    size_t end = input_.find('\0', start_ + scanned_);
    if (end == std::string::npos) {
        scanned_ = input_.size() - start_; // search only the new bytes next time
        return std::nullopt;
    }
    if (end - start_ > maxFrame_) {
        tooLong_ = true; // never handed out
        return std::nullopt;
    }
    std::string_view frame(input_.data() + start_, end - start_);
    start_ = end + 1;
    scanned_ = 0;
    return frame;
}

bool FrameBuffer::oversized() const {
    return tooLong_ || scanned_ > maxFrame_;
}

} // namespace qen

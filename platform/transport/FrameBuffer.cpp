#include "platform/transport/FrameBuffer.h"

namespace qen {

void FrameBuffer::append(std::string_view bytes) {
    if (start_ > 0 && start_ >= input_.size() / 2) {
        input_.erase(0, start_);
        start_ = 0;
    }
    input_.append(bytes);
}

std::optional<std::string_view> FrameBuffer::next() {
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

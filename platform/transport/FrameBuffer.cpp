#include "platform/transport/FrameBuffer.h"

namespace qen {

std::optional<std::string> FrameBuffer::next() {
    size_t end = input_.find('\0', scanned_);
    if (end == std::string::npos) {
        scanned_ = input_.size(); // search only the new bytes next time
        return std::nullopt;
    }
    if (end > maxFrame_) {
        tooLong_ = true; // never handed out
        return std::nullopt;
    }
    std::string frame = input_.substr(0, end);
    input_.erase(0, end + 1);
    scanned_ = 0;
    return frame;
}

bool FrameBuffer::oversized() const {
    return tooLong_ || scanned_ > maxFrame_;
}

} // namespace qen

// The transport's frame reader on arbitrary bytes, in arbitrary chunks, and every
// frame it hands out through the request decoder, as the helper does.

#include "platform/transport/FrameBuffer.h"
#include "protocol/Protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the chunk size and the frame limit.
    const size_t chunk = 1 + data[0] % 64;
    const size_t maxFrame = 1 + data[1] * 16u;
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    qen::FrameBuffer buffer(maxFrame);
    while (!rest.empty()) {
        const size_t take = std::min(chunk, rest.size());
        buffer.append(rest.substr(0, take));
        rest.remove_prefix(take);
        while (auto frame = buffer.next()) {
            if (frame->size() > maxFrame || frame->find('\0') != std::string::npos) std::abort();
            try {
                (void)qen::decodeRequest(*frame);
            } catch (const qen::DecodingError&) {
            }
        }
        if (buffer.oversized()) return 0; // the helper closes the connection here
    }
    return 0;
}

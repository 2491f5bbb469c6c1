// Decodes arbitrary bytes as a request frame. Any input must end in a request or a
// DecodingError; a decoded request must survive encoding and decoding unchanged, and
// its failure summary must be buildable.

#include "daemon/RequestSummary.h"
#include "protocol/Protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qen::HelperRequest request;
    try {
        request = qen::decodeRequest(text);
    } catch (const qen::DecodingError&) {
        return 0;
    }
    if (qen::decodeRequest(qen::encodeRequest(request)) != request) std::abort();
    (void)qen::requestSummary(request);
    return 0;
}

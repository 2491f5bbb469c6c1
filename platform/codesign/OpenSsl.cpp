#include "platform/codesign/OpenSsl.h"

#include <climits>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <stdexcept>

namespace qen::openssl {

void clearErrors() {
    ERR_clear_error();
}

std::string takeErrors(const std::string& fallback) {
    std::string text;
    const char* data = nullptr;
    int flags = 0;
    while (unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
        if (data != nullptr && *data != '\0' && (flags & ERR_TXT_STRING) != 0) {
            text += ": ";
            text += data;
        }
    }
    return text.empty() ? fallback : text;
}

BioPtr memoryReader(const std::string& bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        throw std::runtime_error("data too large for OpenSSL");
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio) throw std::runtime_error(takeErrors());
    return bio;
}

BioPtr memoryWriter() {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) throw std::runtime_error(takeErrors());
    return bio;
}

std::string memoryContents(BIO* bio) {
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(bio, &memory);
    if (memory == nullptr || memory->data == nullptr) return {};
    return std::string(memory->data, memory->length);
}

} // namespace qen::openssl

#include "platform/netstore/nm/ContentsDigest.h"

#include "platform/codesign/OpenSsl.h"

#include <ostream>
#include <stdexcept>
#include <streambuf>

namespace qen::nm {

namespace {

// A stream buffer that hands everything written to it to a digest.
class DigestBuffer final : public std::streambuf {
  public:
    explicit DigestBuffer(EVP_MD_CTX* context) : context_(context) {}

  protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        if (count > 0 && EVP_DigestUpdate(context_, bytes, static_cast<std::size_t>(count)) != 1)
            return 0; // the stream turns bad; checked below
        return count;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

  private:
    EVP_MD_CTX* context_;
};

} // namespace

std::string contentsDigest(const Json& contents) {
    openssl::DigestContextPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("the store's fingerprint cannot be made: " + openssl::takeErrors());
    DigestBuffer buffer(context.get());
    std::ostream stream(&buffer);
    stream << contents; // compact, as dump() writes it (the stream's width is 0)
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!stream || EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw std::runtime_error("the store's fingerprint cannot be made: " + openssl::takeErrors());
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0f]);
    }
    return text;
}

} // namespace qen::nm

#include "platform/netstore/nm/ContentsDigest.h"

#include "platform/codesign/OpenSsl.h"

#include <ostream>
#include <stdexcept>
#include <streambuf>

namespace qen::nm {

namespace {

// A stream buffer that hands everything written to it to a digest, in blocks: the JSON writer
// puts many single characters, and one digest update per character would cost more than the
// text itself.
class DigestBuffer final : public std::streambuf {
  public:
    explicit DigestBuffer(EVP_MD_CTX* context) : context_(context) { setp(block_, block_ + sizeof block_); }

  protected:
    int_type overflow(int_type c) override {
        if (sync() != 0) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    int sync() override {
        const auto count = static_cast<std::size_t>(pptr() - pbase());
        setp(block_, block_ + sizeof block_);
        return count == 0 || EVP_DigestUpdate(context_, block_, count) == 1 ? 0 : -1;
    }

  private:
    EVP_MD_CTX* context_;
    char block_[8192];
};

} // namespace

std::string contentsDigest(const Json& contents) {
    openssl::DigestContextPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("the store's fingerprint cannot be made: " + openssl::takeErrors());
    DigestBuffer buffer(context.get());
    std::ostream stream(&buffer);
    stream << contents; // compact, as dump() writes it (the stream's width is 0)
    stream.flush();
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

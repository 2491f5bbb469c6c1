#pragma once
// Code identity: Linux's stand-in for static code signing.
//
// A signed file F has a signature file F.sig beside it: a DER CMS SignedData
// whose encapsulated content is exactly
//     "identifier=<ID>\nsha256=<64 lowercase hex digits of F's bytes>\n"
// signed by a leaf certificate that carries the extended key usage codeSigning
// and whose subject OU is the developer team, under a chain (intermediates may
// travel inside the CMS) that ends at the one anchor certificate.
//
// Whenever something cannot be read or checked the answer is "not valid".

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qen {

struct CodeRequirement {
    std::optional<std::string> identifier; // the signing identifier that must match; any when absent
    std::string teamID;                    // the signer's subject OU that must match; never empty
};

struct VerifyResult {
    enum class Status {
        valid,
        // The signed file, the anchor or the requirement is unusable, so nothing
        // could be checked (e.g. the file is missing or not a regular file).
        cannotCheck,
        // The signature is missing or malformed, or does not meet the requirement.
        rejected,
    };

    Status status = Status::rejected;
    std::string reason; // why it is not valid, for the log (OpenSSL's text where it comes from OpenSSL)

    bool valid() const { return status == Status::valid; }
    explicit operator bool() const { return valid(); }
};

// The signature file of `file`: the same path with ".sig" appended.
std::filesystem::path signaturePathFor(const std::filesystem::path& file);

class CodeIdentity {
  public:
    static constexpr std::uintmax_t maxAnchorBytes = 1 << 20;
    static constexpr std::uintmax_t maxSignatureBytes = 1 << 20;
    static constexpr std::uintmax_t maxSignedContentBytes = 4096;
    static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{1} << 30;

    // `anchorPem` holds exactly one PEM certificate. It is read afresh by every
    // check, so a replaced anchor takes effect at once and nothing is cached.
    explicit CodeIdentity(std::filesystem::path anchorPem);

    // Checks the regular file open on `fd` against the signature file
    // `signaturePath`. The bytes hashed are read through `fd` itself (with
    // pread, so its offset is left alone); execute or use that same fd
    // afterwards, never the path, so what was checked is what runs.
    // Never throws; thread-safe.
    VerifyResult verify(int fd, const std::filesystem::path& signaturePath,
                        const CodeRequirement& requirement) const;

    // The same with the signature read through `signatureFd` (a regular file, read from its
    // start); `signaturePath` only names it in the reason.
    VerifyResult verify(int fd, int signatureFd, const std::filesystem::path& signaturePath,
                        const CodeRequirement& requirement) const;

    // How many checks this object has run (each reads and hashes its file), for the
    // callers that cache results and the tests that prove they do.
    std::uint64_t checksRun() const { return checks_.load(std::memory_order_relaxed); }

    // Opens `file` and checks it against signaturePathFor(file). Never throws.
    VerifyResult verifyFile(const std::filesystem::path& file, const CodeRequirement& requirement) const;

    const std::filesystem::path& anchorPath() const { return anchorPem_; }

  private:
    VerifyResult check(int fd, const CodeRequirement& requirement,
                       const std::function<std::string()>& readSignature) const;

    std::filesystem::path anchorPem_;
    mutable std::atomic<std::uint64_t> checks_{0};
};

// Signs `file` as `identifier` with the key and certificate (PEM; the key must
// not be encrypted) and writes signaturePathFor(file) atomically. `chainPem`
// holds intermediate certificates to carry in the signature. The identifier is
// 1 to 255 printable ASCII characters without spaces. Throws std::runtime_error
// with OpenSSL's or the system's text on failure.
void signFile(const std::filesystem::path& file, const std::filesystem::path& keyPem,
              const std::filesystem::path& certPem, const std::optional<std::filesystem::path>& chainPem,
              const std::string& identifier);

} // namespace qen

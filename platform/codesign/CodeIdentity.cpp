#include "platform/codesign/CodeIdentity.h"

#include "platform/base/SystemError.h"
#include "platform/base/UniqueFd.h"
#include "platform/codesign/OpenSsl.h"
#include "platform/codesign/SignedContent.h"
#include "platform/fs/Files.h"
#include "platform/fs/RegularFile.h"

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qen {

namespace fs = std::filesystem;
namespace ossl = qen::openssl;
using Status = VerifyResult::Status;

namespace {

// Ends a check early; verify() turns it into its result.
struct Refusal {
    Status status;
    std::string reason;
};

[[noreturn]] void refuse(Status status, std::string reason) {
    throw Refusal{status, std::move(reason)};
}

// Outside text (certificate names, identifiers) as it may appear in a log line.
std::string forLog(std::string_view text) {
    constexpr std::size_t shown = 80;
    std::string result = "\"";
    for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            result += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            result += escaped;
        }
    }
    if (text.size() > shown) result += "...";
    return result + "\"";
}

bool sameFileState(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Opens without blocking (a FIFO would otherwise wait for a writer) and never
// as a controlling terminal; regular files read the same with O_NONBLOCK.
UniqueFd openForReading(const fs::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

// The whole of a small regular file open on `fd`; throws std::runtime_error naming `what`.
std::string readSmallFd(int fd, const fs::path& path, std::uintmax_t limit, const std::string& what) {
    auto failure = [&](const std::string& why) {
        return std::runtime_error("cannot read " + what + " " + path.string() + ": " + why);
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw failure(errorText(errno));
    if (!S_ISREG(info.st_mode)) throw failure("not a regular file");
    if (static_cast<std::uintmax_t>(info.st_size) > limit)
        throw failure("larger than " + std::to_string(limit) + " bytes");
    std::string bytes;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw failure(errorText(errno));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > limit) throw failure("larger than " + std::to_string(limit) + " bytes");
    }
    return bytes;
}

// The whole of a small regular file. Anything else the path names (a device, a FIFO)
// is never opened, nor, unless `finalLink` says so, a symbolic link planted in its
// place. Throws std::runtime_error.
std::string readSmallFile(const fs::path& path, std::uintmax_t limit, const std::string& what,
                          FinalLink finalLink = FinalLink::refuse) {
    UniqueFd fd;
    try {
        fd = openRegularFileForReading(path, AT_FDCWD, finalLink);
    } catch (const NotARegularFile&) {
        throw std::runtime_error("cannot read " + what + " " + path.string() + ": not a regular file");
    } catch (const SystemError& error) {
        throw std::runtime_error("cannot read " + what + " " + path.string() + ": " +
                                 errorText(error.code()));
    }
    return readSmallFd(fd.get(), path, limit, what);
}

// SHA-256 of everything readable through `fd`, read with pread from offset 0.
// Throws Refusal(cannotCheck) when the file cannot be read or is too large.
std::string sha256HexOfFd(int fd, std::uintmax_t limit) {
    ossl::DigestContextPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        refuse(Status::cannotCheck, "cannot hash the file: " + ossl::takeErrors());
    std::vector<unsigned char> buffer(1 << 16);
    std::uintmax_t total = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(total));
        if (n < 0) {
            if (errno == EINTR) continue;
            refuse(Status::cannotCheck, "cannot read the file: " + errorText(errno));
        }
        if (n == 0) break;
        total += static_cast<std::uintmax_t>(n);
        if (total > limit)
            refuse(Status::cannotCheck, "the file is larger than " + std::to_string(limit) + " bytes");
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
            refuse(Status::cannotCheck, "cannot hash the file: " + ossl::takeErrors());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        refuse(Status::cannotCheck, "cannot hash the file: " + ossl::takeErrors());
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += hexDigits[digest[i] >> 4];
        hex += hexDigits[digest[i] & 0x0F];
    }
    return hex;
}

// Every certificate of a PEM text, in order. Throws std::runtime_error.
ossl::CertStackPtr readCertificates(const std::string& pem) {
    ossl::CertStackPtr certificates(sk_X509_new_null());
    if (!certificates) throw std::runtime_error(ossl::takeErrors());
    ossl::BioPtr bio = ossl::memoryReader(pem);
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (sk_X509_push(certificates.get(), certificate) == 0) {
            X509_free(certificate);
            throw std::runtime_error(ossl::takeErrors());
        }
    }
    // Only "no further certificate" may end the list: a damaged block must not pass as the end.
    unsigned long last = ERR_peek_last_error();
    if (ERR_GET_LIB(last) != ERR_LIB_PEM || ERR_GET_REASON(last) != PEM_R_NO_START_LINE)
        throw std::runtime_error("malformed PEM certificate: " + ossl::takeErrors());
    ossl::clearErrors();
    return certificates;
}

ossl::CertPtr readAnchor(const fs::path& path) {
    std::string pem;
    try {
        pem = readSmallFile(path, CodeIdentity::maxAnchorBytes, "the anchor", FinalLink::follow);
    } catch (const std::runtime_error& error) {
        refuse(Status::cannotCheck, error.what());
    }
    ossl::CertStackPtr certificates = readCertificates(pem);
    int count = sk_X509_num(certificates.get());
    // A second certificate would silently widen what is trusted.
    if (count != 1)
        refuse(Status::cannotCheck, "the anchor " + path.string() +
                                        " must hold exactly one certificate, not " + std::to_string(count));
    return ossl::CertPtr(sk_X509_shift(certificates.get()));
}

ossl::CmsPtr decodeSignature(const std::string& der) {
    if (der.size() > static_cast<std::size_t>(LONG_MAX))
        refuse(Status::rejected, "the signature is too large");
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* end = cursor + der.size();
    ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
    if (!cms) refuse(Status::rejected, "the signature is not DER CMS: " + ossl::takeErrors());
    if (cursor != end) refuse(Status::rejected, "the signature has bytes after its CMS structure");
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        refuse(Status::rejected, "the signature is not CMS SignedData");
    if (OBJ_obj2nid(CMS_get0_eContentType(cms.get())) != NID_pkcs7_data)
        refuse(Status::rejected, "the signature does not sign plain data");
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    if (content == nullptr || *content == nullptr)
        refuse(Status::rejected, "the signature carries no signed content (detached signature)");
    if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1)
        refuse(Status::rejected, "the signature must have exactly one signer");
    return cms;
}

// A store trusting the anchor alone. OpenSSL 3.0 knows no code-signing
// purpose, so the purpose is left open here and the leaf's usage is checked by
// checkSigner; strict mode makes every issuing certificate prove it is a CA.
ossl::StorePtr storeTrusting(X509* anchor) {
    ossl::StorePtr store(X509_STORE_new());
    if (!store || X509_STORE_add_cert(store.get(), anchor) != 1 ||
        X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY) != 1 ||
        X509_STORE_set_flags(store.get(), X509_V_FLAG_X509_STRICT) != 1)
        refuse(Status::cannotCheck, "cannot set up certificate verification: " + ossl::takeErrors());
    return store;
}

std::string organizationalUnit(X509_NAME* subject) {
    int length = X509_NAME_get_text_by_NID(subject, NID_organizationalUnitName, nullptr, 0);
    if (length < 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    int copied = X509_NAME_get_text_by_NID(subject, NID_organizationalUnitName, text.data(), length + 1);
    // The length, not the first NUL, ends the text: an embedded NUL must not cut a longer name short.
    text.resize(copied < 0 ? 0 : static_cast<std::size_t>(copied));
    return text;
}

void checkSigner(X509* leaf, const std::string& teamID) {
    uint32_t flags = X509_get_extension_flags(leaf);
    if ((flags & EXFLAG_INVALID) != 0)
        refuse(Status::rejected, "the signer certificate has invalid extensions");
    // Without the extension OpenSSL reports every usage as allowed, so its presence is checked first.
    if ((flags & EXFLAG_XKUSAGE) == 0 || (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) == 0)
        refuse(Status::rejected, "the signer certificate lacks the extended key usage codeSigning");
    if ((flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) == 0)
        refuse(Status::rejected, "the signer certificate's key usage does not allow digital signatures");

    X509_NAME* subject = X509_get_subject_name(leaf);
    int units = 0;
    for (int index = -1;
         (index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, index)) >= 0;)
        ++units;
    if (units != 1)
        refuse(Status::rejected,
               "the signer certificate must name exactly one organizational unit (team), not " +
                   std::to_string(units));
    std::string team = organizationalUnit(subject);
    if (team != teamID)
        refuse(Status::rejected,
               "the signer's team " + forLog(team) + " is not the required " + forLog(teamID));
}

// `readSignature` gives the signature's bytes or throws std::runtime_error.
void checkFile(int fd, const std::function<std::string()>& readSignature, const fs::path& anchorPath,
               const CodeRequirement& requirement) {
    if (requirement.teamID.empty()) refuse(Status::cannotCheck, "the requirement names no team");

    struct stat before {};
    if (::fstat(fd, &before) != 0)
        refuse(Status::cannotCheck, "cannot examine the file: " + errorText(errno));
    if (!S_ISREG(before.st_mode)) refuse(Status::cannotCheck, "the file is not a regular file");
    if (static_cast<std::uintmax_t>(before.st_size) > CodeIdentity::maxFileBytes)
        refuse(Status::cannotCheck,
               "the file is larger than " + std::to_string(CodeIdentity::maxFileBytes) + " bytes");

    ossl::CertPtr anchor = readAnchor(anchorPath);

    std::string der;
    try {
        der = readSignature();
    } catch (const std::runtime_error& error) {
        refuse(Status::rejected, error.what());
    }
    ossl::CmsPtr cms = decodeSignature(der);
    ossl::StorePtr store = storeTrusting(anchor.get());
    ossl::BioPtr signedBytes = ossl::memoryWriter();
    // CMS_BINARY: the content has line feeds, which text mode would translate and so break the digest.
    if (CMS_verify(cms.get(), nullptr, store.get(), nullptr, signedBytes.get(), CMS_BINARY) != 1)
        refuse(Status::rejected, "the signature does not verify: " + ossl::takeErrors());

    ossl::BorrowedCertStackPtr signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != 1)
        refuse(Status::rejected, "the signature must have exactly one signer certificate");
    checkSigner(sk_X509_value(signers.get(), 0), requirement.teamID);

    std::string text = ossl::memoryContents(signedBytes.get());
    if (text.size() > CodeIdentity::maxSignedContentBytes)
        refuse(Status::rejected, "the signed content is too large");
    std::optional<SignedContent> content = SignedContent::parse(text);
    if (!content) refuse(Status::rejected, "the signed content is not \"identifier=<ID>\\nsha256=<hex>\\n\"");
    if (requirement.identifier && content->identifier != *requirement.identifier)
        refuse(Status::rejected, "the signing identifier " + forLog(content->identifier) +
                                     " is not the required " + forLog(*requirement.identifier));

    std::string actual = sha256HexOfFd(fd, CodeIdentity::maxFileBytes);
    struct stat after {};
    if (::fstat(fd, &after) != 0) refuse(Status::cannotCheck, "cannot examine the file: " + errorText(errno));
    if (!sameFileState(before, after))
        refuse(Status::rejected, "the file changed while it was being checked");
    if (actual.size() != content->sha256Hex.size() ||
        CRYPTO_memcmp(actual.data(), content->sha256Hex.data(), actual.size()) != 0)
        refuse(Status::rejected, "the file's SHA-256 digest does not match its signature");
}

} // namespace

fs::path signaturePathFor(const fs::path& file) {
    fs::path signature = file;
    signature += ".sig";
    return signature;
}

CodeIdentity::CodeIdentity(fs::path anchorPem) : anchorPem_(std::move(anchorPem)) {}

VerifyResult CodeIdentity::verify(int fd, const fs::path& signaturePath,
                                  const CodeRequirement& requirement) const {
    return check(fd, requirement, [&] {
        return readSmallFile(signaturePath, CodeIdentity::maxSignatureBytes, "the signature");
    });
}

VerifyResult CodeIdentity::verify(int fd, int signatureFd, const fs::path& signaturePath,
                                  const CodeRequirement& requirement) const {
    return check(fd, requirement, [&] {
        return readSmallFd(signatureFd, signaturePath, CodeIdentity::maxSignatureBytes, "the signature");
    });
}

VerifyResult CodeIdentity::check(int fd, const CodeRequirement& requirement,
                                 const std::function<std::string()>& readSignature) const {
    ossl::clearErrors();
    checks_.fetch_add(1, std::memory_order_relaxed);
    try {
        checkFile(fd, readSignature, anchorPem_, requirement);
        return VerifyResult{Status::valid, {}};
    } catch (Refusal& refusal) {
        ossl::clearErrors();
        return VerifyResult{refusal.status, std::move(refusal.reason)};
    } catch (const std::exception& error) {
        ossl::clearErrors();
        return VerifyResult{Status::cannotCheck, std::string("cannot check the signature: ") + error.what()};
    }
}

VerifyResult CodeIdentity::verifyFile(const fs::path& file, const CodeRequirement& requirement) const {
    UniqueFd fd = openForReading(file);
    if (!fd)
        return VerifyResult{Status::cannotCheck, "cannot open " + file.string() + ": " + errorText(errno)};
    return verify(fd.get(), signaturePathFor(file), requirement);
}

namespace {

// Refuses to prompt on the terminal for the passphrase of an encrypted key.
int noPassphrase(char*, int, int, void*) {
    return -1;
}

ossl::KeyPtr readPrivateKey(const fs::path& path) {
    std::string pem = readSmallFile(path, CodeIdentity::maxAnchorBytes, "the key", FinalLink::follow);
    ossl::BioPtr bio = ossl::memoryReader(pem);
    ossl::KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
    if (!key) throw std::runtime_error("cannot load the key " + path.string() + ": " + ossl::takeErrors());
    return key;
}

ossl::CertStackPtr readCertificateFile(const fs::path& path, const std::string& what) {
    ossl::CertStackPtr certificates =
        readCertificates(readSmallFile(path, CodeIdentity::maxAnchorBytes, what, FinalLink::follow));
    if (sk_X509_num(certificates.get()) == 0)
        throw std::runtime_error(what + " " + path.string() + " holds no PEM certificate");
    return certificates;
}

} // namespace

void signFile(const fs::path& file, const fs::path& keyPem, const fs::path& certPem,
              const std::optional<fs::path>& chainPem, const std::string& identifier) {
    if (!isValidSigningIdentifier(identifier))
        throw std::runtime_error(
            "the signing identifier must be 1 to 255 printable ASCII characters without spaces");
    ossl::clearErrors();

    UniqueFd fd = openForReading(file);
    if (!fd) throw std::runtime_error("cannot open " + file.string() + ": " + errorText(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw SystemError("fstat", errno);
    if (!S_ISREG(info.st_mode)) throw std::runtime_error(file.string() + " is not a regular file");
    std::string digest;
    try {
        digest = sha256HexOfFd(fd.get(), CodeIdentity::maxFileBytes);
    } catch (const Refusal& refusal) {
        throw std::runtime_error(file.string() + ": " + refusal.reason);
    }
    std::string content = SignedContent{identifier, digest}.format();

    ossl::KeyPtr key = readPrivateKey(keyPem);
    ossl::CertStackPtr leaf = readCertificateFile(certPem, "the certificate");
    ossl::CertStackPtr chain;
    if (chainPem) chain = readCertificateFile(*chainPem, "the chain");

    ossl::BioPtr input = ossl::memoryReader(content);
    ossl::CmsPtr cms(CMS_sign(sk_X509_value(leaf.get(), 0), key.get(), chain.get(), input.get(),
                              CMS_BINARY | CMS_NOSMIMECAP));
    if (!cms) throw std::runtime_error("cannot sign " + file.string() + ": " + ossl::takeErrors());
    ossl::BioPtr output = ossl::memoryWriter();
    if (i2d_CMS_bio(output.get(), cms.get()) != 1)
        throw std::runtime_error("cannot encode the signature: " + ossl::takeErrors());
    files::writeAtomically(signaturePathFor(file), ossl::memoryContents(output.get()), 0644);
}

} // namespace qen

#pragma once
// Owning handles for the OpenSSL objects the helper uses, and OpenSSL's error
// queue as text. Only code in platform/ includes this header.

#include <memory>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string>

namespace qen::openssl {

template <auto release> struct Deleter {
    template <typename T> void operator()(T* object) const { release(object); }
};

struct CertStackDeleter {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

// A stack whose certificates belong to someone else (CMS_get0_signers).
struct BorrowedCertStackDeleter {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackDeleter>;
using BorrowedCertStackPtr = std::unique_ptr<STACK_OF(X509), BorrowedCertStackDeleter>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

// Empties this thread's OpenSSL error queue, so the next failure reports only its own errors.
void clearErrors();

// Takes every entry off this thread's error queue and joins their texts (with
// the added data, e.g. the certificate verification error) by "; ". When the
// queue is empty, returns `fallback`.
std::string takeErrors(const std::string& fallback = "unknown OpenSSL error");

// A read-only memory BIO over `bytes`, which must outlive it. Throws std::runtime_error.
BioPtr memoryReader(const std::string& bytes);

// An empty, growing memory BIO. Throws std::runtime_error.
BioPtr memoryWriter();

// Everything written into a memory BIO so far.
std::string memoryContents(BIO* bio);

} // namespace qen::openssl

// OpenSSL's libcrypto, opened on first use (common/lazy_library.hpp): the
// certificate parsing of the HTTPS client's trust bundle and the SHA-256 of
// sign-in. The members are the functions of the same name; OPENSSL_free is
// CRYPTO_free(pointer, __FILE__, __LINE__).
//
//   auto& loaded = libcrypto::api();
//   if (!loaded) return fail(loaded.error());   // "cannot load libcrypto.so.3: ..."
//   loaded->SHA256(data, size, digest);
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "common/lazy_library.hpp"

namespace qarv::libcrypto {

inline constexpr const char* kSoname = "libcrypto.so.3";

#define QARV_LIBCRYPTO_API(X)                                                                   \
    X(SHA256, SHA256)                                                                           \
    X(BIO_new_mem_buf, BIO_new_mem_buf)                                                         \
    X(BIO_free, BIO_free)                                                                       \
    X(PEM_read_bio, PEM_read_bio)                                                               \
    X(d2i_X509, d2i_X509)                                                                       \
    X(X509_free, X509_free)                                                                     \
    X(X509_get_default_cert_file, X509_get_default_cert_file)                                   \
    X(X509_get_default_cert_dir, X509_get_default_cert_dir)                                     \
    X(CRYPTO_free, CRYPTO_free)                                                                 \
    X(ERR_clear_error, ERR_clear_error)

struct Api {
    QARV_LIBCRYPTO_API(QARV_LAZY_MEMBER)
};

// The table, or why libcrypto cannot be used; the same answer on every call.
const lazy_library::Loaded<Api>& api();

}  // namespace qarv::libcrypto

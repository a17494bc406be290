#include "common/libcrypto.hpp"

namespace qarv::libcrypto {

const lazy_library::Loaded<Api>& api() {
    static const auto loaded = lazy_library::load<Api>(kSoname, [](lazy_library::Symbols& sym, Api& t) {
        sym(t.SHA256, "SHA256");
        sym(t.BIO_new_mem_buf, "BIO_new_mem_buf");
        sym(t.BIO_free, "BIO_free");
        sym(t.PEM_read_bio, "PEM_read_bio");
        sym(t.d2i_X509, "d2i_X509");
        sym(t.X509_free, "X509_free");
        sym(t.X509_get_default_cert_file, "X509_get_default_cert_file");
        sym(t.X509_get_default_cert_dir, "X509_get_default_cert_dir");
        sym(t.CRYPTO_free, "CRYPTO_free");
        sym(t.ERR_clear_error, "ERR_clear_error");
    });
    return loaded;
}

}  // namespace qarv::libcrypto

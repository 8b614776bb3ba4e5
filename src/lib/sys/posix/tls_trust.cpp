#include "tls_trust.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace {

// Adds the extra CA file to the store that curl has filled from the system's.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  const auto* path = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (X509_STORE_load_file(store, path->c_str()) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

}  // namespace

CURLcode set_tls_trust(CURL* curl, const std::string& extra_ca_file, std::string&) {
  if (!extra_ca_file.empty()) {
    // curl keeps the pointer: the caller's string outlives the transfer
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &extra_ca_file);
  }
  return CURLE_OK;
}

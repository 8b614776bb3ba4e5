#include "tls_trust.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <fstream>
#include <iterator>

#include "utf8_path.h"

namespace {

// Every certificate of the system's trusted roots, in PEM form.
std::string system_roots_pem() {
  std::string pem;
  const HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr)
    return pem;
  for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr);
       certificate != nullptr; certificate = CertEnumCertificatesInStore(store, certificate)) {
    DWORD length = 0;
    if (!CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded,
                              CRYPT_STRING_BASE64HEADER, nullptr, &length))
      continue;
    std::string text(length, '\0');
    if (!CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded,
                              CRYPT_STRING_BASE64HEADER, text.data(), &length))
      continue;
    text.resize(length);
    pem += text;
  }
  CertCloseStore(store, 0);
  return pem;
}

}  // namespace

CURLcode set_tls_trust(CURL* curl, const std::string& extra_ca_file, std::string& error) {
  // Schannel asks whether each certificate was revoked. A school's own CA seldom
  // publishes a revocation list, and a list that cannot be fetched must not stop a
  // download: a certificate known to be revoked still fails.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (extra_ca_file.empty())
    return CURLE_OK;
  std::ifstream file(utf8_path(extra_ca_file), std::ios::binary);
  std::string extra{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (!file.good() && !file.eof()) {
    error = "cannot read " + extra_ca_file;
    return CURLE_SSL_CACERT_BADFILE;
  }
  if (extra.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    error = "no certificate in " + extra_ca_file;
    return CURLE_SSL_CACERT_BADFILE;
  }
  // Given CA certificates of its own, Schannel trusts those alone; the system's roots go
  // with them, so that the system's servers stay trusted as they are elsewhere.
  std::string pem = system_roots_pem() + "\n" + extra;
  curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
  return curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
}

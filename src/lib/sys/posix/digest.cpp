#include "digest.h"

#include <openssl/evp.h>

#include <stdexcept>

struct Digest::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Digest::Digest(Kind kind) : _state(std::make_unique<State>()) {
  _state->context = EVP_MD_CTX_new();
  const EVP_MD* algorithm = kind == Kind::md5 ? EVP_md5() : EVP_sha256();
  if (_state->context == nullptr || EVP_DigestInit_ex(_state->context, algorithm, nullptr) != 1)
    throw std::runtime_error(kind == Kind::md5 ? "MD5 is not available"
                                               : "SHA-256 is not available");
}

Digest::~Digest() = default;

void Digest::update(std::string_view bytes) {
  if (EVP_DigestUpdate(_state->context, bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("digest failed");
}

std::string Digest::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(_state->context, digest, &length) != 1)
    throw std::runtime_error("digest failed");
  return std::string(reinterpret_cast<const char*>(digest), length);
}

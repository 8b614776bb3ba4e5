#include "digest.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

bool succeeded(NTSTATUS status) {
  return status >= 0;
}

std::string failure(const char* what, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
  return std::string(what) + " failed (NTSTATUS " + code + ")";
}

}  // namespace

struct Digest::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr)
      BCryptDestroyHash(hash);
    if (algorithm != nullptr)
      BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Digest::Digest(Kind kind) : _state(std::make_unique<State>()) {
  const wchar_t* name = kind == Kind::md5 ? BCRYPT_MD5_ALGORITHM : BCRYPT_SHA256_ALGORITHM;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&_state->algorithm, name, nullptr, 0);
  if (!succeeded(status))
    throw std::runtime_error(failure(kind == Kind::md5 ? "MD5" : "SHA-256", status));
  // the hash object's memory is BCrypt's own (Windows 7 and later)
  status = BCryptCreateHash(_state->algorithm, &_state->hash, nullptr, 0, nullptr, 0, 0);
  if (!succeeded(status))
    throw std::runtime_error(failure("BCryptCreateHash", status));
}

Digest::~Digest() = default;

void Digest::update(std::string_view bytes) {
  // BCryptHashData takes at most 4 GiB at a time
  while (!bytes.empty()) {
    const ULONG piece = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(bytes.size());
    const NTSTATUS status = BCryptHashData(
        _state->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), piece, 0);
    if (!succeeded(status))
      throw std::runtime_error(failure("BCryptHashData", status));
    bytes.remove_prefix(piece);
  }
}

std::string Digest::finish() {
  DWORD length = 0;
  ULONG written = 0;
  NTSTATUS status =
      BCryptGetProperty(_state->algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                        sizeof length, &written, 0);
  if (!succeeded(status))
    throw std::runtime_error(failure("BCryptGetProperty", status));
  std::string digest(length, '\0');
  status = BCryptFinishHash(_state->hash, reinterpret_cast<PUCHAR>(digest.data()), length, 0);
  if (!succeeded(status))
    throw std::runtime_error(failure("BCryptFinishHash", status));
  return digest;
}

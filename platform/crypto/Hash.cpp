// The board's hash protocol: SHA-256 through libcrypto's digest interface.
#include <dlfcn.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

#include "platform/crypto/Crypto.h"
#include "uefi/Protocol/Hash.h"

// Weak, so that a program linked without libcrypto still starts; the digest functions are then
// looked up in the shared library at first use.
#pragma weak EVP_sha256
#pragma weak EVP_MD_CTX_new
#pragma weak EVP_MD_CTX_free
#pragma weak EVP_DigestInit_ex
#pragma weak EVP_DigestUpdate
#pragma weak EVP_DigestFinal_ex

namespace hosted::crypto {
namespace {

struct DigestFunctions {
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
  decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  bool complete() const { return sha256 && ctxNew && ctxFree && init && update && final; }
};

template <typename F>
void Resolve(F& slot, void* library, const char* name) {
  if (slot == nullptr && library != nullptr) slot = reinterpret_cast<F>(dlsym(library, name));
}

const DigestFunctions* Digests() {
  static DigestFunctions fns = [] {
    DigestFunctions f;
    f.sha256 = &EVP_sha256;
    f.ctxNew = &EVP_MD_CTX_new;
    f.ctxFree = &EVP_MD_CTX_free;
    f.init = &EVP_DigestInit_ex;
    f.update = &EVP_DigestUpdate;
    f.final = &EVP_DigestFinal_ex;
    if (!f.complete()) {
      void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
      Resolve(f.sha256, library, "EVP_sha256");
      Resolve(f.ctxNew, library, "EVP_MD_CTX_new");
      Resolve(f.ctxFree, library, "EVP_MD_CTX_free");
      Resolve(f.init, library, "EVP_DigestInit_ex");
      Resolve(f.update, library, "EVP_DigestUpdate");
      Resolve(f.final, library, "EVP_DigestFinal_ex");
      if (!f.complete()) std::fprintf(stderr, "platform: libcrypto not available, no SHA-256\n");
    }
    return f;
  }();
  return fns.complete() ? &fns : nullptr;
}

bool Sha256(UINTN count, const UINT8* const* addresses, const UINTN* lengths, UINT8* digest) {
  const DigestFunctions* f = Digests();
  if (f == nullptr) return false;
  EVP_MD_CTX* ctx = f->ctxNew();
  if (ctx == nullptr) return false;
  bool ok = f->init(ctx, f->sha256(), nullptr) == 1;
  for (UINTN i = 0; ok && i < count; ++i) {
    if (lengths[i] > 0) ok = f->update(ctx, addresses[i], lengths[i]) == 1;
  }
  unsigned int size = 0;
  ok = ok && f->final(ctx, digest, &size) == 1 && size == kSha256DigestSize;
  f->ctxFree(ctx);
  return ok;
}

bool IsSha256(const EFI_GUID* algorithm) { return algorithm != nullptr && *algorithm == gEfiHashAlgorithmSha256Guid; }

EFI_STATUS EFIAPI GetHashSize(BOARD_HASH_PROTOCOL* This, const EFI_GUID* HashAlgorithm, UINTN* HashSize) {
  if (This == nullptr || HashAlgorithm == nullptr || HashSize == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsSha256(HashAlgorithm)) return EFI_UNSUPPORTED;
  *HashSize = kSha256DigestSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Hash(BOARD_HASH_PROTOCOL* This, const EFI_GUID* HashAlgorithm, BOOLEAN Extend, const UINT8* Message,
                       UINT64 MessageSize, UINT8** Digest) {
  if (This == nullptr || HashAlgorithm == nullptr || Digest == nullptr || *Digest == nullptr) return EFI_INVALID_PARAMETER;
  if (Message == nullptr && MessageSize > 0) return EFI_INVALID_PARAMETER;
  if (!IsSha256(HashAlgorithm) || Extend) return EFI_UNSUPPORTED;
  const UINT8* addresses[] = {Message};
  const UINTN lengths[] = {static_cast<UINTN>(MessageSize)};
  return Sha256(1, addresses, lengths, *Digest) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI HashElements(BOARD_HASH_PROTOCOL* This, const EFI_GUID* HashAlgorithm, UINTN Count,
                               const UINT8** Addresses, const UINTN* Lengths, UINT8* Digest) {
  if (This == nullptr || HashAlgorithm == nullptr || Digest == nullptr) return EFI_INVALID_PARAMETER;
  if (Count > 0 && (Addresses == nullptr || Lengths == nullptr)) return EFI_INVALID_PARAMETER;
  for (UINTN i = 0; i < Count; ++i) {
    if (Addresses[i] == nullptr && Lengths[i] > 0) return EFI_INVALID_PARAMETER;
  }
  if (!IsSha256(HashAlgorithm)) return EFI_UNSUPPORTED;
  return Sha256(Count, Addresses, Lengths, Digest) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

BOARD_HASH_PROTOCOL gHash = {GetHashSize, Hash, HashElements};

EFI_HANDLE& Handle() {
  static EFI_HANDLE handle = nullptr;
  return handle;
}

}  // namespace

void Install(EFI_BOOT_SERVICES* bs) {
  VOID* existing = nullptr;
  if (!EFI_ERROR(bs->LocateProtocol(&gEfiRngProtocolGuid, nullptr, &existing)) &&
      existing == internal::RngInterface())
    return;
  // The protocol database is new in every boot: so is the handle.
  Handle() = nullptr;
  EFI_STATUS status = bs->InstallMultipleProtocolInterfaces(
      &Handle(), &gEfiRngProtocolGuid, internal::RngInterface(), &gBoardHashProtocolGuid, &gHash, nullptr);
  if (EFI_ERROR(status))
    std::fprintf(stderr, "platform: RNG and hash protocol install failed (%#llx)\n",
                 static_cast<unsigned long long>(status));
}

void Reset() {
  Handle() = nullptr;
  internal::ResetRng();
}

}  // namespace hosted::crypto

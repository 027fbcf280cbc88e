// The board's hash protocol: SHA-256 through libcrypto's digest interface.
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

#include "platform/core/Services.h"
#include "platform/crypto/Crypto.h"
#include "uefi/Protocol/Hash.h"

namespace hosted::crypto {
namespace {

// Feeds all pieces into one digest, so the result is the hash of their concatenation: "ab" then
// "c" hashes like "abc". Zero pieces give the hash of empty input. Once a step fails, ok skips the
// rest, and the context is still freed.
bool Sha256(UINTN count, const UINT8* const* addresses, const UINTN* lengths, UINT8* digest) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  for (UINTN i = 0; ok && i < count; ++i) {
    // An empty piece is skipped, so its address may be null.
    if (lengths[i] > 0) ok = EVP_DigestUpdate(ctx, addresses[i], lengths[i]) == 1;
  }
  unsigned int size = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, digest, &size) == 1 && size == kSha256DigestSize;
  EVP_MD_CTX_free(ctx);
  return ok;
}

bool IsSha256(const EFI_GUID* algorithm) { return algorithm != nullptr && *algorithm == gEfiHashAlgorithmSha256Guid; }

// A null argument is reported before an unsupported algorithm; *HashSize is written only on
// success.
EFI_STATUS EFIAPI GetHashSize(BOARD_HASH_PROTOCOL* This, const EFI_GUID* HashAlgorithm, UINTN* HashSize) {
  ServiceEntry entry("Hash.GetHashSize", Query(HashAlgorithm));
  if (This == nullptr || HashAlgorithm == nullptr || HashSize == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsSha256(HashAlgorithm)) return EFI_UNSUPPORTED;
  *HashSize = kSha256DigestSize;
  return EFI_SUCCESS;
}

// Digest points to the caller's pointer to the output buffer; the hash goes into that buffer and
// the pointer itself is not changed.
EFI_STATUS EFIAPI Hash(BOARD_HASH_PROTOCOL* This, const EFI_GUID* HashAlgorithm, BOOLEAN Extend, const UINT8* Message,
                       UINT64 MessageSize, UINT8** Digest) {
  ServiceEntry entry("Hash.Hash", kActs);
  if (This == nullptr || HashAlgorithm == nullptr || Digest == nullptr || *Digest == nullptr)
    return EFI_INVALID_PARAMETER;
  if (Message == nullptr && MessageSize > 0) return EFI_INVALID_PARAMETER;
  // Each call hashes one whole message from the start, so continuing an earlier digest is refused.
  if (!IsSha256(HashAlgorithm) || Extend) return EFI_UNSUPPORTED;
  const UINT8* addresses[] = {Message};
  const UINTN lengths[] = {static_cast<UINTN>(MessageSize)};
  return Sha256(1, addresses, lengths, *Digest) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI HashElements(BOARD_HASH_PROTOCOL* This, const EFI_GUID* HashAlgorithm, UINTN Count,
                               const UINT8** Addresses, const UINTN* Lengths, UINT8* Digest) {
  ServiceEntry entry("Hash.HashElements", kActs);
  if (This == nullptr || HashAlgorithm == nullptr || Digest == nullptr) return EFI_INVALID_PARAMETER;
  if (Count > 0 && (Addresses == nullptr || Lengths == nullptr)) return EFI_INVALID_PARAMETER;
  // All pieces are checked before hashing begins, so a bad one is reported as a parameter error
  // with the digest untouched.
  for (UINTN i = 0; i < Count; ++i) {
    if (Addresses[i] == nullptr && Lengths[i] > 0) return EFI_INVALID_PARAMETER;
  }
  if (!IsSha256(HashAlgorithm)) return EFI_UNSUPPORTED;
  return Sha256(Count, Addresses, Lengths, Digest) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

BOARD_HASH_PROTOCOL gHash = {GetHashSize, Hash, HashElements};

// Kept between calls so that Install can fill it and Reset can clear it.
EFI_HANDLE& Handle() {
  static EFI_HANDLE handle = nullptr;
  return handle;
}

}  // namespace

// Being located is not enough: the interface found must be this module's own, otherwise both
// protocols are still installed.
void Install(EFI_BOOT_SERVICES* bs) {
  VOID* existing = nullptr;
  if (!EFI_ERROR(bs->LocateProtocol(&gEfiRngProtocolGuid, nullptr, &existing)) && existing == internal::RngInterface())
    return;
  // The protocol database is new in every boot: so is the handle.
  Handle() = nullptr;
  // The null handle asks for a new one, and the final nullptr ends the list of GUID and interface
  // pairs. Both protocols go in with one call, so a failure does not leave just one of them
  // installed.
  EFI_STATUS status = bs->InstallMultipleProtocolInterfaces(&Handle(), &gEfiRngProtocolGuid, internal::RngInterface(),
                                                            &gBoardHashProtocolGuid, &gHash, nullptr);
  if (EFI_ERROR(status))
    std::fprintf(stderr, "platform: RNG and hash protocol install failed (%#llx)\n",
                 static_cast<unsigned long long>(status));
}

// Forgets the handle without uninstalling anything from the protocol database.
void Reset() {
  Handle() = nullptr;
  internal::ResetRng();
}

}  // namespace hosted::crypto

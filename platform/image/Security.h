// The image loader's security policy: a Secure Boot-style trusted database of image digests and
// signers, and a forbidden one, set per board or test for the boot that runs.
//
// An image's digest is the SHA-256 of the bytes its signatures cover (pe::DigestRanges); a
// signature is a PKCS#7 SignedData of the image's certificate table (WIN_CERTIFICATE of type
// PKCS_SIGNED_DATA) whose content is the indirect-data record naming that digest. A signer is
// trusted when the signature verifies with its certificate as the anchor: the signing certificate
// itself, or one that the signing certificate chains up to. While the policy is enforced:
//   - a forbidden digest, or a signature by a forbidden signer: EFI_ACCESS_DENIED, the image is not
//     loaded;
//   - otherwise an allowed digest, or a signature by an allowed signer: the image loads and starts;
//   - otherwise (unsigned, unknown signer, a signature that does not match the image, a certificate
//     table that cannot be read): EFI_SECURITY_VIOLATION, the image is loaded but may not start.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto/Pkcs7.h"
#include "platform/image/PeImage.h"
#include "uefi/UefiBase.h"

namespace hosted::image {

using Digest = std::array<uint8_t, 32>;

struct SecurityPolicy {
  bool enforced = false;  // false: every image that is well formed loads and starts
  std::vector<Digest> allowedDigests;
  std::vector<crypto::Certificate> allowedSigners;  // DER X.509
  std::vector<Digest> forbiddenDigests;
  std::vector<crypto::Certificate> forbiddenSigners;
};

// The policy of the running boot. Every boot starts with none enforced (PlatformStart); the board
// sets its own when it installs, a test after PlatformStart.
void SetSecurityPolicy(const SecurityPolicy& policy);
const SecurityPolicy& CurrentSecurityPolicy();

// The digest the image's signatures cover; false when the image cannot be hashed (its certificate
// table is malformed). The headers must have passed pe::CheckImage.
bool ImageDigest(std::span<const uint8_t> file, const pe::ImageHeaders& headers, Digest* digest);

struct Verdict {
  EFI_STATUS status = EFI_SUCCESS;  // EFI_SUCCESS, EFI_SECURITY_VIOLATION or EFI_ACCESS_DENIED
  std::string reason;               // for the event log
};
Verdict CheckPolicy(std::span<const uint8_t> file, const pe::ImageHeaders& headers, const SecurityPolicy& policy);

// True when the DER SignedData is an image signature over `digest` that verifies with one of the
// anchors (the signer's certificate or one it chains up to; validity dates are not checked, as
// firmware has no trusted clock).
bool SignatureCovers(std::span<const uint8_t> signedData, const Digest& digest,
                     const std::vector<crypto::Certificate>& anchors);

}  // namespace hosted::image

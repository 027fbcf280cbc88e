// PKCS#7 signatures of authenticated-variable updates, checked with libcrypto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hosted::crypto {

using Certificate = std::vector<uint8_t>;  // DER X.509

// Checks a DER PKCS#7 SignedData, given bare or inside its ContentInfo, over detached content:
// one signer, a SHA-256 digest, content absent from the SignedData, and a signature that
// verifies with the signer's certificate (found among the SignedData's certificates or the
// anchors). With anchors, that certificate must be one of them or chain up to one (validity
// dates and key usages are not checked: firmware has no trusted clock). Without anchors any
// signer is accepted. True, and the signer's certificate in *signer when asked for, on success.
bool VerifyPkcs7(const uint8_t* signedData, size_t size, const uint8_t* content, size_t contentSize,
                 const std::vector<Certificate>& anchors, Certificate* signer = nullptr);

// True when two DER certificates carry the same public key.
bool SamePublicKey(const Certificate& a, const Certificate& b);

}  // namespace hosted::crypto

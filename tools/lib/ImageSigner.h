// Signatures of PE32+ images, as a signing tool makes them for Secure Boot: the SHA-256 digest of
// the bytes the signature covers (the headers without the checksum and the certificate table's
// directory entry, the sections' raw data in file order, then the rest of the file), in an
// indirect-data record that a PKCS#7 SignedData signs, appended to the image's certificate table
// as a WIN_CERTIFICATE of type PKCS_SIGNED_DATA.
//
//   tools::Bytes signedImage = tools::SignPeImage(image, "db.key", "db.crt");
//
// Written from the PE/COFF and PKCS#7 formats, independent of the platform's verifier, so that each
// checks the other. RSA keys only.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tools/lib/Bytes.h"

namespace tools {

using ImageDigest = std::array<uint8_t, 32>;

// The digest a signature of the image covers (the same for the image with or without its
// signatures). Throws std::invalid_argument for a file that is no PE32+ image.
ImageDigest PeImageDigest(const Bytes& image);

// The image with one more signature in its certificate table, made with the private key and its
// certificate (PEM files); the certificates in `chain` (PEM files) travel in the SignedData too.
// Throws std::runtime_error when a key or certificate cannot be read or the signing fails.
Bytes SignPeImage(const Bytes& image, const std::string& keyPem, const std::string& certificatePem,
                  const std::vector<std::string>& chain = {});

// A certificate's DER bytes, from a PEM file (what a policy's signer list holds).
Bytes CertificateDer(const std::string& certificatePem);

}  // namespace tools

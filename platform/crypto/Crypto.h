// The platform's random source and the board's hash protocol.
//
// EFI_RNG_PROTOCOL offers the raw algorithm, fed by the host's getrandom, or, after SeedRng, by a
// fixed generator so that a test sees the same bytes on every run. The hash protocol computes
// SHA-256 through libcrypto.
#pragma once

#include <cstdint>

#include "uefi/Protocol/Rng.h"
#include "uefi/UefiSpec.h"

namespace hosted::crypto {

// Installs both protocols on a handle of their own; nothing when they are already installed in
// this boot's protocol database.
void Install(EFI_BOOT_SERVICES* bs);
// Back to the host's random source; the next Install makes a fresh handle.
void Reset();
// From now on GetRNG returns the stream of this seed (the same seed, the same bytes).
void SeedRng(uint64_t seed);

// Between the two files of the module.
namespace internal {
EFI_RNG_PROTOCOL* RngInterface();
void ResetRng();
}  // namespace internal

}  // namespace hosted::crypto

// The form-package target's seeds: forms over the EFI varstore "FuzzStore", which the target puts in
// place before every input, so that their questions read values and their conditions, defaults
// and checks evaluate to them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/lib/Bytes.h"
#include "uefi/UefiBase.h"

namespace fuzzseeds {

inline constexpr EFI_GUID kStoreGuid = {0x7C1E52A0, 0x3D84, 0x4B6F, {0x8A, 0x2D, 0x5E, 0x61, 0x90, 0x3C, 0x17, 0xB4}};
inline constexpr char16_t kStoreName[] = u"FuzzStore";
inline constexpr size_t kStoreSize = 32;

// Name and body (the FORMS package's ops, without its header) of every seed.
std::vector<std::pair<std::string, tools::Bytes>> FormPackageSeeds();

}  // namespace fuzzseeds

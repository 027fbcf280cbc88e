// GUIDed section extraction of the hosted platform: LZMA sections (the definition GUID the build
// tools give LZMA-compressed sections) are decoded by the LZMA SDK decoder into pool memory the
// caller frees. A section whose GUID is any other has no protocol to be located under.
#pragma once

#include "uefi/UefiSpec.h"

namespace hosted::fv {

// The extraction protocol under the LZMA GUID, on a handle of its own (PlatformStart installs it).
void InstallSectionExtraction(EFI_BOOT_SERVICES* bs);

}  // namespace hosted::fv

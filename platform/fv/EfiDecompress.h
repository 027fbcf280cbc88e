// The standard's own compression (EFI_STANDARD_COMPRESSION), decoded as the EFI Decompress
// protocol does: an LZ77 stream over an 8 KiB window whose literals, match lengths and match
// distances are prefix-coded in blocks, each block carrying its own code lengths.
//
//   header: UINT32 compressed size (the bytes after the header), UINT32 original size
//   block:  16 bits   number of codes in the block (at least one)
//           the code-length code:  5 bits n; n = 0: 5 bits, the only symbol; else n lengths of 3
//                                  bits (7 and above: further 1 bits, one each, ended by a 0), and
//                                  after the third a 2-bit count of zero lengths that follow
//           the literal/length code: 9 bits n; n = 0: 9 bits, the only symbol; else n lengths, each
//                                  a symbol of the code-length code: 0 one zero, 1 four bits + 3
//                                  zeros, 2 nine bits + 20 zeros, c > 2 the length c - 2
//           the distance code:     4 bits n; n = 0: 4 bits, the only symbol; else n lengths as for
//                                  the code-length code, without the zero count
//           the codes: a literal byte (< 256), or c >= 256, a copy of c - 253 bytes whose distance
//                      symbol p gives the distance 1 (p = 0), 2 (p = 1), else 2^(p-1) + p-1 bits + 1
//
// Bits are read from the most significant of each byte. Codes are canonical, at most 16 bits
// long, and complete (an empty code is allowed while no symbol is taken from it). The stream ends
// when the original size is written; copies are cut there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uefi/UefiSpec.h"

namespace hosted::fv {

constexpr size_t kEfiCompressHeaderSize = 8;

// What Decompress needs: the original size and the scratch size. EFI_INVALID_PARAMETER for a
// source shorter than the header or than the compressed size it names.
EFI_STATUS EfiDecompressGetInfo(const void* source, size_t sourceSize, uint32_t* destinationSize,
                                uint32_t* scratchSize);

// Decodes the stream into destination (its first original-size bytes; nothing is written past
// them). EFI_INVALID_PARAMETER for a corrupt stream (a code that is not complete or too long, a
// count past its set, a copy from before the start, bits past the compressed size) and for a
// destination or scratch smaller than GetInfo asked for. The scratch need not be aligned.
EFI_STATUS EfiDecompress(const void* source, size_t sourceSize, void* destination, size_t destinationSize,
                         void* scratch, size_t scratchSize);

// The EFI Decompress protocol on a handle of its own (PlatformStart installs it).
void InstallDecompress(EFI_BOOT_SERVICES* bs);

}  // namespace hosted::fv

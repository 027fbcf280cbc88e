// The firmware image search: finds an FFS file, and a section of it, in a flat ROM image of PI
// firmware volumes, through nested volumes, compression sections and the GUID-defined sections of
// known kinds. The image is read in place and never changed.
//
// Every size is checked against what holds it (a section against its list, a file against its
// volume, a volume against the image) before anything inside is read. A large file (attribute
// bit 0) has a 32-byte header and its size in the 32-bit field at 24. A GUID-defined section is
// extracted only when its GUID is one whose extraction protocol is known (LZMA); any other is
// passed over, since a protocol found under a GUID the image names could be anything.
//
// Results point into the image or into buffers that the search decoded them into; those buffers
// are kept (FreeImageSearchBuffers gives them back, after each try at most), while the buffers of
// a branch that found nothing are given back at once.
#pragma once

#include "uefi/UefiSpec.h"

// The most bytes one search decodes, all its decompressions and extractions together.
constexpr UINT64 kImageSearchDecodeBudget = 256ULL << 20;
// How deep volumes and encapsulating sections nest before the search stops descending.
constexpr UINTN kImageSearchMostDepth = 8;

// The FFS file named FileGuid: EFI_SUCCESS with *File at its header; EFI_NOT_FOUND, or
// EFI_VOLUME_CORRUPTED when the search met a size that did not fit and found nothing.
EFI_STATUS FindFfsFileInImage(const VOID* Buffer, UINTN Size, const EFI_GUID* FileGuid, const VOID** File);
// With FileGuid, the first section of type SectionType in that file of the image; without, in
// the section list Buffer. *Section is its header and *SectionSize its whole size. EFI_NOT_FOUND
// (or EFI_VOLUME_CORRUPTED as above) when there is none, or the status of an extraction's search.
EFI_STATUS FindSectionInImage(const VOID* Buffer, UINTN Size, const EFI_GUID* FileGuid, UINT8 SectionType,
                              const VOID** Section, UINTN* SectionSize);
// Unpacks one compression section (type 0 stored, 1 the standard's compression through EFI
// Decompress, any other LZMA with the 13-byte header) and searches its contents for SectionType.
// EFI_INVALID_PARAMETER for LZMA data of 13 bytes or fewer or that does not decode.
EFI_STATUS DecompressSection(const VOID* Section, UINTN SectionSize, UINT8 SectionType, const VOID** Found,
                             UINTN* FoundSize);

// FindSectionInImage with a decode budget of its own (the fuzz target's, to keep inputs fast).
EFI_STATUS FindSectionInImageWithin(const VOID* Buffer, UINTN Size, const EFI_GUID* FileGuid, UINT8 SectionType,
                                    UINT64 DecodeBudget, const VOID** Section, UINTN* SectionSize);

// Gives back every buffer the searches decoded into; what their results pointed at is gone.
VOID FreeImageSearchBuffers();
// How many such buffers are held (tests).
UINTN ImageSearchBufferCount();

// The LZMA decoder over pool memory: decodes the LZMA stream Data (5 property bytes, the 64-bit
// decoded size, the stream) into a fresh pool buffer of exactly that size. EFI_INVALID_PARAMETER
// for 13 bytes or fewer, a size above MostDecoded or data that does not decode to it.
EFI_STATUS DecodeLzmaData(const UINT8* Data, UINTN Size, UINT64 MostDecoded, UINT8** Decoded, UINTN* DecodedSize);

// The driver's teardown.
VOID ResetImageSearchState();

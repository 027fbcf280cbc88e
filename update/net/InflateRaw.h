// The stack's own raw-deflate decoder (no zlib or gzip wrapper), for the firmware image inside a
// downloaded ZIP archive.
#pragma once

#include "uefi/UefiBase.h"

// Results of InflateRaw.
constexpr INTN kInflateInputEnded = 2;  // input ended before the last block
constexpr INTN kInflateOutputFull = 1;  // output space exhausted
constexpr INTN kInflateDone = 0;
constexpr INTN kInflateBlockType3 = -1;
constexpr INTN kInflateStoredLength = -2;     // LEN and NLEN do not match
constexpr INTN kInflateCountsTooMany = -3;    // HLIT above 286 or HDIST above 30
constexpr INTN kInflateCodeLengthCode = -4;   // code-length code incomplete or over-subscribed
constexpr INTN kInflateRepeatFirst = -5;      // repeat code 16 without a previous length
constexpr INTN kInflateRepeatPast = -6;       // repeat beyond the number of lengths
constexpr INTN kInflateLengthCode = -7;       // literal/length code lengths invalid
constexpr INTN kInflateDistanceCode = -8;     // distance code lengths invalid
constexpr INTN kInflateInvalidCode = -9;      // no code matches, or literal/length symbol 286 or above
constexpr INTN kInflateDistanceTooFar = -10;  // distance beyond the output produced

// Decodes *InputLength bytes of Input into Output (null: only counts the output) of *OutputLength
// bytes. On 0 or a negative result *OutputLength becomes the bytes produced and *InputLength the
// bytes consumed; on a positive result both stay as they were. The working tables come from pool
// memory: EFI_OUT_OF_RESOURCES's absence shows as kInflateOutputFull, with nothing decoded.
INTN InflateRaw(UINT8* Output, UINTN* OutputLength, const UINT8* Input, UINTN* InputLength);

// Forgets the fixed block's tables, so that the next fixed block builds them again (the driver's
// teardown).
VOID ResetInflateTables();
// True once a fixed block built the fixed tables in this run.
BOOLEAN InflateFixedTablesBuilt();

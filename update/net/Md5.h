// MD5 (RFC 1321), the digest of CHAP's responses.
#pragma once

#include "uefi/UefiBase.h"

// The 16-byte digest of Length bytes (Length below 65,536); the working state is cleared before
// it returns, since the input holds a secret.
VOID Md5Digest(const UINT8* Input, UINTN Length, UINT8* Digest);
// The block step: one 64-byte block into the four state words.
VOID Md5Transform(UINT32* State, const UINT8* Block);
// The sixteen little-endian words of a block.
VOID Md5CopyWords(UINT32* Words, const UINT8* Block);

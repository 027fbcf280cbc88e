#include "update/net/Md5.h"

#include "engine/base/BaseLib.h"

namespace {

constexpr UINT32 kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr UINT8 kShifts[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

inline UINT32 Rotate(UINT32 x, UINT32 n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

VOID Md5CopyWords(UINT32* Words, const UINT8* Block) {
  for (UINTN i = 0; i < 16; ++i) {
    const UINT8* b = Block + i * 4;
    Words[i] = static_cast<UINT32>(b[0]) | static_cast<UINT32>(b[1]) << 8 | static_cast<UINT32>(b[2]) << 16 |
               static_cast<UINT32>(b[3]) << 24;
  }
}

VOID Md5Transform(UINT32* State, const UINT8* Block) {
  UINT32 x[16];
  Md5CopyWords(x, Block);
  UINT32 a = State[0], b = State[1], c = State[2], d = State[3];
  for (UINT32 i = 0; i < 64; ++i) {
    UINT32 f, g;
    const UINT32 round = i / 16;
    if (round == 0) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (round == 1) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) & 15;
    } else if (round == 2) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    const UINT32 next = d;
    d = c;
    c = b;
    b = b + Rotate(a + f + kSines[i] + x[g], kShifts[round * 4 + (i & 3)]);
    a = next;
  }
  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
  SecureZeroMem(x, sizeof x);
}

VOID Md5Digest(const UINT8* Input, UINTN Length, UINT8* Digest) {
  UINT32 state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  UINTN done = 0;
  for (; Length - done >= 64; done += 64) Md5Transform(state, Input + done);
  // The tail, the 0x80 marker and the bit count: one or two more blocks.
  UINT8 tail[128];
  const UINTN rest = Length - done;
  for (UINTN i = 0; i < sizeof tail; ++i) tail[i] = 0;
  for (UINTN i = 0; i < rest; ++i) tail[i] = Input[done + i];
  tail[rest] = 0x80;
  const UINTN blocks = rest < 56 ? 1 : 2;
  const UINT64 bits = static_cast<UINT64>(Length) * 8;
  for (UINTN i = 0; i < 8; ++i) tail[blocks * 64 - 8 + i] = static_cast<UINT8>(bits >> (8 * i));
  for (UINTN i = 0; i < blocks; ++i) Md5Transform(state, tail + i * 64);
  for (UINTN i = 0; i < 16; ++i) Digest[i] = static_cast<UINT8>(state[i / 4] >> (8 * (i % 4)));
  SecureZeroMem(tail, sizeof tail);
  SecureZeroMem(state, sizeof state);
}

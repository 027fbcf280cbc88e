#include "update/net/Md5.h"

#include <cstring>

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

// Little-endian words: a plain copy on this processor.
VOID Md5CopyWords(UINT32* Words, const UINT8* Block) { memcpy(Words, Block, 64); }

namespace {

// One step of a round: the function of the round over b, c, d, then the rotation.
template <typename F>
inline void Step(F f, UINT32& a, UINT32 b, UINT32 c, UINT32 d, UINT32 x, UINT32 t, UINT32 s) {
  a = b + Rotate(a + f(b, c, d) + x + t, s);
}
inline UINT32 F1(UINT32 b, UINT32 c, UINT32 d) { return d ^ (b & (c ^ d)); }
inline UINT32 F2(UINT32 b, UINT32 c, UINT32 d) { return c ^ (d & (b ^ c)); }
inline UINT32 F3(UINT32 b, UINT32 c, UINT32 d) { return b ^ c ^ d; }
inline UINT32 F4(UINT32 b, UINT32 c, UINT32 d) { return c ^ (b | ~d); }

// The four rounds, each over the sixteen words in its own order, unrolled by four.
template <typename F>
inline void Round(F f, UINT32* v, const UINT32* x, UINTN round, UINTN first, UINTN stride) {
  for (UINTN i = 0; i < 16; i += 4) {
    const UINTN k = round * 16 + i;
    Step(f, v[0], v[1], v[2], v[3], x[(first + stride * i) & 15], kSines[k], kShifts[round * 4]);
    Step(f, v[3], v[0], v[1], v[2], x[(first + stride * (i + 1)) & 15], kSines[k + 1], kShifts[round * 4 + 1]);
    Step(f, v[2], v[3], v[0], v[1], x[(first + stride * (i + 2)) & 15], kSines[k + 2], kShifts[round * 4 + 2]);
    Step(f, v[1], v[2], v[3], v[0], x[(first + stride * (i + 3)) & 15], kSines[k + 3], kShifts[round * 4 + 3]);
  }
}

}  // namespace

namespace {

// The block step over words the caller holds (and wipes once, after the last block).
void TransformWords(UINT32* State, UINT32* x, const UINT8* Block) {
  Md5CopyWords(x, Block);
  UINT32 v[4] = {State[0], State[1], State[2], State[3]};
  Round(F1, v, x, 0, 0, 1);
  Round(F2, v, x, 1, 1, 5);
  Round(F3, v, x, 2, 5, 3);
  Round(F4, v, x, 3, 0, 7);
  State[0] += v[0];
  State[1] += v[1];
  State[2] += v[2];
  State[3] += v[3];
}

}  // namespace

VOID Md5Transform(UINT32* State, const UINT8* Block) {
  UINT32 x[16];
  TransformWords(State, x, Block);
  SecureZeroMem(x, sizeof x);  // the words of a block hold the secret of a CHAP input
}

VOID Md5Digest(const UINT8* Input, UINTN Length, UINT8* Digest) {
  UINT32 state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  UINTN done = 0;
  UINT32 words[16];
  for (; Length - done >= 64; done += 64) TransformWords(state, words, Input + done);
  // The tail, the 0x80 marker and the bit count: one or two more blocks.
  UINT8 tail[128];
  const UINTN rest = Length - done;
  for (UINTN i = 0; i < sizeof tail; ++i) tail[i] = 0;
  for (UINTN i = 0; i < rest; ++i) tail[i] = Input[done + i];
  tail[rest] = 0x80;
  const UINTN blocks = rest < 56 ? 1 : 2;
  const UINT64 bits = static_cast<UINT64>(Length) * 8;
  for (UINTN i = 0; i < 8; ++i) tail[blocks * 64 - 8 + i] = static_cast<UINT8>(bits >> (8 * i));
  for (UINTN i = 0; i < blocks; ++i) TransformWords(state, words, tail + i * 64);
  for (UINTN i = 0; i < 16; ++i) Digest[i] = static_cast<UINT8>(state[i / 4] >> (8 * (i % 4)));
  SecureZeroMem(tail, sizeof tail);
  SecureZeroMem(words, sizeof words);
  SecureZeroMem(state, sizeof state);
}

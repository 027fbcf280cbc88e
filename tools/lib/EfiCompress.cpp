// The encoder of the standard's compression (see EfiCompress.h).
#include "tools/lib/EfiCompress.h"

#include <algorithm>
#include <array>
#include <queue>
#include <stdexcept>
#include <vector>

namespace tools {
namespace {

constexpr unsigned kLiteralSymbols = 510;
constexpr unsigned kLengthSymbols = 19;
constexpr unsigned kDistanceSymbols = 14;
constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kMinCopy = 3;
constexpr unsigned kMaxCopy = 256;
constexpr unsigned kWindow = 8192;   // the largest distance
constexpr unsigned kCopyBase = 253;  // the symbol of a copy of n bytes is 253 + n
constexpr unsigned kHashBits = 15;

class BitWriter {
 public:
  void Put(unsigned count, uint32_t value) {
    if (count == 0) return;
    buffer_ = buffer_ << count | (value & ((uint64_t{1} << count) - 1));
    bits_ += count;
    while (bits_ >= 8) {
      bits_ -= 8;
      out_.push_back(static_cast<uint8_t>(buffer_ >> bits_));
    }
  }
  Bytes Finish() {
    if (bits_ != 0) Put(8 - bits_, 0);
    return std::move(out_);
  }

 private:
  Bytes out_;
  uint64_t buffer_ = 0;  // the low `bits_` bits are not written yet
  unsigned bits_ = 0;
};

// ---- the copies ----------------------------------------------------------------------------------

struct Token {
  uint16_t symbol;    // a literal byte, or 253 + the copy's length
  uint16_t distance;  // the copy's distance less one
};

class MatchFinder {
 public:
  MatchFinder(const Bytes& data, unsigned depth)
      : data_(data), depth_(depth), head_(1u << kHashBits, -1), prev_(kWindow, -1) {}

  // Adds the position to the chains (it needs three bytes ahead).
  void Insert(size_t at) {
    if (at + kMinCopy > data_.size()) return;
    const uint32_t h = Hash(at);
    prev_[at % kWindow] = head_[h];
    head_[h] = static_cast<int64_t>(at);
  }

  // The longest earlier copy of the bytes at `at` (its length 0 when none reaches kMinCopy);
  // the nearest one of that length.
  void Longest(size_t at, unsigned* length, unsigned* distance) const {
    *length = 0;
    *distance = 0;
    if (at + kMinCopy > data_.size()) return;
    const size_t most = std::min<size_t>(kMaxCopy, data_.size() - at);
    int64_t candidate = head_[Hash(at)];
    for (unsigned tries = 0; candidate >= 0 && tries < depth_; ++tries) {
      const size_t from = static_cast<size_t>(candidate);
      if (at - from > kWindow) break;
      if (data_[from + *length] == data_[at + *length] || *length == 0) {
        size_t n = 0;
        while (n < most && data_[from + n] == data_[at + n]) ++n;
        if (n >= kMinCopy && n > *length) {
          *length = static_cast<unsigned>(n);
          *distance = static_cast<unsigned>(at - from);
          if (n == most) break;
        }
      }
      const int64_t next = prev_[from % kWindow];
      if (next >= candidate) break;  // the slot was taken by a later position
      candidate = next;
    }
  }

 private:
  uint32_t Hash(size_t at) const {
    const uint32_t v = data_[at] << 16 | data_[at + 1] << 8 | data_[at + 2];
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  const Bytes& data_;
  unsigned depth_;
  std::vector<int64_t> head_;
  std::vector<int64_t> prev_;
};

// Literals and copies, with one step of lazy matching: a copy is put off when the next position
// starts a longer one.
std::vector<Token> Tokens(const Bytes& data, unsigned depth) {
  std::vector<Token> tokens;
  MatchFinder finder(data, std::max(depth, 1u));
  size_t at = 0;
  while (at < data.size()) {
    unsigned length, distance;
    finder.Longest(at, &length, &distance);
    if (length >= kMinCopy && at + 1 < data.size()) {
      finder.Insert(at);
      unsigned nextLength, nextDistance;
      finder.Longest(at + 1, &nextLength, &nextDistance);
      if (nextLength > length) {
        tokens.push_back({data[at], 0});
        ++at;
        continue;
      }
      tokens.push_back({static_cast<uint16_t>(kCopyBase + length), static_cast<uint16_t>(distance - 1)});
      for (size_t k = 1; k < length; ++k) finder.Insert(at + k);
      at += length;
      continue;
    }
    if (length >= kMinCopy) {
      tokens.push_back({static_cast<uint16_t>(kCopyBase + length), static_cast<uint16_t>(distance - 1)});
      for (size_t k = 0; k < length; ++k) finder.Insert(at + k);
      at += length;
      continue;
    }
    finder.Insert(at);
    tokens.push_back({data[at], 0});
    ++at;
  }
  return tokens;
}

// The distance symbol: how many bits the distance less one has.
unsigned DistanceSymbol(unsigned pointer) {
  unsigned bits = 0;
  while ((pointer >> bits) != 0) ++bits;
  return bits;
}

// ---- prefix codes ------------------------------------------------------------------------------

// Huffman code lengths of at most kMaxCodeLength bits; symbols of frequency 0 get 0. Needs two
// or more symbols in use.
std::vector<uint8_t> CodeLengths(const std::vector<uint32_t>& frequency) {
  const size_t n = frequency.size();
  struct Node {
    uint64_t weight;
    int left, right;
  };
  std::vector<Node> nodes;
  using Entry = std::pair<uint64_t, int>;  // weight, node; the lighter and then the older first
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  for (size_t s = 0; s < n; ++s) {
    if (frequency[s] == 0) continue;
    nodes.push_back({frequency[s], -1, static_cast<int>(s)});
    queue.push({frequency[s], static_cast<int>(nodes.size() - 1)});
  }
  while (queue.size() > 1) {
    const Entry a = queue.top();
    queue.pop();
    const Entry b = queue.top();
    queue.pop();
    nodes.push_back({a.first + b.first, a.second, b.second});
    queue.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
  }
  // Depth of every leaf.
  std::vector<unsigned> depth(n, 0);
  std::vector<std::pair<int, unsigned>> stack = {{queue.top().second, 0}};
  while (!stack.empty()) {
    auto [node, d] = stack.back();
    stack.pop_back();
    if (nodes[node].left < 0) {
      depth[nodes[node].right] = d;
    } else {
      stack.push_back({nodes[node].left, d + 1});
      stack.push_back({nodes[node].right, d + 1});
    }
  }
  // Lengths over the limit moved up as the JPEG standard's Annex K does: the code stays complete.
  std::vector<unsigned> count(kLiteralSymbols + 1, 0);
  for (size_t s = 0; s < n; ++s)
    if (frequency[s] != 0) ++count[depth[s]];
  for (unsigned len = kLiteralSymbols; len > kMaxCodeLength; --len) {
    while (count[len] > 0) {
      unsigned j = len - 2;
      while (count[j] == 0) --j;
      count[len] -= 2;
      count[len - 1] += 1;
      count[j + 1] += 2;
      count[j] -= 1;
    }
  }
  // The shortest lengths to the most frequent symbols.
  std::vector<unsigned> order;
  for (size_t s = 0; s < n; ++s)
    if (frequency[s] != 0) order.push_back(static_cast<unsigned>(s));
  std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return frequency[a] > frequency[b]; });
  std::vector<uint8_t> lengths(n, 0);
  size_t next = 0;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len)
    for (unsigned k = 0; k < count[len]; ++k) lengths[order[next++]] = static_cast<uint8_t>(len);
  return lengths;
}

// Canonical codes for the lengths: shorter codes first, equal lengths in symbol order.
std::vector<uint16_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  std::array<unsigned, kMaxCodeLength + 2> count{}, next{};
  for (uint8_t len : lengths) ++count[len];
  count[0] = 0;
  unsigned code = 0;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<uint16_t> codes(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) codes[s] = static_cast<uint16_t>(next[lengths[s]]++);
  return codes;
}

struct Code {
  bool single = false;
  unsigned symbol = 0;  // the single one
  std::vector<uint8_t> lengths;
  std::vector<uint16_t> codes;
  void Put(BitWriter& out, unsigned s) const {
    if (!single) out.Put(lengths[s], codes[s]);
  }
};

Code MakeCode(const std::vector<uint32_t>& frequency) {
  Code code;
  unsigned used = 0;
  for (size_t s = 0; s < frequency.size(); ++s) {
    if (frequency[s] == 0) continue;
    ++used;
    code.symbol = static_cast<unsigned>(s);
  }
  if (used <= 1) {
    code.single = true;
    return code;
  }
  code.lengths = CodeLengths(frequency);
  code.codes = CanonicalCodes(code.lengths);
  return code;
}

size_t Trimmed(const std::vector<uint8_t>& lengths) {
  size_t n = lengths.size();
  while (n > 0 && lengths[n - 1] == 0) --n;
  return n;
}

// A length of the code-length or the distance code: 3 bits, from 7 on followed by a 1 for each
// further one and a 0.
void PutShortLength(BitWriter& out, unsigned length) {
  if (length < 7) {
    out.Put(3, length);
    return;
  }
  out.Put(3, 7);
  for (unsigned k = 7; k < length; ++k) out.Put(1, 1);
  out.Put(1, 0);
}

void PutShortCode(BitWriter& out, const Code& code, unsigned countBits, bool zeroCount) {
  if (code.single) {
    out.Put(countBits, 0);
    out.Put(countBits, code.symbol);
    return;
  }
  const size_t n = Trimmed(code.lengths);
  out.Put(countBits, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n;) {
    PutShortLength(out, code.lengths[i++]);
    if (zeroCount && i == 3) {
      unsigned zeros = 0;
      while (zeros < 3 && i + zeros < n && code.lengths[i + zeros] == 0) ++zeros;
      out.Put(2, zeros);
      i += zeros;
    }
  }
}

// The literal code's lengths as symbols of the code-length code: zero runs and lengths.
struct LengthSymbol {
  unsigned symbol;
  unsigned extraBits;
  unsigned extra;
};

std::vector<LengthSymbol> LiteralLengthSymbols(const std::vector<uint8_t>& lengths) {
  std::vector<LengthSymbol> symbols;
  const size_t n = Trimmed(lengths);
  for (size_t i = 0; i < n;) {
    if (lengths[i] != 0) {
      symbols.push_back({lengths[i] + 2u, 0, 0});
      ++i;
      continue;
    }
    size_t run = 0;
    while (i + run < n && lengths[i + run] == 0) ++run;
    i += run;
    while (run > 0) {
      if (run >= 20) {
        const size_t take = std::min<size_t>(run, 20 + 511);
        symbols.push_back({2, 9, static_cast<unsigned>(take - 20)});
        run -= take;
      } else if (run >= 3) {
        const size_t take = std::min<size_t>(run, 18);
        symbols.push_back({1, 4, static_cast<unsigned>(take - 3)});
        run -= take;
      } else {
        symbols.push_back({0, 0, 0});
        run -= 1;
      }
    }
  }
  return symbols;
}

void PutBlock(BitWriter& out, const Token* tokens, size_t count) {
  std::vector<uint32_t> literalFrequency(kLiteralSymbols, 0), distanceFrequency(kDistanceSymbols, 0);
  for (size_t i = 0; i < count; ++i) {
    ++literalFrequency[tokens[i].symbol];
    if (tokens[i].symbol >= 256) ++distanceFrequency[DistanceSymbol(tokens[i].distance)];
  }
  const Code literals = MakeCode(literalFrequency);
  const Code distances = MakeCode(distanceFrequency);

  out.Put(16, static_cast<uint32_t>(count));
  if (literals.single) {
    out.Put(5, 0);  // an unused code-length code
    out.Put(5, 0);
    out.Put(9, 0);
    out.Put(9, literals.symbol);
  } else {
    const std::vector<LengthSymbol> symbols = LiteralLengthSymbols(literals.lengths);
    std::vector<uint32_t> lengthFrequency(kLengthSymbols, 0);
    for (const LengthSymbol& s : symbols) ++lengthFrequency[s.symbol];
    const Code lengthCode = MakeCode(lengthFrequency);
    PutShortCode(out, lengthCode, 5, true);
    out.Put(9, static_cast<uint32_t>(Trimmed(literals.lengths)));
    for (const LengthSymbol& s : symbols) {
      lengthCode.Put(out, s.symbol);
      out.Put(s.extraBits, s.extra);
    }
  }
  PutShortCode(out, distances, 4, false);

  for (size_t i = 0; i < count; ++i) {
    literals.Put(out, tokens[i].symbol);
    if (tokens[i].symbol < 256) continue;
    const unsigned pointer = tokens[i].distance;
    const unsigned p = DistanceSymbol(pointer);
    distances.Put(out, p);
    if (p > 1) out.Put(p - 1, pointer - (1u << (p - 1)));
  }
}

}  // namespace

Bytes EfiCompress(const Bytes& data, const EfiCompressOptions& options) {
  if (data.size() > 0xFFFFFFFFu) throw std::length_error("EFI compression holds less than 4 GiB");
  if (options.blockCodes == 0 || options.blockCodes > 0xFFFF)
    throw std::invalid_argument("a block holds 1 to 65535 codes");
  const std::vector<Token> tokens = Tokens(data, options.searchDepth);
  BitWriter bits;
  for (size_t at = 0; at < tokens.size(); at += options.blockCodes)
    PutBlock(bits, tokens.data() + at, std::min<size_t>(options.blockCodes, tokens.size() - at));
  Bytes stream = bits.Finish();
  Bytes out;
  PutU32(out, static_cast<uint32_t>(stream.size()));
  PutU32(out, static_cast<uint32_t>(data.size()));
  PutBytes(out, stream);
  return out;
}

}  // namespace tools

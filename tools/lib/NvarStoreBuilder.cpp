/*
 * Builds an NVRAM store image with records from the front, a GUID table growing down from the end
 * and filler between. Add and AddVersion go through Write, which encodes one record, appends it to
 * body_ and notes its offset in records_. The record number they return is what AddVersion takes
 * as `first`; it then links the older version to the new one inside body_. Build lays out body_
 * and guids_ without changing them.
 */
#include "tools/lib/NvarStoreBuilder.h"

#include <cstring>
#include <stdexcept>

namespace tools {
namespace {

constexpr uint32_t kSignature = 0x5241564E;  // "NVAR"
constexpr uint32_t kNoNext = 0xFFFFFF;
constexpr size_t kHeaderSize = 10;
constexpr uint8_t kValid = 0x80, kTrailer = 0x10, kDataOnly = 0x08, kGuidInline = 0x04, kAsciiName = 0x02;
constexpr uint8_t kTrailerChecksum = 0x01;
constexpr uint16_t kChecksumTrailerSize = 4;  // extended flags, checksum, 16-bit size

void PatchU24(Bytes& out, size_t offset, uint32_t value) {
  out[offset] = static_cast<uint8_t>(value);
  out[offset + 1] = static_cast<uint8_t>(value >> 8);
  out[offset + 2] = static_cast<uint8_t>(value >> 16);
}

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Reuses a GUID's index or appends the GUID. Positions must not change afterwards, since records
// already written hold them as one byte.
uint8_t NvarStoreBuilder::GuidIndex(const EFI_GUID& guid) {
  for (size_t k = 0; k < guids_.size(); ++k)
    if (SameGuid(guids_[k], guid)) return static_cast<uint8_t>(k);
  if (guids_.size() == 256) throw std::length_error("an NVRAM store's GUID table holds 256 GUIDs");
  guids_.push_back(guid);
  return static_cast<uint8_t>(guids_.size() - 1);
}

size_t NvarStoreBuilder::Write(const EFI_GUID& guid, std::u16string_view name, const Bytes& data,
                               const NvarRecordOptions& options, bool dataOnly) {
  Bytes record;
  PutU32(record, options.signature.value_or(kSignature));
  PutU16(record, 0);
  PutU8(record, 0xFF);
  PutU8(record, 0xFF);
  PutU8(record, 0xFF);
  uint8_t flags = (options.valid ? kValid : 0) | (options.checksum ? kTrailer : 0) | (dataOnly ? kDataOnly : 0);
  if (!dataOnly) flags |= (options.inlineGuid ? kGuidInline : 0) | (options.asciiName ? kAsciiName : 0);
  PutU8(record, options.flags.value_or(flags));
  if (!dataOnly) {
    if (options.inlineGuid) {
      PutGuid(record, guid);
    } else {
      PutU8(record, options.guidIndex ? *options.guidIndex : GuidIndex(guid));
    }
    if (options.asciiName) {
      for (char16_t c : name) {
        if (c == 0 || c > 0x7F) throw std::invalid_argument("an ASCII record name holds a character outside ASCII");
        PutU8(record, static_cast<uint8_t>(c));
      }
      PutU8(record, 0);
    } else {
      PutUtf16(record, name);
    }
  }
  PutBytes(record, data);
  if (options.checksum) {
    PutU8(record, kTrailerChecksum);
    PutU8(record, 0);
    PutU16(record, options.trailerSize.value_or(kChecksumTrailerSize));
  }
  if (record.size() > 0xFFFE) throw std::length_error("an NVRAM record holds at most 65,534 bytes");
  PatchU16(record, 4, options.size.value_or(static_cast<uint16_t>(record.size())));
  if (options.next) PatchU24(record, 6, *options.next);
  if (options.checksum) {
    // The size is patched before this sum because it is part of it. The signature and next offset
    // (bytes 0-3 and 6-8) stay out, so AddVersion can set the offset later without spoiling the
    // checksum. The checksum byte is still 0 here: a sum of 0x30 stores 0xD0, which brings the
    // total to 0 modulo 256.
    uint8_t sum = static_cast<uint8_t>(record[4] + record[5] + record[9]);
    for (size_t k = kHeaderSize; k < record.size(); ++k) sum = static_cast<uint8_t>(sum + record[k]);
    record[record.size() - 3] = static_cast<uint8_t>(-sum + (options.wrongChecksum ? 1 : 0));
  }

  size_t number = records_.size();
  records_.push_back({body_.size(), number, options.next.has_value(), guid, std::u16string(name)});
  PutBytes(body_, record);
  return number;
}

size_t NvarStoreBuilder::Add(const EFI_GUID& guid, std::u16string_view name, const Bytes& data,
                             const NvarRecordOptions& options) {
  return Write(guid, name, data, options, false);
}

size_t NvarStoreBuilder::AddVersion(size_t first, const Bytes& data, const NvarRecordOptions& options, bool dataOnly) {
  // A copy, because Write grows records_ and could invalidate a reference. An unknown number
  // throws here, before anything is written.
  Record head = records_.at(first);
  size_t number = Write(head.guid, head.name, data, options, dataOnly);
  // The link starts at the latest version, not the first: with versions at offsets 0, 40 and 100,
  // the stored distances are 40 and 60. An offset the caller fixed through `next` is left alone.
  Record& from = records_[records_[first].chainEnd];
  if (!from.fixedNext) {
    size_t distance = records_[number].offset - from.offset;
    if (distance >= kNoNext) throw std::length_error("a next-version offset holds 24 bits");
    PatchU24(body_, from.offset + 6, static_cast<uint32_t>(distance));
  }
  records_[first].chainEnd = number;
  return number;
}

NvarStoreBuilder& NvarStoreBuilder::AddRaw(const Bytes& bytes) {
  PutBytes(body_, bytes);
  return *this;
}

// Size 0 means an exact fit. With 100 record bytes, two GUIDs and size 512, 0xFF fills up to 480,
// GUID 1 sits at 480 and GUID 0 at 496.
Bytes NvarStoreBuilder::Build(size_t size) const {
  size_t table = 16 * guids_.size();
  if (size == 0) size = body_.size() + table;
  if (body_.size() + table > size) throw std::length_error("the records and the GUID table do not fit the store");
  Bytes store(body_);
  store.resize(size - table, 0xFF);
  // Index k at the end - 16 x (k + 1): the table is written from its highest index up.
  for (size_t k = guids_.size(); k-- > 0;) PutGuid(store, guids_[k]);
  return store;
}

// Repeated names are not chained as versions: each entry becomes a record of its own.
Bytes BuildNvarStore(const std::vector<NvarVariable>& variables) {
  NvarStoreBuilder builder;
  for (const NvarVariable& variable : variables) builder.Add(variable.guid, variable.name, variable.data);
  return builder.Build();
}

}  // namespace tools

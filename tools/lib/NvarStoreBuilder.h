// NVRAM record stores as the firmware keeps its variables: "NVAR" records back to back from the
// start, erased bytes (0xFF), and the GUID table growing down from the end (GUID index k lies
// 16 x (k + 1) bytes below the end). The platform's defaults stores ("StdDefaults", "MfgDefaults")
// hold one store each.
//
//   tools::NvarStoreBuilder store;
//   size_t setup = store.Add(kSetupGuid, u"Setup", bytes);            // first record: GUID and name
//   store.AddVersion(setup, newer);                                   // data-only, chained from it
//   tools::Bytes image = store.Build();                               // records, then the GUID table
//
// Record layout: signature, 16-bit size, 24-bit offset to the next version (0xFFFFFF none), flags
// (0x80 valid, 0x10 extended trailer, 0x08 data only, 0x04 GUID inline, 0x02 ASCII name), the GUID
// (inline, or a one-byte table index) and the NUL-terminated name unless data only, the data, and
// with a trailer {extended flags (bit 0: checksum), checksum byte, 16-bit trailer size}. The
// checksum makes the size bytes, the flags and every byte from offset 10 on sum to 0.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tools/lib/Bytes.h"

namespace tools {

// How a record is written; the defaults make a valid record with an ASCII name and a table GUID.
// The overrides write damaged fields (the bytes the record holds stay the same).
struct NvarRecordOptions {
  bool asciiName = true;
  bool inlineGuid = false;
  bool valid = true;           // flag 0x80
  bool checksum = false;       // an extended trailer whose checksum holds
  bool wrongChecksum = false;  // with checksum: a checksum byte one off
  std::optional<uint32_t> signature = {};
  std::optional<uint16_t> size = {};
  std::optional<uint32_t> next = {};  // 24 bits; a later version does not change it then
  std::optional<uint8_t> flags = {};
  std::optional<uint8_t> guidIndex = {};
  std::optional<uint16_t> trailerSize = {};
};

class NvarStoreBuilder {
 public:
  // A variable's first record; returns its record number.
  size_t Add(const EFI_GUID& guid, std::u16string_view name, const Bytes& data, const NvarRecordOptions& options = {});
  // A later value of the variable whose first record is First: a data-only record (or, with
  // dataOnly false, one with the name and GUID again) chained from the last record of its chain.
  size_t AddVersion(size_t first, const Bytes& data, const NvarRecordOptions& options = {}, bool dataOnly = true);
  // Bytes where the next record would start (damaged records, foreign data).
  NvarStoreBuilder& AddRaw(const Bytes& bytes);

  // The offset of a record from the store's start.
  size_t RecordOffset(size_t record) const { return records_.at(record).offset; }
  // The index a GUID has in the table (added when new).
  uint8_t GuidIndex(const EFI_GUID& guid);

  // The store of Size bytes (0: exactly the records and the GUID table). Throws std::length_error
  // when they do not fit.
  Bytes Build(size_t size = 0) const;

 private:
  struct Record {
    size_t offset;
    size_t chainEnd;  // the record a new version of this chain links from (for first records)
    bool fixedNext;
    EFI_GUID guid;
    std::u16string name;
  };
  size_t Write(const EFI_GUID& guid, std::u16string_view name, const Bytes& data, const NvarRecordOptions& options,
               bool dataOnly);

  Bytes body_;
  std::vector<Record> records_;
  std::vector<EFI_GUID> guids_;
};

// One valid record per variable (ASCII names, GUIDs in the table), with no free space.
struct NvarVariable {
  EFI_GUID guid;
  std::u16string name;
  Bytes data;
};
Bytes BuildNvarStore(const std::vector<NvarVariable>& variables);

}  // namespace tools

// NVRAM record stores written by the builder, checked byte by byte against the record layout, so
// that the builder and the driver's reader check each other.
#include "tools/lib/NvarStoreBuilder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using tools::Bytes;

constexpr EFI_GUID kGuidA = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
constexpr EFI_GUID kGuidB = {0x11121314, 0x1516, 0x1718, {0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20}};

uint8_t Sum(const Bytes& record) {
  uint8_t sum = static_cast<uint8_t>(record[4] + record[5] + record[9]);
  for (size_t k = 10; k < record.size(); ++k) sum = static_cast<uint8_t>(sum + record[k]);
  return sum;
}

TEST(NvarStoreBuilder, RecordsChainsAndTheGuidTable) {
  tools::NvarStoreBuilder b;
  size_t first = b.Add(kGuidA, u"Ab", {0xD1, 0xD2});
  b.Add(kGuidB, u"C", {0xE1}, {.asciiName = false, .inlineGuid = true});
  b.AddVersion(first, {0xD3});
  Bytes store = b.Build(96);
  ASSERT_EQ(store.size(), 96u);

  // First record: signature, size 16, next version 16 + 31 bytes on, flags valid | ASCII name,
  // GUID index 0, "Ab", its data.
  const Bytes firstRecord = {'N', 'V', 'A', 'R', 16, 0, 47, 0, 0, 0x82, 0, 'A', 'b', 0, 0xD1, 0xD2};
  EXPECT_EQ(Bytes(store.begin(), store.begin() + 16), firstRecord);
  // Second: inline GUID and a UTF-16 name; no next version.
  EXPECT_EQ(b.RecordOffset(1), 16u);
  EXPECT_EQ(Bytes(store.begin() + 16, store.begin() + 26), (Bytes{'N', 'V', 'A', 'R', 31, 0, 0xFF, 0xFF, 0xFF, 0x84}));
  EXPECT_EQ(Bytes(store.begin() + 26, store.begin() + 42), tools::GuidBytes(kGuidB));
  EXPECT_EQ(Bytes(store.begin() + 42, store.begin() + 47), (Bytes{'C', 0, 0, 0, 0xE1}));
  // The version: data only.
  EXPECT_EQ(Bytes(store.begin() + 47, store.begin() + 58),
            (Bytes{'N', 'V', 'A', 'R', 11, 0, 0xFF, 0xFF, 0xFF, 0x88, 0xD3}));
  // Erased space, then index 0 in the last 16 bytes (the inline GUID takes no table entry).
  EXPECT_EQ(store[58], 0xFF);
  EXPECT_EQ(store[79], 0xFF);
  EXPECT_EQ(Bytes(store.end() - 16, store.end()), tools::GuidBytes(kGuidA));
}

TEST(NvarStoreBuilder, ChecksumsAndOverrides) {
  tools::NvarStoreBuilder b;
  b.Add(kGuidA, u"S", {7, 8, 9}, {.checksum = true});
  b.Add(kGuidA, u"T", {7}, {.checksum = true, .wrongChecksum = true});
  b.Add(kGuidA, u"U", {1}, {.size = 0xFFFF, .next = 0x000004, .flags = 0x7F, .guidIndex = 9});
  Bytes store = b.Build();
  Bytes good(store.begin(), store.begin() + b.RecordOffset(1));
  ASSERT_EQ(good.size(), 20u);
  EXPECT_EQ(good[9], 0x92) << "valid, extended trailer, ASCII name";
  EXPECT_EQ(Bytes(good.end() - 4, good.end()), (Bytes{0x01, good[17], 4, 0})) << "checksum trailer";
  EXPECT_EQ(Sum(good), 0);
  Bytes bad(store.begin() + b.RecordOffset(1), store.begin() + b.RecordOffset(2));
  EXPECT_EQ(Sum(bad), 1);
  size_t u = b.RecordOffset(2);
  EXPECT_EQ(Bytes(store.begin() + u + 4, store.begin() + u + 11), (Bytes{0xFF, 0xFF, 4, 0, 0, 0x7F, 9}));

  EXPECT_THROW(tools::NvarStoreBuilder().Add(kGuidA, u"é", {}), std::invalid_argument);
  tools::NvarStoreBuilder full;
  full.Add(kGuidA, u"V", Bytes(64, 0));
  EXPECT_THROW(full.Build(32), std::length_error);
}

}  // namespace

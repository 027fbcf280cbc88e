// The NVRAM record reader over stores made by the store builder: version chains, ASCII and UTF-16
// names, inline and table GUIDs, checksums, damaged records and truncated stores. Every store is
// read from a heap block of exactly its size, so a read past its end is caught.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/values/NvarStore.h"
#include "tools/lib/NvarStoreBuilder.h"

namespace {

using tools::Bytes;
using tools::NvarRecordOptions;
using tools::NvarStoreBuilder;

constexpr EFI_GUID kGuidA = {0x1B2C3D4E, 0x0001, 0x4A00, {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};
constexpr EFI_GUID kGuidB = {0x1B2C3D4E, 0x0002, 0x4A00, {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};

// A store in a block of exactly its size.
class StoreImage {
 public:
  explicit StoreImage(const Bytes& bytes) : bytes_(new uint8_t[bytes.size() > 0 ? bytes.size() : 1]) {
    if (!bytes.empty()) std::memcpy(bytes_.get(), bytes.data(), bytes.size());
    store_.Base = bytes_.get();
    store_.Size = bytes.size();
  }
  NvarStore* Init(UINTN start = 0) {
    InitVarStore(&store_, start);
    return &store_;
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  NvarStore store_{};
};

// The variable's value as GetVarFromStore gives it, or nothing when it is not found.
std::optional<Bytes> Read(const Bytes& image, const char16_t* name, const EFI_GUID& guid = kGuidA) {
  StoreImage store(image);
  NvarStore* s = store.Init();
  UINTN size = 0;
  EFI_STATUS status = GetVarFromStore(name, &guid, &size, nullptr, s);
  if (status == EFI_NOT_FOUND) return std::nullopt;
  if (status == EFI_SUCCESS && size == 0) return Bytes();
  EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
  Bytes value(size);
  EXPECT_EQ(GetVarFromStore(name, &guid, &size, value.data(), s), EFI_SUCCESS);
  EXPECT_EQ(size, value.size());
  return value;
}

Bytes Cut(Bytes bytes, size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// ---- version chains and look-ups ---------------------------------------------------------------

TEST(NvarStore, ValuesAreFoundThroughNamesGuidsAndVersionChains) {
  struct Case {
    const char* what;
    std::function<Bytes()> make;
    const char16_t* name;
    EFI_GUID guid;
    std::optional<Bytes> value;
  };
  const Case cases[] = {
      {"a variable with three versions reads as the third",
       [] {
         NvarStoreBuilder b;
         size_t first = b.Add(kGuidA, u"Setup", {1, 1, 1});
         b.Add(kGuidB, u"Other", {9});
         b.AddVersion(first, {2, 2});
         b.AddVersion(first, {3, 3, 3, 3});
         return b.Build();
       },
       u"Setup", kGuidA, Bytes{3, 3, 3, 3}},
      {"a later version with its name again has its data after that name",
       [] {
         NvarStoreBuilder b;
         size_t first = b.Add(kGuidA, u"Setup", {1});
         b.AddVersion(first, {7, 7}, {.asciiName = false}, false);
         return b.Build();
       },
       u"Setup", kGuidA, Bytes{7, 7}},
      {"a chain ends at its first damaged version",
       [] {
         NvarStoreBuilder b;
         size_t first = b.Add(kGuidA, u"Setup", {1});
         b.AddVersion(first, {2});
         b.AddVersion(first, {3}, {.checksum = true, .wrongChecksum = true});
         return b.Build();
       },
       u"Setup", kGuidA, Bytes{2}},
      {"a checksum that holds keeps the version",
       [] {
         NvarStoreBuilder b;
         size_t first = b.Add(kGuidA, u"Setup", {1}, {.checksum = true});
         b.AddVersion(first, {4, 5}, {.checksum = true});
         return b.Build();
       },
       u"Setup", kGuidA, Bytes{4, 5}},
      {"an ASCII name matches the UTF-16 look-up",
       [] {
         return tools::BuildNvarStore({{kGuidA, u"Setup", {5}}});
       },
       u"Setup", kGuidA, Bytes{5}},
      {"a UTF-16 name with an inline GUID",
       [] {
         NvarStoreBuilder b;
         b.Add(kGuidA, u"Setup", {6}, {.asciiName = false, .inlineGuid = true});
         return b.Build();
       },
       u"Setup", kGuidA, Bytes{6}},
      {"the second GUID of the table",
       [] {
         return tools::BuildNvarStore({{kGuidA, u"X", {1}}, {kGuidB, u"Y", {2}}});
       },
       u"Y", kGuidB, Bytes{2}},
      {"the same name under another GUID is another variable",
       [] {
         return tools::BuildNvarStore({{kGuidA, u"Setup", {1}}});
       },
       u"Setup", kGuidB, std::nullopt},
      {"names compare whole: a shorter one",
       [] {
         return tools::BuildNvarStore({{kGuidA, u"Setup", {1}}});
       },
       u"Setu", kGuidA, std::nullopt},
      {"names compare whole: a longer one",
       [] {
         return tools::BuildNvarStore({{kGuidA, u"Setup", {1}}});
       },
       u"SetupX", kGuidA, std::nullopt},
      {"names compare case by case",
       [] {
         return tools::BuildNvarStore({{kGuidA, u"Setup", {1}}});
       },
       u"SETUP", kGuidA, std::nullopt},
      {"an empty value",
       [] {
         return tools::BuildNvarStore({{kGuidA, u"Empty", {}}});
       },
       u"Empty", kGuidA, Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(c.make(), c.name, c.guid), c.value);
  }
}

// ---- damaged records ---------------------------------------------------------------------------

// A damaged record before "Next" = {0x42}; whether the walk still reaches it.
TEST(NvarStore, DamagedRecordsAreSteppedOverOrEndTheWalk) {
  struct Case {
    const char* what;
    NvarRecordOptions damage;
    bool nextFound;
  };
  const Case cases[] = {
      {"a checksum that does not hold", {.checksum = true, .wrongChecksum = true}, true},
      {"another signature", {.signature = 0x52415645}, true},
      {"erased flags", {.flags = 0xFF}, true},
      {"a GUID index outside the store", {.guidIndex = 200}, true},
      {"a size that cuts the name short", {.size = 13}, false},  // the walk lands inside the record
      {"a next-version offset shorter than the record", {.next = 4}, true},
      {"a next-version offset past the store", {.next = 0x7FFFFF}, true},
      {"a trailer longer than the record", {.checksum = true, .trailerSize = 0x4000}, true},
      {"a trailer too short to hold its size", {.checksum = true, .trailerSize = 2}, true},
      {"a record not flagged valid", {.valid = false}, true},
      {"a size of ten", {.size = 10}, false},
      {"an erased size", {.size = 0xFFFF}, false},
      {"a size past the store's end", {.size = 0x7000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NvarStoreBuilder b;
    b.Add(kGuidA, u"Damaged", {1, 2, 3, 4}, c.damage);
    b.Add(kGuidA, u"Next", {0x42});
    Bytes image = b.Build(256);
    EXPECT_EQ(Read(image, u"Damaged"), std::nullopt);
    EXPECT_EQ(Read(image, u"Next"), c.nextFound ? std::optional<Bytes>(Bytes{0x42}) : std::nullopt);
  }
}

TEST(NvarStore, AnUnterminatedNameOrOneRunningIntoTheTrailerIsNoRecord) {
  // The size field ends the record inside its name: the name scan stops at the record's end.
  NvarStoreBuilder b;
  b.Add(kGuidA, u"LongName", {1}, {.size = 16});
  EXPECT_EQ(Read(b.Build(), u"LongName"), std::nullopt);

  // A UTF-16 name whose terminator would lie in the checksum trailer.
  // Its trailer holds no checksum, and its two zero bytes would end the name if it were scanned.
  Bytes record = {'N', 'V', 'A', 'R', 0, 0, 0xFF, 0xFF, 0xFF, 0x80 | 0x10, 0, 'A', 0, 0, 0, 4, 0};
  record[4] = static_cast<uint8_t>(record.size());
  Bytes image = NvarStoreBuilder().AddRaw(record).Build();
  tools::PutGuid(image, kGuidA);
  StoreImage store(image);
  NvarStore* s = store.Init();
  EXPECT_FALSE(IsValidVarRecord(s->Base, s));
  EXPECT_EQ(Read(image, u"A"), std::nullopt);
}

TEST(NvarStore, ATruncatedStoreGivesTheRecordsBeforeTheCut) {
  // No GUID table survives a cut from the end, so the records carry their GUIDs inline.
  NvarStoreBuilder b;
  NvarRecordOptions inlined{.inlineGuid = true};
  b.Add(kGuidA, u"First", {1, 1}, inlined);
  size_t second = b.Add(kGuidA, u"Second", {2, 2, 2, 2, 2, 2}, inlined);
  size_t version = b.AddVersion(second, {3, 3});
  Bytes image = b.Build();
  size_t secondAt = b.RecordOffset(second);
  size_t versionAt = b.RecordOffset(version);

  struct Case {
    size_t keep;
    std::optional<Bytes> first, second;
  };
  const Bytes older = {2, 2, 2, 2, 2, 2};
  const Case cases[] = {
      {image.size(), Bytes{1, 1}, Bytes{3, 3}},
      {versionAt + 5, Bytes{1, 1}, older},  // the version's header is cut: the chain ends before it
      {versionAt, Bytes{1, 1}, older},
      {secondAt + 20, Bytes{1, 1}, std::nullopt},  // the second record is cut in its name
      {secondAt + 3, Bytes{1, 1}, std::nullopt},
      {secondAt, Bytes{1, 1}, std::nullopt},
      {9, std::nullopt, std::nullopt},
      {0, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    Bytes cut = Cut(image, c.keep);
    EXPECT_EQ(Read(cut, u"First"), c.first);
    EXPECT_EQ(Read(cut, u"Second"), c.second);
  }
}

// ---- the walk ----------------------------------------------------------------------------------

TEST(NvarStore, TheWalkStartsAtNamedValidRecordsAndEndsAtErasedSpace) {
  NvarStoreBuilder b;
  size_t first = b.Add(kGuidA, u"Early", {1});
  b.Add(kGuidA, u"Dropped", {2}, {.valid = false});
  b.Add(kGuidB, u"Late", {3});
  b.AddVersion(first, {4});
  Bytes image = b.Build(512);
  StoreImage store(image);
  NvarStore* s = store.Init();

  std::vector<size_t> walked;
  for (const UINT8* r = FirstVarRecord(s); r != nullptr; r = NextVarRecord(r, s))
    walked.push_back(static_cast<size_t>(r - s->Base));
  // Neither the record without the valid flag nor the data-only version starts a variable; the
  // erased space after them ends the walk before the GUID table.
  EXPECT_EQ(walked, (std::vector<size_t>{b.RecordOffset(0), b.RecordOffset(2)}));
  UINTN nameLength = 0;
  EXPECT_TRUE(VarRecordMatches(s->Base + b.RecordOffset(2), u"Late", &kGuidB, &nameLength, s));
  EXPECT_EQ(nameLength, 5u) << "ASCII bytes with the terminator";
  EXPECT_EQ(s->GuidTableEnd, image.size() - 16);
  EXPECT_EQ(std::memcmp(s->Base + s->GuidTableEnd - 16, &kGuidB, 16), 0) << "index 1 lies below index 0";

  // A store whose first record is data only starts at the first variable behind it.
  NvarStoreBuilder lead;
  lead.AddRaw(Bytes{'N', 'V', 'A', 'R', 12, 0, 0xFF, 0xFF, 0xFF, 0x80 | 0x08, 7, 7});
  lead.Add(kGuidA, u"After", {8});
  Bytes led = lead.Build();
  StoreImage leadStore(led);
  NvarStore* l = leadStore.Init();
  EXPECT_EQ(l->FirstRecord, 12u);
  EXPECT_EQ(Read(led, u"After"), (Bytes{8}));
}

TEST(NvarStore, AStoreWithoutAValidRecordIsEmpty) {
  struct Case {
    const char* what;
    Bytes image;
    UINTN start;
    UINTN end;
  };
  const Case cases[] = {
      {"erased bytes", Bytes(64, 0xFF), 0, 0},
      {"zeros", Bytes(64, 0), 0, 0},
      {"shorter than a record header", Bytes{'N', 'V', 'A', 'R', 20}, 0, 0},
      {"nothing", Bytes(), 0, 0},
      {"a start past the end", Bytes(32, 0xFF), 100, 32},
      {"a start offset into erased bytes", Bytes(48, 0xFF), 16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreImage store(c.image);
    NvarStore* s = store.Init(c.start);
    EXPECT_EQ(s->StoreEnd, c.end);
    EXPECT_EQ(FirstVarRecord(s), nullptr);
    EXPECT_EQ(FindVarRecord(u"Setup", &kGuidA, nullptr, s), nullptr);
  }

  // A store read from an offset: the records before it are not part of it.
  NvarStoreBuilder b;
  b.Add(kGuidA, u"Before", {1});
  b.Add(kGuidA, u"From", {2});
  Bytes image = b.Build();
  StoreImage store(image);
  NvarStore* s = store.Init(b.RecordOffset(1));
  EXPECT_EQ(FindVarRecord(u"Before", &kGuidA, nullptr, s), nullptr);
  EXPECT_NE(FindVarRecord(u"From", &kGuidA, nullptr, s), nullptr);
}

TEST(NvarStore, ReadsFollowGetVariablesRulesForSizes) {
  Bytes image = tools::BuildNvarStore({{kGuidA, u"Value", {1, 2, 3}}});
  StoreImage store(image);
  NvarStore* s = store.Init();
  UINT8 buffer[8] = {};
  UINTN size = 2;
  EXPECT_EQ(GetVarFromStore(u"Value", &kGuidA, &size, buffer, s), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(buffer[0], 0) << "nothing copied into a short buffer";
  size = sizeof buffer;
  EXPECT_EQ(GetVarFromStore(u"Value", &kGuidA, &size, buffer, s), EFI_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(buffer[2], 3);

  size = 4;
  EXPECT_EQ(GetVarFromStore(nullptr, &kGuidA, &size, buffer, s), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetVarFromStore(u"Value", nullptr, &size, buffer, s), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetVarFromStore(u"Value", &kGuidA, nullptr, buffer, s), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetVarFromStore(u"Value", &kGuidA, &size, nullptr, s), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetVarFromStore(u"Missing", &kGuidA, &size, buffer, s), EFI_NOT_FOUND);
}

}  // namespace

// Speed of the forms model's table work on a large setup: storing controls while the blob grows,
// and one package re-parse's unpack and packs over 2,000 pages, 40,000 controls and 300 variables.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/model/FormsModel.h"
#include "tests/engine/FakeBootServices.h"

namespace {

// Builds one blank control record whose byte size follows from slotWidth and defaults; size
// receives the exact byte count, which can be less than the vector holds.
std::vector<uint64_t> ControlBytes(UINT16 slotWidth, UINT8 defaults, UINTN* size) {
  *size = SetupControlRecordSize(slotWidth, defaults);
  // Whole 64-bit words, rounded up, keep the record 8-byte aligned: 41 bytes would take 6 words.
  std::vector<uint64_t> words((*size + 7) / 8);
  auto* record = reinterpret_cast<SetupControlRecord*>(words.data());
  record->HiiHandle = 0x1000;
  record->SlotWidth = slotWidth;
  record->DefaultCount = defaults;
  return words;
}

void BM_StoreControls(benchmark::State& state) {
  fake::PoolServices pool;
  UINTN size = 0;
  std::vector<uint64_t> control = ControlBytes(2, 2, &size);
  for (auto _ : state) {
    for (int i = 0; i < 40000; i++) {
      UINT32 offset = 0;
      StoreControlRecord(reinterpret_cast<SetupControlRecord*>(control.data()), size, &offset);
    }
    // Freed within the timed loop, so each iteration grows the blob from empty again and its time
    // includes the release.
    FreeParsedTables();
  }
}
BENCHMARK(BM_StoreControls);

void BM_UnpackAndPack(benchmark::State& state) {
  fake::PoolServices pool;
  SetupData = {};
  UINTN size = 0;
  std::vector<uint64_t> control = ControlBytes(1, 1, &size);
  // Room for a 32-byte header and twenty 4-byte control offsets: 112 bytes, 14 words.
  std::vector<uint64_t> page((32 + 4 * 20 + 7) / 8);
  auto* record = reinterpret_cast<SetupPageRecord*>(page.data());
  record->ControlCount = 0;
  // Page 0 goes in as a bare header, while ControlCount is still 0.
  AppendToBuffer(&ParseTables.Page0, &ParseTables.Page0Capacity, &ParseTables.Page0Used, record, 32);
  record->HiiHandle = 0x1000;
  record->ControlCount = 20;
  for (int p = 0; p < 2000; p++) {
    for (int c = 0; c < 20; c++) {
      // The one page record is reused, so its 20 offsets must be filled in before each append.
      StoreControlRecord(reinterpret_cast<SetupControlRecord*>(control.data()), size, &record->ControlOffsets[c]);
    }
    AppendPageRecord(record, 32 + 4 * 20);
  }
  SetupVariableRecord variable = {};
  for (int v = 0; v < 299; v++) AppendVariableRecord(&variable);
  FormsetGuidEntry entry = {};
  for (int f = 0; f < 40; f++) AddFormsetGuid(&entry);
  // Packed once untimed, so the first iteration has joined tables to unpack.
  PackFormsetGuidList();
  PackVariableTable();
  PackPageTable();
  for (auto _ : state) {
    // Keeps hold of the old joined tables until the packs have made their successors; without the
    // release below, every iteration would leave a set behind.
    JoinedFormsTables previous = JoinedTables;
    UnpackTablesForParse();
    PackFormsetGuidList();
    PackVariableTable();
    PackPageTable();
    FreeJoinedTables(&previous);
  }
  FreeParsedTables();
}
BENCHMARK(BM_UnpackAndPack);

}  // namespace

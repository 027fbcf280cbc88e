// Speed of the engine's UTF-16 formatter on the shapes the driver prints most: plain text with
// a number, padded hexadecimal, a GUID and a status name.
#include <benchmark/benchmark.h>

#include "engine/base/BaseLib.h"
#include "uefi/Guids.h"

namespace {

void BM_TextAndDecimal(benchmark::State& state) {
  CHAR16 buffer[128];
  UINT64 value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatWideString(buffer, 128, u"Boot%04X: %s (%d MB)", value, u"USB drive", value * 7));
    value++;
  }
}
BENCHMARK(BM_TextAndDecimal);

void BM_Guid(benchmark::State& state) {
  CHAR16 buffer[64];
  for (auto _ : state) { benchmark::DoNotOptimize(FormatWideString(buffer, 64, u"%g", &gEfiGlobalVariableGuid)); }
}
BENCHMARK(BM_Guid);

void BM_StatusName(benchmark::State& state) {
  CHAR16 buffer[64];
  const EFI_STATUS statuses[] = {EFI_SUCCESS, EFI_NOT_FOUND, EncodeError(0x63), EFI_WARN_UNKNOWN_GLYPH};
  size_t i = 0;
  for (auto _ : state) { benchmark::DoNotOptimize(FormatWideString(buffer, 64, u"Status: %r", statuses[i++ & 3])); }
}
BENCHMARK(BM_StatusName);

void BM_LongTruncated(benchmark::State& state) {
  CHAR16 buffer[16];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        FormatWideString(buffer, 16, u"%s %s %s", u"a fairly long first string", u"and a second one", u"and a third"));
  }
}
BENCHMARK(BM_LongTruncated);

}  // namespace

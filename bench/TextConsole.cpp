// Cost of the platform's text console on a 1024x768 frame (text mode 2, 100x31 cells), each case
// beside a memcpy of the whole frame made in the same run: the "x_memcpy" counter is the case's
// time over the memcpy's, so a reader sees what painting only the changed cells saves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "uefi/UefiSpec.h"

namespace {

namespace console = hosted::console;
using Clock = std::chrono::steady_clock;

size_t FramePixels() { return static_cast<size_t>(console::ScreenWidth()) * console::ScreenHeight(); }

// The best of a few copies of the frame into another buffer, in nanoseconds.
double FrameMemcpyNanoseconds() {
  std::vector<uint32_t> copy(FramePixels());
  double best = 1e18;
  for (int i = 0; i < 200; ++i) {
    auto start = Clock::now();
    std::memcpy(copy.data(), console::FrameBuffer(), copy.size() * sizeof(uint32_t));
    benchmark::ClobberMemory();
    best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count());
  }
  benchmark::DoNotOptimize(copy.data());
  return best;
}

// A booted platform with text mode 2, no cursor, a clear screen.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console() {
  hosted::PlatformStart({});
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = hosted::SystemTable()->ConOut;
  out->SetMode(out, 2);
  out->EnableCursor(out, FALSE);
  return out;
}

// Runs Body per iteration and reports its time against the frame memcpy.
template <typename Body>
void Measure(benchmark::State& state, Body body) {
  auto start = Clock::now();
  for (auto _ : state) body();
  double each = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  double memcpyNs = FrameMemcpyNanoseconds();
  state.counters["memcpy_ns"] = memcpyNs;
  state.counters["x_memcpy"] = each / memcpyNs;
}

void FrameMemcpy(benchmark::State& state) {
  Console();
  std::vector<uint32_t> copy(FramePixels());
  for (auto _ : state) {
    std::memcpy(copy.data(), console::FrameBuffer(), copy.size() * sizeof(uint32_t));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * copy.size() * sizeof(uint32_t)));
  hosted::PlatformStop();
}
BENCHMARK(FrameMemcpy)->Unit(benchmark::kMicrosecond);

// One character that changes each time: one cell painted.
void OneChangedCell(benchmark::State& state) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Console();
  const CHAR16* glyphs[] = {u"A", u"B"};
  unsigned n = 0;
  Measure(state, [&] {
    out->SetCursorPosition(out, 40, 12);
    out->OutputString(out, glyphs[n++ & 1]);
  });
  hosted::PlatformStop();
}
BENCHMARK(OneChangedCell)->Unit(benchmark::kMicrosecond);

// A whole row rewritten with other text each time.
void ChangedRow(benchmark::State& state) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Console();
  std::u16string rows[] = {std::u16string(99, u'x'), std::u16string(99, u'y')};
  unsigned n = 0;
  Measure(state, [&] {
    out->SetCursorPosition(out, 0, 12);
    out->OutputString(out, rows[n++ & 1].c_str());
  });
  hosted::PlatformStop();
}
BENCHMARK(ChangedRow)->Unit(benchmark::kMicrosecond);

// A row rewritten with the text it already shows: nothing painted.
void UnchangedRow(benchmark::State& state) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Console();
  std::u16string row(99, u'x');
  Measure(state, [&] {
    out->SetCursorPosition(out, 0, 12);
    out->OutputString(out, row.c_str());
  });
  hosted::PlatformStop();
}
BENCHMARK(UnchangedRow)->Unit(benchmark::kMicrosecond);

// ClearScreen and SetMode of a screen that is already clear: nothing painted.
void ClearOfAClearScreen(benchmark::State& state) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Console();
  Measure(state, [&] { out->ClearScreen(out); });
  hosted::PlatformStop();
}
BENCHMARK(ClearOfAClearScreen)->Unit(benchmark::kMicrosecond);

void SameModeOfAClearScreen(benchmark::State& state) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Console();
  Measure(state, [&] { out->SetMode(out, 2); });
  hosted::PlatformStop();
}
BENCHMARK(SameModeOfAClearScreen)->Unit(benchmark::kMicrosecond);

// The upper bound: every cell changes (the background alternates), the whole grid is painted.
void ClearInANewBackground(benchmark::State& state) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Console();
  const UINTN attributes[] = {EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE), EFI_TEXT_ATTR(EFI_WHITE, EFI_BLACK)};
  unsigned n = 0;
  Measure(state, [&] {
    out->SetAttribute(out, attributes[n++ & 1]);
    out->ClearScreen(out);
  });
  hosted::PlatformStop();
}
BENCHMARK(ClearInANewBackground)->Unit(benchmark::kMicrosecond);

}  // namespace

// Cost of the platform's text console on a 1024x768 frame (text mode 2, 100x31 cells). The two
// cases that repaint the whole grid (every cell new text and colour; a clear in a new colour) run
// beside a memcpy of the frame in the same loop; the cases that paint little or nothing are timed
// alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "PeerTiming.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "uefi/UefiSpec.h"

namespace {

namespace console = hosted::console;

size_t FramePixels() { return static_cast<size_t>(console::ScreenWidth()) * console::ScreenHeight(); }

// A booted platform with text mode 2, no cursor, a clear screen.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console() {
  hosted::PlatformStart({});
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = hosted::SystemTable()->ConOut;
  out->SetMode(out, 2);
  out->EnableCursor(out, FALSE);
  return out;
}

// A copy of the frame into another buffer of its size: the peer of a repaint of the whole grid.
struct FrameCopy {
  std::vector<uint32_t> copy = std::vector<uint32_t>(FramePixels());
  void operator()() {
    std::memcpy(copy.data(), console::FrameBuffer(), copy.size() * sizeof(uint32_t));
    benchmark::ClobberMemory();
  }
};

template <typename Body>
void Measure(benchmark::State& state, Body body) {
  for (auto _ : state) body();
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

// Every cell gets another character in another colour (the last cell stays: writing it scrolls).
void EveryCellNewTextAndColour(benchmark::State& state) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Console();
  const UINTN attributes[] = {EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE), EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK)};
  std::u16string texts[2];
  for (int i = 0; i < 100; ++i) {
    texts[0] += char16_t(u'A' + i % 26);
    texts[1] += char16_t(u'a' + (i + 7) % 26);
  }
  unsigned n = 0;
  FrameCopy peer;
  bench::AlternateWithPeer(
      state, {"memcpy of the frame", 0.5},
      [&] {
        const unsigned k = n++ & 1;
        out->SetAttribute(out, attributes[k]);
        for (UINTN row = 0; row < 31; ++row) {
          out->SetCursorPosition(out, 0, row);
          out->OutputString(out, row < 30 ? texts[k].c_str() : texts[k].substr(0, 99).c_str());
        }
      },
      peer);
  hosted::PlatformStop();
}
BENCHMARK(EveryCellNewTextAndColour)->Unit(benchmark::kMicrosecond);

// Every cell changes (the background alternates): the whole grid is painted blank.
void ClearInANewColour(benchmark::State& state) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Console();
  const UINTN attributes[] = {EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE), EFI_TEXT_ATTR(EFI_WHITE, EFI_BLACK)};
  unsigned n = 0;
  FrameCopy peer;
  bench::AlternateWithPeer(
      state, {"memcpy of the frame", 0.5},
      [&] {
        out->SetAttribute(out, attributes[n++ & 1]);
        out->ClearScreen(out);
      },
      peer);
  hosted::PlatformStop();
}
BENCHMARK(ClearInANewColour)->Unit(benchmark::kMicrosecond);

}  // namespace

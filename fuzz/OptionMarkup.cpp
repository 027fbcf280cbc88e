// Fuzzes the option texts of other drivers' one-of questions as the drop-down and its pop-up list
// read them: the first byte gives the entry count (1 to 8), the second the chosen index, the third
// whether the list has a title; the rest is UTF-16, the entries separated by NUL, with colour
// markup and marker entries of any length. The list builds its items, the box its text and look,
// and the keys walk and activate, without reading past a text or leaving a buffer behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "fuzz/support/FuzzBoot.h"
#include "gfx/Stream.h"
#include "gfx/Typeface.h"
#include "gui/media/BuiltInFont.h"
#include "gui/tree/Control.h"
#include "widgets/DropDownWidget.h"
#include "widgets/OptionMarkup.h"

namespace {

const std::vector<uint8_t>& FontFile() {
  static const std::vector<uint8_t> bytes(BuiltInFontData(), BuiltInFontData() + BuiltInFontSize());
  return bytes;
}

void InstallFallbackFace() {
  auto* stream = new gfx::MemoryStream(FontFile().data(), FontFile().size());
  gfx::Typeface* face = gfx::Typeface::MakeFromStream(stream);
  stream->unref();
  if (face == nullptr) std::abort();
  gfx::Typeface::SetDefault(face);
  face->unref();
}

// A pool copy of [Start, End) with its terminator.
CHAR16* PoolText(const char16_t* Start, const char16_t* End) {
  const size_t n = size_t(End - Start);
  auto* copy = static_cast<CHAR16*>(AllocateZeroedBuffer((n + 1) * sizeof(CHAR16)));
  if (copy != nullptr && n != 0) std::memcpy(copy, Start, n * sizeof(CHAR16));
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t count = 1 + data[0] % 8;
  std::vector<char16_t> text((size - 3) / 2 + 1, 0);
  if (size > 3) std::memcpy(text.data(), data + 3, (size - 3) / 2 * 2);
  fuzzboot::RunInput([&] {
    InstallFallbackFace();
    auto* list = static_cast<OptionListDescriptor*>(AllocateZeroedBuffer(sizeof(OptionListDescriptor)));
    auto* entries = static_cast<OptionEntry*>(AllocateZeroedBuffer(sizeof(OptionEntry) * count));
    if (list == nullptr || entries == nullptr) std::abort();
    list->Kind = kDescOptionList;
    list->Count = UINT8(count);
    list->Entries = entries;
    const char16_t* at = text.data();
    const char16_t* end = text.data() + text.size() - 1;
    for (size_t i = 0; i < count; ++i) {
      const char16_t* stop = at;
      while (stop < end && *stop != 0) ++stop;
      entries[i] = {kDescOptionEntry, 0, kValueString, PoolText(at, stop)};
      // The markup readers alone, over exactly the text there is.
      OptionColourMarkup markup{};
      if (ReadOptionColourMarkup(entries[i].Text, &markup) && markup.Count > size_t(stop - at)) std::abort();
      OptionMarker marker{};
      if (ReadOptionMarker(entries[i].Text, &marker) && marker.Length > kMarkerTextMax) std::abort();
      at = stop < end ? stop + 1 : stop;
    }
    const char16_t kTitle[] = u"Title";
    if (data[2] & 1) list->Title = reinterpret_cast<const CHAR16*>(kTitle);
    CControl* parent = new CControl(nullptr);
    parent->SetWidth(800);
    parent->SetHeight(600);
    auto* box = new CDropDownWidget(parent);
    box->Release();  // its control holds it
    box->GetControl()->SetWidth(300);
    box->GetControl()->SetHeight(36);
    box->SetAuxValue(kValueOneOf);
    box->SetKind(kDescOptionList);
    box->BindOptionList(list);
    auto* index = static_cast<UINT16*>(AllocateZeroedBuffer(sizeof(UINT16)));
    if (index == nullptr) std::abort();
    *index = data[1] % 10;
    box->BindEngineData(index);
    box->Open();
    for (UINT32 action : {4u, 4u, 6u, 19u, 5u, 18u, 3u, 10u, 11u}) box->PopupList->OnKeyAction(action);
    box->Close();
    parent->Release();
  });
  return 0;
}

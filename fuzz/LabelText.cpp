// Fuzzes the text label with texts of other drivers' forms: the first four bytes choose the
// label's flags, its width, its caret and its alignment, the rest is UTF-16 text with colour
// escapes, line feeds and surrogates in any state. The label sizes itself, lays the text out and
// draws it into its bitmap without reading outside the text or writing outside its line tables.
// The fallback face is made for every input by the driver's own call (over the built-in font's
// bytes, read in place); the teardown frees it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/support/FuzzBoot.h"
#include "gui/media/FontTable.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/widget/TextLabel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::vector<char16_t> text((size - 4) / 2 + 1, 0);
  if (size > 4) std::memcpy(text.data(), data + 4, (size - 4) / 2 * 2);
  fuzzboot::RunInput([&] {
    if (EFI_ERROR(InstallFallbackTypeface())) std::abort();
    CControl* parent = new CControl(nullptr);
    parent->SetWidth(400);
    parent->SetHeight(300);
    CTextLabel* label = new CTextLabel(parent);
    CControl* control = label->GetControl();
    control->SetWidth(1 + data[1] * 2);
    control->SetHeight(1 + (data[1] ^ 0x5A));
    label->MultiLine = data[0] & 1;
    label->WordWrap = (data[0] >> 1) & 1;
    label->PadX = (data[0] >> 2) & 3;
    label->PadY = (data[0] >> 4) & 3;
    control->SetAutoHeight((data[0] >> 6) & 1);
    control->SetAutoSize(data[0] >> 7);
    control->SetDrawShadow(data[3] >> 7);
    label->CaretVisible = 1;
    label->CaretIndex = data[2];
    label->VerticalAlign = data[3] % 3;
    label->HorizontalAlign = (data[3] / 3) % 3;
    SetLabelText(label, text.data());
    if (control->Width > 0 && control->Height > 0 && control->Width <= 4096 && control->Height <= 4096) {
      CControlBitmap* bitmap = CreateOffscreenBitmap(control->Width, control->Height);
      if (bitmap != nullptr) {
        label->Draw(bitmap);
        FreeControlBitmap(&bitmap);
      }
      if (label->GetLayout().LineCount >= kTextBlockMaxLines) std::abort();
    }
    label->Release();
    parent->Release();
  });
  return 0;
}

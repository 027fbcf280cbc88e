// Fuzzes the typed values' conversions with the texts a user types into an edit field and the
// bytes other drivers store: the first byte chooses the value type, the second the display base,
// the rest is UTF-16 text (parsed back) and raw value bytes (formatted). No conversion reads past
// its value or text, writes past its buffer, or hands out a text longer than its type allows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "fuzz/support/FuzzBoot.h"
#include "widgets/TypedValue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const UINT32 type = kValueU8 + data[0] % 17;   // 101..117, one past the table
  const UINT8 base = UINT8((data[1] & 3) << 4);  // 0x00, 0x10, 0x20 and one unknown
  std::vector<char16_t> text((size - 2) / 2 + 1, 0);
  if (size > 2) std::memcpy(text.data(), data + 2, (size - 2) / 2 * 2);
  // The value bytes: at least a whole EFI_TIME or a 64-bit integer, the text as a string type's.
  std::vector<uint8_t> value(size - 2 + 32, 0);
  std::memcpy(value.data(), data + 2, size - 2);
  if (type == kValueString || type == kValueOneOf || type == kValuePassword || type == kValueDisplayText)
    std::memcpy(value.data(), text.data(), text.size() * 2);
  fuzzboot::RunInput([&] {
    CHAR16* shown = nullptr;
    FormatTypedValue(value.data(), &shown, type, base);
    if (shown != nullptr) {
      UINTN length = 0;
      while (shown[length] != 0) ++length;
      if (IsIntegerValueType(type) && length > 20) std::abort();
      if (IsIntegerValueType(type) && length != CountValueDigits(value.data(), base, type) && length != 1 &&
          base != 0x30)
        std::abort();
      VOID* parsed = nullptr;
      ParseTypedValue(shown, &parsed, type, base);
      FreePoolAndClear(&parsed);
      FreePoolAndClear(&shown);
    }
    VOID* parsed = nullptr;
    ParseTypedValue(reinterpret_cast<const CHAR16*>(text.data()), &parsed, type, base);
    FreePoolAndClear(&parsed);
  });
  return 0;
}

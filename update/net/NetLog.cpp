#include "update/net/NetLog.h"

#include <cstdarg>

#include "StatusCodeDebugText.h"
#include "engine/base/BaseLib.h"

namespace {

constexpr UINTN kDumpBytes = 64;  // a frame dump shows the headers and the start of the payload

VOID SendLine(const CHAR16* Text) {
  StatusCodeDebugText data = {};
  data.Header.HeaderSize = sizeof data.Header;
  data.Header.Size = sizeof data - sizeof data.Header;
  data.Header.Type = gStatusCodeDebugTextGuid;
  for (UINTN i = 0; i + 1 < kStatusCodeDebugTextChars && Text[i] != 0; ++i) data.Text[i] = Text[i];
  SendStatusCodeWithData(EFI_DEBUG_CODE, 0, &data.Header);
}

// Where a dump must stop showing bytes: the PAP request's payload and the CHAP response's value
// carry the secret or what is made from it.
UINTN ShownBytes(const UINT8* Frame, UINTN Size) {
  if (Size < 23 || Frame[12] != 0x88 || Frame[13] != 0x64) return Size;
  const UINT16 protocol = static_cast<UINT16>(Frame[20] << 8 | Frame[21]);
  const UINT8 code = Frame[22];
  if (protocol == 0xC023 && code == 1) return 26;  // up to the PAP header
  if (protocol == 0xC223 && code == 2) return 27;  // up to the Value-Size
  return Size;
}

}  // namespace

VOID NetLog(const CHAR16* Format, ...) {
  CHAR16 line[kStatusCodeDebugTextChars];
  va_list arguments;
  va_start(arguments, Format);
  FormatWideStringV(line, kStatusCodeDebugTextChars, Format, arguments);
  va_end(arguments);
  SendLine(line);
}

VOID NetLogFrame(const CHAR16* Label, const UINT8* Frame, UINTN Size) {
  static constexpr CHAR16 kDigits[] = u"0123456789abcdef";
  CHAR16 line[kStatusCodeDebugTextChars];
  UINTN at = 0;
  for (; Label[at] != 0 && at < 40; ++at) line[at] = Label[at];
  const UINTN shown = ShownBytes(Frame, Size);
  for (UINTN i = 0; i < Size && i < kDumpBytes && at + 4 < kStatusCodeDebugTextChars; ++i) {
    if (i == shown) {
      static constexpr CHAR16 kRedacted[] = u" <redacted>";
      for (UINTN k = 0; kRedacted[k] != 0 && at + 1 < kStatusCodeDebugTextChars; ++k) line[at++] = kRedacted[k];
      break;
    }
    line[at++] = u' ';
    line[at++] = kDigits[Frame[i] >> 4];
    line[at++] = kDigits[Frame[i] & 15];
  }
  line[at] = 0;
  SendLine(line);
}

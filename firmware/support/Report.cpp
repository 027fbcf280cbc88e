/*
 * Formats each message into a fixed buffer on the stack and sends it to the console or to a serial
 * port. Begin stores the two firmware pointers the writers depend on; before it, or after a null
 * system table, they return without output. Line and SerialLine share FormatLine and differ in how
 * the finished text leaves.
 */
#include "firmware/support/Report.h"

#include <cstdarg>
#include <cstring>

#include "uefi/Protocol/SerialIo.h"
#include "uefi/Protocol/SimpleTextOut.h"

namespace report {
namespace {

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console = nullptr;
EFI_BOOT_SERVICES* Services = nullptr;

constexpr UINTN kLineLength = 160;

struct Text {
  CHAR16 Buffer[kLineLength];
  UINTN Length;

  // Stops at 159 characters and drops the rest, so Buffer[Length] stays free for the closing zero.
  VOID Put(CHAR16 c) {
    if (Length + 1 < kLineLength) Buffer[Length++] = c;
  }
  // Digits arrive lowest first, so scratch is replayed backwards: 0x2A in radix 16 with four
  // digits gathers a, 2, 0, 0 and puts 002a. The largest 64-bit decimal needs 20 of the 24 places.
  VOID Number(UINT64 value, UINT64 radix, UINTN digits) {
    CHAR16 scratch[24];
    UINTN count = 0;
    do {
      scratch[count++] = u"0123456789abcdef"[value % radix];
      value /= radix;
    } while (value != 0);
    while (count < digits) scratch[count++] = u'0';
    while (count > 0) Put(scratch[--count]);
  }
};

}  // namespace

VOID Begin(EFI_SYSTEM_TABLE* SystemTable) {
  Console = SystemTable != nullptr ? SystemTable->ConOut : nullptr;
  Services = SystemTable != nullptr ? SystemTable->BootServices : nullptr;
}

namespace {

VOID FormatLine(Text& text, const CHAR16* Format, va_list arguments) {
  for (const CHAR16* p = Format; *p != 0; p++) {
    // A percent sign that ends the format is printed as it is, so the step below cannot pass the
    // terminator.
    if (*p != u'%' || p[1] == 0) {
      text.Put(*p);
      continue;
    }
    switch (*++p) {
      case u's':
        for (const CHAR16* s = va_arg(arguments, const CHAR16*); s != nullptr && *s != 0; s++) text.Put(*s);
        break;
      case u'a':
        for (const CHAR8* s = va_arg(arguments, const CHAR8*); s != nullptr && *s != 0; s++)
          text.Put(static_cast<CHAR16>(static_cast<UINT8>(*s)));
        break;
      case u'u': text.Number(va_arg(arguments, UINT64), 10, 1); break;
      case u'x':
        text.Put(u'0');
        text.Put(u'x');
        text.Number(va_arg(arguments, UINT64), 16, 1);
        break;
      case u'g': {
        EFI_GUID guid;
        std::memcpy(&guid, va_arg(arguments, const EFI_GUID*), sizeof guid);
        text.Number(guid.Data1, 16, 8);
        text.Put(u'-');
        text.Number(guid.Data2, 16, 4);
        text.Put(u'-');
        text.Number(guid.Data3, 16, 4);
        text.Put(u'-');
        for (UINTN i = 0; i < 8; i++) {
          if (i == 2) text.Put(u'-');
          text.Number(guid.Data4[i], 16, 2);
        }
        break;
      }
      // Also serves %%; an unknown letter is printed without its percent sign and consumes no
      // argument.
      default: text.Put(*p); break;
    }
  }
  text.Put(u'\r');
  text.Put(u'\n');
  text.Buffer[text.Length] = 0;
}

}  // namespace

VOID Line(const CHAR16* Format, ...) {
  if (Console == nullptr) return;
  Text text = {};
  va_list arguments;
  va_start(arguments, Format);
  FormatLine(text, Format, arguments);
  va_end(arguments);
  Console->OutputString(Console, text.Buffer);
}

VOID SerialLine(const CHAR16* Format, ...) {
  EFI_SERIAL_IO_PROTOCOL* serial = nullptr;
  if (Services == nullptr || EFI_ERROR(Services->LocateProtocol(const_cast<EFI_GUID*>(&gEfiSerialIoProtocolGuid),
                                                                nullptr, reinterpret_cast<VOID**>(&serial))))
    return;
  Text text = {};
  va_list arguments;
  va_start(arguments, Format);
  FormatLine(text, Format, arguments);
  va_end(arguments);
  CHAR8 bytes[kLineLength];
  UINTN length = 0;
  // Characters beyond ASCII become question marks, and length ends as the byte count for Write,
  // without the closing zero.
  for (; length < text.Length; length++) bytes[length] = text.Buffer[length] < 0x80 ? CHAR8(text.Buffer[length]) : '?';
  serial->Write(serial, &length, bytes);
}

}  // namespace report

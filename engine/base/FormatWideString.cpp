// The engine's UTF-16 formatter. Each argument occupies one 64-bit slot of a standard argument
// list; the routine is internal to the driver, so it is not EFIAPI.
#include <cstring>

#include "engine/base/BaseLib.h"

namespace {

// The output position; Room is the number of characters that fit before the NUL.
struct Output {
  CHAR16* Buffer;
  UINTN Room;
  UINTN Count;

  bool Full() const { return Count >= Room; }
  void Put(CHAR16 c) {
    // Characters beyond Room are dropped and not counted, so Count never exceeds Room and the slot
    // at Buffer[Count] stays available for the NUL.
    if (Count < Room) Buffer[Count++] = c;
  }
  // Zero or negative times writes nothing, which lets PutNumber pass its padding unchecked. The
  // Full test ends the loop early when a huge width meets a small buffer.
  void Repeat(CHAR16 c, INT64 times) {
    for (INT64 i = 0; i < times && !Full(); i++) Put(c);
  }
  void PutWide(const CHAR16* s) {
    while (*s != 0 && !Full()) Put(*s++);
  }
  // The cast through UINT8 prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  void PutAscii(const CHAR8* s) {
    while (*s != 0 && !Full()) Put(static_cast<CHAR16>(static_cast<UINT8>(*s++)));
  }
};

CHAR16 UpperHex(CHAR8 c) {
  if (c >= 'a' && c <= 'z') return static_cast<CHAR16>(c - 'a' + 'A');
  return static_cast<CHAR16>(c);
}

void PutNumber(Output& out, INT64 value, UINTN radix, BOOLEAN is64, INT64 width, bool zeroPad, bool upper) {
  CHAR8 scratch[24];
  // The digits arrive in reverse, with the lowest at scratch[0], and the returned pointer marks
  // the last character written. For -42 scratch holds "24-", so the sign is found at the end and
  // the output loop runs backward.
  CHAR8* last = IntegerToText(value, scratch, radix, is64);
  INT64 digits = last - scratch + 1;
  bool minus = *last == '-';
  if (minus) {
    digits--;
    last--;
  }
  // The sign takes one column of the width: -42 in width 6 leaves 3 columns of padding. A number
  // wider than the width gives a negative pad and is printed whole.
  INT64 pad = width - digits - (minus ? 1 : 0);
  // Zeros go after the sign and spaces before it, so -42 in width 6 gives "-00042" or "   -42".
  if (zeroPad) {
    if (minus) out.Put(u'-');
    out.Repeat(u'0', pad);
  } else {
    out.Repeat(u' ', pad);
    if (minus) out.Put(u'-');
  }
  for (CHAR8* p = last; p >= scratch && !out.Full(); p--) out.Put(upper ? UpperHex(*p) : static_cast<CHAR16>(*p));
}

void PutGuid(Output& out, const EFI_GUID* guidPointer, bool upper) {
  EFI_GUID guid;
  // The copy lets the fields be read even if the pointer is not aligned for a GUID.
  memcpy(&guid, guidPointer, sizeof guid);
  PutNumber(out, guid.Data1, 16, TRUE, 8, true, upper);
  out.Put(u'-');
  PutNumber(out, guid.Data2, 16, TRUE, 4, true, upper);
  out.Put(u'-');
  PutNumber(out, guid.Data3, 16, TRUE, 4, true, upper);
  out.Put(u'-');
  // The first two bytes of Data4 form the fourth group and the other six the fifth, hence the dash
  // at index 2.
  for (UINTN i = 0; i < 8; i++) {
    if (i == 2) out.Put(u'-');
    PutNumber(out, guid.Data4[i], 16, TRUE, 2, true, upper);
  }
}

}  // namespace

INTN FormatWideStringV(CHAR16* Buffer, UINTN Size, const CHAR16* Format, va_list Arguments) {
  if (Buffer == nullptr || Format == nullptr) return -1;
  // A size of 0 leaves the buffer untouched, without even a NUL.
  if (Size == 0) return 0;
  // One character is held back for the NUL, so a Size of 10 leaves Room for 9.
  Output out{Buffer, Size == MAX_UINTN ? MAX_UINTN : Size - 1, 0};

  const CHAR16* f = Format;
  while (*f != 0 && !out.Full()) {
    if (*f != u'%') {
      out.Put(*f++);
      continue;
    }
    f++;
    if (*f == 0) break;
    if (*f == u'%') {
      out.Put(u'%');
      f++;
      continue;
    }

    bool zeroPad = false;
    if (*f == u'0') {
      zeroPad = true;
      f++;
    }
    INT64 width;
    if (*f == u'*') {
      // The slot's low 32 bits are read as signed, so a width passed as -1 arrives negative and is
      // raised to 0 below.
      width = static_cast<INT32>(static_cast<UINT32>(va_arg(Arguments, UINT64)));
      f++;
    } else {
      const CHAR16* end = f;
      width = WideTextToInt(f, &end);
      f = end;
    }
    if (width < 0) width = 0;  // '-' is no flag
    BOOLEAN is64 = FALSE;
    if (*f == u'l') {
      is64 = TRUE;
      f++;
    }
    CHAR16 conversion = *f;
    // A format that ends inside a directive, such as "%08l", stops here before f can step past the
    // NUL.
    if (conversion == 0) break;
    f++;

    // Width and zero padding reach only the numeric letters and p; strings, characters, GUIDs and
    // statuses ignore them. An unknown letter takes no argument slot, so the next directive reads
    // the slot it would have used.
    switch (conversion) {
      case u's': {
        const CHAR16* s = reinterpret_cast<const CHAR16*>(static_cast<UINTN>(va_arg(Arguments, UINT64)));
        if (s == nullptr) {
          out.PutAscii("(null)");
        } else {
          out.PutWide(s);
        }
        break;
      }
      case u'S':
      case u'a': {
        const CHAR8* s = reinterpret_cast<const CHAR8*>(static_cast<UINTN>(va_arg(Arguments, UINT64)));
        out.PutAscii(s == nullptr ? "(null)" : s);
        break;
      }
      case u'c': out.Put(static_cast<CHAR16>(va_arg(Arguments, UINT64) & 0xFFFF)); break;
      case u'g':
      case u'G': {
        const EFI_GUID* guid = reinterpret_cast<const EFI_GUID*>(static_cast<UINTN>(va_arg(Arguments, UINT64)));
        if (guid == nullptr) {
          out.PutAscii("(null)");
        } else {
          PutGuid(out, guid, conversion == u'G');
        }
        break;
      }
      case u'r': {
        EFI_STATUS status = va_arg(Arguments, UINT64);
        const CHAR8* name = StatusToName(status);
        if (name != nullptr) {
          out.PutAscii(name);
        } else {
          out.PutAscii("Status Code");
          out.Put(u'(');
          // Only the low 32 bits are shown, which drops the error bit at the top of a 64-bit
          // status: 0x8000000000000063, if it has no name, prints as "Status Code(63)".
          PutNumber(out, static_cast<INT64>(status & 0xFFFFFFFFULL), 16, TRUE, 0, false, true);
          out.Put(u')');
        }
        break;
      }
      case u'd':
      case u'i':
      case u'x':
      case u'X': {
        UINT64 raw = va_arg(Arguments, UINT64);
        // Without 'l' the upper half of the slot is ignored and bit 31 is the sign: a slot of
        // 0xFFFFFFFF prints as -1 with %d but as 4294967295 with %ld.
        INT64 value = is64 ? static_cast<INT64>(raw) : static_cast<INT64>(static_cast<INT32>(static_cast<UINT32>(raw)));
        bool hex = conversion == u'x' || conversion == u'X';
        PutNumber(out, value, hex ? 16 : 10, is64, width, zeroPad, conversion == u'X');
        break;
      }
      case u'p': PutNumber(out, static_cast<INT64>(va_arg(Arguments, UINT64)), 16, TRUE, width, zeroPad, true); break;
      default:
        // Unknown letter: the directive is dropped and the letter kept as text.
        out.Put(conversion);
        break;
    }
  }

  // The NUL is written after truncation too. The return value counts the characters stored, not
  // the length the full text would have had.
  Buffer[out.Count] = 0;
  return static_cast<INTN>(out.Count);
}

INTN FormatWideString(CHAR16* Buffer, UINTN Size, const CHAR16* Format, ...) {
  // MAX_UINTN would mean "no limit" to the core; a bounded call never asks for that.
  if (Size == MAX_UINTN) Size--;
  va_list arguments;
  va_start(arguments, Format);
  INTN count = FormatWideStringV(Buffer, Size, Format, arguments);
  va_end(arguments);
  return count;
}

INTN FormatWideStringUnbounded(CHAR16* Buffer, const CHAR16* Format, ...) {
  va_list arguments;
  va_start(arguments, Format);
  // No limit applies here, so the caller must supply a buffer large enough for the whole text and
  // its NUL.
  INTN count = FormatWideStringV(Buffer, MAX_UINTN, Format, arguments);
  va_end(arguments);
  return count;
}

// HII configuration access for setup variables in other drivers' varstores.
#include "engine/hii/ConfigAccess.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HexCodec.h"
#include "engine/hii/HiiStrings.h"
#include "engine/session/Callbacks.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/FormBrowser2.h"
#include "uefi/Protocol/HiiConfigAccess.h"
#include "uefi/Protocol/HiiConfigRouting.h"
#include "uefi/Protocol/HiiDatabase.h"

namespace {

// In bytes, and below the 100 that BuildConfigHeader needs at the least, so the first attempt in
// AllocConfigHeader serves to learn the real size.
constexpr UINTN kFirstHeaderSize = 50;
constexpr CHAR16 kUndiNvDataName[] = u"UndiNVData";
// What the browser's elements are put behind, so that BlockToConfig sees a request.
constexpr CHAR16 kPlaceholderHeader[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00&";
// Counted without the NUL (56 units), so that the browser's text can be written directly behind
// the closing '&'.
constexpr UINTN kPlaceholderUnits = sizeof(kPlaceholderHeader) / sizeof(CHAR16) - 1;
static_assert(kPlaceholderUnits * sizeof(CHAR16) == 112);

// Both are looked up by SetBrowserVariableData on first use and kept until ResetConfigAccessState.
EFI_FORM_BROWSER2_PROTOCOL* gFormBrowser = nullptr;
EFI_HII_CONFIG_ROUTING_PROTOCOL* gBrowserRouting = nullptr;

EFI_HII_HANDLE HandleOf(const SetupVariableRecord* Record) {
  return reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Record->HiiHandle));
}

BOOLEAN IsNameValue(const SetupVariableRecord* Record) { return (Record->Flags & kVariableFlagNameValueVarstore) != 0; }

// The record's name, cut at its field so that an unterminated name stays in bounds.
VOID CopyRecordName(const SetupVariableRecord* Record, CHAR16 (&Name)[kVariableNameChars + 1]) {
  memcpy(Name, Record->Name, sizeof(Record->Name));
  Name[kVariableNameChars] = 0;
}

// Counts at most kVariableNameChars units, so a name that fills its whole field is still measured
// within bounds.
UINTN NameLength(const CHAR16* Name) {
  UINTN length = 0;
  while (length < kVariableNameChars && Name[length] != 0) length++;
  return length;
}

// Appends Text to the string in *String (a buffer of *Size bytes), growing the buffer to fit.
EFI_STATUS AppendText(CHAR16** String, UINTN* Size, const CHAR16* Text) {
  UINTN used = WideStringLength(*String);
  UINTN added = WideStringLength(Text);
  // In bytes, with the NUL: 3 units in place and 2 added need (3 + 2 + 1) * 2 = 12. *String and
  // *Size change only once the growth has succeeded.
  UINTN need = (used + added + 1) * sizeof(CHAR16);
  if (need > *Size) {
    CHAR16* grown = static_cast<CHAR16*>(ReallocateBuffer(*String, *Size, need));
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    *String = grown;
    *Size = need;
  }
  memcpy(*String + used, Text, added * sizeof(CHAR16));
  (*String)[used + added] = 0;
  return EFI_SUCCESS;
}

// The first occurrence of Pattern in Text or null; both may be null.
const CHAR16* Find(const CHAR16* Text, const CHAR16* Pattern) {
  if (Text == nullptr) return nullptr;
  return FindWideSubstring(Text, Pattern);
}

EFI_STATUS DriverHandleOf(const SetupVariableRecord* Record, EFI_HANDLE* DriverHandle) {
  // Must come first, because the database protocol used below is a shared pointer. Every header is
  // built through this method, so reads and writes also pass here before they use the routing
  // protocol.
  EFI_STATUS status = LocateHiiProtocols();
  if (EFI_ERROR(status)) return status;
  *DriverHandle = nullptr;
  return HiiDatabaseProtocol->GetPackageListHandle(HiiDatabaseProtocol, HandleOf(Record), DriverHandle);
}

// The request of a read: the header and "&name" or the offset and width.
EFI_STATUS BuildReadRequest(const SetupVariableRecord* Record, UINTN Offset, UINTN Width, CHAR16** Request) {
  UINTN size = 0;
  // AllocConfigHeader frees what *Request held, so it must come in as null or as a pool buffer. If
  // a later append fails, the partial string stays in *Request and the caller frees it.
  EFI_STATUS status = AllocConfigHeader(Record, Request, &size);
  if (EFI_ERROR(status)) return status;
  // Offset and Width matter only for buffer varstores; a name/value variable is asked for whole,
  // by its name.
  if (!IsNameValue(Record)) return AppendOffsetWidth(Request, &size, Offset, Width);
  CHAR16 name[kVariableNameChars + 1];
  CopyRecordName(Record, name);
  status = AppendText(Request, &size, u"&");
  if (!EFI_ERROR(status)) status = AppendText(Request, &size, name);
  return status;
}

// The string of a write: header, offset and width or name, then the value.
EFI_STATUS BuildWriteString(const SetupVariableRecord* Record, const UINT8* Data, UINTN Size, CHAR16** String) {
  UINTN size = 0;
  EFI_STATUS status = AllocConfigHeader(Record, String, &size);
  if (EFI_ERROR(status)) return status;
  // For a variable named Foo with the single byte 05, this branch adds "&Foo=05&" to the header.
  // The digits come from BufferToConfigHex, which encodes values above 8 bytes as UTF-16 text.
  if (IsNameValue(Record)) {
    CHAR16 name[kVariableNameChars + 1];
    CopyRecordName(Record, name);
    CHAR16* value = nullptr;
    UINTN valueSize = 0;
    status = AppendText(String, &size, u"&");
    if (!EFI_ERROR(status)) status = AppendText(String, &size, name);
    if (!EFI_ERROR(status)) status = AppendText(String, &size, u"=");
    if (!EFI_ERROR(status)) status = BufferToConfigHex(&value, &valueSize, Data, Size);
    if (!EFI_ERROR(status)) status = AppendText(String, &size, value);
    if (!EFI_ERROR(status)) status = AppendText(String, &size, u"&");
    FreePoolAndClear(&value);
    return status;
  }
  // A buffer variable is written whole, from offset 0. The bytes 34 12 give
  // "&OFFSET=0&WIDTH=2&VALUE=1234", since the last byte in memory comes first in the text.
  status = AppendOffsetWidth(String, &size, 0, Size);
  if (!EFI_ERROR(status)) status = AppendText(String, &size, u"&VALUE=");
  if (EFI_ERROR(status)) return status;
  // Two digits per byte and the NUL, which is the room BytesToHexReversed fills when its end index
  // is 2 * Size.
  CHAR16* digits = static_cast<CHAR16*>(AllocateZeroedBuffer((2 * Size + 1) * sizeof(CHAR16)));
  if (digits == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN units = 0;
  BytesToHexReversed(digits, &units, Data, Size, 2 * Size);
  status = AppendText(String, &size, digits);
  FreePoolAndClear(&digits);
  return status;
}

// Brackets an external call: the record's context pushed and the in-callback flag set. A record
// without a handle pushes nothing (a null handle would pop the caller's context).
struct ExternalCall {
  // The push comes before the flag because members are initialised in the order of their
  // declaration, whatever the order written here. A failed push is remembered as false, so nothing
  // is popped for it later.
  explicit ExternalCall(const SetupVariableRecord* Record)
      : pushed(HandleOf(Record) != nullptr && !EFI_ERROR(PushCallbackContext(HandleOf(Record), 0))),
        wasSet(EnterExternalCall()) {}
  // Undoes the constructor in reverse: first the flag goes back to its earlier value, which keeps
  // nested calls correct, then the context is popped if this object pushed one.
  ~ExternalCall() {
    RestoreInCallbackFlag(wasSet);
    if (pushed) PushCallbackContext(nullptr, 0);
  }
  // Keep this declared ahead of wasSet; swapping the two would set the flag before the context is
  // pushed.
  BOOLEAN pushed;
  BOOLEAN wasSet;
};

// Bypasses the routing protocol and asks the driver that owns the package list directly. Used for
// name/value varstores; the caller owns *Results and frees it.
EFI_STATUS ExtractThroughOwner(const SetupVariableRecord* Record, CHAR16* Request, CHAR16** Results) {
  EFI_HANDLE driver = nullptr;
  EFI_STATUS status = DriverHandleOf(Record, &driver);
  if (EFI_ERROR(status)) return status;
  EFI_HII_CONFIG_ACCESS_PROTOCOL* access = nullptr;
  status = PlatformServices.BootServices->HandleProtocol(driver, &gEfiHiiConfigAccessProtocolGuid,
                                                         reinterpret_cast<VOID**>(&access));
  if (EFI_ERROR(status)) return status;
  // The protocol demands a place for the progress pointer; only the status is used here.
  EFI_STRING progress = nullptr;
  return access->ExtractConfig(access, Request, &progress, Results);
}

}  // namespace

VOID ResetConfigAccessState() {
  gFormBrowser = nullptr;
  gBrowserRouting = nullptr;
}

// ---- headers and requests ----------------------------------------------------------------------

EFI_STATUS BuildConfigHeader(CHAR16* Buffer, UINTN* Size, const SetupVariableRecord* Record, const CHAR16* Name,
                             EFI_HANDLE DriverHandle) {
  // Buffer is not checked yet, so a caller may pass null with a small *Size just to learn the
  // need.
  if (Size == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  // The device path is needed even for a size query, because its length is part of the need.
  EFI_STATUS status = PlatformServices.BootServices->HandleProtocol(DriverHandle, &gEfiDevicePathProtocolGuid,
                                                                    reinterpret_cast<VOID**>(&path));
  if (EFI_ERROR(status)) return status;
  CHAR16 recordName[kVariableNameChars + 1];
  if (Name == nullptr) {
    CopyRecordName(Record, recordName);
    Name = recordName;
  }
  UINTN pathBytes = DevicePathByteSize(path);
  UINTN nameChars = WideStringLength(Name);
  // Exact, NUL included. The labels, the 32 GUID digits and the NUL are 50 units, or 100 bytes; a
  // path byte takes 2 digits (4 bytes) and a name character 4 digits (8 bytes). A 20-byte path and
  // the name "Setup" need (20 + 10) * 4 + 100 = 220 bytes. A change to the text written below must
  // change this sum too.
  UINTN need = (pathBytes + 2 * nameChars) * 4 + 100;
  if (*Size < need) {
    *Size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;

  CHAR16* out = Buffer;
  memcpy(out, u"GUID=", 5 * sizeof(CHAR16));
  out += 5;
  UINT8 guid[sizeof(EFI_GUID)];
  memcpy(guid, &Record->Guid, sizeof guid);
  // The bytes go out in memory order, so a GUID whose first field is 0xA31ABB16 starts with
  // "16bb1aa3". The NUL written behind the digits is overwritten by the next label.
  BytesToConfigHexLower(out, guid, sizeof guid);
  out += 2 * sizeof guid;
  memcpy(out, u"&NAME=", 6 * sizeof(CHAR16));
  out += 6;
  // The size WideStringToConfigHex asks for: 4 digits of 2 bytes per character, and the NUL.
  UINTN nameSize = 8 * nameChars + 2;
  status = WideStringToConfigHex(out, &nameSize, Name);
  if (EFI_ERROR(status)) return status;
  out += 4 * nameChars;
  memcpy(out, u"&PATH=", 6 * sizeof(CHAR16));
  out += 6;
  // This call also writes the NUL that ends the whole header.
  BytesToConfigHexLower(out, reinterpret_cast<const UINT8*>(path), pathBytes);
  return EFI_SUCCESS;
}

EFI_STATUS AllocConfigHeader(const SetupVariableRecord* Record, CHAR16** Header, UINTN* Size) {
  if (Record == nullptr || Header == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  EFI_HANDLE driver = nullptr;
  EFI_STATUS status = DriverHandleOf(Record, &driver);
  if (EFI_ERROR(status)) return status;
  UINTN size = kFirstHeaderSize;
  CHAR16* header = static_cast<CHAR16*>(AllocateZeroedBuffer(size));
  if (header == nullptr) return EFI_OUT_OF_RESOURCES;
  status = BuildConfigHeader(header, &size, Record, nullptr, driver);
  // size now holds the need. A second attempt succeeds with it, and since success leaves size
  // alone, it ends as the size of the new buffer.
  if (status == EFI_BUFFER_TOO_SMALL) {
    FreePoolAndClear(&header);
    header = static_cast<CHAR16*>(AllocateZeroedBuffer(size));
    if (header == nullptr) return EFI_OUT_OF_RESOURCES;
    status = BuildConfigHeader(header, &size, Record, nullptr, driver);
  }
  if (EFI_ERROR(status)) {
    FreePoolAndClear(&header);
    return status;
  }
  // The old header goes only after the new one is complete, so every failure above leaves the
  // caller's string and size as they were. *Header must therefore be null or a pool buffer on
  // entry.
  FreePoolAndClear(Header);
  *Header = header;
  *Size = size;
  return EFI_SUCCESS;
}

EFI_STATUS AppendOffsetWidth(CHAR16** Request, UINTN* Size, UINTN Offset, UINTN Width) {
  if (Request == nullptr || *Request == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  // Room for the longest case: 8 units of "&OFFSET=", 7 of "&WIDTH=", two numbers of 16 digits and
  // the NUL make 48.
  CHAR16 element[48];
  FormatWideString(element, sizeof element / sizeof element[0], u"&OFFSET=%lx&WIDTH=%lx", static_cast<UINT64>(Offset),
                   static_cast<UINT64>(Width));
  return AppendText(Request, Size, element);
}

// ---- responses ---------------------------------------------------------------------------------

EFI_STATUS CheckConfigResponse(const CHAR16* Response, BOOLEAN IsNameValue) {
  static const CHAR16* const kBufferElements[] = {u"&NAME=", u"&PATH=", u"&OFFSET=", u"&WIDTH=", u"&VALUE="};
  if (Response == nullptr || CompareWideStringN(Response, u"GUID=", 5) != 0) return EFI_NOT_FOUND;
  // Name/value responses are held to the first two entries of the table, so the order of the table
  // matters.
  UINTN count = IsNameValue ? 2 : 5;
  const CHAR16* position = Response + 5;
  for (UINTN i = 0; i < count; i++) {
    const CHAR16* found = Find(position, kBufferElements[i]);
    if (found == nullptr) return EFI_NOT_FOUND;
    // Searching on from behind each match is what enforces the order: a response with "&PATH="
    // ahead of its only "&NAME=" fails.
    position = found + WideStringLength(kBufferElements[i]);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ConfigHexToValue(UINT8** Buffer, UINTN* Size, const CHAR16* Hex) {
  if (Buffer == nullptr || Size == nullptr || Hex == nullptr) return EFI_INVALID_PARAMETER;
  // A null buffer counts as empty, which makes the decoder report the need instead of writing.
  UINTN need = *Buffer != nullptr ? *Size : 0;
  EFI_STATUS status = HexToBufferReversed(*Buffer, &need, Hex, nullptr);
  // When the digits fit, the value is already in the caller's buffer and *Size still tells its
  // capacity. Bytes behind a shorter value are not cleared here.
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  UINT8* grown = static_cast<UINT8*>(AllocateZeroedBuffer(need));
  if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN size = need;
  status = HexToBufferReversed(grown, &size, Hex, nullptr);
  if (EFI_ERROR(status)) {
    FreePoolAndClear(&grown);
    return status;
  }
  // Released only after the digits were decoded into the new buffer, so a failure keeps the old
  // value.
  FreePoolAndClear(Buffer);
  *Buffer = grown;
  *Size = need;
  return EFI_SUCCESS;
}

EFI_STATUS ConfigHexToLargeValue(UINT8** Buffer, UINTN* Size, const CHAR16* Hex, UINTN Width) {
  // The limit of 8 bytes matches BufferToConfigHex: up to it the digits are one number, above it
  // they are UTF-16 units. Both sides must change together, or long values come back in the wrong
  // byte order.
  if (Width <= 8) return ConfigHexToValue(Buffer, Size, Hex);
  if (Buffer == nullptr || Size == nullptr || Hex == nullptr) return EFI_INVALID_PARAMETER;
  UINTN have = *Buffer != nullptr ? *Size : 0;
  UINTN need = 0;
  // A size query: with no room given, only need is filled in, so the status is of no interest.
  HexTextToBytes(nullptr, &need, Hex, nullptr);
  // The largest of the three sizes wins. A 10-byte buffer with Width 10 and 24 digits grows to 12.
  UINTN capacity = have;
  if (capacity < Width) capacity = Width;
  if (capacity < need) capacity = need;
  if (capacity > have) {
    UINT8* grown = static_cast<UINT8*>(ReallocateBuffer(*Buffer, have, capacity));
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    *Buffer = grown;
    *Size = capacity;
  }
  // A copy, because the decoder replaces it with the bytes used, while *Size has to stay the
  // capacity.
  UINTN size = *Size;
  return HexTextToBytes(*Buffer, &size, Hex, nullptr);
}

EFI_STATUS ParseConfigResponseValue(const SetupVariableRecord* Record, const CHAR16* Response, UINT8** Buffer) {
  // On success *Buffer is overwritten without being freed, so the caller must not pass its only
  // pointer to a live buffer. On failure it is left alone.
  if (Record == nullptr || Response == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = CheckConfigResponse(Response, IsNameValue(Record));
  if (EFI_ERROR(status)) return status;

  const CHAR16* digits = nullptr;
  if (IsNameValue(Record)) {
    // "&name=" behind the header, so that neither GUID=/PATH= digits nor a longer name match.
    CHAR16 element[kVariableNameChars + 3] = u"&";
    CHAR16 name[kVariableNameChars + 1];
    CopyRecordName(Record, name);
    UINTN length = NameLength(name);
    memcpy(element + 1, name, length * sizeof(CHAR16));
    element[length + 1] = u'=';
    element[length + 2] = 0;
    // Cannot be null here, since CheckConfigResponse has just found this element; the step of 6
    // units below relies on that.
    const CHAR16* path = Find(Response, u"&PATH=");
    const CHAR16* found = Find(path + 6, element);
    if (found == nullptr) return EFI_NOT_FOUND;
    // Steps over the '&', the name and the '=': 5 units for the name Foo. Decoding then ends at
    // the first unit that is no hex digit, such as the next '&'.
    digits = found + length + 2;
  } else {
    const CHAR16* found = Find(Response, u"&VALUE=");
    if (found == nullptr) return EFI_NOT_FOUND;
    digits = found + 7;
  }

  // A record of size 0 still gets one byte, so the caller has a zero to read.
  UINTN size = Record->Size != 0 ? Record->Size : 1;
  UINT8* value = static_cast<UINT8*>(AllocateZeroedBuffer(size));
  if (value == nullptr) return EFI_OUT_OF_RESOURCES;
  // Only name/value variables may carry UTF-16 text; a buffer variable is decoded as one number at
  // any width.
  status = IsNameValue(Record) ? ConfigHexToLargeValue(&value, &size, digits, Record->Size)
                               : ConfigHexToValue(&value, &size, digits);
  if (EFI_ERROR(status)) {
    FreePoolAndClear(&value);
    return status;
  }
  *Buffer = value;
  return EFI_SUCCESS;
}

// ---- reading and writing -----------------------------------------------------------------------

EFI_STATUS ReadVariableViaConfig(const SetupVariableRecord* Record, UINT8** Buffer, UINTN Offset, UINTN Width) {
  if (Record == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  CHAR16* request = nullptr;
  CHAR16* results = nullptr;
  EFI_STATUS status = BuildReadRequest(Record, Offset, Width, &request);
  if (!EFI_ERROR(status)) {
    // Lives only for this block, so the flag and the context are restored before the answer is
    // parsed.
    ExternalCall call(Record);
    if (IsNameValue(Record)) {
      status = ExtractThroughOwner(Record, request, &results);
    } else {
      EFI_STRING progress = nullptr;
      status = HiiConfigRoutingProtocol->ExtractConfig(HiiConfigRoutingProtocol, request, &progress, &results);
    }
  }
  if (!EFI_ERROR(status)) {
    // A success without an answer gives no value either.
    status = results != nullptr ? ParseConfigResponseValue(Record, results, Buffer) : EFI_NOT_FOUND;
  }
  FreePoolAndClear(&request);
  FreePoolAndClear(&results);
  return status;
}

EFI_STATUS WriteVariableViaConfig(const SetupVariableRecord* Record, const UINT8* Data, UINTN Size) {
  if (Record == nullptr || (Data == nullptr && Size != 0)) return EFI_INVALID_PARAMETER;
  CHAR16 name[kVariableNameChars + 1];
  CopyRecordName(Record, name);
  // Both the GUID and the name must match; other variables under the same GUID are written as
  // usual.
  if (memcmp(&Record->Guid, &gUndiNvDataGuid, sizeof(EFI_GUID)) == 0 &&
      CompareWideStringN(name, kUndiNvDataName, kVariableNameChars) == 0) {
    return EFI_SUCCESS;
  }
  CHAR16* configuration = nullptr;
  EFI_STATUS status = BuildWriteString(Record, Data, Size, &configuration);
  if (!EFI_ERROR(status)) {
    ExternalCall call(Record);
    EFI_STRING progress = nullptr;
    // Unlike reads, writes of name/value variables also go through the routing protocol.
    status = HiiConfigRoutingProtocol->RouteConfig(HiiConfigRoutingProtocol, configuration, &progress);
  }
  FreePoolAndClear(&configuration);
  return status;
}

// ---- the browser's pending data ----------------------------------------------------------------

VOID StripValueElements(CHAR16* String, UINTN BufferSize) {
  if (String == nullptr) return;
  UINTN units = BufferSize / sizeof(CHAR16);
  UINTN length = 0;
  while (length < units && String[length] != 0) length++;
  static constexpr CHAR16 kValue[] = u"&VALUE=";
  constexpr UINTN kValueUnits = 7;
  // The string is compacted in place. write never gets ahead of read, so no unread unit is
  // overwritten: "&WIDTH=1&VALUE=05&OFFSET=1" becomes "&WIDTH=1&OFFSET=1".
  UINTN read = 0, write = 0;
  while (read < length) {
    // The length test comes first so that the comparison stays inside the string near its end.
    if (length - read >= kValueUnits && memcmp(String + read, kValue, kValueUnits * sizeof(CHAR16)) == 0) {
      read += kValueUnits;
      while (read < length && String[read] != u'&') read++;
      continue;
    }
    String[write++] = String[read++];
  }
  // A string that fills the buffer with nothing removed has no room for a NUL and stays
  // unterminated.
  if (write < units) String[write] = 0;
}

EFI_STATUS SetBrowserVariableData(UINTN Size, const UINT8* Block, const EFI_GUID* Guid, const CHAR16* Name) {
  EFI_BOOT_SERVICES* bs = EngineServices.BootServices;
  if (gFormBrowser == nullptr &&
      EFI_ERROR(bs->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, reinterpret_cast<VOID**>(&gFormBrowser)))) {
    // Back to null, so that the next call repeats the look-up.
    gFormBrowser = nullptr;
  }
  if (gBrowserRouting == nullptr && EFI_ERROR(bs->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr,
                                                                 reinterpret_cast<VOID**>(&gBrowserRouting)))) {
    gBrowserRouting = nullptr;
  }
  if (gFormBrowser == nullptr || gBrowserRouting == nullptr) return EFI_NOT_FOUND;

  UINTN resultsSize = 0;
  // Asks for the size only: the fourth argument 1 means retrieve, and no room is offered.
  EFI_STATUS status = gFormBrowser->BrowserCallback(gFormBrowser, &resultsSize, nullptr, 1, Guid, Name);
  // Any other status ends the merge, including a success, which means the browser had no text to
  // hand over.
  if (status != EFI_BUFFER_TOO_SMALL) return status;

  // The placeholder, the browser's elements, and one more NUL in case the browser wrote none.
  UINTN bufferSize = resultsSize + kPlaceholderUnits * sizeof(CHAR16) + sizeof(CHAR16);
  CHAR16* request = static_cast<CHAR16*>(AllocateZeroedBuffer(bufferSize));
  if (request == nullptr) return EFI_OUT_OF_RESOURCES;
  memcpy(request, kPlaceholderHeader, kPlaceholderUnits * sizeof(CHAR16));
  status = gFormBrowser->BrowserCallback(gFormBrowser, &resultsSize, request + kPlaceholderUnits, 1, Guid, Name);
  CHAR16* configuration = nullptr;
  if (!EFI_ERROR(status)) {
    // BlockToConfig expects a request without values; it supplies them itself from Block.
    StripValueElements(request, bufferSize);
    EFI_STRING progress = nullptr;
    status = gBrowserRouting->BlockToConfig(gBrowserRouting, request, Block, Size, &configuration, &progress);
  }
  if (!EFI_ERROR(status)) {
    // In bytes with the NUL, measured afresh because the new values make the string longer than
    // the request.
    UINTN configurationSize = (WideStringLength(configuration) + 1) * sizeof(CHAR16);
    // The 0 turns the call round: the browser now takes the string in place of its pending values.
    status = gFormBrowser->BrowserCallback(gFormBrowser, &configurationSize, configuration, 0, Guid, Name);
  }
  FreePoolAndClear(&request);
  FreePoolAndClear(&configuration);
  return status;
}

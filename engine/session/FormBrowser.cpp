// The engine's Form Browser2 protocol.
#include "engine/session/FormBrowser.h"

#include <cstring>

#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "engine/base/BaseLib.h"
#include "engine/base/DriverState.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/ConfigAccess.h"
#include "engine/hii/HexCodec.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/IfrParser.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/model/PackageNotify.h"
#include "engine/session/Callbacks.h"
#include "engine/session/FormsUi.h"
#include "engine/session/SessionSeams.h"
#include "engine/values/OrderVariables.h"
#include "engine/values/VariableCache.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiConfigRouting.h"
#include "uefi/Protocol/SimpleTextIn.h"

// Lets other drivers run the graphical setup over their own package lists, and exchange varstore
// values with the variable cache while a driver callback runs. SendForm puts a filtered handle
// list and an optional formset GUID into shared globals, enters the setup through FormsUi and
// clears those globals when it returns. BrowserCallback picks a varstore, takes a private copy of
// its pending value and converts between bytes and configuration elements. A set reaches the cache
// only after all its blocks have parsed, so a malformed string leaves the pending value as it was.
EFI_FORM_BROWSER2_PROTOCOL FormBrowser2 = {SendForm, BrowserCallback};

namespace {

// The formset GUID SendForm was given, kept while its handle list is set.
EFI_GUID SendFormGuid;

constexpr UINT8 kRefusalBoxType = 1;
constexpr UINTN kMaxHexDigits = 16;  // a 64-bit offset or width

BOOLEAN IsHexDigit(CHAR16 C) {
  return (C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'f') || (C >= u'A' && C <= u'F');
}

// A hexadecimal number of 1 to 16 digits at Text; *End just after it.
BOOLEAN ParseHexNumber(const CHAR16* Text, UINT64* Value, const CHAR16** End) {
  UINTN digits = 0;
  while (IsHexDigit(Text[digits])) digits++;
  // The limit counts digits, not magnitude, so 17 digits are refused even when the leading ones
  // are zeros.
  if (digits == 0 || digits > kMaxHexDigits) return FALSE;
  // The zero fill supplies the high bytes of a short number: "1A4" is stored as A4 01 followed by
  // six zero bytes, which the copy below reads as 0x1A4 on a little-endian processor.
  UINT8 bytes[sizeof(UINT64)] = {};
  UINTN room = sizeof(bytes);
  if (EFI_ERROR(HexToBufferReversed(bytes, &room, Text, nullptr))) return FALSE;
  std::memcpy(Value, bytes, sizeof(*Value));
  *End = Text + digits;
  return TRUE;
}

// Whether Text starts with Element; *After just after it.
BOOLEAN TakeElement(const CHAR16* Text, const CHAR16* Element, const CHAR16** After) {
  // *After is written only on a match, so a caller's pointer keeps its former value when the
  // element is absent.
  UINTN length = WideStringLength(Element);
  if (CompareWideStringN(Text, Element, length) != 0) return FALSE;
  *After = Text + length;
  return TRUE;
}

// The record's name equals Name (the record's field may fill all its characters).
BOOLEAN NameMatches(const SetupVariableRecord* Record, const CHAR16* Name) {
  for (UINTN i = 0; i < kVariableNameChars; i++) {
    if (Record->Name[i] != Name[i]) return FALSE;
    if (Name[i] == 0) return TRUE;
  }
  // Reached only when all kVariableNameChars characters matched and none was NUL. Name therefore
  // has at least that many characters, and reading one further is still inside it; anything but a
  // NUL there means Name is longer than the record's field can hold.
  return Name[kVariableNameChars] == 0;
}

// The variable BrowserCallback works on.
EFI_STATUS FindBrowserVariable(const EFI_GUID* Guid, const CHAR16* Name, UINT32* Index) {
  const CallbackContext* context = GetCurrentCallbackContext();
  // Without a GUID the name is ignored and the variable is the one of the running callback,
  // whatever its varstore type; the type is left to the caller to check.
  if (Guid == nullptr) {
    if (context == nullptr) return EFI_NOT_FOUND;
    *Index = context->VariableIndex;
    return EFI_SUCCESS;
  }
  if (Name == nullptr) return EFI_NOT_FOUND;
  BOOLEAN found = FALSE;
  const UINT32 count = GetVariableCount();
  for (UINT32 i = 0; i < count; i++) {
    const SetupVariableRecord* record = GetVariableRecord(i);
    // EFI and name/value varstores are passed over here, so a lookup by GUID reports them as not
    // found.
    if (record == nullptr || (record->Flags & (kVariableFlagEfiVarstore | kVariableFlagNameValueVarstore)) != 0)
      continue;
    if (CompareBytes(&record->Guid, Guid, sizeof(EFI_GUID)) != 0 || !NameMatches(record, Name)) continue;
    found = TRUE;
    *Index = i;
    // A match from the callback's own package list ends the search. Any other match is only
    // remembered and the loop goes on, because several drivers can use the same GUID and name;
    // each later match replaces the earlier one.
    if (context != nullptr && record->HiiHandle == reinterpret_cast<UINT64>(context->HiiHandle)) return EFI_SUCCESS;
  }
  return found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS RetrieveBrowserData(const SetupVariableRecord* Record, const UINT8* Value, UINTN Size, const CHAR16* Header,
                               UINTN* ResultsDataSize, EFI_STRING ResultsData) {
  CHAR16* response = nullptr;
  EFI_STATUS status = BlockToConfigResponse(Record, Value, Size, Header, &response);
  if (EFI_ERROR(status)) return status;
  // What follows the routing header and its '&'.
  UINTN headerChars = WideStringLength(Header);
  UINTN responseChars = WideStringLength(response);
  // The skip is capped at the response's own length, so a response shorter than the header yields
  // an empty answer instead of a pointer beyond its end.
  const CHAR16* answer = response + (headerChars < responseChars ? headerChars : responseChars);
  if (*answer == u'&') answer++;
  // Counted in bytes with the NUL: an answer of 30 characters needs 62. Even an empty answer needs
  // 2, so a query with size 0 ends in EFI_BUFFER_TOO_SMALL and never touches ResultsData.
  UINTN need = (WideStringLength(answer) + 1) * sizeof(CHAR16);
  // The caller's capacity has to be read before the same variable receives the needed size, which
  // is reported on success as well as when the buffer is too small.
  UINTN given = *ResultsDataSize;
  *ResultsDataSize = need;
  if (given < need) {
    status = EFI_BUFFER_TOO_SMALL;
  } else {
    std::memcpy(ResultsData, answer, need);
  }
  FreePoolAndClear(&response);
  return status;
}

EFI_STATUS StoreBrowserData(UINT32 Index, const SetupVariableRecord* Record, UINT8** Value, UINTN Size,
                            const CHAR16* Header, UINTN ResultsDataSize, const CHAR16* ResultsData) {
  if ((Record->Flags & kVariableFlagNameValueVarstore) != 0) return EFI_UNSUPPORTED;
  // The elements end at their NUL or at the end of the caller's buffer, whichever comes first.
  UINTN dataChars = 0;
  // A null ResultsData counts as no characters, and an odd last byte of the size is dropped by the
  // division.
  while (ResultsData != nullptr && dataChars < ResultsDataSize / sizeof(CHAR16) && ResultsData[dataChars] != 0) {
    dataChars++;
  }
  UINTN headerChars = WideStringLength(Header);
  // The 2 extra characters are the '&' and the NUL, which the zero fill provides: a header of 60
  // and data of 20 characters take 82.
  auto* text = static_cast<CHAR16*>(AllocateZeroedBuffer((headerChars + dataChars + 2) * sizeof(CHAR16)));
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(text, Header, headerChars * sizeof(CHAR16));
  // This separator turns a leading "OFFSET=" of the caller into the "&OFFSET=" that
  // ConfigResponseToBlock searches for behind the header.
  text[headerChars] = u'&';
  if (dataChars != 0) std::memcpy(text + headerChars + 1, ResultsData, dataChars * sizeof(CHAR16));
  // A copy is passed because ConfigResponseToBlock zeroes the size it is given when it fails.
  UINTN size = Size;
  EFI_STATUS status = ConfigResponseToBlock(Value, &size, text);
  FreePoolAndClear(&text);
  if (EFI_ERROR(status)) return status;
  if (Index == kVarLegacyDevOrder) {
    // The legacy order belongs to the group being edited, which must still be a boot option.
    if (!OrderVariables.RefindEditedGroup()) return EFI_NOT_FOUND;
  }
  // The whole value is stored from offset 0. Bytes that no block named still hold the pending
  // value *Value started from, so a partial set changes only the ranges it names.
  return SetCachedValue(Index, 0, size, *Value);
}

VOID ShowSendFormRefusal() {
  PostManagerProtocol* postManager = nullptr;
  EFI_STATUS status = EngineServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gPostManagerProtocolGuid),
                                                                  nullptr, reinterpret_cast<VOID**>(&postManager));
  // The box is only a courtesy: without a post manager the refusal is silent, and SendForm returns
  // the same status either way.
  if (EFI_ERROR(status) || postManager == nullptr || postManager->DisplayMessageBox == nullptr) return;
  CHAR16 title[] = u"SendForm Unsupported";
  CHAR16 text[] = u"SendForm Not suppored Nestedly or from Valid Setup Context!";
  UINT8 chosen = 0;
  postManager->DisplayMessageBox(title, text, kRefusalBoxType, &chosen);
}

// SendFormFormsetGuid may point at SendFormGuid, so the pointer and the storage behind it are
// reset together with the list.
VOID ClearSendFormList() {
  FreePoolAndClear(&SendFormHandles);
  SendFormHandleCount = 0;
  SendFormFormsetGuid = nullptr;
  SendFormGuid = {};
}

// Steps 3 to 6 of SendForm: the handle list, the setup over it, the list freed again.
EFI_STATUS RunSendForm(EFI_HII_HANDLE* Handles, UINTN HandleCount, const EFI_GUID* FormSetGuid) {
  EFI_BOOT_SERVICES* bs = EngineServices.BootServices;
  SessionSeams.PrepareConsoles();
  EFI_STATUS status = LocateHiiProtocols();
  if (EFI_ERROR(status)) return status;

  // Clearing first means that a failure further down leaves an empty list, not that of an earlier
  // call.
  ClearSendFormList();
  auto* list = static_cast<EFI_HII_HANDLE*>(AllocateZeroedBuffer(HandleCount * sizeof(EFI_HII_HANDLE)));
  if (list == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN kept = 0;
  for (UINTN i = 0; i < HandleCount; i++) {
    // The export serves only as a test for a form package and is freed at once. Accepted handles
    // are packed to the front: if the second of three has none, the list holds the first and third
    // and kept is 2.
    UINT8* package = ExportFormPackage(Handles[i], nullptr);
    if (package == nullptr) continue;
    FreePoolAndClear(&package);
    list[kept++] = Handles[i];
  }
  if (kept == 0) {
    FreePoolAndClear(&list);
    return EFI_NOT_FOUND;
  }
  // The globals take over the list only now that it is complete; from here ClearSendFormList frees
  // it.
  SendFormHandles = list;
  SendFormHandleCount = kept;
  if (FormSetGuid != nullptr) {
    // The GUID is copied so that the global points at storage of this module and not at the
    // caller's.
    SendFormGuid = *FormSetGuid;
    SendFormFormsetGuid = &SendFormGuid;
  }

  // An existing cache is kept, with the pending values in it; only a missing one is built, after
  // the stored images have been dropped.
  if (VariableCache == nullptr) {
    FreeStoredVariableImages();
    BuildVariableCache(&VariableCache, nullptr);
  }
  // Events waiting below the highest level run now; the caller's level comes back.
  EFI_TPL previous = bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->RestoreTPL(previous);
  SessionSeams.UpdateVersionStrings();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn = EngineServices.SystemTable->ConIn;
  // Keys typed before this point are discarded, so they do not act on the setup's first page.
  if (conIn != nullptr) conIn->Reset(conIn, FALSE);
  // Saved across the session and put back below, so that a driver showing its forms does not alter
  // the boot manager's own request.
  UINT8 setupRequested = SetupRequested;
  SessionSeams.StopPostKeyTimer();
  status = FormsUi.EnterGraphicalSetup();
  SetupRequested = setupRequested;
  ClearSendFormList();
  return status;
}

}  // namespace

// ---- installation ------------------------------------------------------------------------------

VOID UninstallForeignFormBrowser() {
  EFI_BOOT_SERVICES* bs = EngineServices.BootServices;
  UINTN size = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status =
      bs->LocateHandle(ByProtocol, const_cast<EFI_GUID*>(&gEfiFormBrowser2ProtocolGuid), nullptr, &size, nullptr);
  // The first call passes no buffer and only learns the size. With no such protocol it fails
  // differently, handles stays null and nothing is uninstalled.
  if (status == EFI_BUFFER_TOO_SMALL && size >= sizeof(EFI_HANDLE)) {
    handles = static_cast<EFI_HANDLE*>(AllocateZeroedBuffer(size));
    if (handles == nullptr) return;
    status =
        bs->LocateHandle(ByProtocol, const_cast<EFI_GUID*>(&gEfiFormBrowser2ProtocolGuid), nullptr, &size, handles);
  }
  // The owner of the first handle is not compared with FormBrowser2, so this has to run before the
  // engine installs its own interface.
  if (!EFI_ERROR(status) && handles != nullptr && size >= sizeof(EFI_HANDLE)) {
    // The interface of the first handle found, so that the uninstall names what that handle carries.
    VOID* browser = nullptr;
    if (!EFI_ERROR(bs->HandleProtocol(handles[0], const_cast<EFI_GUID*>(&gEfiFormBrowser2ProtocolGuid), &browser))) {
      bs->UninstallMultipleProtocolInterfaces(handles[0], &gEfiFormBrowser2ProtocolGuid, browser, nullptr);
    }
  }
  FreePoolAndClear(&handles);
}

// ---- SendForm ----------------------------------------------------------------------------------

EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL* This, EFI_HII_HANDLE* Handles, UINTN HandleCount,
                           EFI_GUID* FormSetGuid, EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR* ScreenDimensions,
                           EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  // Whatever the driver's forms asked for was done (or refused) inside the setup.
  if (ActionRequest != nullptr) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  // Checked before the arguments, so a nested call gets the box even with an empty handle list. It
  // also returns ahead of the cleanup below, which would drop notifications and images the running
  // session may still need.
  if (SessionSeams.TextApplicationRunning() || SetupSessionActive != 0) {
    ShowSendFormRefusal();
    return EFI_UNSUPPORTED;
  }
  if (Handles == nullptr || HandleCount == 0) return EFI_INVALID_PARAMETER;

  // The status is kept rather than returned directly, because the cleanup has to follow failures
  // as well.
  EFI_STATUS status = RunSendForm(Handles, HandleCount, FormSetGuid);

  // The setup's forms model is gone with it; what was queued for it is of no use.
  if (PackageNotifyBusy) DropPackageNotifications();
  PackageNotifyBusy = FALSE;
  FreeStoredVariableImages();
  return status;
}

// ---- BrowserCallback ---------------------------------------------------------------------------

EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL* This, UINTN* ResultsDataSize,
                                  EFI_STRING ResultsData, BOOLEAN RetrieveData, const EFI_GUID* VariableGuid,
                                  const CHAR16* VariableName) {
  if (!DriverCallbackFlag && !InCallbackFlag) return EFI_UNSUPPORTED;
  // A null buffer is accepted only with size 0, which is how a caller asks for the needed size.
  if (ResultsDataSize == nullptr || (*ResultsDataSize != 0 && ResultsData == nullptr)) return EFI_INVALID_PARAMETER;

  UINT32 index = 0;
  EFI_STATUS status = FindBrowserVariable(VariableGuid, VariableName, &index);
  if (EFI_ERROR(status)) return status;
  const SetupVariableRecord* record = GetVariableRecord(index);
  if (record == nullptr) return EFI_NOT_FOUND;
  // Only the lookup without a GUID can arrive here with an EFI varstore, since the search by GUID
  // skips them.
  if ((record->Flags & kVariableFlagEfiVarstore) != 0) return EFI_INVALID_PARAMETER;

  // The pending value at the varstore's size (the cached bytes, zero-filled behind a shorter value).
  UINTN size = record->Size;
  UINT8* value = CopyCachedVariable(index, &size);
  if (value == nullptr || size == 0) {
    FreePoolAndClear(&value);
    return EFI_NOT_FOUND;
  }
  // The record's size wins over the copied length; that length counts only for a record whose size
  // is 0.
  if (record->Size != 0) size = record->Size;

  CHAR16* header = nullptr;
  UINTN headerSize = 0;
  status = AllocConfigHeader(record, &header, &headerSize);
  if (!EFI_ERROR(status)) {
    status = RetrieveData ? RetrieveBrowserData(record, value, size, header, ResultsDataSize, ResultsData)
                          : StoreBrowserData(index, record, &value, size, header, *ResultsDataSize, ResultsData);
  }
  FreePoolAndClear(&header);
  // The copy is wiped before it goes back to the pool, so the pending value does not linger in
  // freed memory.
  SecureZeroMem(value, size);
  FreePoolAndClear(&value);
  return status;
}

// ---- configuration strings ---------------------------------------------------------------------

EFI_STATUS BlockToConfigResponse(const SetupVariableRecord* Record, const UINT8* Buffer, UINTN Size,
                                 const CHAR16* Header, CHAR16** Response) {
  if (Record == nullptr || Buffer == nullptr || Header == nullptr || Response == nullptr) return EFI_INVALID_PARAMETER;
  if ((Record->Flags & kVariableFlagNameValueVarstore) != 0) return EFI_UNSUPPORTED;
  EFI_STATUS status = LocateHiiProtocols();
  if (EFI_ERROR(status)) return status;
  // In bytes with the NUL. AppendOffsetWidth takes the string and this size by address to add the
  // single block that covers bytes 0 to Size.
  UINTN size = (WideStringLength(Header) + 1) * sizeof(CHAR16);
  auto* request = static_cast<CHAR16*>(AllocateBuffer(size));
  if (request == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(request, Header, size);
  status = AppendOffsetWidth(&request, &size, 0, Size);
  if (!EFI_ERROR(status)) {
    EFI_STRING progress = nullptr;
    status =
        HiiConfigRoutingProtocol->BlockToConfig(HiiConfigRoutingProtocol, request, Buffer, Size, Response, &progress);
  }
  FreePoolAndClear(&request);
  return status;
}

EFI_STATUS ConfigResponseToBlock(UINT8** Buffer, UINTN* Size, const CHAR16* Response) {
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  // Remembered here because *Size is zeroed at once, which makes every later failure report 0
  // without further work.
  const UINTN size = *Size;
  *Size = 0;
  if (Buffer == nullptr || *Buffer == nullptr || Response == nullptr) return EFI_INVALID_PARAMETER;

  // Every block: "OFFSET=" (at the start or after an '&'), "&WIDTH=", "&VALUE=".
  const CHAR16* at = nullptr;
  if (!TakeElement(Response, u"OFFSET=", &at)) {
    const CHAR16* found = FindWideSubstring(Response, u"&OFFSET=");
    at = found != nullptr ? found + 8 : nullptr;
  }
  UINTN blocks = 0;
  // Blocks are written as they are parsed, so after an error *Buffer may already hold earlier
  // ones; the caller must discard it. Elements between two blocks are skipped by the search for
  // the next "&OFFSET=".
  while (at != nullptr) {
    UINT64 offset = 0;
    UINT64 width = 0;
    const CHAR16* digits = nullptr;
    if (!ParseHexNumber(at, &offset, &at) || !TakeElement(at, u"&WIDTH=", &at) || !ParseHexNumber(at, &width, &at) ||
        !TakeElement(at, u"&VALUE=", &digits)) {
      return EFI_INVALID_PARAMETER;
    }
    UINTN count = 0;
    while (IsHexDigit(digits[count])) count++;
    const CHAR16* end = digits + count;
    // Testing offset first keeps size - offset from wrapping. With a size of 8, offset 6 and width
    // 2 fit, while width 3 is refused. Digits are rounded up to bytes, so 3 digits need a width of
    // 2.
    if (width == 0 || offset > size || width > size - offset || count == 0 || (count + 1) / 2 > width ||
        (*end != 0 && *end != u'&')) {
      return EFI_INVALID_PARAMETER;
    }
    UINT8* block = *Buffer + offset;
    // Zeroing the block first clears the high bytes a short value leaves out: width 4 with value
    // "1F" gives 1F 00 00 00.
    std::memset(block, 0, static_cast<UINTN>(width));
    UINTN room = static_cast<UINTN>(width);
    if (EFI_ERROR(HexToBufferReversed(block, &room, digits, nullptr))) return EFI_INVALID_PARAMETER;
    blocks++;
    const CHAR16* next = FindWideSubstring(end, u"&OFFSET=");
    at = next != nullptr ? next + 8 : nullptr;
  }
  if (blocks == 0) return EFI_INVALID_PARAMETER;
  *Size = size;
  return EFI_SUCCESS;
}

// RunSendForm clears the list itself on return, so after a finished SendForm there is nothing left
// to free here.
VOID ResetFormBrowserState() { ClearSendFormList(); }

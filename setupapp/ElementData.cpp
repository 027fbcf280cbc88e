/*
 * Turns the record behind an element node into what a widget needs: a value buffer, a descriptor
 * of accepted values, and a normal, grayed or hidden state. GetElementData splits by record kind:
 * engine records read the control's question and the variable cache, item records their payload
 * and the shared SetupItemSources. BuildValueDescriptor reaches the same record through the node
 * and builds the matching option list, range or length limits. Results are fresh allocations
 * handed to the caller, so borrowed text is copied first. Reading can have effects: a one-of
 * without a matching option may write the cache, and list records run their OnData callback.
 */
#include "setupapp/ElementData.h"

#include <cstring>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "ValueDescriptor.h"
#include "boot/options/BootOptions.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/model/SetupData.h"
#include "engine/values/VariableCache.h"
#include "setupapp/AdvancedPage.h"
#include "setupapp/BoardInformation.h"
#include "setupapp/ElementTree.h"
#include "setupapp/FormElements.h"
#include "setupapp/SessionState.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiString.h"

namespace {

// Capacity in characters, not bytes: the buffer that FormatHiiString allocates takes 2048 bytes.
constexpr UINTN kFormatChars = 1024;
// Stands for "no string" in a string id field; StringOf answers it with null instead of asking the
// string package.
constexpr UINT16 kNoString = 0xFFFF;
// A NUMERIC operation's flags byte follows its question header.
constexpr UINTN kNumericFlagsOffset = 13;
// A condition state beside kConditionSuppressed that hides a control (a DISABLE_IF of its own).
constexpr UINT8 kConditionDisabled = 2;

// Located by the first FormatHiiString call and kept for later ones; null means not located yet.
EFI_HII_STRING_PROTOCOL* gStrings = nullptr;

// ---- fresh buffers ---------------------------------------------------------------------------------

UINT32 TextBytes(const CHAR16* Text) {
  // Text must not be null, because the count starts by reading its first character.
  UINTN n = 0;
  while (Text[n] != 0) ++n;
  // The terminator is counted in bytes as well: "Boot" has 4 characters and gives (4 + 1) * 2 =
  // 10.
  return static_cast<UINT32>((n + 1) * sizeof(CHAR16));
}

// The text itself as the result (its length with the terminator), or a fresh empty text for none.
EFI_STATUS GiveText(CHAR16* Text, VOID** Data, UINT32* Length) {
  // Ownership of Text passes on to the receiver of Data, so a literal or a text owned elsewhere
  // has to go through CopyText first. A missing string is a successful empty result with Length 2,
  // not an error.
  if (Text == nullptr) {
    Text = static_cast<CHAR16*>(AllocateZeroedBuffer(sizeof(CHAR16)));
    if (Text == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  *Data = Text;
  *Length = TextBytes(Text);
  return EFI_SUCCESS;
}

// Null stays null, and a failed allocation also gives null; GiveText then turns either into an
// empty text.
CHAR16* CopyText(const CHAR16* Text) {
  if (Text == nullptr) return nullptr;
  const UINT32 bytes = TextBytes(Text);
  auto* copy = static_cast<CHAR16*>(AllocateBuffer(bytes));
  if (copy != nullptr) std::memcpy(copy, Text, bytes);
  return copy;
}

EFI_STATUS GiveBytes(const VOID* Source, UINT32 Size, VOID** Data, UINT32* Length) {
  // A size of 0 still allocates one byte, so success always comes with a non-null buffer even when
  // Length is 0.
  VOID* bytes = AllocateZeroedBuffer(Size != 0 ? Size : 1);
  if (bytes == nullptr) return EFI_OUT_OF_RESOURCES;
  // Without a source the buffer keeps its zeros and Size is still reported.
  if (Source != nullptr && Size != 0) std::memcpy(bytes, Source, Size);
  *Data = bytes;
  *Length = Size;
  return EFI_SUCCESS;
}

EFI_STATUS GiveU16(UINT16 Value, VOID** Data, UINT32* Length) { return GiveBytes(&Value, sizeof Value, Data, Length); }

// A string of a package list (the driver's own for the alias); 0xFFFF names none.
CHAR16* StringOf(EFI_HII_HANDLE Handle, UINT16 Id) {
  if (Id == kNoString) return nullptr;
  // The text comes back as a buffer of its own, which the caller either hands on through GiveText
  // or frees.
  return GetStringInCurrentLanguage(Handle, Id, nullptr);
}

CHAR16* DriverString(UINT16 Id) { return StringOf(DRIVER_HII_HANDLE_ALIAS, Id); }

EFI_HII_HANDLE ControlPackage(const SetupControlRecord* Control) {
  return reinterpret_cast<EFI_HII_HANDLE>(Control->HiiHandle);
}

// The field carries other bits beside the type, so comparisons with the kControl constants need
// the masked value.
UINT16 ControlType(const SetupControlRecord* Control) {
  return static_cast<UINT16>(Control->ControlType & kControlTypeMask);
}

// A list of entries and their count as one block: an option-list-shaped head, then the entries.
EFI_STATUS GiveOrderBlock(const UINT16* Entries, UINT32 Count, UINT32 Length, VOID** Data, UINT32* Out) {
  // Head and entries share one allocation, so freeing the block frees both. With Count 3 the
  // entries take the 6 bytes right behind the head.
  auto* block = static_cast<UINT8*>(AllocateZeroedBuffer(sizeof(OptionListDescriptor) + Count * sizeof(UINT16)));
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  auto* head = reinterpret_cast<OptionListDescriptor*>(block);
  head->Kind = kDescOptionList;
  // The head's count is a single byte: 300 entries are all copied, but the head says 255. Length
  // is the caller's byte count of the entries and does not include the head.
  head->Count = static_cast<UINT8>(Count > 0xFF ? 0xFF : Count);
  if (Count != 0 && Entries != nullptr) {
    std::memcpy(block + sizeof(OptionListDescriptor), Entries, Count * sizeof(UINT16));
    // Entries stays null for an empty order, so a reader has to check Count or the pointer before
    // following it.
    head->Entries = block + sizeof(OptionListDescriptor);
  }
  *Data = block;
  *Out = Length;
  return EFI_SUCCESS;
}

// ---- the forms model -------------------------------------------------------------------------------

BOOLEAN FormsetGuidOf(const SetupPageRecord* Page, EFI_GUID* Guid) {
  // The list starts with a UINT32 count, followed by one UINT32 offset per formset, measured from
  // the start of the list. For FormsetIndex 2 the offset is read at byte 4 * (1 + 2) = 12 and the
  // GUID at list + offset.
  const UINT8* list = SetupData.FormsetGuidList;
  if (list == nullptr || Page == nullptr) return FALSE;
  UINT32 count = 0;
  // The fields are copied out bytewise, so the list needs no particular alignment.
  std::memcpy(&count, list, sizeof count);
  // An index equal to the count is already outside: with 3 formsets the valid ones are 0 to 2.
  if (Page->FormsetIndex >= count) return FALSE;
  UINT32 offset = 0;
  std::memcpy(&offset, list + sizeof(UINT32) * (1 + Page->FormsetIndex), sizeof offset);
  std::memcpy(Guid, list + offset, sizeof(EFI_GUID));
  return TRUE;
}

// A form id alone does not settle the page, since two formsets can use the same id; the page's
// formset GUID has to match too. The first match in table order wins.
SetupPageRecord* FindPageRecord(UINT64 Key, const EFI_GUID* Guid) {
  for (UINT32 i = 0; i < GetPageCount(); ++i) {
    SetupPageRecord* page = nullptr;
    // Entries that cannot be read or have no package handle are passed over, and the search goes
    // on.
    if (EFI_ERROR(GetPageRecord(i, &page)) || page == nullptr || page->HiiHandle == kPageHandleNone) continue;
    if (page->FormId != Key) continue;
    EFI_GUID formset{};
    if (FormsetGuidOf(page, &formset) && std::memcmp(&formset, Guid, sizeof formset) == 0) return page;
  }
  return nullptr;
}

}  // namespace

BOOLEAN GetPageFormsetGuid(const SetupPageRecord* Page, EFI_GUID* Guid) { return FormsetGuidOf(Page, Guid); }

namespace {

// ---- engine records --------------------------------------------------------------------------------

// The current option's index of a one-of, normalising a stored value that no option has.
EFI_STATUS OneOfIndex(UiDataRecord* Record, const SetupControlRecord* Control, VOID** Data, UINT32* Length) {
  // Only active and grayed-out questions have a value to show; any other state ends here, before
  // the write-back below could touch the variable.
  const UINT8 cond = GetControlConditionState(Control);
  if (cond != kConditionActive && cond != kConditionGrayedOut) return EFI_NOT_FOUND;
  const UINTN width = GetQuestionStorageWidth(Control->QuestionOp);
  // The value is handled in one UINT64, so a storage width of 0 or above 8 bytes is refused.
  if (width == 0 || width > sizeof(UINT64)) return EFI_NOT_FOUND;
  const UINTN offset = GetQuestionVarOffsetForHandle(Control->QuestionOp, Control->HiiHandle);
  UINT64 current = 0;
  if (EFI_ERROR(GetCachedValue(Control->VariableIndex, offset, width, &current, FALSE))) return EFI_NOT_FOUND;
  // The previous list is freed before a new one is built, so a pointer into Record->Options kept
  // from an earlier call is no longer valid.
  FreePoolAndClear(&Record->Options);
  if (EFI_ERROR(BuildOneOfOptionList(Record))) return EFI_NOT_FOUND;
  const auto* list = static_cast<const OneOfOptionList*>(Record->Options);
  // Limits comparisons to the stored bytes: width 1 gives 0xFF, width 2 gives 0xFFFF. Width 8 is
  // handled apart because shifting a 64-bit value by 64 is undefined.
  const UINT64 mask = width >= sizeof(UINT64) ? ~0ULL : (1ULL << (8 * width)) - 1;
  auto find = [&](UINT64 value) -> INT32 {
    // With width 1, an option value of 0x0105 matches a stored 0x05, as only the low byte is
    // compared.
    for (UINT16 i = 0; i < list->Count; ++i) {
      if ((list->Entries[i].Value & mask) == (value & mask)) return i;
    }
    return -1;
  };
  INT32 index = find(current);
  if (index < 0) {
    // For these two order variables an unmatched value just shows the first option; nothing is
    // written, so the stored order stays as it is.
    if (Control->VariableIndex == kVarBootOrder || Control->VariableIndex == kVarDriverOrder) {
      index = 0;
    } else {
      // The stored value is none of the options: the default's, else the smallest option's, is
      // written back at the storage's whole width (no stale high bytes stay behind).
      BOOLEAN written = FALSE;
      if (Control->SlotWidth != 0) {
        UINT64 fallback = 0;
        // The read is capped at 8 bytes so that it cannot run past fallback.
        const UINTN w = Control->SlotWidth < sizeof fallback ? Control->SlotWidth : sizeof fallback;
        if (!EFI_ERROR(GetCachedValue(Control->VariableIndex, offset, w, &fallback, TRUE))) {
          index = find(fallback);
          // The default counts only if it is itself one of the options; otherwise written stays
          // FALSE and the smallest option is taken.
          if (index >= 0) {
            UINT64 value = list->Entries[index].Value;
            written = !EFI_ERROR(SetCachedValue(Control->VariableIndex, offset, width, &value));
          }
        }
      }
      // Also reached when writing the default failed; index is then chosen afresh.
      if (!written) {
        index = 0;
        // The comparison is unsigned and masked, and the first of equal values wins. Options 3, 1,
        // 2 give index 1, and value 1 goes to the cache.
        for (UINT16 i = 1; i < list->Count; ++i) {
          if ((list->Entries[i].Value & mask) < (list->Entries[index].Value & mask)) index = i;
        }
        UINT64 value = list->Entries[index].Value;
        SetCachedValue(Control->VariableIndex, offset, width, &value);
      }
    }
  }
  // These two questions report the first option whatever is stored. The line has to follow the
  // matching above, which would otherwise set index again.
  if (Control->VariableIndex == kVarDeleteBootOption || Control->VariableIndex == kVarDeleteDriverOption) index = 0;
  // The result is the option's position, not its value, and takes 8 bytes whatever the storage
  // width is. It fits the list BuildValueDescriptor makes, since both come from
  // BuildOneOfOptionList.
  UINT64 result = static_cast<UINT64>(index);
  return GiveBytes(&result, sizeof result, Data, Length);
}

EFI_STATUS EngineData(UiDataRecord* Record, VOID** Data, UINT32* Length) {
  if (Record->SubKind == kRoleOptionButton) {
    const auto* button = static_cast<const OptionButtonPayload*>(Record->Payload);
    // Option buttons give text only on the board information page; on another page the caller gets
    // EFI_NOT_FOUND.
    if (button == nullptr || button->FormId != SetupSession.BoardInfoPageId) return EFI_NOT_FOUND;
    CHAR16* text = nullptr;
    if (EFI_ERROR(GetOptionButtonText(button->PromptStringId, button->OptionIndex, &text)) || text == nullptr)
      return EFI_NOT_FOUND;
    return GiveText(text, Data, Length);
  }
  const auto* control = static_cast<const SetupControlRecord*>(Record->Payload);
  if (control == nullptr) return EFI_NOT_FOUND;
  const UINT16 type = ControlType(control);
  switch (Record->SubKind) {
    case kRolePrompt:
    case kRoleQuestionPrompt: {
      // The control's own prompt id comes first; 0 means it has none, and the id is then read from
      // the question's operation, a subtitle's by the title reader.
      UINT16 id = control->PromptStringId;
      if (id == 0)
        id = type == kControlSubtitle ? GetIfrTitleStringId(control->QuestionOp)
                                      : GetIfrPromptStringId(control->QuestionOp);
      return GiveText(StringOf(ControlPackage(control), id), Data, Length);
    }
    case kRoleHelp: return GiveText(StringOf(ControlPackage(control), control->HelpStringId), Data, Length);
    // Only the value role goes on to the second switch, which depends on the control type.
    case kRoleValue: break;
    default: return EFI_NOT_FOUND;
  }
  switch (type) {
    case kControlText: {
      // The TEXT operation's second text.
      const UINT16 id = control->QuestionOp != nullptr ? ReadIfrU16(control->QuestionOp, 6) : 0;
      return GiveText(StringOf(ControlPackage(control), id), Data, Length);
    }
    case kControlDate:
    case kControlTime: {
      // Date and time questions both receive the whole EFI_TIME, read from the clock on each call
      // rather than from the variable cache.
      EFI_TIME time{};
      EFI_RUNTIME_SERVICES* rs = PlatformServices.RuntimeServices;
      if (rs == nullptr || EFI_ERROR(rs->GetTime(&time, nullptr))) return EFI_NOT_FOUND;
      return GiveBytes(&time, sizeof time, Data, Length);
    }
    case kControlOneOf: return OneOfIndex(Record, control, Data, Length);
    case kControlCheckbox:
    case kControlNumeric:
    case kControlString:
    case kControlPassword: {
      const UINTN width = GetQuestionStorageWidth(control->QuestionOp);
      // The width becomes the buffer size and the reported Length, so 0 and anything above 0xFFFF
      // are refused before allocating.
      if (width == 0 || width > 0xFFFF) return EFI_NOT_FOUND;
      auto* bytes = static_cast<UINT8*>(AllocateZeroedBuffer(width));
      if (bytes == nullptr) return EFI_OUT_OF_RESOURCES;
      // A password is never shown: its bytes stay zero.
      if (type != kControlPassword &&
          EFI_ERROR(GetCachedValue(control->VariableIndex,
                                   GetQuestionVarOffsetForHandle(control->QuestionOp, control->HiiHandle), width, bytes,
                                   FALSE))) {
        // The buffer has not been handed out yet at this point, so it must be freed here.
        FreePoolAndClear(&bytes);
        return EFI_NOT_FOUND;
      }
      *Data = bytes;
      *Length = static_cast<UINT32>(width);
      return EFI_SUCCESS;
    }
    default: return EFI_NOT_FOUND;
  }
}

// ---- item records ----------------------------------------------------------------------------------

EFI_STATUS ItemData(UiDataRecord* Record, VOID** Data, UINT32* Length) {
  auto* payload = static_cast<ItemPayload*>(Record->Payload);
  const UINT32 role = Record->SubKind;
  ItemSources& sources = SetupItemSources;
  // The low 16 bits serve as a string id in most roles; the form tab uses the full StringId as a
  // form id instead. Without a payload the id is 0.
  const UINT16 stringId = payload != nullptr ? static_cast<UINT16>(payload->StringId) : 0;
  switch (role) {
    case kRoleFormTab: {
      if (payload == nullptr) return EFI_NOT_FOUND;
      SetupPageRecord* page = FindFormSetRecordByGuid(payload->StringId, &payload->FormSetGuid);
      if (page == nullptr) return EFI_NOT_FOUND;
      return GiveText(StringOf(reinterpret_cast<EFI_HII_HANDLE>(page->HiiHandle), page->TitleStringId), Data, Length);
    }
    // These roles take the string id from the payload. The fallback at the end of the function
    // would take it from the role's low 16 bits, which is 0x13 for 0x10013.
    case 0x10013:
    case 0x10015:
    case 0x10027:
    case 0x10028:
    case 0x10030:
    case kRoleBootPopupItem: return GiveText(DriverString(stringId), Data, Length);
    case kRoleBreadcrumb:
      if (payload == nullptr) return EFI_NOT_FOUND;
      // BuildPagePathText counts its steps up in this shared field and mostly leaves them there.
      // Without the reset, the counts of several calls would add up until the cycle check cut a
      // valid path short.
      sources.PathDepth = 0;
      return GiveText(BuildPagePathText(payload->PageId), Data, Length);
    case kRoleEmptyListA:
    case kRoleEmptyListB: return GiveText(nullptr, Data, Length);
    case kRoleEditText: return GiveText(CopyText(sources.EditText), Data, Length);
    case kRoleYear: return GiveU16(sources.WorkingTime.Year, Data, Length);
    case kRoleMonth: return GiveU16(sources.WorkingTime.Month, Data, Length);
    case kRoleDay: return GiveU16(sources.WorkingTime.Day, Data, Length);
    case kRoleHour: return GiveU16(sources.WorkingTime.Hour, Data, Length);
    case kRoleMinute: return GiveU16(sources.WorkingTime.Minute, Data, Length);
    case kRoleSecond: return GiveU16(sources.WorkingTime.Second, Data, Length);
    case kRoleList:
      if (payload == nullptr) return EFI_NOT_FOUND;
      // The callback runs before Current is read, so a selection it changes is already in the
      // result.
      if (payload->OnData != nullptr) payload->OnData(Record, kListFill);
      return GiveU16(payload->Current, Data, Length);
    case kRoleLayoutOrder:
      return GiveOrderBlock(sources.LayoutOrder, sources.LayoutOrderCount,
                            static_cast<UINT32>(2 * sources.LayoutOrderCount), Data, Length);
    case kRoleNetworkField1:
    case kRoleNetworkField2:
      return GiveText(CopyText(sources.NetworkField[role == kRoleNetworkField1 ? 0 : 1]), Data, Length);
    case kRoleSearchText: return GiveText(CopyText(sources.SearchText), Data, Length);
    case kRoleBootOrder: {
      UINTN size = 0;
      // The index is checked against the number of variables first; a missing boot order gives an
      // empty block, not an error.
      UINT8* order = GetVariableCount() > kVarBootOrder ? CopyCachedVariable(kVarBootOrder, &size) : nullptr;
      EFI_STATUS status = GiveOrderBlock(reinterpret_cast<const UINT16*>(order), static_cast<UINT32>(size / 2),
                                         static_cast<UINT32>(size), Data, Length);
      // GiveOrderBlock has copied the entries by now, so the cached variable's copy can go whether
      // it succeeded or not.
      FreePoolAndClear(&order);
      return status;
    }
    case kRoleBootOptionName: {
      // For this role the payload's StringId is the key of a boot option, not a string id. An
      // unknown option gives an empty text.
      const BootOptionRecord* option = FindBootOption(stringId);
      const CHAR16* name = option != nullptr ? GetBootOptionName(option) : nullptr;
      return GiveText(CopyText(name), Data, Length);
    }
    case kRoleTextSetup: return GiveText(CopyText(u"Setup"), Data, Length);
    case kRoleTextBoot: return GiveText(CopyText(u"Boot "), Data, Length);
    case kRoleTextBootOrder: return GiveText(CopyText(u"Boot Order"), Data, Length);
    case kRoleTextBbsPriorities: return GiveText(CopyText(u"BBS Priorities"), Data, Length);
    case kRoleNotFocusableA:
    case kRoleNothing: return EFI_NOT_FOUND;
    case kRoleProgressPercent:
      // A copy the widget may free, as every value a widget is given.
      if (sources.ProgressBlock == nullptr || sources.ProgressBlockSize == 0) return EFI_NOT_FOUND;
      return GiveBytes(sources.ProgressBlock, sources.ProgressBlockSize, Data, Length);
    case kRoleControlText: {
      if (payload == nullptr || payload->Control == nullptr) return EFI_NOT_FOUND;
      CHAR16* text = StringOf(ControlPackage(payload->Control), stringId);
      CHAR16* plain = text != nullptr ? StripColorEscapes(text) : nullptr;
      // The original is freed while plain is still to be returned, so the stripped text has to be
      // a buffer of its own.
      FreePoolAndClear(&text);
      return GiveText(plain, Data, Length);
    }
    case kRoleOptionListValue: {
      UINT64 value = payload != nullptr ? payload->Value : 0;
      return GiveBytes(&value, sizeof value, Data, Length);
    }
    case kRoleByteA:
    case kRoleByteB: {
      // StringId is used as a plain number here and cut to its low byte: 0x1FF gives 0xFF.
      UINT8 value = payload != nullptr ? static_cast<UINT8>(payload->StringId) : 0;
      return GiveBytes(&value, sizeof value, Data, Length);
    }
    default: break;
  }
  // The octet roles are consecutive, so the distance from the first one is the index into Octets.
  if (role >= kRoleOctetFirst && role <= kRoleOctetLast)
    return GiveU16(sources.Octets[role - kRoleOctetFirst], Data, Length);
  // A role without a case of its own names its driver string directly: low bits 0x0123 show string
  // 0x0123. A new role that needs other data must therefore get a case above, or it shows that
  // string.
  return GiveText(DriverString(static_cast<UINT16>(role & 0xFFFF)), Data, Length);
}

// ---- descriptors -----------------------------------------------------------------------------------

TextLimitsDescriptor* TextLimits(UINT64 Minimum, UINT64 Maximum) {
  // The limits are 16-bit fields, so larger values are held at 0xFFFF instead of wrapping; 0x10005
  // would otherwise become 5.
  auto* d = static_cast<TextLimitsDescriptor*>(AllocateZeroedBuffer(sizeof(TextLimitsDescriptor)));
  if (d == nullptr) return nullptr;
  d->Kind = kDescTextLimits;
  d->MinimumLength = static_cast<UINT16>(Minimum > 0xFFFF ? 0xFFFF : Minimum);
  d->MaximumLength = static_cast<UINT16>(Maximum > 0xFFFF ? 0xFFFF : Maximum);
  return d;
}

// An option list of Count entries whose texts Text(i) gives (fresh copies, owned by the list).
template <typename TextAt>
OptionListDescriptor* OptionList(UINTN Count, CHAR16* Title, TextAt Text) {
  // The descriptor's count is one byte, so a longer list is cut before the entries are allocated:
  // of 300 options the first 255 remain.
  if (Count > 0xFF) Count = 0xFF;
  auto* d = static_cast<OptionListDescriptor*>(AllocateZeroedBuffer(sizeof(OptionListDescriptor)));
  OptionEntry* entries =
      Count != 0 ? static_cast<OptionEntry*>(AllocateZeroedBuffer(Count * sizeof(OptionEntry))) : nullptr;
  // The function owns Title from the call on, so it is freed on failure too. Text has not been
  // called yet, so no entry texts need freeing.
  if (d == nullptr || (Count != 0 && entries == nullptr)) {
    FreePoolAndClear(&d);
    FreePoolAndClear(&entries);
    FreePoolAndClear(&Title);
    return nullptr;
  }
  d->Kind = kDescOptionList;
  d->Count = static_cast<UINT8>(Count);
  d->Entries = entries;
  d->Title = Title;
  for (UINTN i = 0; i < Count; ++i) {
    entries[i].Kind = kDescOptionEntry;
    entries[i].ValueType = kValueString;
    // Text may return null for a missing string; the entry then stays in the list, so later
    // positions keep matching their indices.
    entries[i].Text = Text(i);
  }
  return d;
}

// R is the descriptor type and T its field type. The casts keep the low bytes, so a 64-bit -5
// becomes 0xFB in an 8-bit range; Kind and Display tell the reader whether that is signed.
template <typename R, typename T>
VOID* Range(UINT32 Kind, UINT64 Minimum, UINT64 Maximum, UINT64 Step, UINT8 Display) {
  auto* d = static_cast<R*>(AllocateZeroedBuffer(sizeof(R)));
  if (d == nullptr) return nullptr;
  d->Kind = Kind;
  d->Minimum = static_cast<T>(Minimum);
  d->Maximum = static_cast<T>(Maximum);
  d->Step = static_cast<decltype(d->Step)>(Step);
  d->DisplayBase = Display;
  return d;
}

VOID* NumericRange(const SetupControlRecord* Control) {
  const UINT8* op = Control->QuestionOp;
  const UINTN width = GetQuestionStorageWidth(op);
  // Hexadecimal, and with it an unsigned range, is what a question keeps when its operation is not
  // a NUMERIC.
  UINT8 display = kDisplayHex;
  if (op != nullptr && op[0] == EFI_IFR_NUMERIC_OP) {
    // The NUMERIC operation's flags follow its question header: bits 4-5 the display.
    const UINT8 bits = (op[kNumericFlagsOffset] >> 4) & 3;
    // Flags 0x00 give bits 0 and signed decimal, 0x10 gives 1 and unsigned decimal, 0x20 gives 2
    // and hexadecimal; the remaining pattern, 3, is taken as unsigned decimal.
    display = bits == 0 ? kDisplaySignedDecimal : bits == 2 ? kDisplayHex : kDisplayUnsignedDecimal;
  }
  const UINT64 minimum = GetIfrMinimum(op), maximum = GetIfrMaximum(op), step = GetIfrStep(op);
  const BOOLEAN sign = display == kDisplaySignedDecimal;
  // The storage width picks the descriptor type, so the limits have the same size as the value
  // GetElementData returns. Any other width gives no descriptor.
  switch (width) {
    case 1: return Range<Range8Descriptor, UINT8>(sign ? kDescRangeI8 : kDescRangeU8, minimum, maximum, step, display);
    case 2:
      return Range<Range16Descriptor, UINT16>(sign ? kDescRangeI16 : kDescRangeU16, minimum, maximum, step, display);
    case 4:
      return Range<Range32Descriptor, UINT32>(sign ? kDescRangeI32 : kDescRangeU32, minimum, maximum, step, display);
    case 8:
      return Range<Range64Descriptor, UINT64>(sign ? kDescRangeI64 : kDescRangeU64, minimum, maximum, step, display);
    default: return nullptr;
  }
}

UINT8 DaysInMonth(UINT16 Year, UINT8 Month) {
  static constexpr UINT8 kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1 to 12 gets 31 days, which also keeps the table index below within bounds.
  if (Month < 1 || Month > 12) return 31;
  // 2024 and 2000 give 29 days; 2100 divides by 100 but not by 400 and gives 28.
  if (Month == 2 && Year % 4 == 0 && (Year % 400 == 0 || Year % 100 != 0)) return 29;
  return kDays[Month - 1];
}

VOID* FieldRange(UINT32 Role) {
  INT64 minimum = 0, maximum = 0;
  switch (Role) {
    case kRoleYear: minimum = 1970, maximum = 2999; break;
    case kRoleMonth: minimum = 1, maximum = 12; break;
    case kRoleDay:
      // The last day follows the year and month being edited, so the descriptor has to be built
      // again after either changes: January 2023 allows 31, February 2023 only 28.
      minimum = 1, maximum = DaysInMonth(SetupItemSources.WorkingTime.Year, SetupItemSources.WorkingTime.Month);
      break;
    case kRoleHour: maximum = 23; break;
    case kRoleMinute:
    case kRoleSecond: maximum = 59; break;
    default:
      // The octets at distances 0, 8 and 12 from the first end at 223, the others at 255. A role
      // that is no field at all keeps the range 0 to 0.
      if (Role == kRoleOctetFirst || Role == kRoleOctetFirst + 8 || Role == kRoleOctetFirst + 12)
        maximum = 223;
      else if (Role > kRoleOctetFirst && Role <= kRoleOctetLast)
        maximum = 255;
      break;
  }
  return Range<Range16Descriptor, UINT16>(kDescRangeI16, static_cast<UINT64>(minimum), static_cast<UINT64>(maximum), 1,
                                          kDisplaySignedDecimal);
}

}  // namespace

// ---- the interfaces --------------------------------------------------------------------------------

EFI_STATUS GetElementData(UiDataRecord* Record, VOID** Data, UINT32* Length) {
  // Both outputs are required and are cleared before the record is looked at, so EFI_NOT_FOUND for
  // a missing record leaves null and 0.
  if (Data == nullptr || Length == nullptr) return EFI_INVALID_PARAMETER;
  *Data = nullptr;
  *Length = 0;
  // kNoElementData is a marker value in place of a pointer, so it must be ruled out before the
  // record is read.
  if (Record == nullptr || reinterpret_cast<UINTN>(Record) == kNoElementData) return EFI_NOT_FOUND;
  if (Record->Kind == kRecordEngine) return EngineData(Record, Data, Length);
  if (Record->Kind == kRecordItem) return ItemData(Record, Data, Length);
  return EFI_NOT_FOUND;
}

// A null descriptor means that the node has no list, range or limits, or that building one failed;
// the two look the same to the caller. The tests run in order, and the first that fits decides.
VOID BuildValueDescriptor(UiElementNode* Node, VOID** Descriptor) {
  if (Descriptor == nullptr) return;
  *Descriptor = nullptr;
  UiDataRecord* record = ElementData(Node);
  if (record == nullptr) return;
  auto* payload = record->Kind == kRecordItem ? static_cast<ItemPayload*>(record->Payload) : nullptr;
  const UINT32 role = record->SubKind;
  if (record->Kind == kRecordEngine && record->Payload != nullptr && (role == kRoleValue || role == kRolePrompt)) {
    const auto* control = static_cast<const SetupControlRecord*>(record->Payload);
    const UINT16 type = ControlType(control);
    if (role == kRoleValue && type == kControlOneOf) {
      // This replaces the list that OneOfIndex may have left on the record. The list stays with
      // the record, while the descriptor holds texts of its own.
      FreePoolAndClear(&record->Options);
      if (EFI_ERROR(BuildOneOfOptionList(record))) return;
      const auto* list = static_cast<const OneOfOptionList*>(record->Options);
      *Descriptor =
          OptionList(list->Count, nullptr, [&](UINTN i) { return StringOf(list->Handle, list->Entries[i].StringId); });
      return;
    }
    if (role == kRoleValue && type == kControlNumeric) {
      *Descriptor = NumericRange(control);
      return;
    }
    // A password gets its length limits for the prompt record as well as the value record; a
    // string only for its value.
    if (type == kControlPassword || (role == kRoleValue && type == kControlString)) {
      *Descriptor = TextLimits(GetIfrMinimum(control->QuestionOp), GetIfrMaximum(control->QuestionOp));
      return;
    }
    return;
  }
  // The node's value kind is tested before the item roles, so a field range applies whatever the
  // role is.
  if (Node->ValueKind == kValueKindFieldRange) {
    *Descriptor = FieldRange(role);
    return;
  }
  if (payload != nullptr && role == kRoleOptionListValue && Node->ValueKind == kDescOptionList) {
    // A title id or an id list selects driver strings for the whole list; otherwise title and
    // entries are copied from the payload's texts. A title id without an id list gives ItemCount
    // entries with no text.
    const BOOLEAN byIds = payload->TitleId != 0 || payload->StringIds != nullptr;
    CHAR16* title = byIds ? DriverString(payload->TitleId) : CopyText(payload->TitleText);
    *Descriptor = OptionList(payload->ItemCount, title, [&](UINTN i) {
      if (byIds) return payload->StringIds != nullptr ? DriverString(payload->StringIds[i]) : nullptr;
      return payload->ItemTexts != nullptr ? CopyText(payload->ItemTexts[i]) : nullptr;
    });
    return;
  }
  if (payload != nullptr && (role == kRoleEmptyListA || role == kRoleEmptyListB || role == kRoleList) &&
      Node->ValueKind == kDescOptionList && Node->ItemNumber != kPopupListItemNumber) {
    // The callback has to run before Count and Texts are read, so that the descriptor shows the
    // list as just filled.
    if (payload->OnData != nullptr) payload->OnData(record, kListFill);
    *Descriptor = OptionList(payload->Count & 0xFF, nullptr, [&](UINTN i) {
      return payload->Texts != nullptr ? CopyText(payload->Texts[i]) : nullptr;
    });
    return;
  }
  if (role == kRoleEditText) {
    *Descriptor = TextLimits(0, SetupItemSources.EditMaximum);
    return;
  }
  if (role == kRoleNetworkField1 || role == kRoleNetworkField2) {
    *Descriptor = TextLimits(0, SetupItemSources.NetworkFieldMaximum[role == kRoleNetworkField1 ? 0 : 1]);
    return;
  }
  if (role == kRoleSearchText) {
    *Descriptor = TextLimits(0, SetupItemSources.SearchMaximum);
    return;
  }
  // The popup list, left out of the list test above by its item number, takes its entries from the
  // shared sources instead of a payload.
  if (Node->ValueKind == kDescOptionList && Node->ItemNumber == kPopupListItemNumber) {
    const ItemSources& s = SetupItemSources;
    *Descriptor = OptionList(s.PopupCount, nullptr, [&](UINTN i) {
      return s.PopupStringIds != nullptr ? StringOf(s.PopupHandle, s.PopupStringIds[i]) : nullptr;
    });
  }
}

// Finds the control behind the record and reduces its condition to one of three record states. A
// record without a control counts as normal, so plain items stay visible and usable.
UINT8 GetElementConditionState(UiDataRecord* Record) {
  if (Record == nullptr || reinterpret_cast<UINTN>(Record) == kNoElementData) return kRecordNormal;
  UINT8 cond = kConditionActive;
  const SetupControlRecord* control = nullptr;
  if (Record->Kind == kRecordEngine) {
    switch (Record->SubKind) {
      case kRolePrompt:
      case kRoleHelp:
      case kRoleValue:
      case kRoleFormRow:
      case kRoleQuestionPrompt: control = static_cast<const SetupControlRecord*>(Record->Payload); break;
      case kRoleOptionButton: {
        const auto* button = static_cast<const OptionButtonPayload*>(Record->Payload);
        control = button != nullptr ? button->Control : nullptr;
        break;
      }
      default: return kRecordNormal;
    }
    if (control == nullptr) return kRecordNormal;
    cond = GetControlConditionState(control);
    // Read-only matters only while the condition is active: a suppressed read-only control is
    // still hidden, not grayed.
    if (cond == kConditionActive) return (control->Flags & kControlFlagReadOnly) != 0 ? kRecordGrayed : kRecordNormal;
  } else if (Record->Kind == kRecordItem && Record->SubKind == kRoleControlText) {
    const auto* payload = static_cast<const ItemPayload*>(Record->Payload);
    if (payload == nullptr || payload->Control == nullptr) return kRecordNormal;
    cond = GetControlConditionState(payload->Control);
    // A control's text item ignores the read-only flag, so it stays normal where the control's own
    // records turn gray.
    if (cond == kConditionActive) return kRecordNormal;
  } else {
    return kRecordNormal;
  }
  if (cond == kConditionSuppressed || cond == kConditionDisabled) return kRecordHidden;
  if (cond == kConditionGrayedOut) return kRecordGrayed;
  return kRecordNormal;
}

// Builds the parent's path first and then adds this page's title. If "CPU" has the parent
// "Advanced", whose own parent is 1, the result is "Advanced\CPU". The caller frees the text;
// index 0 or an unreadable page gives null.
CHAR16* BuildPagePathText(UINTN PageIndex) {
  if (PageIndex == 0) return nullptr;
  SetupPageRecord* page = nullptr;
  if (EFI_ERROR(GetPageRecord(PageIndex, &page)) || page == nullptr) return nullptr;
  ItemSources& sources = SetupItemSources;
  CHAR16* path = nullptr;
  const UINT16 parent = page->ParentPageId;
  // Parents 0 and 1 end the walk, so page 1 never appears as the head of a path.
  if (parent != 0 && parent != 1) {
    // A parent chain longer than the page table holds a cycle: the walk stops there.
    if (++sources.PathDepth > GetPageCount()) return nullptr;
    path = BuildPagePathText(parent);
    // In favorites navigation, levels beyond FavoritesDepth add no title. With depth 1 and the
    // chain A, B, C, the walk reaches 2 at B, which returns A's text unchanged and steps back to
    // 1; C then adds its own title, giving the favorites title, a backslash and C.
    if (sources.FavoritesNavigation && sources.PathDepth > sources.FavoritesDepth) {
      --sources.PathDepth;
      return path;
    }
    CHAR16* joined = nullptr;
    const CHAR16* head = path != nullptr ? path : u"";
    UINTN n = 0;
    while (head[n] != 0) ++n;
    // Room for the head, the backslash and the terminator, which the zeroed buffer already
    // supplies.
    joined = static_cast<CHAR16*>(AllocateZeroedBuffer((n + 2) * sizeof(CHAR16)));
    if (joined != nullptr) {
      std::memcpy(joined, head, n * sizeof(CHAR16));
      joined[n] = u'\\';
    }
    // The parent's text is freed in either case; if the join failed, path becomes null and the
    // title stands alone.
    FreePoolAndClear(&path);
    path = joined;
  } else if (sources.FavoritesNavigation) {
    // The topmost page is replaced by the favorites page, so the path starts with that title; if
    // no such page is found, the page's own title stays.
    if (SetupPageRecord* favorites = FindFormSetRecordByKey(kFavoritesFormKey)) page = favorites;
  }
  CHAR16* title = StringOf(reinterpret_cast<EFI_HII_HANDLE>(page->HiiHandle), page->TitleStringId);
  const CHAR16* head = path != nullptr ? path : u"";
  const CHAR16* tail = title != nullptr ? title : u"";
  UINTN a = 0, b = 0;
  while (head[a] != 0) ++a;
  while (tail[b] != 0) ++b;
  // A missing title adds nothing, so the text then ends with the parent's path and its backslash.
  auto* text = static_cast<CHAR16*>(AllocateZeroedBuffer((a + b + 1) * sizeof(CHAR16)));
  if (text != nullptr) {
    std::memcpy(text, head, a * sizeof(CHAR16));
    std::memcpy(text + a, tail, b * sizeof(CHAR16));
  }
  FreePoolAndClear(&path);
  FreePoolAndClear(&title);
  return text;
}

// Searches only the setup formset; a form of another formset needs FindFormSetRecordByGuid.
SetupPageRecord* FindFormSetRecordByKey(UINT64 Key) { return FindPageRecord(Key, &gSetupFormsetGuid); }

SetupPageRecord* FindFormSetRecordByGuid(UINT64 Key, const EFI_GUID* Guid) {
  return Guid != nullptr ? FindPageRecord(Key, Guid) : nullptr;
}

// Formats once and stores the same text under StringId in each language of the package list. A
// failure partway leaves the languages already handled with the new text.
EFI_STATUS FormatHiiString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR16* Format, ...) {
  auto* text = static_cast<CHAR16*>(AllocateZeroedBuffer(kFormatChars * sizeof(CHAR16)));
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  va_list arguments;
  va_start(arguments, Format);
  FormatWideStringV(text, kFormatChars, Format, arguments);
  va_end(arguments);
  if (PackageList == DRIVER_HII_HANDLE_ALIAS) PackageList = DriverHiiHandle;
  EFI_STATUS status = EFI_SUCCESS;
  if (gStrings == nullptr) {
    status = PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gEfiHiiStringProtocolGuid), nullptr,
                                                           reinterpret_cast<VOID**>(&gStrings));
    // Cleared on failure so that the next call tries to locate the protocol again.
    if (EFI_ERROR(status)) gStrings = nullptr;
  }
  CHAR8* languages = nullptr;
  UINTN size = 0;
  if (!EFI_ERROR(status)) {
    // The first call passes size 0 to learn the needed size; EFI_BUFFER_TOO_SMALL is the expected
    // answer here, not an error.
    status = gStrings->GetLanguages(gStrings, PackageList, nullptr, &size);
    if (status == EFI_BUFFER_TOO_SMALL) {
      // The extra zero byte guarantees a terminator for the loop below.
      languages = static_cast<CHAR8*>(AllocateZeroedBuffer(size + 1));
      status =
          languages == nullptr ? EFI_OUT_OF_RESOURCES : gStrings->GetLanguages(gStrings, PackageList, languages, &size);
    } else if (!EFI_ERROR(status)) {
      status = EFI_NOT_FOUND;  // no language at all
    }
  }
  // Each language of the list in turn; the first failure is the answer.
  for (CHAR8* at = languages; !EFI_ERROR(status) && at != nullptr && *at != 0;) {
    CHAR8* end = at;
    while (*end != 0 && *end != ';') ++end;
    // The separator is replaced by a terminator only during the call, as SetString takes a single
    // language. The kept character then tells whether another one follows.
    const CHAR8 kept = *end;
    *end = 0;
    status = gStrings->SetString(gStrings, PackageList, StringId, at, text, nullptr);
    *end = kept;
    at = kept == ';' ? end + 1 : end;
  }
  FreePoolAndClear(&languages);
  FreePoolAndClear(&text);
  return status;
}

// Forgets the located protocol, so the next FormatHiiString call looks it up again instead of
// using the old pointer.
VOID ResetElementDataState() { gStrings = nullptr; }

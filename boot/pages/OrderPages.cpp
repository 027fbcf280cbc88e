// The choices of the setup's order pages.
#include "boot/pages/OrderPages.h"

#include <cstring>

#include "ByteReader.h"
#include "boot/options/BootOptions.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/base/StringWidth.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"
#include "engine/model/QuestionAccess.h"
#include "engine/values/VariableCache.h"

namespace {

// Replaces the options of a setup question with choices built at run time: boot options, driver
// options, the devices of a legacy group, or languages. Each builder copies the control's IFR with
// room for the choices, writes one option per entry from a template option, then closes and
// records the copy; these three steps must run in that order. The order lists end with a
// "Disabled" choice that carries a marker value. Names of boot and driver options go through
// caches of string ids, so a rebuild can reuse a string. Copies and caches last until they are
// replaced or the state is reset.
constexpr EFI_STRING_ID kDisabledStringId = 6;  // "Disabled" in the driver's own package
constexpr UINTN kOptionText = 2;
constexpr UINTN kOptionFlags = 4;
constexpr UINTN kOptionValue = 6;
constexpr UINTN kQuestionPrompt = 2;
constexpr UINTN kQuestionVarStoreInfo = 10;
// Room CloneControlIfr leaves per option; the END behind the last option needs 2 more bytes, so
// a template of at most 26 bytes always fits.
constexpr UINTN kMinTemplate = kOptionValue + sizeof(UINT16);
constexpr UINTN kMaxTemplate = 26;

// An IFR copy and the control that points into it.
struct ControlCopy {
  SetupControlRecord* Control;
  UINT8* Buffer;
};
ControlCopy* Copies;
UINTN CopyCount;
UINTN CopyCapacity;

// Per list entry, the id of its name in the package of the last build (0xFFFF: none yet).
struct NameIdCache {
  // Ids mean something only inside one package, so the cache serves requests for this handle
  // alone.
  EFI_HII_HANDLE Handle;
  EFI_STRING_ID* Ids;
  UINTN Count;
};
NameIdCache BootNames;
NameIdCache DriverNames;

// Keeps Buffer as the control's copy; the copy it had before is freed (nothing points into it
// any more: the control was just pointed at the new one).
VOID KeepCopy(SetupControlRecord* Control, UINT8* Buffer) {
  for (UINTN i = 0; i < CopyCount; ++i) {
    if (Copies[i].Control != Control) continue;
    FreePoolAndClear(&Copies[i].Buffer);
    Copies[i].Buffer = Buffer;
    return;
  }
  if (CopyCount == CopyCapacity) {
    // Doubles from 16 to 32, 64 and so on, so adding many controls seldom reallocates.
    const UINTN capacity = CopyCapacity == 0 ? 16 : 2 * CopyCapacity;
    ControlCopy* grown = static_cast<ControlCopy*>(AllocateZeroedBuffer(capacity * sizeof(ControlCopy)));
    if (grown == nullptr) {
      // Not kept: the copy lives on with the control, freed by nobody, rather than under it.
      return;
    }
    // The old entries move over before their array is freed. The IFR buffers they point to are not
    // touched, so controls using them stay valid.
    if (Copies != nullptr) memcpy(grown, Copies, CopyCount * sizeof(ControlCopy));
    FreePoolAndClear(&Copies);
    Copies = grown;
    CopyCapacity = capacity;
  }
  Copies[CopyCount++] = {Control, Buffer};
}

// The option op behind the question that every choice is copied from: a ONE_OF_OPTION with room
// for a 16-bit value.
BOOLEAN TakeTemplate(const SetupControlRecord* Control, UINT8* Template, UINTN* Length) {
  if (Control == nullptr || Control->QuestionOp == nullptr || IfrOpLength(Control->QuestionOp) < 2) return FALSE;
  // The option must directly follow the question op; with anything else in between the control
  // counts as having no template, and the builders return EFI_NOT_FOUND.
  const UINT8* next = NextIfrOp(Control->QuestionOp);
  if (next == nullptr || next[0] != EFI_IFR_ONE_OF_OPTION_OP) return FALSE;
  const UINTN length = IfrOpLength(next);
  // The lower bound is 8, the value offset 6 plus 2 bytes, so writing a 16-bit value stays inside
  // the option. The upper bound also protects the fixed array it is copied into.
  if (length < kMinTemplate || length > kMaxTemplate) return FALSE;
  memcpy(Template, next, length);
  *Length = length;
  return TRUE;
}

// The choices being written into a fresh copy of the control's IFR.
struct ChoiceWriter {
  SetupControlRecord* Control;
  UINT8 Template[kMaxTemplate];
  UINTN Length;
  UINT8* Buffer;  // the copy's start
  UINT8* At;      // where the next choice goes
};

// Count must cover every AddChoice that follows, because the writer does not check for space. The
// template is taken first, while the control still points at an IFR that has its options.
EFI_STATUS BeginChoices(SetupControlRecord* Control, UINTN Count, ChoiceWriter* Writer) {
  if (!TakeTemplate(Control, Writer->Template, &Writer->Length)) return EFI_NOT_FOUND;
  const UINT8* condition = Control->ConditionOp;
  // Decided before the cloning, which repoints the control. A condition placed ahead of the
  // question is part of the same copy, so the buffer to free later then starts at the condition
  // and not at the question.
  const BOOLEAN prefixed = condition != nullptr && condition < Control->QuestionOp;
  UINT8* question = CloneControlIfr(Count, Control);
  if (question == nullptr) return EFI_OUT_OF_RESOURCES;
  Writer->Control = Control;
  Writer->Buffer = prefixed ? Control->ConditionOp : question;
  // The choices start right behind the question op, where the template option stood in the source.
  Writer->At = question + IfrOpLength(question);
  return EFI_SUCCESS;
}

VOID AddChoice(ChoiceWriter* Writer, EFI_STRING_ID Text, UINT8 Flags, UINT16 Value) {
  // Copying the whole template keeps what is not set below, such as the value type and any bytes
  // behind the 16-bit value.
  memcpy(Writer->At, Writer->Template, Writer->Length);
  WriteU16(Writer->At + kOptionText, Text);
  Writer->At[kOptionFlags] = Flags;
  WriteU16(Writer->At + kOptionValue, Value);
  Writer->At += Writer->Length;
}

VOID EndChoices(ChoiceWriter* Writer) {
  Writer->At[0] = EFI_IFR_END_OP;
  // The low seven bits hold the op's length, 2, and bit 7 is carried over from the template: a
  // template byte of 0x88 gives 0x82, and 0x08 gives 0x02.
  Writer->At[1] = static_cast<UINT8>(2 | (Writer->Template[1] & 0x80));
  // Recording comes last: it frees the copy from the previous build, which must no longer be read
  // by then.
  KeepCopy(Writer->Control, Writer->Buffer);
}

// "Disabled" added to the control's package.
EFI_STRING_ID DisabledText(EFI_HII_HANDLE Handle) {
  CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kDisabledStringId, nullptr);
  const EFI_STRING_ID id = NewStringInAllLanguages(Handle, text != nullptr ? text : u"Disabled");
  FreePoolAndClear(&text);
  return id;
}

EFI_HII_HANDLE HandleOf(const SetupControlRecord* Control) {
  return reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Control->HiiHandle));
}

VOID FreeNames(NameIdCache* Cache) {
  FreePoolAndClear(&Cache->Ids);
  *Cache = {};
}

// The cache holds Count entries at least; new ones hold no id. FALSE when it cannot grow.
BOOLEAN GrowNames(NameIdCache* Cache, UINTN Count) {
  if (Cache->Count >= Count) return TRUE;
  EFI_STRING_ID* grown = static_cast<EFI_STRING_ID*>(AllocateBuffer(Count * sizeof(EFI_STRING_ID)));
  if (grown == nullptr) return FALSE;
  if (Cache->Ids != nullptr) memcpy(grown, Cache->Ids, Cache->Count * sizeof(EFI_STRING_ID));
  // Only the added entries are marked as empty; the ids copied above stay in use.
  for (UINTN i = Cache->Count; i < Count; ++i) grown[i] = INVALID_STRING_ID;
  FreePoolAndClear(&Cache->Ids);
  Cache->Ids = grown;
  Cache->Count = Count;
  return TRUE;
}

// Gives the string id for entry I, from the cache when it can. An index past the list gives the
// invalid id, and an entry without a name gets an empty string.
EFI_STRING_ID OptionNameId(NameIdCache* Cache, const BootOptionRecord* List, UINTN ListCount, EFI_HII_HANDLE Handle,
                           UINTN I) {
  if (List == nullptr || I >= ListCount) return INVALID_STRING_ID;
  const CHAR16* name = GetBootOptionName(&List[I]);
  if (name == nullptr) name = u"";
  // A request for another package gets a new string there and leaves the cache as it is.
  if (Handle != Cache->Handle) return NewStringInAllLanguages(Handle, name);
  const BOOLEAN kept = GrowNames(Cache, ListCount);
  // While ModifiedFlag is set, a cached id is not reused: a new string is added and its id takes
  // the old one's place.
  if (kept && ModifiedFlag == 0 && Cache->Ids[I] != INVALID_STRING_ID) {
    const EFI_STRING_ID id = Cache->Ids[I];
    CHAR16* shown = GetStringInCurrentLanguage(Handle, id, nullptr);
    // The string is rewritten under its id only when the text differs, so an unchanged name costs
    // one read and no write.
    if (shown == nullptr || CompareWideStringN(shown, name, MAX_UINTN) != 0) SetStringAllLanguages(Handle, id, name);
    FreePoolAndClear(&shown);
    return id;
  }
  const EFI_STRING_ID id = NewStringInAllLanguages(Handle, name);
  // Without memory for the cache the id is still good for this build; it is just not remembered.
  if (kept) Cache->Ids[I] = id;
  return id;
}

EFI_STATUS BuildOptionOrderList(SetupControlRecord* Control, UINTN DefaultIndex, NameIdCache* Cache,
                                const BootOptionRecord* List, UINTN Count, UINT16 Marker) {
  ChoiceWriter writer{};
  // One more than the options, for the "Disabled" choice at the end.
  EFI_STATUS status = BeginChoices(Control, Count + 1, &writer);
  if (EFI_ERROR(status)) return status;
  const EFI_HII_HANDLE handle = HandleOf(Control);
  // Set before the names are asked for, so that OptionNameId takes the cached path for this
  // package.
  Cache->Handle = handle;
  // The value of a choice is the option's number, not its position. A DefaultIndex at or past
  // Count marks no choice as default.
  for (UINTN i = 0; i < Count; ++i)
    AddChoice(&writer, OptionNameId(Cache, List, Count, handle, i),
              i == DefaultIndex ? kOrderChoiceDefaultFlags : kOrderChoiceFlags, List[i].Number);
  AddChoice(&writer, DisabledText(handle), kOrderChoiceFlags, Marker);
  EndChoices(&writer);
  Control->HelpStringId = GetIfrHelpStringId(Control->QuestionOp);
  return EFI_SUCCESS;
}

// The question ops that carry their prompt at offset 2.
BOOLEAN HasPrompt(UINT8 OpCode) {
  switch (OpCode) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP: return TRUE;
    default: return FALSE;
  }
}

// The text of Id in the control's package, added to the driver's own package.
EFI_STRING_ID MoveString(EFI_HII_HANDLE From, EFI_STRING_ID Id) {
  CHAR16* text = GetStringInCurrentLanguage(From, Id, nullptr);
  // A text that cannot be read becomes an empty string, so the caller still gets an id in the
  // driver's package.
  const EFI_STRING_ID moved = NewStringInAllLanguages(DRIVER_HII_HANDLE_ALIAS, text != nullptr ? text : u"");
  FreePoolAndClear(&text);
  return moved;
}

}  // namespace

EFI_STRING_ID GetBootOptionStringId(EFI_HII_HANDLE Handle, UINTN I) {
  return OptionNameId(&BootNames, BootOptionList, BootOptionCount, Handle, I);
}

EFI_STRING_ID GetDriverOptionStringId(EFI_HII_HANDLE Handle, UINTN I) {
  return OptionNameId(&DriverNames, DriverOptionList, DriverOptionCount, Handle, I);
}

EFI_STATUS BuildBootOrderList(SetupControlRecord* Control, UINTN DefaultIndex) {
  return BuildOptionOrderList(Control, DefaultIndex, &BootNames, BootOptionList, BootOptionCount, BootDisabledMarker);
}

EFI_STATUS BuildDriverOrderList(SetupControlRecord* Control, UINTN DefaultIndex) {
  return BuildOptionOrderList(Control, DefaultIndex, &DriverNames, DriverOptionList, DriverOptionCount,
                              DriverDisabledMarker);
}

EFI_STATUS BuildLegacyGroupOrderList(SetupControlRecord* Control, UINTN DefaultIndex) {
  const BootOptionRecord* group = CurrentLegacyGroup;
  if (group == nullptr) return EFI_NOT_FOUND;
  // A group without devices still gets a list, holding just "Disabled"; only a missing group is an
  // error.
  const UINTN count = group->LegacyDevices != nullptr ? group->LegacyDeviceCount : 0;
  ChoiceWriter writer{};
  EFI_STATUS status = BeginChoices(Control, count + 1, &writer);
  if (EFI_ERROR(status)) return status;
  const EFI_HII_HANDLE handle = HandleOf(Control);
  // Read after BeginChoices, so the change below goes into the new copy and not into the IFR it
  // was made from.
  UINT8* question = Control->QuestionOp;
  if (question[0] == EFI_IFR_ONE_OF_OP && IfrOpLength(question) >= kQuestionVarStoreInfo + sizeof(UINT16)) {
    // Moves the question's variable offset to this group's device order, behind the group header.
    // With a field of 0 and a group offset of 0x20, the result is 0x20 plus the header size. The
    // sum is cut to 16 bits, the width of the field.
    const UINT64 moved =
        ReadU16(question + kQuestionVarStoreInfo) + (group->LegacyOrderOffset & 0xFFFF) + kLegacyGroupHeaderSize;
    WriteU16(question + kQuestionVarStoreInfo, static_cast<UINT16>(moved));
  }
  for (UINTN i = 0; i < count; ++i) {
    const LegacyDeviceEntry& device = group->LegacyDevices[i];
    CHAR16 name[kLegacyDeviceNameChars];
    memcpy(name, device.Name, sizeof name);
    // Ends the local copy by force, so a device name that fills its whole array cannot be read
    // past its end.
    name[kLegacyDeviceNameChars - 1] = 0;
    AddChoice(&writer, NewStringInAllLanguages(handle, name),
              i == DefaultIndex ? kOrderChoiceDefaultFlags : kOrderChoiceFlags, device.BbsIndex);
  }
  AddChoice(&writer, DisabledText(handle), kOrderChoiceFlags, BootDisabledMarker);
  EndChoices(&writer);
  Control->HelpStringId = GetIfrHelpStringId(Control->QuestionOp);
  return EFI_SUCCESS;
}

EFI_STATUS FillLanguageOptions(SetupControlRecord* Control) {
  const UINTN count = LanguageTable.Rows != nullptr ? LanguageTable.Count : 0;
  ChoiceWriter writer{};
  EFI_STATUS status = BeginChoices(Control, count, &writer);
  if (EFI_ERROR(status)) return status;
  for (UINTN i = 0; i < count; ++i) {
    const LanguageEntry& row = LanguageTable.Rows[i];
    const EFI_STRING_ID id =
        SetStringAllLanguages(DRIVER_HII_HANDLE_ALIAS, row.NameStringId, row.Name != nullptr ? row.Name : row.WideCode);
    // The stored value is the row's index in the language table, so it is only meaningful while
    // the table keeps its order.
    AddChoice(&writer, id, kOrderChoiceFlags, static_cast<UINT16>(i));
  }
  EndChoices(&writer);

  // The choices use strings of the driver's own package, and a control has a single package
  // handle. Prompt and help must therefore move there too, and are read through the old handle
  // before it is replaced below.
  const EFI_HII_HANDLE from = HandleOf(Control);
  UINT8* question = Control->QuestionOp;
  if (HasPrompt(question[0]) && IfrOpLength(question) >= kQuestionPrompt + sizeof(UINT16))
    WriteU16(question + kQuestionPrompt, MoveString(from, ReadU16(question + kQuestionPrompt)));
  Control->HelpStringId = MoveString(from, GetIfrHelpStringId(question));
  Control->HiiHandle = static_cast<UINT64>(reinterpret_cast<UINTN>(DriverHiiHandle));
  return EFI_SUCCESS;
}

// Gives the opcode of the comparison behind the control's condition, or 0 when there is none. The
// variable index is written in both cases, but not for a null control.
UINT8 GetConditionOpOfControl(const SetupControlRecord* Control, UINT32* VariableIndex) {
  if (Control == nullptr) return 0;
  UINT32 index = FindConditionVariableIndex(Control);
  const SpecialControlRecord* special = nullptr;
  const UINT8* comparison = ResolveConditionTarget(Control, &index, &special);
  if (VariableIndex != nullptr) *VariableIndex = index;
  return comparison != nullptr ? comparison[0] : 0;
}

VOID ResetOrderPageState() {
  // Controls built here still point into these buffers, so their IFR must not be read after this
  // call.
  for (UINTN i = 0; i < CopyCount; ++i) FreePoolAndClear(&Copies[i].Buffer);
  FreePoolAndClear(&Copies);
  CopyCount = 0;
  CopyCapacity = 0;
  FreeNames(&BootNames);
  FreeNames(&DriverNames);
}

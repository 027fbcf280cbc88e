// The full parse of every form package: collection of the package lists, the precompiled pages of
// the setup data, live parses, and the generated root page with its links.
#include "engine/ifr/InitialParse.h"

#include <cstring>

#include "ByteReader.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookDefaults.h"
#include "engine/ifr/IfrParser.h"
#include "engine/model/FormsModel.h"
#include "engine/model/FormsetPackages.h"
#include "engine/model/PackageNotify.h"
#include "engine/model/SetupData.h"

namespace {

constexpr UINTN kPackageListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr UINTN kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr UINTN kDefaultExportSize = 10;
// FORM_SET: GUID at op offset 2, title 18, help 20; the package's formset GUID is at offset 6.
constexpr UINTN kFormSetGuidOffset = 2;
constexpr UINTN kFormSetTitleOffset = 18;
constexpr UINTN kFormSetHelpOffset = 20;
constexpr UINTN kFormSetMinimumLength = 22;
constexpr UINTN kPackageFormsetGuidOffset = kPackageHeaderSize + kFormSetGuidOffset;
// GUID op: extended op code at 18, its 16-bit value at 19.
constexpr UINTN kGuidOpCodeOffset = 18;
constexpr UINTN kGuidOpValueOffset = 19;
constexpr UINT8 kGuidOpClass = 3;
constexpr UINT8 kGuidOpSubclass = 4;
// REF op fields.
constexpr UINTN kRefPromptOffset = 2;
constexpr UINTN kRefHelpOffset = 4;

// The 135-byte op buffer of the root links (nine REF ops) and how many it holds.
UINT8* RootLinkOps;
UINTN RootLinkOpsUsed;

// The op's length when it lies whole inside [Op, End) and is at least a header; 0 otherwise.
UINTN WholeOpLength(const UINT8* Op, const UINT8* End) {
  if (End - Op < static_cast<INTN>(sizeof(EFI_IFR_OP_HEADER))) return 0;
  UINTN length = Op[1] & 0x7F;
  if (length < sizeof(EFI_IFR_OP_HEADER) || length > static_cast<UINTN>(End - Op)) return 0;
  return length;
}

UINTN PackageLength(const UINT8* Package) { return Package == nullptr ? 0 : HiiPackageLength(Package); }

const EFI_GUID* PackageFormsetGuid(const UINT8* Package, EFI_GUID* Guid) {
  if (PackageLength(Package) < kPackageHeaderSize + kFormSetMinimumLength) return nullptr;
  std::memcpy(Guid, Package + kPackageFormsetGuidOffset, sizeof(*Guid));
  return Guid;
}

// Whether the package's ops hold a FORM or FORM_MAP with that form id.
BOOLEAN PackageHoldsForm(const UINT8* Package, UINT16 FormId) {
  const UINT8* end = Package + PackageLength(Package);
  for (const UINT8* op = Package + kPackageHeaderSize; op < end;) {
    UINTN length = WholeOpLength(op, end);
    if (length == 0) return FALSE;
    if ((op[0] == EFI_IFR_FORM_OP || op[0] == EFI_IFR_FORM_MAP_OP) && length >= 4 && ReadU16(op + 2) == FormId) {
      return TRUE;
    }
    op += length;
  }
  return FALSE;
}

// The static formset GUID entry Index of the setup data; FALSE when the list has none.
BOOLEAN StaticFormsetEntry(UINTN Index, FormsetGuidEntry* Entry) {
  const UINT8* list = SetupData.FormsetGuidList;
  if (list == nullptr || Index >= ReadU32(list)) return FALSE;
  std::memcpy(Entry, list + ReadU32(list + sizeof(UINT32) * (1 + Index)), sizeof(*Entry));
  return TRUE;
}

UINT32 StaticFormsetCount() { return SetupData.FormsetGuidList == nullptr ? 0 : ReadU32(SetupData.FormsetGuidList); }

// The package entry of a static page: FindFormsetEntryByForm over its formset.
UINTN EntryOfStaticPage(const SetupPageRecord* Page) {
  FormsetGuidEntry formset = {};
  StaticFormsetEntry(Page->FormsetIndex, &formset);
  return FindFormsetEntryByForm(&formset.Guid, formset.Class, formset.Subclass, Page->FormId);
}

UINTN RealEntryCount() { return FormsetPackageCount == 0 ? 0 : FormsetPackageCount - 1; }

// Whether a static formset GUID entry (index 1 on) of the entry's formset recorded another
// package length: its precompiled pages are then stale.
BOOLEAN PrecompiledFormsetIsStale(const FormsetPackageEntry* Entry) {
  EFI_GUID guid;
  if (PackageFormsetGuid(Entry->FormPackage, &guid) == nullptr) return FALSE;
  UINT32 liveLength = HiiPackageLength(Entry->FormPackage);
  UINT32 count = StaticFormsetCount();
  for (UINT32 k = 1; k < count; k++) {
    FormsetGuidEntry formset;
    if (!StaticFormsetEntry(k, &formset)) break;
    if (formset.Class != Entry->Class || formset.Subclass != Entry->Subclass ||
        CompareBytes(&formset.Guid, &guid, sizeof(guid)) != 0) {
      continue;
    }
    UINTN row = (k - 1) * sizeof(RecordedPackageLength);
    if (SetupData.PackageLengths == nullptr || row + sizeof(UINT32) > SetupData.PackageLengthsSize) continue;
    if (ReadU32(SetupData.PackageLengths + row) != liveLength) return TRUE;
  }
  return FALSE;
}

// The op at the package offset when it lies whole in the package; null for offset 0 ("none").
UINT8* OpAtPackageOffset(UINT8* Package, INT64 Offset) {
  UINTN length = PackageLength(Package);
  if (Offset < static_cast<INT64>(kPackageHeaderSize) || static_cast<UINT64>(Offset) >= length) return nullptr;
  UINT8* op = Package + Offset;
  return WholeOpLength(op, Package + length) != 0 ? op : nullptr;
}

// The GUID of the first REFRESH_ID op in the question's scope.
BOOLEAN FindRefreshIdGroup(const UINT8* QuestionOp, const UINT8* End, EFI_GUID* Group) {
  UINTN length = WholeOpLength(QuestionOp, End);
  if (length == 0 || (QuestionOp[1] & 0x80) == 0) return FALSE;
  UINTN depth = 1;
  for (const UINT8* op = QuestionOp + length; op < End && depth > 0;) {
    UINTN opLength = WholeOpLength(op, End);
    if (opLength == 0) return FALSE;
    if (op[0] == EFI_IFR_REFRESH_ID_OP && opLength >= 2 + sizeof(EFI_GUID)) {
      std::memcpy(Group, op + 2, sizeof(*Group));
      return TRUE;
    }
    if (op[0] == EFI_IFR_END_OP)
      depth--;
    else if ((op[1] & 0x80) != 0)
      depth++;
    op += opLength;
  }
  return FALSE;
}

// Makes the copy of a static control live in the entry's package.
VOID BindControlToPackage(SetupControlRecord* Control, const FormsetPackageEntry* Entry) {
  UINT8* package = Entry->FormPackage;
  UINT64 questionOffset = Control->QuestionOpOffset;
  INT64 conditionOffset = static_cast<INT64>(Control->ConditionOpOffset);
  Control->HiiHandle = Entry->HiiHandle;
  Control->QuestionOp = questionOffset > static_cast<UINT64>(INT64_MAX)
                            ? nullptr
                            : OpAtPackageOffset(package, static_cast<INT64>(questionOffset));
  // The condition precedes its question, so its offset from the question op is signed; without a
  // question op it counts from the package. Package offset 0 means none.
  INT64 conditionAt =
      Control->QuestionOp != nullptr ? static_cast<INT64>(questionOffset) + conditionOffset : conditionOffset;
  Control->ConditionOp = OpAtPackageOffset(package, conditionAt);

  const UINT8* end = package + PackageLength(package);
  if ((Control->Flags & kControlFlagRefreshEvent) != 0 && Control->QuestionOp != nullptr) {
    EFI_GUID group;
    if (FindRefreshIdGroup(Control->QuestionOp, end, &group)) CreateRefreshEventGroup(Control, &group);
  }
  if (Control->QuestionOp != nullptr && Control->QuestionOp[0] == EFI_IFR_CHECKBOX_OP) {
    Control->ControlType = static_cast<UINT16>((Control->ControlType & ~kControlTypeMask) |
                                               (ClassifyGuidOpcodeScope(Control) & kControlTypeMask));
  }
  SetupVariableRecord* variable = GetParseVariableRecord(Control->VariableIndex);
  if (variable != nullptr && variable->HiiHandle == 0) variable->HiiHandle = Entry->HiiHandle;
}

// A reusable buffer for record copies.
struct Scratch {
  UINT8* Bytes = nullptr;
  UINTN Capacity = 0;
  UINT8* Reserve(UINTN Size) {
    if (Size <= Capacity) return Bytes;
    UINTN capacity = Capacity * 2 > Size ? Capacity * 2 : Size;
    auto* bytes = static_cast<UINT8*>(AllocateZeroedBuffer(capacity));
    if (bytes == nullptr) return nullptr;
    FreePoolAndClear(&Bytes);
    Bytes = bytes;
    Capacity = capacity;
    return Bytes;
  }
  VOID Release() {
    FreePoolAndClear(&Bytes);
    Capacity = 0;
  }
};

// Where the static control records of a page start; null when the offset lies outside.
const SetupControlRecord* StaticControl(UINT32 Offset) {
  if (SetupData.ControlArea == nullptr) return nullptr;
  return reinterpret_cast<const SetupControlRecord*>(SetupData.ControlArea + Offset);
}

// The first static control record of the setup data, for the placeholder of an empty page.
const SetupControlRecord* FirstStaticControl() {
  UINT32 pages = GetPageCount();
  for (UINT32 j = 0; j < pages; j++) {
    SetupPageRecord* page = nullptr;
    if (!EFI_ERROR(GetPageRecord(j, &page)) && page->ControlCount != 0) return StaticControl(page->ControlOffsets[0]);
  }
  return nullptr;
}

// A root link on page 0 to page PageId: the placeholder offsets, then a REF control whose
// question op is the next op of the root-link buffer.
EFI_STATUS AddRootLink(const SetupPageRecord* Page, UINT16 PageId) {
  if (RootLinkOpsUsed >= kMaxRootLinkOps) return EFI_SUCCESS;
  UINT32 zero = 0;
  EFI_STATUS status =
      AppendToBuffer(&ParseTables.Page0, &ParseTables.Page0Capacity, &ParseTables.Page0Used, &zero, sizeof(zero));
  if (!EFI_ERROR(status) && RootLinkCount == 7) {
    status =
        AppendToBuffer(&ParseTables.Page0, &ParseTables.Page0Capacity, &ParseTables.Page0Used, &zero, sizeof(zero));
  }
  if (EFI_ERROR(status)) return status;

  UINT8* op = RootLinkOps + kRootRefOpSize * RootLinkOpsUsed;
  std::memset(op, 0, kRootRefOpSize);
  op[0] = EFI_IFR_REF_OP;
  op[1] = static_cast<UINT8>(kRootRefOpSize);
  WriteU16(op + kRefPromptOffset, Page->TitleStringId);

  SetupControlRecord link = {};
  link.HiiHandle = Page->HiiHandle;
  link.ControlType = kControlRef;
  link.DestinationPageId = PageId;
  link.Flags = kControlFlagParsed;
  link.QuestionOp = op;
  UINT32 offset = 0;
  status = StoreControlRecord(&link, sizeof(link), &offset);
  if (EFI_ERROR(status)) return status;
  status =
      AppendToBuffer(&ParseTables.Page0, &ParseTables.Page0Capacity, &ParseTables.Page0Used, &offset, sizeof(offset));
  if (EFI_ERROR(status)) return status;
  RootLinkOpsUsed++;
  RootLinkCount++;
  return EFI_SUCCESS;
}

// The first RootLinkTable row (the zero row ends the table) that names the live page.
BOOLEAN MatchesRootLinkRow(const SetupPageRecord* Page) {
  if (Page->HiiHandle == kPageHandleNone || Page->HiiHandle == kPageHandleRemoved) return FALSE;
  FormsetGuidEntry formset;
  if (!StaticFormsetEntry(Page->FormsetIndex, &formset)) return FALSE;
  static constexpr EFI_GUID kZeroGuid = {};
  for (UINTN r = 0; r < kRootLinkRowCount; r++) {
    const PageMatchRow& row = RootLinkTable[r];
    if (row.FormId == 0 && row.HiiHandle == 0 && CompareBytes(&row.FormsetGuid, &kZeroGuid, sizeof(EFI_GUID)) == 0) {
      break;
    }
    if (row.FormId == Page->FormId && (row.HiiHandle == 0 || row.HiiHandle == Page->HiiHandle) &&
        CompareBytes(&row.FormsetGuid, &formset.Guid, sizeof(EFI_GUID)) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// The handles the generated root formset's REF ops were bound to, one per top-level page.
struct RootBindings {
  UINT64* Handles = nullptr;  // 0 = the REF op stayed empty
  UINTN Count = 0;
  UINT64 LastHandle = 0;
};

// Steps 4 and 5: the generated root formset with one REF op per top-level static page.
EFI_STATUS BuildGeneratedRootFormset(UINT32 StaticPageCount, RootBindings* Bindings) {
  UINTN size = kGeneratedRootHeaderSize + kRootRefOpSize * StaticPageCount;
  RootLinkOps = static_cast<UINT8*>(AllocateZeroedBuffer(kRootRefOpSize * kMaxRootLinkOps));
  GeneratedRootFormset = static_cast<UINT8*>(AllocateZeroedBuffer(size));
  Bindings->Handles = static_cast<UINT64*>(AllocateZeroedBuffer(sizeof(UINT64) * (StaticPageCount + 1)));
  if (RootLinkOps == nullptr || GeneratedRootFormset == nullptr || Bindings->Handles == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  RootLinkOpsUsed = 0;
  // A form package of its own: header, FORM_SET op (the built-in formset GUID), the REF ops.
  SetHiiPackageHeader(GeneratedRootFormset, static_cast<UINT32>(size), EFI_HII_PACKAGE_FORMS);
  GeneratedRootFormset[kPackageHeaderSize] = EFI_IFR_FORM_SET_OP;
  GeneratedRootFormset[kPackageHeaderSize + 1] = static_cast<UINT8>(kGeneratedRootHeaderSize - kPackageHeaderSize);
  if (SetupData.Start != nullptr && SetupData.Size >= sizeof(SetupDataHeader)) {
    std::memcpy(GeneratedRootFormset + kPackageFormsetGuidOffset, SetupData.Start + kSetupHeaderFormsetGuid,
                sizeof(EFI_GUID));
  }
  FormsetPackageEntry* generated = &FormsetPackageEntries[FormsetPackageCount - 1];
  generated->FormPackage = GeneratedRootFormset;

  // The write position moves on for every top-level page, so that each REF op keeps the offset
  // the static page 0 stores for it.
  UINTN position = kGeneratedRootHeaderSize;
  for (UINT32 j = 1; j < StaticPageCount; j++) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(j, &page)) || page->ParentPageId != 0) continue;
    RootLinkCount++;
    UINTN index = EntryOfStaticPage(page);
    if (index < RealEntryCount()) {
      const FormsetPackageEntry& entry = FormsetPackageEntries[index];
      UINT8* op = GeneratedRootFormset + position;
      op[0] = EFI_IFR_REF_OP;
      op[1] = static_cast<UINT8>(kRootRefOpSize);
      const UINT8* formSet = entry.FormPackage + kPackageHeaderSize;
      WriteU16(op + kRefPromptOffset, ReadU16(formSet + kFormSetTitleOffset));
      WriteU16(op + kRefHelpOffset, ReadU16(formSet + kFormSetHelpOffset));
      Bindings->Handles[Bindings->Count] = entry.HiiHandle;
      Bindings->LastHandle = entry.HiiHandle;
    }
    Bindings->Count++;
    position += kRootRefOpSize;
  }
  return EFI_SUCCESS;
}

// Step 5's binding of a copy of a static page-0 control to the generated root formset.
VOID BindRootControl(SetupControlRecord* Control, const RootBindings& Bindings) {
  Control->Flags &= ~kControlFlagParsed;
  UINT64 offset = Control->QuestionOpOffset;
  Control->QuestionOp = nullptr;
  Control->ConditionOp = nullptr;
  if (offset >= kGeneratedRootHeaderSize && (offset - kGeneratedRootHeaderSize) % kRootRefOpSize == 0) {
    UINTN slot = static_cast<UINTN>((offset - kGeneratedRootHeaderSize) / kRootRefOpSize);
    if (slot < Bindings.Count && Bindings.Handles[slot] != 0) {
      Control->QuestionOp = GeneratedRootFormset + offset;
      Control->HiiHandle = Bindings.Handles[slot];
    }
  }
  if ((Control->ControlType & kControlTypeMask) == kControlRootEntry && Bindings.LastHandle != 0) {
    Control->HiiHandle = Bindings.LastHandle;
  }
}

// Step 6: the static variables and formsets open the parse buffers; the precompiled-formset GUID
// list names the formset of every static page.
EFI_STATUS LoadStaticTables(UINT32 StaticPageCount) {
  UINT32 variables = GetVariableCount();
  for (UINT32 i = 0; i < variables; i++) {
    SetupVariableRecord record;
    std::memcpy(&record, GetVariableRecord(i), sizeof(record));
    EFI_STATUS status = AppendVariableRecord(&record);
    if (EFI_ERROR(status)) return status;
  }
  UINT32 formsets = StaticFormsetCount();
  for (UINT32 k = 0; k < formsets; k++) {
    FormsetGuidEntry entry;
    StaticFormsetEntry(k, &entry);
    EFI_STATUS status = AddFormsetGuid(&entry);
    if (EFI_ERROR(status)) return status;
  }
  // Rebuilt on each full parse: the static pages are the same every time.
  FreePoolAndClear(&PrecompiledFormsetGuids);
  PrecompiledFormsetGuidCount = 0;
  if (StaticPageCount == 0) return EFI_SUCCESS;
  PrecompiledFormsetGuids = static_cast<EFI_GUID*>(AllocateZeroedBuffer(sizeof(EFI_GUID) * StaticPageCount));
  if (PrecompiledFormsetGuids == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINT32 j = 0; j < StaticPageCount; j++) {
    SetupPageRecord* page = nullptr;
    FormsetGuidEntry formset = {};
    if (!EFI_ERROR(GetPageRecord(j, &page))) StaticFormsetEntry(page->FormsetIndex, &formset);
    PrecompiledFormsetGuids[j] = formset.Guid;
  }
  PrecompiledFormsetGuidCount = StaticPageCount;
  return EFI_SUCCESS;
}

// Step 7: every static page, copied into the parse buffers with its controls.
EFI_STATUS CopyStaticPages(UINT32 StaticPageCount, const RootBindings& Bindings) {
  Scratch pageCopy;
  Scratch controlCopy;
  EFI_STATUS status = EFI_SUCCESS;
  for (UINT32 j = 0; j < StaticPageCount && !EFI_ERROR(status); j++) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(j, &page))) continue;
    FormsetPackageEntry* entry = nullptr;
    if (j != 0) {
      UINTN index = EntryOfStaticPage(page);
      if (index < RealEntryCount()) entry = &FormsetPackageEntries[index];
    }
    UINTN pageSize = sizeof(SetupPageRecord) + sizeof(UINT32) * static_cast<UINTN>(page->ControlCount);
    auto* copy = reinterpret_cast<SetupPageRecord*>(pageCopy.Reserve(pageSize));
    if (copy == nullptr) {
      status = EFI_OUT_OF_RESOURCES;
      break;
    }
    std::memcpy(copy, page, pageSize);
    if (entry == nullptr) {
      copy->HiiHandle = kPageHandleNone;
    } else if (PrecompiledFormsetIsStale(entry)) {
      // The live parse (step 8) appends its pages after all static ones; this slot stays so that
      // later static page ids, parents and destinations keep pointing where they did.
      copy->HiiHandle = kPageHandleNone;
      copy->ControlCount = 0;
      status = AppendPageRecord(copy, sizeof(SetupPageRecord));
      continue;
    } else {
      entry->Parsed = 1;
      copy->HiiHandle = entry->HiiHandle;
    }

    if (page->ControlCount == 0) {
      // Offset 0 of the blob must hold a record: the root links point their placeholders there.
      const SetupControlRecord* first = FirstStaticControl();
      SetupControlRecord empty = {};
      UINTN size = first != nullptr ? SetupControlRecordSize(first->SlotWidth, 0) : sizeof(empty);
      auto* record = reinterpret_cast<SetupControlRecord*>(controlCopy.Reserve(size));
      if (record == nullptr) {
        status = EFI_OUT_OF_RESOURCES;
        break;
      }
      std::memcpy(record, first != nullptr ? first : &empty, size);
      record->DefaultCount = 0;
      UINT32 unused = 0;
      status = StoreControlRecord(record, size, &unused);
      if (EFI_ERROR(status)) break;
    }

    for (UINT32 c = 0; c < page->ControlCount; c++) {
      const SetupControlRecord* source = StaticControl(page->ControlOffsets[c]);
      UINTN size = SetupControlRecordSize(source->SlotWidth, source->DefaultCount);
      auto* record = reinterpret_cast<SetupControlRecord*>(controlCopy.Reserve(size));
      if (record == nullptr) {
        status = EFI_OUT_OF_RESOURCES;
        break;
      }
      std::memcpy(record, source, size);
      if (j == 0)
        BindRootControl(record, Bindings);
      else if (entry != nullptr)
        BindControlToPackage(record, entry);
      UINT32 offset = 0;
      status = StoreControlRecord(record, size, &offset);
      if (EFI_ERROR(status)) break;
      copy->ControlOffsets[c] = offset;
    }
    if (EFI_ERROR(status)) break;

    if (j == 0) {
      status = AppendToBuffer(&ParseTables.Page0, &ParseTables.Page0Capacity, &ParseTables.Page0Used, copy, pageSize);
    } else {
      status = AppendPageRecord(copy, pageSize);
      if (!EFI_ERROR(status) && MatchesRootLinkRow(copy)) status = AddRootLink(copy, static_cast<UINT16>(j));
    }
  }
  pageCopy.Release();
  controlCopy.Release();
  return status;
}

EFI_STATUS RegisterFormPackageNotifications() {
  static constexpr EFI_HII_DATABASE_NOTIFY_TYPE kTypes[kFormPackageNotifyCount] = {
      EFI_HII_DATABASE_NOTIFY_NEW_PACK, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, EFI_HII_DATABASE_NOTIFY_ADD_PACK};
  for (UINTN i = 0; i < kFormPackageNotifyCount; i++) {
    EFI_STATUS status =
        HiiDatabaseProtocol->RegisterPackageNotify(HiiDatabaseProtocol, EFI_HII_PACKAGE_FORMS, nullptr,
                                                   OnFormPackageNotify, kTypes[i], &FormPackageNotifyHandles[i]);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

}  // namespace

// ---- package lists -----------------------------------------------------------------------------

EFI_HII_HANDLE* ListPackageListHandles(UINTN* Count) {
  *Count = 0;
  if (HiiDatabaseProtocol == nullptr) return nullptr;
  UINTN bytes = 0;
  EFI_STATUS status =
      HiiDatabaseProtocol->ListPackageLists(HiiDatabaseProtocol, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &bytes, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL || bytes == 0) return nullptr;
  auto* handles = static_cast<EFI_HII_HANDLE*>(AllocateZeroedBuffer(bytes));
  if (handles == nullptr) return nullptr;
  status =
      HiiDatabaseProtocol->ListPackageLists(HiiDatabaseProtocol, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &bytes, handles);
  if (EFI_ERROR(status)) {
    FreePoolAndClear(&handles);
    return nullptr;
  }
  *Count = bytes / sizeof(EFI_HII_HANDLE);
  return handles;
}

UINT8* ExportFormPackage(EFI_HII_HANDLE HiiHandle, UINTN* ExportSize) {
  if (HiiDatabaseProtocol == nullptr || HiiHandle == nullptr) return nullptr;
  UINTN size = ExportSize != nullptr && *ExportSize != 0 ? *ExportSize : kDefaultExportSize;
  auto* list = static_cast<UINT8*>(AllocateZeroedBuffer(size));
  if (list == nullptr) return nullptr;
  EFI_STATUS status = HiiDatabaseProtocol->ExportPackageLists(HiiDatabaseProtocol, HiiHandle, &size,
                                                              reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list));
  if (status == EFI_BUFFER_TOO_SMALL) {
    FreePoolAndClear(&list);
    list = static_cast<UINT8*>(AllocateZeroedBuffer(size));
    if (list == nullptr) return nullptr;
    status = HiiDatabaseProtocol->ExportPackageLists(HiiDatabaseProtocol, HiiHandle, &size,
                                                     reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list));
  }
  if (EFI_ERROR(status) || size < kPackageListHeaderSize) {
    FreePoolAndClear(&list);
    return nullptr;
  }
  if (ExportSize != nullptr) *ExportSize = size;

  UINT8* copy = nullptr;
  UINTN listLength = ReadU32(list + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  if (listLength > size) listLength = size;
  for (UINTN at = kPackageListHeaderSize; at + kPackageHeaderSize <= listLength;) {
    UINT8* package = list + at;
    UINTN length = HiiPackageLength(package);
    UINT8 type = HiiPackageType(package);
    if (type == EFI_HII_PACKAGE_END || length < kPackageHeaderSize || length > listLength - at) break;
    if (type == EFI_HII_PACKAGE_FORMS) {
      const UINT8* first = package + kPackageHeaderSize;
      UINTN opLength = WholeOpLength(first, package + length);
      if (opLength >= kFormSetMinimumLength && first[0] == EFI_IFR_FORM_SET_OP) {
        copy = static_cast<UINT8*>(AllocateBuffer(length));
        if (copy != nullptr) std::memcpy(copy, package, length);
      }
      break;
    }
    at += length;
  }
  FreePoolAndClear(&list);
  return copy;
}

VOID GetFormsetClassSubclass(FormsetPackageEntry* Entry) {
  Entry->Class = 0;
  Entry->Subclass = 0;
  const UINT8* package = Entry->FormPackage;
  const UINT8* end = package + PackageLength(package);
  if (package == nullptr) return;
  UINTN depth = 0;
  for (const UINT8* op = package + kPackageHeaderSize; op < end;) {
    UINTN length = WholeOpLength(op, end);
    if (length == 0) return;
    if (op[0] == EFI_IFR_GUID_OP && length >= kGuidOpValueOffset + sizeof(UINT16)) {
      if (op[kGuidOpCodeOffset] == kGuidOpClass) Entry->Class = ReadU16(op + kGuidOpValueOffset);
      if (op[kGuidOpCodeOffset] == kGuidOpSubclass) {
        Entry->Subclass = ReadU16(op + kGuidOpValueOffset);
        return;
      }
    }
    if (op[0] == EFI_IFR_END_OP) {
      if (depth == 0 || --depth == 0) return;
    } else if ((op[1] & 0x80) != 0) {
      depth++;
    }
    op += length;
  }
}

UINTN FindFormsetEntryByForm(const EFI_GUID* FormsetGuid, UINT16 Class, UINT16 Subclass, UINT16 FormId) {
  if (FormsetPackageCount <= 1 || FormsetPackageEntries == nullptr) return 0;
  for (UINTN i = 0; i < RealEntryCount(); i++) {
    const FormsetPackageEntry& entry = FormsetPackageEntries[i];
    EFI_GUID guid;
    if (PackageLength(entry.FormPackage) <= kPackageHeaderSize) continue;
    if (PackageFormsetGuid(entry.FormPackage, &guid) == nullptr) continue;
    if (entry.Class != Class || entry.Subclass != Subclass || CompareBytes(&guid, FormsetGuid, sizeof(guid)) != 0) {
      continue;
    }
    if (PackageHoldsForm(entry.FormPackage, FormId)) return i;
  }
  return FormsetPackageCount - 1;
}

EFI_STATUS CollectHiiHandles() {
  EFI_STATUS status = LocateHiiProtocols();
  if (EFI_ERROR(status)) return status;
  UINTN count = 0;
  EFI_HII_HANDLE* candidates = nullptr;
  if (SendFormHandles != nullptr) {
    count = SendFormHandleCount;
    candidates = SendFormHandles;
  } else {
    candidates = ListPackageListHandles(&count);
  }
  FreePoolAndClear(&PackageListHandles);
  PackageListHandleCount = 0;
  PackageListHandles = static_cast<EFI_HII_HANDLE*>(AllocateZeroedBuffer(sizeof(EFI_HII_HANDLE) * (count + 1)));
  if (PackageListHandles == nullptr) {
    if (candidates != SendFormHandles) FreePoolAndClear(&candidates);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN kept = 0;
  for (UINTN i = 0; i < count; i++) {
    UINTN size = 0;
    UINT8* package = ExportFormPackage(candidates[i], &size);
    if (package == nullptr) continue;
    FreePoolAndClear(&package);
    PackageListHandles[kept++] = candidates[i];
  }
  PackageListHandleCount = kept + 1;  // the generated entry's slot
  if (candidates != SendFormHandles) FreePoolAndClear(&candidates);
  return EFI_SUCCESS;
}

// ---- the full parse ----------------------------------------------------------------------------

EFI_STATUS ParseAllFormPackages() {
  if (HaveParsedTables() || FormsetPackageEntries != nullptr) FreeParsedTables();
  FreeInitialParseState();
  RootLinkCount = 0;

  EFI_STATUS status = LocateHiiProtocols();
  if (EFI_ERROR(status)) return status;
  status = RegisterFormPackageNotifications();
  if (EFI_ERROR(status)) return status;
  status = CollectHiiHandles();
  if (EFI_ERROR(status)) return status;

  FormsetPackageEntries =
      static_cast<FormsetPackageEntry*>(AllocateZeroedBuffer(sizeof(FormsetPackageEntry) * PackageListHandleCount));
  if (FormsetPackageEntries == nullptr) {
    FreeParsedTables();
    return EFI_OUT_OF_RESOURCES;
  }
  FormsetPackageCount = PackageListHandleCount;
  for (UINTN i = 0; i < RealEntryCount(); i++) {
    FormsetPackageEntry& entry = FormsetPackageEntries[i];
    UINTN size = 0;
    entry.FormPackage = ExportFormPackage(PackageListHandles[i], &size);
    if (entry.FormPackage == nullptr) continue;
    entry.HiiHandle = reinterpret_cast<UINT64>(PackageListHandles[i]);
    entry.ExportedListSize = size;
    GetFormsetClassSubclass(&entry);
  }

  UINT32 staticPages = GetPageCount();
  RootBindings bindings;
  status = BuildGeneratedRootFormset(staticPages, &bindings);
  FormsetPackageEntry* generated = &FormsetPackageEntries[FormsetPackageCount - 1];
  generated->HiiHandle = FormsetPackageEntries[0].HiiHandle;
  if (!EFI_ERROR(status)) status = LoadStaticTables(staticPages);
  if (!EFI_ERROR(status)) status = CopyStaticPages(staticPages, bindings);
  if (!EFI_ERROR(status) && ParseTables.Page0 == nullptr) {
    // No static pages: page 0 starts empty.
    SetupPageRecord page0 = {};
    status =
        AppendToBuffer(&ParseTables.Page0, &ParseTables.Page0Capacity, &ParseTables.Page0Used, &page0, sizeof(page0));
  }
  FreePoolAndClear(&bindings.Handles);
  if (EFI_ERROR(status)) {
    FreeParsedTables();
    FreeInitialParseState();
    return status;
  }

  // Every package list the setup data did not describe, or whose package changed, is parsed live;
  // its pages follow all static ones.
  UINT64 liveParses = 0;
  for (UINTN i = 0; i < RealEntryCount(); i++) {
    FormsetPackageEntry& entry = FormsetPackageEntries[i];
    if (entry.FormPackage == nullptr || entry.Parsed != 0) continue;
    if (!EFI_ERROR(ParseFormPackage(&entry))) liveParses++;
  }
  DynamicPageCounter = liveParses;
  StoreDynamicPageCount();

  EFI_STATUS first = PackFormsetGuidList();
  EFI_STATUS second = PackVariableTable();
  status = PackPageTable();
  if (EFI_ERROR(first)) return first;
  if (EFI_ERROR(second)) return second;
  return status;
}

VOID FreeInitialParseState() {
  FreePoolAndClear(&RootLinkOps);
  RootLinkOpsUsed = 0;
  FreePoolAndClear(&PrecompiledFormsetGuids);
  PrecompiledFormsetGuidCount = 0;
}

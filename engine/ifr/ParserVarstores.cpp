// Varstores and defaults in the parser.
#include "engine/ifr/ParserVarstores.h"

#include <cstring>

#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/model/SetupData.h"
#include "engine/session/FormsUi.h"
#include "uefi/Protocol/SimpleTextOut.h"

// Turns the varstore and default ops of IFR form packages into variable records, per-question
// default values and a cache of default variable contents. AddVarStore binds a varstore op to a
// record and notes its id in the shared VarStoreIdNodes list. CollectQuestionDefaults reads that
// list through GetQuestionVariableIndex, so a package list's varstores must be added before its
// questions are scanned. Record lookups use the parse tables while a parse runs and the current
// table otherwise. BuildDefaultsCache works on the current table, writing the default slots kept
// by the controls over the variables it has read.
VarStoreIdNode* VarStoreIdNodes = nullptr;

namespace {

constexpr UINT32 kInfoBoxSeconds = 20;
// Eight bytes hold the widest fixed-size value (a 64-bit number), so GrowSlot has to reallocate
// only for longer buffer or reference defaults.
constexpr UINTN kSlotStart = 8;
// The countdown is stored in a single byte of the control flags, from bit 8 up, so a larger value
// would spill into the flags above it.
constexpr UINT8 kMaxRefreshCountdown = 255;
constexpr UINT8 kActionRefreshCompareValue = 11;

// ---- the records of the parse, or of the current table outside one -----------------------------

BOOLEAN ParseInProgress() { return ParseTables.VariableOffsets != nullptr; }

// The count and Record() switch tables together. An index taken during a parse refers to the parse
// table and must not be assumed valid once ParseTables changes.
UINT32 RecordCount() { return ParseInProgress() ? GetParseVariableCount() : GetVariableCount(); }

// Null for an index past the end, which callers with an index from elsewhere, such as a varstore
// node, have to check.
SetupVariableRecord* Record(UINT32 Index) {
  if (Index >= RecordCount()) return nullptr;
  return ParseInProgress() ? GetParseVariableRecord(Index) : GetVariableRecord(Index);
}

UINT64 HandleValue(EFI_HII_HANDLE Handle) { return reinterpret_cast<UINT64>(Handle); }

// The ASCII name at Offset of the op, widened and cut at 39 characters; only bytes inside the op.
VOID ReadOpName(const UINT8* Op, UINTN Offset, CHAR16* Name) {
  // Clearing the whole buffer first supplies the terminator, since the loop never writes the last
  // element. It also makes a name that starts at or past the op's end come out empty.
  memset(Name, 0, kVariableNameChars * sizeof(CHAR16));
  UINTN length = IfrOpLength(Op);
  for (UINTN i = 0; i + 1 < kVariableNameChars && Offset + i < length && Op[Offset + i] != 0; i++) {
    Name[i] = Op[Offset + i];
  }
}

// Record names are compared as the at most 39 characters they keep.
BOOLEAN NamesEqual(const CHAR16* A, const CHAR16* B) { return CompareWideStringN(A, B, kVariableNameChars - 1) == 0; }

VOID SetRecordName(SetupVariableRecord* Record, const CHAR16* Name) {
  memset(Record->Name, 0, sizeof(Record->Name));
  for (UINTN i = 0; i + 1 < kVariableNameChars && Name[i] != 0; i++) Record->Name[i] = Name[i];
}

// One shape for the three varstore ops. Fields that an op does not carry stay zero: a name/value
// store has no Name, Size or Attributes, and a plain VARSTORE has no Attributes or Flags.
struct VarStoreOp {
  EFI_GUID Guid;
  CHAR16 Name[kVariableNameChars];
  UINT32 Attributes;
  UINT16 VarStoreId;
  UINT16 Size;
  UINT32 Flags;
  BOOLEAN NameValue;
};

BOOLEAN ReadVarStoreOp(const UINT8* Op, VarStoreOp* Store) {
  memset(Store, 0, sizeof(*Store));
  // The GUID is copied whole or not at all, so an op too short for it yields a zero GUID instead
  // of bytes of the next op.
  auto guidAt = [&](UINTN Offset) {
    if (Offset + sizeof(EFI_GUID) <= IfrOpLength(Op)) memcpy(&Store->Guid, Op + Offset, sizeof(EFI_GUID));
  };
  switch (Op[0]) {
    case EFI_IFR_VARSTORE_OP:
      guidAt(2);
      Store->VarStoreId = ReadIfrU16(Op, 18);
      Store->Size = ReadIfrU16(Op, 20);
      ReadOpName(Op, 22, Store->Name);
      return TRUE;
    case EFI_IFR_VARSTORE_NAME_VALUE_OP:
      Store->VarStoreId = ReadIfrU16(Op, 2);
      guidAt(4);
      Store->Flags = kVariableFlagNameValueVarstore;
      Store->NameValue = TRUE;
      return TRUE;
    case EFI_IFR_VARSTORE_EFI_OP:
      Store->VarStoreId = ReadIfrU16(Op, 2);
      guidAt(4);
      // The 32-bit attributes are put together from two little-endian halves: 0x0007 at offset 20
      // and 0x0000 at 22 give 0x00000007.
      Store->Attributes = static_cast<UINT32>(ReadIfrU16(Op, 20)) | (static_cast<UINT32>(ReadIfrU16(Op, 22)) << 16);
      Store->Size = ReadIfrU16(Op, 24);
      ReadOpName(Op, 26, Store->Name);
      Store->Flags = kVariableFlagEfiVarstore;
      return TRUE;
    default: return FALSE;
  }
}

// A varstore id is unique only within its package list, so the handle is part of the key. When a
// pair was added twice, the earlier node wins, because nodes are appended at the tail.
const VarStoreIdNode* FindNode(UINT16 VarStoreId, UINT64 Handle) {
  for (const VarStoreIdNode* node = VarStoreIdNodes; node != nullptr; node = node->Next) {
    if (node->VarStoreId == VarStoreId && node->HiiHandle == Handle) return node;
  }
  return nullptr;
}

// ---- default slots -----------------------------------------------------------------------------

// A slot of Capacity bytes grown to hold Width (old bytes kept).
BOOLEAN GrowSlot(UINT8** Slot, UINTN* Capacity, UINTN Width) {
  // Slots never shrink, so a later, narrower default leaves the capacity as it is.
  if (Width <= *Capacity) return TRUE;
  UINT8* grown = static_cast<UINT8*>(ReallocateBuffer(*Slot, *Capacity, Width));
  if (grown == nullptr) return FALSE;
  *Slot = grown;
  *Capacity = Width;
  return TRUE;
}

// The op after the END that closes Op's scope (Op itself when it has none), or null.
const UINT8* SkipScope(const UINT8* Op) {
  // With a scope, the result is the closing END itself, not the op behind it; the caller's next
  // NextIfrOp step moves past it.
  if (!IfrOpHasScope(Op)) return Op;
  // Op itself raises the depth to 1. For DEFAULT { VALUE { UINT8 END } END } the depth goes 1, 2,
  // 1, 0, and the second END is returned.
  UINTN depth = 0;
  for (const UINT8* op = Op; op != nullptr; op = NextIfrOp(op)) {
    if (op[0] == EFI_IFR_END_OP) {
      if (depth == 0 || --depth == 0) return op;
    } else if (IfrOpHasScope(op)) {
      depth++;
    }
  }
  // The ops ran out before the scope was closed.
  return nullptr;
}

}  // namespace

// ---- varstores ---------------------------------------------------------------------------------

EFI_STATUS AppendVarStoreIdNode(UINT32 VarStoreId, UINT16 VariableIndex, UINT64 HiiHandle) {
  VarStoreIdNode* node = static_cast<VarStoreIdNode*>(AllocateZeroedBuffer(sizeof(VarStoreIdNode)));
  if (node == nullptr) return EFI_OUT_OF_RESOURCES;
  node->VarStoreId = VarStoreId;
  node->VariableIndex = VariableIndex;
  node->HiiHandle = HiiHandle;
  VarStoreIdNode** tail = &VarStoreIdNodes;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = node;
  return EFI_SUCCESS;
}

VOID FreeVarStoreIdNodes() {
  while (VarStoreIdNodes != nullptr) {
    // Next must be read before the node is freed. The loop ends with a null head, so the list can
    // be filled again by the next parse.
    VarStoreIdNode* next = VarStoreIdNodes->Next;
    FreePoolAndClear(&VarStoreIdNodes);
    VarStoreIdNodes = next;
  }
}

// Reuses a matching record or appends a new one, then adds a node from (varstore id, handle) to
// the record's index. Several nodes may point to one record, while the record itself keeps only
// the handle and id of the last store bound to it.
EFI_STATUS AddVarStore(const UINT8* Op, EFI_HII_HANDLE HiiHandle) {
  VarStoreOp store;
  if (Op == nullptr || !ReadVarStoreOp(Op, &store)) return EFI_INVALID_PARAMETER;
  UINT64 handle = HandleValue(HiiHandle);
  UINT32 count = RecordCount();
  // An index equal to count means that no record matched.
  UINT32 taken = count;
  for (UINT32 i = 0; i < count; i++) {
    SetupVariableRecord* record = Record(i);
    if (record == nullptr || memcmp(&record->Guid, &store.Guid, sizeof(EFI_GUID)) != 0) continue;
    // The op of a name/value store carries no variable name, so the GUID alone decides and the
    // first record with it is taken.
    if (store.NameValue) {
      taken = i;
      break;
    }
    // Equal GUID and name are not enough, as package lists may each declare their own store. A
    // record with no handle yet is claimed only at the same size: one of 0x100 bytes is passed
    // over for a store of 0x200, which then gets a new record.
    if (!NamesEqual(record->Name, store.Name)) continue;
    // The first variable of the table goes to the first formset that declares it.
    if (record->HiiHandle == handle || i == 0 || IsEngineVariable(i, record) ||
        (record->HiiHandle == 0 && record->Size == store.Size)) {
      taken = i;
      break;
    }
  }
  EFI_STATUS status = EFI_SUCCESS;
  if (taken < count) {
    SetupVariableRecord* record = Record(taken);
    // The record's own Attributes are kept here; those of the op are used only for a new record.
    record->HiiHandle = handle;
    record->Flags = store.Flags;
    record->VarStoreId = store.VarStoreId;
    if (store.NameValue) {
      // An empty name marks the record as free for the first question that
      // GetQuestionVariableIndex resolves to this store.
      memset(record->Name, 0, sizeof(record->Name));
    } else {
      record->Size = store.Size;
    }
  } else {
    SetupVariableRecord record;
    memset(&record, 0, sizeof(record));
    record.Guid = store.Guid;
    if (!store.NameValue) {
      SetRecordName(&record, store.Name);
      record.Size = store.Size;
    }
    record.Attributes = store.Attributes;
    record.VarStoreId = store.VarStoreId;
    record.Flags = store.Flags;
    record.HiiHandle = handle;
    status = AppendVariableRecord(&record);
    // Returning before the node is added keeps the list free of nodes whose record does not exist.
    if (EFI_ERROR(status)) return status;
    taken = RecordCount() - 1;
  }
  // Nodes hold a 16-bit index, so the table has to stay within 65536 records.
  EFI_STATUS nodeStatus = AppendVarStoreIdNode(store.VarStoreId, static_cast<UINT16>(taken), handle);
  return EFI_ERROR(nodeStatus) ? nodeStatus : status;
}

// For a name/value store this changes the table: the first named question fills in the store's
// blank record, and each later call appends a record of its own. There is no search for an
// existing name, so call it once per question. Without a node the answer is 0, which is also the
// index of the first record.
UINT32 GetQuestionVariableIndex(UINT16 VarStoreId, EFI_HII_HANDLE HiiHandle, const UINT8* QuestionOp) {
  const VarStoreIdNode* node = FindNode(VarStoreId, HandleValue(HiiHandle));
  if (node == nullptr) return 0;
  UINT32 index = node->VariableIndex;
  SetupVariableRecord* record = Record(index);
  if (record == nullptr || (record->Flags & kVariableFlagNameValueVarstore) == 0) return index;
  // In a name/value store the question field at offset 10 is the string id of the variable's name;
  // in other stores it is a byte offset.
  EFI_STRING_ID nameId = ReadIfrU16(QuestionOp, 10);
  if (nameId == INVALID_STRING_ID) return index;
  CHAR16* name = GetStringInCurrentLanguage(HiiHandle, nameId, nullptr);
  if (name == nullptr) return index;
  UINTN width = GetQuestionStorageWidth(QuestionOp);
  if (record->Name[0] == 0) {
    SetRecordName(record, name);
    record->Size = static_cast<UINT16>(width);
  } else {
    // The copy inherits GUID, handle, varstore id and flags, so only name and size tell the
    // store's records apart. If the append fails, the question falls back to the store's own
    // record.
    SetupVariableRecord copy = *record;
    SetRecordName(&copy, name);
    copy.Size = static_cast<UINT16>(width);
    if (!EFI_ERROR(AppendVariableRecord(&copy))) index = RecordCount() - 1;
  }
  FreePoolAndClear(&name);
  return index;
}

// The first match in table order wins. Index may be null, and is left untouched when the result is
// FALSE.
BOOLEAN FindSetupVarStore(const EFI_GUID* FormsetGuid, UINT32* Index) {
  if (FormsetGuid == nullptr) return FALSE;
  UINT32 count = RecordCount();
  for (UINT32 i = 0; i < count; i++) {
    const SetupVariableRecord* record = Record(i);
    if (record == nullptr || memcmp(&record->Guid, FormsetGuid, sizeof(EFI_GUID)) != 0) continue;
    if (NamesEqual(record->Name, u"Setup") || NamesEqual(record->Name, u"setup")) {
      if (Index != nullptr) *Index = i;
      return TRUE;
    }
  }
  return FALSE;
}

// Searches the records, not the nodes, so it sees only the last handle and id bound to a record.
// For a name/value store with several records, it gives the first.
EFI_STATUS FindVariableByVarStoreId(UINT16 VarStoreId, const SetupControlRecord* Control, UINT32* Index) {
  if (Control == nullptr || Index == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 count = RecordCount();
  for (UINT32 i = 0; i < count; i++) {
    const SetupVariableRecord* record = Record(i);
    if (record != nullptr && record->HiiHandle == Control->HiiHandle && record->VarStoreId == VarStoreId) {
      *Index = i;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// ---- typed values ------------------------------------------------------------------------------

EFI_STATUS CopyTypedIfrValue(UINT8 Type, const UINT8* Value, UINTN* Width, UINT8* Buffer, const UINT8* Op) {
  // Width is an input only for BUFFER and REF, where the type does not fix the size; for other
  // types it is purely an output. Buffer must have room for the resulting width, and for at least
  // one byte even when that is 0.
  if (Width == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  UINTN width;
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN: width = 1; break;
    case EFI_IFR_TYPE_NUM_SIZE_16:
    case EFI_IFR_TYPE_STRING: width = 2; break;
    case EFI_IFR_TYPE_NUM_SIZE_32:
    case EFI_IFR_TYPE_DATE: width = 4; break;
    case EFI_IFR_TYPE_NUM_SIZE_64: width = 8; break;
    case EFI_IFR_TYPE_TIME: width = 3; break;
    case EFI_IFR_TYPE_BUFFER:
    case EFI_IFR_TYPE_REF: width = *Width; break;
    case EFI_IFR_TYPE_OTHER: {
      // A constant given by the VALUE op that opens the DEFAULT's scope, when it is the VALUE's
      // only op; an expression that merely starts with one is computed.
      const UINT8* value = Op != nullptr && IfrOpHasScope(Op) ? NextIfrOp(Op) : nullptr;
      const UINT8* constant =
          value != nullptr && value[0] == EFI_IFR_VALUE_OP && IfrOpHasScope(value) ? NextIfrOp(value) : nullptr;
      // VALUE { UINT8 5 END } is a constant of width 1. In VALUE { UINT8 5, UINT8 2, ADD, END }
      // another UINT8 follows the first instead of END, so the width becomes 0.
      const UINT8* after = constant != nullptr ? NextIfrOp(constant) : nullptr;
      if (after == nullptr || after[0] != EFI_IFR_END_OP) constant = nullptr;
      width = 0;
      if (constant != nullptr) {
        switch (constant[0]) {
          case EFI_IFR_UINT8_OP: width = 1; break;
          case EFI_IFR_UINT16_OP: width = 2; break;
          case EFI_IFR_UINT32_OP: width = 4; break;
          case EFI_IFR_UINT64_OP: width = 8; break;
          default: break;
        }
      }
      *Width = width;
      // Width 0 with a success status is how the caller learns that the default is an expression;
      // constant ops outside the four sized ones end up here too.
      if (width == 0) {
        Buffer[0] = 0;
        return EFI_SUCCESS;
      }
      memset(Buffer, 0, width);
      // The constant starts after the 2-byte op header. If the op is shorter than its type, the
      // missing high bytes stay zero from the memset.
      UINTN available = IfrOpLength(constant) > 2 ? IfrOpLength(constant) - 2 : 0;
      memcpy(Buffer, constant + 2, width < available ? width : available);
      return EFI_SUCCESS;
    }
    default:
      *Width = 0;
      Buffer[0] = 0;
      return EFI_SUCCESS;
  }
  *Width = width;
  if (width == 0) return EFI_SUCCESS;
  memset(Buffer, 0, width);
  if (Value == nullptr) return EFI_SUCCESS;
  UINTN available = width;
  // With Op given, the copy stops at the op's end and the rest stays zero. Without it there is no
  // bound, so Value must have the full width.
  if (Op != nullptr) {
    const UINT8* end = Op + IfrOpLength(Op);
    available = Value < end ? static_cast<UINTN>(end - Value) : 0;
  }
  memcpy(Buffer, Value, width < available ? width : available);
  return EFI_SUCCESS;
}

// ---- question defaults -------------------------------------------------------------------------

VOID FreeQuestionDefaults(QuestionDefaultEntry** List) {
  if (List == nullptr) return;
  while (*List != nullptr) {
    QuestionDefaultEntry* next = (*List)->Next;
    FreePoolAndClear(List);
    *List = next;
  }
}

// Walks the question's scope once, gathering storage, widths, flags and defaults. On success the
// caller owns both slots and the list. A result of 0 can mean no DEFAULT entries or a failure;
// after a failed allocation of the slots both slot pointers are null.
UINTN CollectQuestionDefaults(EFI_HII_HANDLE HiiHandle, const UINT8* QuestionOp, UINTN* Width,
                              UINT8** ManufacturingSlot, UINT8** StandardSlot, QuestionDefaultEntry** List,
                              UINT32* ControlFlags, const UINT8* ConditionOp, QuestionScan* Scan) {
  if (QuestionOp == nullptr || Width == nullptr || ManufacturingSlot == nullptr || StandardSlot == nullptr ||
      List == nullptr || ControlFlags == nullptr || Scan == nullptr) {
    return 0;
  }
  memset(Scan, 0, sizeof(*Scan));
  *Width = 0;
  *List = nullptr;
  *ManufacturingSlot = static_cast<UINT8*>(AllocateZeroedBuffer(kSlotStart));
  *StandardSlot = *ManufacturingSlot != nullptr ? static_cast<UINT8*>(AllocateZeroedBuffer(kSlotStart)) : nullptr;
  // This one test covers both allocations, because the standard slot is set to null when the
  // manufacturing one failed.
  if (*StandardSlot == nullptr) {
    FreePoolAndClear(ManufacturingSlot);
    return 0;
  }
  UINTN mfgCapacity = kSlotStart;
  UINTN stdCapacity = kSlotStart;
  UINT8 questionFlags = 0;
  // The last op to set it wins: a TIME question starts at 5, and a REFRESH with interval 2 inside
  // its scope makes it 10.
  UINT8 countdown = 0;
  UINTN entries = 0;
  QuestionDefaultEntry** tail = List;
  UINTN w = 0;

  // Overwrites questionFlags, so it has to run on the question op before a nested LOCKED op adds
  // the read-only bit.
  auto storage = [&](const UINT8* Op) {
    Scan->VariableIndex = GetQuestionVariableIndex(ReadIfrU16(Op, 8), HiiHandle, Op);
    questionFlags = ReadIfrU8(Op, 12);
  };
  // The width rule behind every typed copy of a DEFAULT.
  auto afterCopy = [&](UINTN Copied, UINT8 Type) {
    // An empty copy of type OTHER is an expression, so w stays as it was. Otherwise the question's
    // own width beats that of the default: a 1-byte NUMERIC with a 32-bit DEFAULT gives 1, while a
    // question of unknown width takes 4.
    if (Copied == 0 && Type == EFI_IFR_TYPE_OTHER) {
      *ControlFlags |= kControlFlagComputedDefault;
    } else if (Scan->QuestionWidth != 0) {
      w = Scan->QuestionWidth;
    } else {
      w = Copied;
    }
  };

  UINTN depth = 0;
  for (const UINT8* op = QuestionOp; op != nullptr; op = NextIfrOp(op)) {
    switch (op[0]) {
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_NUMERIC_OP:
        storage(op);
        // The size bits are a power of two: 0, 1, 2, 3 give 1, 2, 4, 8 bytes.
        Scan->QuestionWidth = static_cast<UINTN>(1) << (ReadIfrU8(op, 13) & EFI_IFR_NUMERIC_SIZE);
        break;
      case EFI_IFR_CHECKBOX_OP: {
        storage(op);
        UINT8 flags = ReadIfrU8(op, 13);
        if ((flags & EFI_IFR_CHECKBOX_DEFAULT) != 0) (*StandardSlot)[0] = 1;
        if ((flags & EFI_IFR_CHECKBOX_DEFAULT_MFG) != 0) (*ManufacturingSlot)[0] = 1;
        // A checkbox without either default flag leaves w at 0, so it counts as having no default
        // unless a DEFAULT op follows.
        if ((flags & (EFI_IFR_CHECKBOX_DEFAULT | EFI_IFR_CHECKBOX_DEFAULT_MFG)) != 0) w = 1;
        Scan->QuestionWidth = 1;
        break;
      }
      case EFI_IFR_PASSWORD_OP:
      case EFI_IFR_STRING_OP: storage(op); break;
      case EFI_IFR_ONE_OF_OPTION_OP: {
        UINT8 flags = ReadIfrU8(op, 4);
        UINT8 type = ReadIfrU8(op, 5);
        UINT8 value[128];
        // Zero going in means that an option of type BUFFER or REF copies nothing.
        UINTN copied = 0;
        CopyTypedIfrValue(type, op + 6, &copied, value, op);
        if ((flags & EFI_IFR_OPTION_DEFAULT) != 0 && GrowSlot(StandardSlot, &stdCapacity, copied)) {
          memcpy(*StandardSlot, value, copied);
          w = copied;
        }
        if ((flags & EFI_IFR_OPTION_DEFAULT_MFG) != 0 && GrowSlot(ManufacturingSlot, &mfgCapacity, copied)) {
          memcpy(*ManufacturingSlot, value, copied);
          w = copied;
        }
        break;
      }
      case EFI_IFR_LOCKED_OP: questionFlags |= EFI_IFR_FLAG_READ_ONLY; break;
      case EFI_IFR_ACTION_OP:
        storage(op);
        if (ConditionOp != nullptr &&
            GetSuppressIfCompareValue(ConditionOp, QuestionOp) == kActionRefreshCompareValue) {
          countdown = 1;
        }
        break;
      // Only the flags are read, so VariableIndex stays 0 and no record is touched after the scan.
      case EFI_IFR_REF_OP: questionFlags = ReadIfrU8(op, 12); break;
      case EFI_IFR_NO_SUBMIT_IF_OP: Scan->HasNoSubmitIf = TRUE; break;
      case EFI_IFR_INCONSISTENT_IF_OP: Scan->HasInconsistentIf = TRUE; break;
      case EFI_IFR_DATE_OP:
      case EFI_IFR_TIME_OP:
        storage(op);
        if ((ReadIfrU8(op, 13) & EFI_QF_DATE_STORAGE) == QF_DATE_STORAGE_TIME) countdown = 5;
        break;
      case EFI_IFR_REFRESH_OP: {
        // Interval 51 gives 255 and still fits; 52 would give 260 and is cut to 255.
        UINTN interval = static_cast<UINTN>(ReadIfrU8(op, 2)) * 5;
        countdown = static_cast<UINT8>(interval > kMaxRefreshCountdown ? kMaxRefreshCountdown : interval);
        break;
      }
      case EFI_IFR_ORDERED_LIST_OP:
        storage(op);
        Scan->QuestionWidth = ReadIfrU8(op, 13);
        break;
      case EFI_IFR_REFRESH_ID_OP:
        if (IfrOpLength(op) >= 2 + sizeof(EFI_GUID)) memcpy(&Scan->RefreshEventGroup, op + 2, sizeof(EFI_GUID));
        *ControlFlags |= kControlFlagRefreshEvent;
        break;
      case EFI_IFR_DEFAULT_OP: {
        UINT16 defaultId = ReadIfrU16(op, 2);
        UINT8 type = ReadIfrU8(op, 4);
        UINTN length = IfrOpLength(op);
        UINTN given = 0;
        // Five bytes precede the value: header 2, default id 2, type 1. An op of 13 bytes
        // therefore gives 8. An op length has 7 bits, so at most 122 bytes can reach the 128-byte
        // buffer.
        if (type == EFI_IFR_TYPE_BUFFER) given = length > 5 ? length - 5 : 0;
        if (type == EFI_IFR_TYPE_REF) given = 22;
        // OTHER sorts below BUFFER and so takes the else branch, where CopyTypedIfrValue can still
        // find a plain constant in the scope.
        if (IfrOpHasScope(op) && type > EFI_IFR_TYPE_BUFFER) {
          *ControlFlags |= kControlFlagComputedDefault;
        } else {
          UINT8 value[128];
          UINTN copied = given;
          CopyTypedIfrValue(type, op + 5, &copied, value, op);
          UINT8** slot = nullptr;
          UINTN* capacity = nullptr;
          // Defaults with other ids have no slot and are kept only in the list.
          if (defaultId == 0) {
            slot = StandardSlot;
            capacity = &stdCapacity;
          } else if (defaultId == kManufacturingDefaultId) {
            slot = ManufacturingSlot;
            capacity = &mfgCapacity;
          }
          if (slot != nullptr && GrowSlot(slot, capacity, copied)) {
            memcpy(*slot, value, copied);
            afterCopy(copied, type);
          }
          QuestionDefaultEntry* entry =
              static_cast<QuestionDefaultEntry*>(AllocateZeroedBuffer(sizeof(QuestionDefaultEntry)));
          if (entry != nullptr) {
            entry->DefaultId = defaultId;
            memcpy(entry->Value, value, copied < sizeof(entry->Value) ? copied : sizeof(entry->Value));
            *tail = entry;
            tail = &entry->Next;
            entries++;
            // Needed again for defaults without a slot: they too decide w, and both slots are
            // grown to it at the end.
            afterCopy(copied, type);
          }
        }
        // The expression of a DEFAULT is not part of the question's scan.
        if (IfrOpHasScope(op)) {
          const UINT8* end = SkipScope(op);
          if (end == nullptr)
            op = nullptr;
          else
            op = end;
          if (op == nullptr) break;
          // Counting this END would take the question's depth from 1 to 0 and end the scan, losing
          // any DEFAULT that follows.
          continue;  // the END closing the DEFAULT is passed over with its depth untouched
        }
        break;
      }
      default: break;
    }
    // The break for an unclosed DEFAULT leaves only the switch; this one leaves the loop before op
    // is read again.
    if (op == nullptr) break;
    if (op[0] == EFI_IFR_END_OP) {
      if (depth == 0 || --depth == 0) break;
    } else if (IfrOpHasScope(op)) {
      depth++;
    }
    // A question without a scope is a single op; going on would read the next question's ops as
    // its own.
    if (op == QuestionOp && !IfrOpHasScope(op)) break;
  }

  *ControlFlags &= ~(kControlFlagReadOnly | kControlFlagCallback | kControlFlagResetRequired | kControlFlagRefreshMask);
  // These bits were just cleared, so they describe this scan alone. The computed-default and
  // refresh-event bits are not cleared and add to what the caller passed in.
  if ((questionFlags & EFI_IFR_FLAG_READ_ONLY) != 0) *ControlFlags |= kControlFlagReadOnly;
  if ((questionFlags & EFI_IFR_FLAG_CALLBACK) != 0) *ControlFlags |= kControlFlagCallback;
  if ((questionFlags & EFI_IFR_FLAG_RESET_REQUIRED) != 0) *ControlFlags |= kControlFlagResetRequired;
  *ControlFlags |= static_cast<UINT32>(countdown) << 8;

  // Index 0 also stands for a question without a varstore, so record 0 is never renamed here.
  SetupVariableRecord* record = Scan->VariableIndex != 0 ? Record(Scan->VariableIndex) : nullptr;
  if (record != nullptr && record->Flags != 0) {
    EFI_STRING_ID nameId = ReadIfrU16(QuestionOp, 10);
    record->NameStringId = nameId;
    if (nameId != INVALID_STRING_ID && record->Name[0] == 0) {
      CHAR16* name = GetStringInCurrentLanguage(HiiHandle, nameId, nullptr);
      if (name != nullptr) SetRecordName(record, name);
      FreePoolAndClear(&name);
    }
  }
  // Both slots hold at least w bytes.
  if (!GrowSlot(StandardSlot, &stdCapacity, w) || !GrowSlot(ManufacturingSlot, &mfgCapacity, w)) {
    // Width was set to 0 at the start and stays so, which matches the freed slots.
    FreePoolAndClear(StandardSlot);
    FreePoolAndClear(ManufacturingSlot);
    FreeQuestionDefaults(List);
    return 0;
  }
  *Width = w;
  return entries;
}

// Starts from the variables as read and overlays the controls' defaults, so bytes that no control
// covers keep the value read. Engine variables are left alone.
EFI_STATUS BuildDefaultsCache(VariableCacheEntry** Cache, UINT16 WhichSlot) {
  if (Cache == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = ReadAllVariables(Cache);
  if (EFI_ERROR(status)) return status;
  // The loop changes the global CurrentPageId, so any exit added inside it must restore this value
  // first.
  UINT32 savedPage = CurrentPageId;
  UINT32 variables = GetVariableCount();
  UINT32 pages = GetPageCount();
  for (UINT32 page = 0; page < pages; page++) {
    UINT32 controls = 0;
    if (EFI_ERROR(GetPageControlCount(page, &controls))) continue;
    CurrentPageId = page;  // name/value questions of this page's package list start at 0
    for (UINT32 i = 0; i < controls; i++) {
      SetupControlRecord* control = nullptr;
      if (EFI_ERROR(GetPageControl(page, i, &control))) break;
      UINTN w = control->ValueWidth;
      if (w == 0 || control->QuestionOp == nullptr || control->VariableIndex >= variables) continue;
      const SetupVariableRecord* record = GetVariableRecord(control->VariableIndex);
      if (record == nullptr || IsEngineVariable(control->VariableIndex, record)) continue;
      // The smaller width is written: storage of 8 bytes with a ValueWidth of 4 writes 4.
      UINTN width = GetQuestionStorageWidth(control->QuestionOp);
      // Never more than the slot holds.
      if (width > w) width = w;
      if (width == 0) continue;
      // Slots is one buffer with the manufacturing default first. With a SlotWidth of 8 that is
      // bytes 0 to 7, and the standard default starts at byte 8. Any id other than the
      // manufacturing one selects the standard default.
      UINT8* slot = control->Slots + (WhichSlot == kManufacturingDefaultId ? 0 : control->SlotWidth);
      AccessCachedBytes(kCacheWrite, *Cache, control->VariableIndex, GetQuestionVarOffset(control->QuestionOp), width,
                        slot);
    }
  }
  CurrentPageId = savedPage;
  return EFI_SUCCESS;
}

// ---- limits ------------------------------------------------------------------------------------

EFI_STATUS ShowFatalParseError(const CHAR16* Message) {
  // Tries the post manager's info box first, then the text console. It only reports and returns,
  // so stopping the parse is up to the caller.
  if (Message == nullptr) return EFI_INVALID_PARAMETER;
  CHAR16* text = DuplicateWideString(Message);
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  CHAR16 title[] = u" Unrecoverable Error";
  PostManagerProtocol* postManager = nullptr;
  EFI_STATUS status = PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gPostManagerProtocolGuid),
                                                                    nullptr, reinterpret_cast<VOID**>(&postManager));
  if (!EFI_ERROR(status) && postManager != nullptr && postManager->DisplayInfoBox != nullptr) {
    EFI_EVENT event = nullptr;
    status = postManager->DisplayInfoBox(title, text, kInfoBoxSeconds, &event);
  } else {
    // A located protocol without a usable DisplayInfoBox still leaves a success status, which has
    // to become an error for the console fallback to run.
    status = EFI_NOT_FOUND;
  }
  if (EFI_ERROR(status)) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = PlatformServices.SystemTable->ConOut;
    status = out != nullptr ? out->OutputString(out, text) : EFI_UNSUPPORTED;
  }
  FreePoolAndClear(&text);
  return status;
}

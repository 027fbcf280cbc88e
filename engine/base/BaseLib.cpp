// The engine's base library: pool, status names, numbers, device-path size and copy, variable
// reads, configuration-table and HOB look-ups, status codes and controller names.
#include "engine/base/BaseLib.h"

#include <cstring>

#include "EngineServices.h"
#include "StatusCodeVariableData.h"
#include "uefi/Guids.h"
#include "uefi/PiHob.h"
#include "uefi/Protocol/ComponentName.h"
#include "uefi/Protocol/StatusCode.h"

// ---- pool memory -------------------------------------------------------------------------------

VOID* AllocateBuffer(UINTN Size) {
  VOID* buffer = nullptr;
  // The pool type is boot-services data, so no buffer from here may be used after boot services
  // end.
  EFI_STATUS status = EngineServices.BootServices->AllocatePool(EfiBootServicesData, Size, &buffer);
  if (EFI_ERROR(status)) return nullptr;
  return buffer;
}

VOID* AllocateZeroedBuffer(UINTN Size) {
  VOID* buffer = AllocateBuffer(Size);
  if (buffer != nullptr) EngineServices.BootServices->SetMem(buffer, Size, 0);
  return buffer;
}

VOID FreePoolAndClear(VOID** Variable) {
  if (Variable == nullptr || *Variable == nullptr) return;
  // SetupEngineDriverEntry puts both service sets on the same boot services table, so memory
  // allocated through EngineServices can be freed through PlatformServices.
  PlatformServices.BootServices->FreePool(*Variable);
  *Variable = nullptr;
}

VOID* ReallocateBuffer(VOID* Old, UINTN OldSize, UINTN NewSize) {
  // Allocating before touching Old is what keeps the caller's data intact on failure. The zero
  // fill covers the grown part: from 8 to 16 bytes, the last 8 read as zero.
  VOID* buffer = AllocateZeroedBuffer(NewSize);
  if (buffer == nullptr) return nullptr;
  if (Old != nullptr) {
    memcpy(buffer, Old, OldSize < NewSize ? OldSize : NewSize);
    // This clears only the local copy of the pointer. After a successful call the caller's own
    // variable still holds the freed address and must be replaced by the returned one.
    FreePoolAndClear(&Old);
  }
  return buffer;
}

VOID SecureZeroMem(VOID* Buffer, UINTN Size) {
  if (Buffer == nullptr) return;
  // Volatile stores count as visible effects, so the compiler cannot drop them as writes to memory
  // that is never read again.
  volatile UINT8* bytes = static_cast<volatile UINT8*>(Buffer);
  for (UINTN i = 0; i < Size; ++i) bytes[i] = 0;
  // The stores may not be moved past the free or the return that follows.
  __asm__ __volatile__("" : : "r"(Buffer) : "memory");
}

// ---- status names ------------------------------------------------------------------------------

namespace {

// The top three bits of a status choose the name table and the remaining bits are the index in it.
// Bit 63 marks an error; class A adds bit 61 and class C adds bit 62.
constexpr UINTN kClassA = 0xA000000000000000ULL;
constexpr UINTN kClassC = 0xC000000000000000ULL;
constexpr UINTN kWarningClass2 = 0x2000000000000000ULL;
constexpr UINTN kIndexMask = 0x1FFFFFFFFFFFFFFFULL;

// Entry 0 belongs to error code 1. The two UNDEFINED names hold the places of codes 29 and 30;
// codes from 31 up have no name here and give null.
const CHAR8* const kErrorNames[] = {
    "EFI_LOAD_ERROR",           "EFI_INVALID_PARAMETER",  "EFI_UNSUPPORTED",
    "EFI_BAD_BUFFER_SIZE",      "EFI_BUFFER_TOO_SMALL",   "EFI_NOT_READY",
    "EFI_DEVICE_ERROR",         "EFI_WRITE_PROTECTED",    "EFI_OUT_OF_RESOURCES",
    "EFI_VOLUME_CORRUPTED",     "EFI_VOLUME_FULL",        "EFI_NO_MEDIA",
    "EFI_MEDIA_CHANGED",        "EFI_NOT_FOUND",          "EFI_ACCESS_DENIED",
    "EFI_NO_RESPONSE",          "EFI_NO_MAPPING",         "EFI_TIMEOUT",
    "EFI_NOT_STARTED",          "EFI_ALREADY_STARTED",    "EFI_ABORTED",
    "EFI_ICMP_ERROR",           "EFI_TFTP_ERROR",         "EFI_PROTOCOL_ERROR",
    "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR",
    "EFI_END_OF_MEDIA",         "EFI_UNDEFINED_29",       "EFI_UNDEFINED_30",
};
const CHAR8* const kClassANames[] = {"EFI_INTERRUPT_PENDING", "EFI_REQUEST_UNLOAD_IMAGE", "EFI_NOT_AVAILABLE_YET"};
const CHAR8* const kClassCNames[] = {"EFI_DBE_EOF", "EFI_DBE_BOF"};  // indexes 1 and 2
const CHAR8* const kWarningNames[] = {"EFI_WARN_UNKNOWN_GLYPH", "EFI_WARN_DELETE_FAILURE", "EFI_WARN_WRITE_FAILURE",
                                      "EFI_WARN_BUFFER_TOO_SMALL"};
const CHAR8* const kWarning2Names[] = {"EFI_WARN_INTERRUPT_SOURCE_PENDING", "EFI_WARN_INTERRUPT_SOURCE_QUIESCED"};

// N is deduced from the array, so adding a name to a table extends its range without another
// change. first is the status index that belongs to element 0.
template <UINTN N>
const CHAR8* NameAt(const CHAR8* const (&names)[N], UINTN first, UINTN index) {
  // The test against first comes before the subtraction, which would otherwise wrap for index 0 in
  // a table that starts at 1.
  if (index < first || index - first >= N) return nullptr;
  return names[index - first];
}

}  // namespace

const CHAR8* StatusToName(EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) return "EFI_SUCCESS";
  UINTN index = Status & kIndexMask;
  // Class A first: a value with bits 63, 62 and 61 set belongs to it.
  if ((Status & kClassA) == kClassA) return NameAt(kClassANames, 0, index);
  if ((Status & kClassC) == kClassC) return NameAt(kClassCNames, 1, index);
  // For example, 0x800000000000000E has index 14 and takes element 13, EFI_NOT_FOUND.
  if (EFI_ERROR(Status)) return NameAt(kErrorNames, 1, index);
  // Warnings without bit 61 count from 1, those with it from 0: 0x2000000000000000 gives
  // EFI_WARN_INTERRUPT_SOURCE_PENDING.
  if ((Status & kWarningClass2) == 0) return NameAt(kWarningNames, 1, index);
  return NameAt(kWarning2Names, 0, index);
}

EFI_STATUS EFIAPI ReturnUnsupported() { return EFI_UNSUPPORTED; }

// ---- numbers -----------------------------------------------------------------------------------

CHAR8* IntegerToText(INT64 Value, CHAR8* Scratch, UINTN Radix, BOOLEAN Is64Bit) {
  static const CHAR8 kDigits[] = "0123456789abcdef";
  if (Radix != 16) Radix = 10;  // the scratch buffer holds a 64-bit number in these two only
  bool negative = false;
  UINT64 magnitude;
  if (Value < 0 && Radix == 10) {
    negative = true;
    // Negated as unsigned because the most negative INT64 has no positive counterpart; its
    // magnitude 2^63 still fits in UINT64.
    magnitude = 0 - static_cast<UINT64>(Value);
  } else if (Value < 0 && !Is64Bit) {
    // Drops the sign extension of a 32-bit value: -1 in radix 16 prints as ffffffff rather than
    // sixteen f digits.
    magnitude = static_cast<UINT64>(Value) & 0xFFFFFFFFULL;
  } else {
    magnitude = static_cast<UINT64>(Value);
  }
  CHAR8* p = Scratch;
  // The body runs at least once, so zero still yields the digit 0.
  do {
    *p++ = kDigits[magnitude % Radix];
    magnitude /= Radix;
  } while (magnitude != 0);
  // The sign goes in last because the caller reads backwards: -45 is stored as 5, 4, '-'. No NUL
  // is written, so the returned address is the only mark of the length.
  if (negative) *p++ = '-';
  return p - 1;
}

INT32 WideTextToInt(const CHAR16* Text, const CHAR16** End) {
  if (Text == nullptr) {
    if (End != nullptr) *End = Text;
    return 0;
  }
  while (*Text == u' ' || *Text == u'\t') Text++;
  bool negative = false;
  if (*Text == u'-') {
    negative = true;
    Text++;
  }
  // Tested after the minus rather than instead of it, so "-+5" reads as -5.
  if (*Text == u'+') Text++;
  // The magnitude saturates just past the 32-bit range, so a long digit string cannot wrap.
  constexpr UINT64 kLimit = 0x80000000ULL;
  UINT64 magnitude = 0;
  // With no digit at all the result is 0, and *End lies past any blanks and signs already skipped.
  while (*Text >= u'0' && *Text <= u'9') {
    magnitude = magnitude * 10 + static_cast<UINT64>(*Text - u'0');
    // The cap also keeps the next multiplication small: at most ten times kLimit + 1, plus 9, far
    // inside 64 bits.
    if (magnitude > kLimit) magnitude = kLimit + 1;
    Text++;
  }
  if (End != nullptr) *End = Text;
  if (negative) {
    // A magnitude of exactly kLimit is INT32_MIN itself and cannot be formed by negating an INT32,
    // so it shares the branch with the clamped values.
    if (magnitude >= kLimit) return INT32_MIN;
    return -static_cast<INT32>(magnitude);
  }
  if (magnitude >= kLimit) return INT32_MAX;
  return static_cast<INT32>(magnitude);
}

INTN CompareBytes(const VOID* A, const VOID* B, UINTN Length) {
  // Bytes compare as unsigned: 0x80 against 0x7F gives 1. A Length of 0 gives 0 without reading
  // either side.
  const UINT8* a = static_cast<const UINT8*>(A);
  const UINT8* b = static_cast<const UINT8*>(B);
  for (UINTN i = 0; i < Length; i++) {
    if (a[i] != b[i]) return static_cast<INTN>(a[i]) - static_cast<INTN>(b[i]);
  }
  return 0;
}

// ---- device paths ------------------------------------------------------------------------------

namespace {

constexpr UINTN kNodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
// The last two bytes are the node length 4, low byte first.
constexpr UINT8 kEndNode[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

// Walks the path; returns the size of the well-formed nodes before the end node and whether the
// end node itself was reached within the limit.
UINTN WalkDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Limit, bool* Terminated) {
  *Terminated = false;
  if (Path == nullptr) return 0;
  const UINT8* base = reinterpret_cast<const UINT8*>(Path);
  UINTN offset = 0;
  // offset never exceeds Limit, because a node longer than the rest is refused below, so the
  // subtraction cannot wrap. With the default Limit of MAX_UINTN, in practice only the nodes
  // themselves end the walk.
  while (Limit - offset >= kNodeHeaderSize) {
    EFI_DEVICE_PATH_PROTOCOL node;
    // Node lengths need not be multiples of the alignment, so the header is copied out rather than
    // read in place.
    memcpy(&node, base + offset, sizeof node);
    UINTN length = DevicePathNodeLength(&node);
    // A length below the header size has to stop the walk: a length of 0 would leave offset where
    // it is and loop forever.
    if (node.Type == 0 || length < kNodeHeaderSize || length > Limit - offset) break;
    if (IsDevicePathEndEntire(&node)) {
      *Terminated = true;
      break;
    }
    offset += length;
  }
  return offset;
}

}  // namespace

UINTN DevicePathByteSize(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Limit) {
  bool terminated;
  UINTN body = WalkDevicePath(Path, Limit, &terminated);
  // Nodes of 12 and 6 bytes followed by an end node give 18 + 4 = 22; if the walk stops at a
  // malformed node instead, the result is 18.
  return terminated ? body + kNodeHeaderSize : body;
}

UINTN DevicePathBodySize(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Limit) {
  bool terminated;
  return WalkDevicePath(Path, Limit, &terminated);
}

EFI_DEVICE_PATH_PROTOCOL* AppendNodeToDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path,
                                                 const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // Body size excludes the end node of Path, so Node takes its place and a single new end node
  // closes the result.
  UINTN body = DevicePathBodySize(Path);
  UINTN nodeSize = 0;
  if (Node != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL header;
    memcpy(&header, Node, sizeof header);
    nodeSize = DevicePathNodeLength(&header);
    if (header.Type == 0 || nodeSize < kNodeHeaderSize) nodeSize = 0;  // malformed: left out
  }
  // For a body of 18 bytes and a node of 6, the buffer is 18 + 6 + 4 = 28 bytes. Both inputs stay
  // with the caller.
  UINT8* result = static_cast<UINT8*>(AllocateBuffer(body + nodeSize + kNodeHeaderSize));
  if (result == nullptr) return nullptr;
  if (body != 0) memcpy(result, Path, body);
  if (nodeSize != 0) memcpy(result + body, Node, nodeSize);
  memcpy(result + body + nodeSize, kEndNode, sizeof kEndNode);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(result);
}

EFI_DEVICE_PATH_PROTOCOL* CopyDevicePathBuffer(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  // Without this test a null path would come back as a lone end node instead of null.
  if (Path == nullptr) return nullptr;
  return AppendNodeToDevicePath(Path, nullptr);
}

// ---- variables, tables and HOBs ----------------------------------------------------------------

EFI_STATUS GetVariableGrowing(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* Size,
                              VOID** Buffer) {
  if (Size == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  EFI_GET_VARIABLE getVariable = EngineServices.RuntimeServices->GetVariable;
  // A null buffer has no capacity, whatever *Size says. A non-null one must be pool memory with
  // its capacity in *Size, since it may be freed below.
  if (*Buffer == nullptr) *Size = 0;
  EFI_STATUS status = getVariable(Name, Guid, Attributes, Size, *Buffer);
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  // The old contents are not carried over, as the second read fills the buffer afresh. If the
  // allocation then fails, *Buffer is null while *Size holds the needed size.
  FreePoolAndClear(Buffer);
  *Buffer = AllocateBuffer(*Size);
  if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  // Its status goes straight to the caller. On an error here *Buffer stays allocated and the
  // caller still has to free it.
  return getVariable(Name, Guid, Attributes, Size, *Buffer);
}

VOID* GetVariableAllocated(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* Size) {
  EFI_GET_VARIABLE getVariable = PlatformServices.RuntimeServices->GetVariable;
  UINTN size = 0;
  UINT32 attributes = 0;
  // A read with size 0 only asks for the length. Anything but EFI_BUFFER_TOO_SMALL means there is
  // no data to fetch, so the function gives null.
  EFI_STATUS status = getVariable(Name, Guid, &attributes, &size, nullptr);
  if (Size != nullptr) *Size = 0;
  if (status != EFI_BUFFER_TOO_SMALL) return nullptr;
  // Two spare zero bytes terminate UTF-16 text kept in the variable.
  VOID* buffer = AllocateZeroedBuffer(size + 2);
  if (buffer == nullptr) return nullptr;
  // size is still the variable's own length, so the read cannot reach the two spare bytes and
  // *Size does not count them.
  status = getVariable(Name, Guid, &attributes, &size, buffer);
  if (EFI_ERROR(status)) {
    FreePoolAndClear(&buffer);
    return nullptr;
  }
  // Written on success only; on failure *Attributes keeps its earlier value, whereas *Size is set
  // to 0.
  if (Attributes != nullptr) *Attributes = attributes;
  if (Size != nullptr) *Size = size;
  return buffer;
}

VOID* FindConfigurationTable(const EFI_GUID* Guid) {
  EFI_SYSTEM_TABLE* st = EngineServices.SystemTable;
  if (Guid == nullptr || st == nullptr || st->ConfigurationTable == nullptr) return nullptr;
  // The first entry with the GUID wins. A null result can also mean that the matching entry holds
  // a null table pointer.
  for (UINTN i = 0; i < st->NumberOfTableEntries; i++) {
    if (GuidEqual(st->ConfigurationTable[i].VendorGuid, *Guid)) return st->ConfigurationTable[i].VendorTable;
  }
  return nullptr;
}

EFI_STATUS NextCapsuleHob(VOID** Hob) {
  if (Hob == nullptr || *Hob == nullptr) return EFI_INVALID_PARAMETER;
  UINT8* p = static_cast<UINT8*>(*Hob);
  EFI_HOB_GENERIC_HEADER header;
  memcpy(&header, p, sizeof header);
  for (;;) {
    // A HOB shorter than its header would never move the walk on: the list ends there.
    if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header.HobLength < sizeof header) return EFI_NOT_FOUND;
    // Stepping before testing means a caller can pass the returned HOB back in to reach the next
    // one. *Hob is left unchanged when the list ends.
    p += header.HobLength;
    memcpy(&header, p, sizeof header);
    if (header.HobType == EFI_HOB_TYPE_UEFI_CAPSULE) {
      *Hob = p;
      return EFI_SUCCESS;
    }
  }
}

// ---- status codes ------------------------------------------------------------------------------

namespace {
// Cached by the first successful look-up and used by all three senders, until ResetStatusCodeState
// clears it.
EFI_STATUS_CODE_PROTOCOL* gStatusCode;
bool gPastBootServices;
}  // namespace

VOID MarkPastBootServices() { gPastBootServices = true; }

VOID ResetStatusCodeState() {
  gStatusCode = nullptr;
  gPastBootServices = false;
}

// This driver is a boot-service driver and never runs in SMM, so only the runtime protocol is
// used.
EFI_STATUS SendStatusCodeWithData(UINT32 Type, UINT32 Value, EFI_STATUS_CODE_DATA* Data) {
  // Tested first because LocateProtocol is a boot service and must not be called once boot
  // services have ended.
  if (gPastBootServices) return EFI_UNSUPPORTED;
  if (gStatusCode == nullptr) {
    VOID* protocol = nullptr;
    EFI_STATUS status =
        EngineServices.BootServices->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &protocol);
    // A failed look-up caches nothing, so a later report tries again and succeeds once the
    // protocol is installed.
    if (EFI_ERROR(status)) return status;
    if (protocol == nullptr) return EFI_NOT_FOUND;
    gStatusCode = static_cast<EFI_STATUS_CODE_PROTOCOL*>(protocol);
  }
  return gStatusCode->ReportStatusCode(Type, Value, 0, nullptr, Data);
}

EFI_STATUS SendStatusCode(UINT32 Type, UINT32 Value) { return SendStatusCodeWithData(Type, Value, nullptr); }

EFI_STATUS SendVariableStatusCode(UINT32 Type, UINT32 Value, const CHAR16* Name, const EFI_GUID* Guid) {
  // Zeroing the whole structure supplies both the terminator of the name and the zero GUID used
  // when Guid is null.
  StatusCodeVariableData data = {};
  data.Header.HeaderSize = sizeof data.Header;
  // Size counts only the bytes that follow the header.
  data.Header.Size = sizeof data - sizeof data.Header;
  data.Header.Type = gStatusCodeVariableDataGuid;
  if (Guid != nullptr) data.VendorGuid = *Guid;
  // The bound keeps the last unit zero, so a longer name is cut to kStatusCodeVariableNameChars -
  // 1 characters. A null Name leaves the field empty.
  for (UINTN i = 0; Name != nullptr && i + 1 < kStatusCodeVariableNameChars && Name[i] != 0; i++)
    data.Name[i] = Name[i];
  return SendStatusCodeWithData(Type, Value, &data.Header);
}

// ---- controller names --------------------------------------------------------------------------

namespace {

// Tries Component Name 2 first and falls back to the older protocol, which uses three-letter
// language codes, hence "eng" there. An agent with neither protocol gives EFI_NOT_FOUND.
EFI_STATUS AskAgentForName(EFI_HANDLE Agent, EFI_HANDLE Controller, EFI_HANDLE Child, CHAR16** Name) {
  EFI_BOOT_SERVICES* bs = EngineServices.BootServices;
  VOID* interface = nullptr;
  if (!EFI_ERROR(bs->HandleProtocol(Agent, &gEfiComponentName2ProtocolGuid, &interface)) && interface != nullptr) {
    auto* name2 = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(interface);
    if (!EFI_ERROR(name2->GetControllerName(name2, Controller, Child, "en-US", Name))) return EFI_SUCCESS;
    if (!EFI_ERROR(name2->GetControllerName(name2, Controller, Child, "en", Name))) return EFI_SUCCESS;
  }
  // Cleared so that the null test below judges the second look-up and not a pointer left by the
  // first.
  interface = nullptr;
  if (!EFI_ERROR(bs->HandleProtocol(Agent, &gEfiComponentNameProtocolGuid, &interface)) && interface != nullptr) {
    auto* name = static_cast<EFI_COMPONENT_NAME_PROTOCOL*>(interface);
    if (!EFI_ERROR(name->GetControllerName(name, Controller, Child, "eng", Name))) return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS GetControllerDisplayName(EFI_HANDLE Controller, EFI_HANDLE Child, CHAR16** Name, BOOLEAN* ChildMatched) {
  if (Controller == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;
  if (ChildMatched != nullptr) *ChildMatched = FALSE;
  EFI_BOOT_SERVICES* bs = EngineServices.BootServices;
  EFI_GUID** protocols = nullptr;
  UINTN protocolCount = 0;
  // The call allocates the array of GUID pointers, which is freed at the end; the GUIDs themselves
  // are not ours to free.
  EFI_STATUS status = bs->ProtocolsPerHandle(Controller, &protocols, &protocolCount);
  if (EFI_ERROR(status)) return status;

  EFI_STATUS result = EFI_NOT_FOUND;
  // result doubles as the stop flag of both loops, so a match still passes through the code that
  // frees entries and protocols.
  for (UINTN p = 0; p < protocolCount && EFI_ERROR(result); p++) {
    if (GuidEqual(*protocols[p], gEfiDiskIoProtocolGuid)) continue;
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
    UINTN entryCount = 0;
    // A protocol whose open list cannot be read is passed over; the others may still give a name.
    if (EFI_ERROR(bs->OpenProtocolInformation(Controller, protocols[p], &entries, &entryCount))) continue;
    for (UINTN e = 0; e < entryCount && EFI_ERROR(result); e++) {
      bool byChild = false;
      if (Child == nullptr) {
        // Without a child, the agent wanted is the driver managing the controller, which is the
        // one that opened a protocol BY_DRIVER.
        if ((entries[e].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) == 0) continue;
      } else {
        // With a child, the agent must have opened the protocol on behalf of that very child,
        // whose handle is then in ControllerHandle.
        if ((entries[e].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0 ||
            entries[e].ControllerHandle != Child) {
          continue;
        }
        byChild = true;
      }
      // *Name receives the pointer the driver supplies; it is not copied into a pool buffer here.
      if (!EFI_ERROR(AskAgentForName(entries[e].AgentHandle, Controller, Child, Name))) {
        result = EFI_SUCCESS;
        if (byChild && ChildMatched != nullptr) *ChildMatched = TRUE;
      }
    }
    FreePoolAndClear(&entries);
  }
  FreePoolAndClear(&protocols);
  return result;
}

// The setup-side board hook members.
#include "boot/SetupBoardHooks.h"

#include <cstring>

#include "BoardProtocols.h"
#include "ByteReader.h"
#include "EngineServices.h"
#include "Hal.h"
#include "SetupGuids.h"
#include "boot/SetupBoardHooks.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/ConfigAccess.h"
#include "engine/hooks/BoardRoutines.h"
#include "engine/session/Callbacks.h"
#include "engine/session/ExitActions.h"
#include "engine/session/SetupUtility.h"
#include "engine/values/VariableCache.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/Hash.h"

namespace {

// Non-volatile, so the count survives a reset; runtime access needs the boot-service bit as well.
constexpr UINT32 kCounterAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT8 kCsmFromSecureBoot = 2;
constexpr UINT8 kCsmDependents[5] = {0, 5, 5, 2, 5};

// The CSM byte as it was when setup started. AdjustCsmBeforeSave compares it with the new byte to
// notice a change from 2 to 1.
UINT8 CsmAtSetupStart;
BOOLEAN ForceCsmAtSetupStart;
// Non-null while the adjustment waits for its signal. The handler closes and clears it, so one
// setup start leads to at most one adjustment.
EFI_EVENT BeforeSaveEvent;

EFI_RUNTIME_SERVICES* Rt() { return PlatformServices.RuntimeServices; }

// Size goes in as the buffer's capacity and comes back as the variable's length. When the buffer
// is too small it holds the length needed, which ComputeKeyStatus uses to size its allocation.
EFI_STATUS ReadBytes(const CHAR16* Name, const EFI_GUID* Guid, VOID* Buffer, UINTN* Size) {
  return Rt()->GetVariable(const_cast<CHAR16*>(Name), const_cast<EFI_GUID*>(Guid), nullptr, Size, Buffer);
}

VOID Delete(const CHAR16* Name, const EFI_GUID* Guid) {
  // Zero attributes and zero size delete the variable. The status is dropped, since a variable
  // that does not exist is already in the wanted state.
  Rt()->SetVariable(const_cast<CHAR16*>(Name), const_cast<EFI_GUID*>(Guid), 0, 0, nullptr);
}

// Once, at the first save of the session: the CSM setting follows the board's rules.
VOID EFIAPI AdjustCsmBeforeSave(EFI_EVENT Event, VOID* Context) {
  // Closed first, before any of the early returns, so that the work is not repeated even when the
  // setup buffer cannot be found. Clearing the handle lets the next setup start arm a new event.
  if (BeforeSaveEvent != nullptr) PlatformServices.BootServices->CloseEvent(BeforeSaveEvent);
  BeforeSaveEvent = nullptr;
  VOID* iface = nullptr;
  if (EFI_ERROR(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gSetupUtilityProtocolGuid),
                                                              nullptr, &iface)))
    return;
  SetupUtilityProtocol* utility = static_cast<SetupUtilityProtocol*>(iface);
  UINT8* setup = nullptr;
  UINTN setupSize = 0;
  UINT8* secureBoot = nullptr;
  UINTN secureBootSize = 0;
  // The five dependents occupy bytes 443 to 447, the highest offsets touched here. The test asks
  // for at least 449 bytes, which also covers the choice at 437 and the CSM byte at 438.
  if (EFI_ERROR(utility->FindCachedVariable(u"Setup", &gSetupVariableGuid, &setup, &setupSize)) || setup == nullptr ||
      setupSize <= kSetupCsmDependents + sizeof kCsmDependents)
    return;
  // The status is not needed: if the look-up leaves the pointer null, the rules below treat secure
  // boot as not chosen.
  utility->FindCachedVariable(u"SecureBootSetup", &gSecureBootSetupVariableGuid, &secureBoot, &secureBootSize);
  // A non-zero choice is copied as it stands and leaves the dependents alone. The bytes change in
  // place in the buffer that the look-up returned; this function does not write the variable
  // itself.
  if (setup[kSetupCsmChoice] != 0) {
    setup[kSetupCsm] = setup[kSetupCsmChoice];
  } else {
    // With the choice at 0, a first SecureBootSetup byte of 1 gives CSM 2, and anything else gives
    // 1. The five dependents are rewritten in both cases.
    setup[kSetupCsm] = secureBoot != nullptr && secureBootSize > 0 && secureBoot[0] == 1 ? kCsmFromSecureBoot : 1;
    memcpy(setup + kSetupCsmDependents, kCsmDependents, sizeof kCsmDependents);
    // Must come after the secure-boot rule, because it overrides that result: a secure-boot byte
    // of 1 first gives 2, then the force flag turns it into 1. An explicit choice is not
    // overridden.
    if (ForceCsmAtSetupStart) setup[kSetupCsm] = 1;
  }
  // Going from 2 at setup start to 1 now drops both stored default orders. Starting at 1, or
  // ending at 2, keeps them.
  if (CsmAtSetupStart == kCsmFromSecureBoot && setup[kSetupCsm] == 1) {
    Delete(u"DefaultBootOrder", &gDefaultBootOrderVariableGuid);
    Delete(u"DefaultLegacyDevOrder", &gDefaultLegacyDevOrderVariableGuid);
  }
}

}  // namespace

// Records the state that the later save is judged against and arms AdjustCsmBeforeSave. It has to
// run before the first save of the session, or there is neither a starting value nor an event.
UINTN EFIAPI ReadCsmStateOnSetupStart() {
  Delete(u"VgaNotFoundFlag", &gSetupVariableGuid);
  UINT8 setup[kSetupRecordBytes];
  UINTN size = sizeof setup;
  // A failed read, a variable larger than the buffer, or one too short to reach byte 438 counts as
  // CSM 1, so the change from 2 to 1 is then not seen.
  CsmAtSetupStart =
      EFI_ERROR(ReadBytes(u"Setup", &gSetupVariableGuid, setup, &size)) || size <= kSetupCsm ? 1 : setup[kSetupCsm];
  UINT8 force = 0;
  size = sizeof force;
  EFI_STATUS forced = ReadBytes(u"ForceCsmEnable", &gSetupVariableGuid, &force, &size);
  // The flag's presence counts, not its value. A variable longer than one byte answers
  // EFI_BUFFER_TOO_SMALL, which also proves that it exists.
  ForceCsmAtSetupStart = !EFI_ERROR(forced) || forced == EFI_BUFFER_TOO_SMALL;
  // An event still waiting from an earlier start is kept. A second one would run the adjustment
  // twice, while the two recorded values above have already been refreshed.
  if (BeforeSaveEvent != nullptr) return 0;
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  if (EFI_ERROR(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AdjustCsmBeforeSave, nullptr, &BeforeSaveEvent)))
    return 0;
  VOID* registration = nullptr;
  // The event is signalled when an interface with this GUID is installed, which is how the save
  // announces itself.
  bs->RegisterProtocolNotify(const_cast<EFI_GUID*>(&gBeforeSaveSignalGuid), BeforeSaveEvent, &registration);
  return 0;
}

// A board without the protocol, or with an empty entry slot, is a normal case: the hook does
// nothing and returns 0.
UINTN EFIAPI CallSetupEntryProtocol() {
  VOID* iface = nullptr;
  if (EFI_ERROR(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gOsLoaderProtocolGuid), nullptr,
                                                              &iface)) ||
      iface == nullptr)
    return 0;
  OS_LOADER_PROTOCOL* loader = static_cast<OS_LOADER_PROTOCOL*>(iface);
  if (loader->SetupEntry != nullptr) loader->SetupEntry(loader);
  return 0;
}

// Reads, adds one and writes back: a stored 7 becomes 8, and a missing variable becomes 1. A
// variable that is not exactly four bytes long restarts the count, and 0xFFFFFFFF wraps to 0.
UINTN EFIAPI CountSettingUpdates() {
  UINT32 count = 0;
  UINTN size = sizeof count;
  if (EFI_ERROR(ReadBytes(kSetUpdateCountVariableName, &gSetUpdateCountVariableGuid, &count, &size)) ||
      size != sizeof count)
    count = 0;
  ++count;
  Rt()->SetVariable(const_cast<CHAR16*>(kSetUpdateCountVariableName),
                    const_cast<EFI_GUID*>(&gSetUpdateCountVariableGuid), kCounterAttributes, sizeof count, &count);
  return 0;
}

namespace {

constexpr UINTN kTpmRegisterAddress = 0xFED40000;
constexpr UINTN kSetupTpmEnabled = 40;
inline constexpr EFI_GUID gPcrBitmapVariableGuid = {
    0x70FFF0FF, 0xA543, 0x45B9, {0x8B, 0xE3, 0x1B, 0xDB, 0x90, 0x41, 0x20, 0x80}};
constexpr UINTN kPcrBitmapReadBytes = 20;

// (setup offset, TPM record byte), in the board's order.
constexpr UINT8 kFromRecord[][2] = {{20, 19}, {17, 3},  {9, 4},   {16, 8},  {10, 9},
                                    {11, 10}, {12, 11}, {14, 12}, {15, 13}, {19, 14}};

// Changes go through the variable cache of the setup record, one byte at a time, not straight to
// the stored variable.
VOID SetSetupByte(UINTN Offset, UINT8 Value) { SetCachedValue(kVarSetupRecord, Offset, sizeof Value, &Value); }

}  // namespace

// Fills the TPM items of the setup record from the board's record, the PCRBitmap variable and one
// register read. If the setup buffer or the board's record is missing, it returns before the first
// item is set, so the items are never half filled.
UINTN EFIAPI SetTpmItemsOnLoadDefaults() {
  VOID* iface = nullptr;
  if (EFI_ERROR(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gSetupUtilityProtocolGuid),
                                                              nullptr, &iface)))
    return 0;
  UINT8* setup = nullptr;
  UINTN setupSize = 0;
  if (EFI_ERROR(static_cast<SetupUtilityProtocol*>(iface)->FindCachedVariable(u"Setup", &gSetupVariableGuid, &setup,
                                                                              &setupSize)) ||
      setup == nullptr || setupSize <= kSetupTpmEnabled)
    return 0;
  // The register is read only when setup byte 40 is non-zero. A read of 0xFF then means that no
  // TPM answers, and the item becomes 1; with byte 40 at 0 it is 0 without touching the hardware.
  const UINT8 tpmAbsent = setup[kSetupTpmEnabled] != 0 && MmioRead8(kTpmRegisterAddress) == 0xFF ? 1 : 0;
  VOID* recordIface = nullptr;
  if (EFI_ERROR(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gBoardTpmRecordGuid), nullptr,
                                                              &recordIface)) ||
      recordIface == nullptr)
    return 0;
  const BOARD_TPM_RECORD* record = static_cast<const BOARD_TPM_RECORD*>(recordIface);
  UINT8 pcr[kPcrBitmapReadBytes] = {};
  UINTN size = sizeof pcr;
  UINT32 p = 0;
  // The first four bytes become the bitmap. If the variable is missing or longer than 20 bytes the
  // read fails and p stays 0, which clears the five items below.
  if (!EFI_ERROR(ReadBytes(u"PCRBitmap", &gPcrBitmapVariableGuid, pcr, &size))) memcpy(&p, pcr, sizeof p);
  // The pair {20, 19}, for example, copies record byte 19 to setup byte 20.
  for (const auto& pair : kFromRecord) SetSetupByte(pair[0], record->Bytes[pair[1]]);
  SetSetupByte(18, tpmAbsent);
  // Bits 0 to 4 go to setup bytes 28 to 32, each kept at its own weight and not reduced to 1. With
  // p = 0x0B the bytes become 1, 2, 0, 8, 0.
  for (UINTN bit = 0; bit < 5; ++bit) SetSetupByte(28 + bit, static_cast<UINT8>(p & (1u << bit)));
  SetSetupByte(25, record->Bytes[23]);
  const UINT32 v = record->Value;
  // Same form for bytes 33 to 36, while bit 4 is shifted down to 0 or 1 for byte 37. A value of
  // 0x15 gives 1, 0, 4, 0 and then 1.
  for (UINTN bit = 0; bit < 4; ++bit) SetSetupByte(33 + bit, static_cast<UINT8>(v & (1u << bit)));
  SetSetupByte(37, static_cast<UINT8>((v >> 4) & 1));
  return 0;
}

VOID ResetSetupBoardHookState() {
  // An event left open could still call into the driver after it is gone. The services pointer is
  // tested because there is nothing to close it with when it is null.
  if (BeforeSaveEvent != nullptr && PlatformServices.BootServices != nullptr)
    PlatformServices.BootServices->CloseEvent(BeforeSaveEvent);
  BeforeSaveEvent = nullptr;
  CsmAtSetupStart = 0;
  ForceCsmAtSetupStart = FALSE;
}

// ---- the secure-boot key status ------------------------------------------------------------------

namespace {

inline constexpr CHAR16 kSecureVarPresentName[] = u"SecureVarPresent";
constexpr UINTN kKeyDatabases = kSecureVarPresentSize;
constexpr UINT8 kKeyAbsent = 0, kKeyPresent = 1, kKeyDefault = 2, kKeyDefaultAndMore = 3, kKeyNamedCertificate = 4;
constexpr UINTN kListHeader = 28;  // type, list size, header size, signature size
constexpr UINTN kSignatureOwner = 16;
constexpr UINT32 kListMax = 0x20000;
constexpr UINT32 kDefaultWalkMin = 45;
constexpr UINT32 kCertificateWalkMin = 76;
constexpr EFI_GUID kCertRsa2048Guid = {0x3C5766E8, 0x269C, 0x4E34, {0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6}};

// Guid belongs to Name; ComputeKeyStatus reads DefaultName under the global-variable GUID for all
// rows.
struct KeyDatabase {
  const CHAR16* Name;
  const CHAR16* DefaultName;
  const EFI_GUID* Guid;
};
// The row index is the byte index in SecureVarPresent, so reordering rows changes the meaning of
// the stored bytes.
const KeyDatabase kDatabases[kKeyDatabases] = {
    {u"dbx", u"dbxDefault", &gEfiImageSecurityDatabaseGuid}, {u"dbt", u"dbtDefault", &gEfiImageSecurityDatabaseGuid},
    {u"dbr", u"dbrDefault", &gEfiImageSecurityDatabaseGuid}, {u"db", u"dbDefault", &gEfiImageSecurityDatabaseGuid},
    {u"KEK", u"KEKDefault", &gEfiGlobalVariableGuid},        {u"PK", u"PKDefault", &gEfiGlobalVariableGuid},
};

// Whether the database begins a list with its whole default (Size bytes of Default).
UINT8 CompareWithDefault(const UINT8* Data, UINTN Size, const UINT8* Default, UINTN DefaultSize) {
  for (UINTN at = 0; at + kListHeader <= Size;) {
    // The default is looked for at each list boundary, not only at the start. A 60-byte default
    // found in a 60-byte database gives 2; found anywhere in a 100-byte one it gives 3.
    if (DefaultSize != 0 && Size - at >= DefaultSize && CompareBytes(Data + at, Default, DefaultSize) == 0)
      return Size > DefaultSize ? kKeyDefaultAndMore : kKeyDefault;
    const UINT32 listSize = ReadU32(Data + at + 16);
    // The lower bound keeps the walk moving forward, since a size of 0 would loop forever. The
    // last test keeps the next position within the data.
    if (listSize < kDefaultWalkMin || listSize > kListMax || listSize > Size - at) break;
    at += listSize;
  }
  return kKeyPresent;
}

// Whether a certificate list's first certificate has one of the board's digests.
BOOLEAN HoldsNamedCertificate(const UINT8* Data, UINTN Size, BOARD_HASH_PROTOCOL* Hash,
                              const BOARD_KEY_DIGESTS* Digests) {
  // Without the hash protocol or the digest record nothing can match, and the caller keeps the
  // status it already has.
  if (Hash == nullptr || Digests == nullptr) return FALSE;
  for (UINTN at = 0; at + kListHeader <= Size;) {
    const UINT8* list = Data + at;
    const UINT32 listSize = ReadU32(list + 16);
    if (listSize < kCertificateWalkMin || listSize > kListMax || listSize > Size - at) break;
    EFI_GUID type;
    memcpy(&type, list, sizeof type);
    const UINT32 headerSize = ReadU32(list + 20);
    const UINT32 signatureSize = ReadU32(list + 24);
    // Computed in 64 bits so that a huge header size cannot wrap. With header size 0 the
    // certificate starts at 28 + 0 + 16 = 44; a signature size of 800 leaves 784 bytes, so the
    // list must be at least 828 bytes long.
    const UINT64 start = static_cast<UINT64>(kListHeader) + headerSize + kSignatureOwner;
    if ((CompareBytes(&type, &gEfiCertX509Guid, sizeof type) == 0 ||
         CompareBytes(&type, &kCertRsa2048Guid, sizeof type) == 0) &&
        signatureSize > kSignatureOwner && start + (signatureSize - kSignatureOwner) <= listSize) {
      const UINT8* data = list + start;
      UINTN length = signatureSize - kSignatureOwner;
      UINT8 digest[kSha256DigestSize] = {};
      // Only the bytes after the 16-byte owner are hashed, as the digests are of the certificate
      // alone. A failed hash moves on to the next list.
      if (!EFI_ERROR(Hash->HashElements(Hash, &gEfiHashAlgorithmSha256Guid, 1, &data, &length, digest)) &&
          (CompareBytes(digest, Digests->Digest[0], sizeof digest) == 0 ||
           CompareBytes(digest, Digests->Digest[1], sizeof digest) == 0))
        return TRUE;
    }
    at += listSize;
  }
  return FALSE;
}

VOID* Locate(const EFI_GUID& Guid) {
  VOID* iface = nullptr;
  if (EFI_ERROR(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&Guid), nullptr, &iface)))
    return nullptr;
  return iface;
}

}  // namespace

// Works out one byte per database, then writes all six at once and passes them to the browser. A
// failed allocation for the data, like an invalid database, returns before the write and leaves
// the old variable in place.
UINTN EFIAPI ComputeKeyStatus() {
  BOARD_HASH_PROTOCOL* hash = static_cast<BOARD_HASH_PROTOCOL*>(Locate(gBoardHashProtocolGuid));
  const BOARD_KEY_DIGESTS* digests = static_cast<const BOARD_KEY_DIGESTS*>(Locate(gBoardKeyDigestsGuid));
  UINT8 status[kKeyDatabases] = {};
  for (UINTN k = 0; k < kKeyDatabases; ++k) {
    const KeyDatabase& db = kDatabases[k];
    status[k] = kKeyAbsent;
    UINTN size = 0;
    // With size 0 an existing variable answers EFI_BUFFER_TOO_SMALL and sets the size. Any other
    // answer leaves the database marked absent.
    if (ReadBytes(db.Name, db.Guid, nullptr, &size) != EFI_BUFFER_TOO_SMALL) continue;
    status[k] = kKeyPresent;
    UINT8* data = static_cast<UINT8*>(AllocateZeroedBuffer(size));
    if (data == nullptr) return 0;
    if (EFI_ERROR(ReadBytes(db.Name, db.Guid, data, &size)) || EFI_ERROR(ValidateSignatureLists(data, size, nullptr))) {
      // A database that does not hold together ends the whole status unwritten.
      FreePoolAndClear(&data);
      return 0;
    }
    // Sized like the database itself, since a longer default could not be contained in it. Such a
    // default fails to read, and the status stays at present.
    UINT8* fallback = static_cast<UINT8*>(AllocateZeroedBuffer(size));
    UINTN defaultSize = size;
    if (fallback != nullptr && !EFI_ERROR(ReadBytes(db.DefaultName, &gEfiGlobalVariableGuid, fallback, &defaultSize)))
      status[k] = CompareWithDefault(data, size, fallback, defaultSize);
    FreePoolAndClear(&fallback);
    // Checked last so that a named certificate outranks the comparison with the default.
    if (HoldsNamedCertificate(data, size, hash, digests)) status[k] = kKeyNamedCertificate;
    FreePoolAndClear(&data);
  }
  Rt()->SetVariable(const_cast<CHAR16*>(kSecureVarPresentName), const_cast<EFI_GUID*>(&gSecureBootSetupVariableGuid),
                    EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof status, status);
  // Comes after the write, because the refresh reads SecureVarPresent back from the variable
  // store.
  RefreshSecureBootStateInBrowser();
  return 0;
}

VOID RefreshSecureBootStateInBrowser() {
  // The previous flag is kept and put back at the end, so a call from within a callback does not
  // clear the outer state.
  const BOOLEAN wasSet = EnterExternalCall();
  UINT8 present[kKeyDatabases] = {};
  UINTN size = sizeof present;
  if (!EFI_ERROR(ReadBytes(kSecureVarPresentName, &gSecureBootSetupVariableGuid, present, &size)))
    SetBrowserVariableData(sizeof present, present, &gSecureBootSetupVariableGuid, kSecureVarPresentName);
  static const CHAR16* const kModes[] = {u"SetupMode", u"SecureBoot", u"VendorKeys", u"AuditMode", u"DeployedMode"};
  for (const CHAR16* name : kModes) {
    UINT8 value = 0;
    size = sizeof value;
    // A mode variable that cannot be read is skipped, which leaves the browser's value alone
    // instead of showing 0.
    if (!EFI_ERROR(ReadBytes(name, &gEfiGlobalVariableGuid, &value, &size)))
      SetBrowserVariableData(sizeof value, &value, &gEfiGlobalVariableGuid, name);
  }
  RestoreInCallbackFlag(wasSet);
}

EFI_STATUS ReadBoardRegister(UINT8* LowNibble, UINT8* TopBit) {
  VOID* iface = nullptr;
  EFI_STATUS status = PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gBoardRegisterProtocolGuid),
                                                                    nullptr, &iface);
  // A successful look-up that yields a null interface is reported as EFI_NOT_FOUND, so success
  // means the outputs were set.
  if (EFI_ERROR(status) || iface == nullptr) return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  BOARD_REGISTER_PROTOCOL* registers = static_cast<BOARD_REGISTER_PROTOCOL*>(iface);
  UINT8 value = 0;
  registers->Read(registers, kBoardKindRegister, &value);
  // A register value of 0x83, for example, gives a low nibble of 3 and a top bit of 1.
  if (LowNibble != nullptr) *LowNibble = value & 0x0F;
  if (TopBit != nullptr) *TopBit = (value >> 7) & 1;
  return status;
}

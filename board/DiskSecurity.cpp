/*
 * Simulates ATA drive security for the board's first two SATA ports. Install() acts as a power-on:
 * it resets each drive's lock state and registers OnBlockIo(), which attaches a protocol instance
 * to each whole disk once its Block I/O appears. The member functions take the port from their
 * instance and act on the Drive that DriveOn() finds for it; commands also pass through Record()
 * into a log. Drives and log outlive a boot, while the instances are replaced.
 */
#include "board/DiskSecurity.h"

#include <cstring>
#include <map>
#include <memory>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "uefi/DevicePath.h"
#include "uefi/Guids.h"

namespace board::disksecurity {
namespace {

// The board's private instance: the interface first, so that This is the instance.
struct Instance {
  DISK_SECURITY_PROTOCOL protocol;
  uint16_t port;
};

// Kept across Install(), which is how passwords survive a reboot. Adding a port leaves references
// to other entries valid, so DriveOn() can hand them out.
std::map<uint16_t, Drive>& Drives() {
  static std::map<uint16_t, Drive> drives;
  return drives;
}
std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}
std::vector<std::unique_ptr<Instance>>& Instances() {
  static std::vector<std::unique_ptr<Instance>> instances;
  return instances;
}

// The models of the board's SATA disks (board/BootDevices.cpp).
const char* ModelOn(uint16_t port) { return port == 0 ? "FWSIM SSD 64GB" : "FWSIM HDD 500GB"; }
constexpr uint16_t kSecurityPorts = 2;

const char* StatusText(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS: return "success";
    case EFI_ACCESS_DENIED: return "access-denied";
    case EFI_DEVICE_ERROR: return "device-error";
    case EFI_INVALID_PARAMETER: return "invalid-parameter";
    default: return "error";
  }
}

// Passes status through, so a command can log and return in one step. A negative master is left
// out; a user unlock on port 0 reads "port 0: SECURITY UNLOCK master=0 -> success".
EFI_STATUS Record(const Instance* self, const char* command, int master, EFI_STATUS status) {
  std::string line = "port " + std::to_string(self->port) + ": " + command;
  if (master >= 0) line += " master=" + std::to_string(master);
  line += std::string(" -> ") + StatusText(status);
  Log().push_back(line);
  hosted::LogEvent event("disk.security");
  event.Num("port", self->port).Str("command", command);
  if (master >= 0) event.Num("master", master);
  event.Hex("status", status);
  return status;
}

// The 33-byte password field as the drive reads it: up to its zero, at most 32 characters.
bool ReadPassword(const UINT8* field, std::string* text) {
  // Only null fails. An empty password gives true with an empty text, which SetPassword() refuses
  // itself.
  if (field == nullptr) return false;
  text->clear();
  for (UINTN i = 0; i < kAtaPasswordBytes - 1 && field[i] != 0; ++i) text->push_back(static_cast<char>(field[i]));
  return true;
}

Drive& Of(DISK_SECURITY_PROTOCOL* This) { return DriveOn(reinterpret_cast<Instance*>(This)->port); }
const Instance* Self(DISK_SECURITY_PROTOCOL* This) { return reinterpret_cast<Instance*>(This); }

EFI_STATUS EFIAPI GetStatus(DISK_SECURITY_PROTOCOL* This, UINT16* Status) {
  hosted::ServiceEntry entry("DiskSecurity.GetStatus", hosted::kActs);
  if (This == nullptr || Status == nullptr) return EFI_INVALID_PARAMETER;
  const Drive& d = Of(This);
  *Status = kAtaSecuritySupported;
  if (!d.userPassword.empty()) *Status |= kAtaSecurityEnabled;
  if (d.locked) *Status |= kAtaSecurityLocked;
  if (d.frozen) *Status |= kAtaSecurityFrozen;
  if (d.tries >= kMaxTries) *Status |= kAtaSecurityCountExpired;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetPassword(DISK_SECURITY_PROTOCOL* This, UINT16 Master, const UINT8* Password, UINT16) {
  hosted::ServiceEntry entry("DiskSecurity.SetPassword", hosted::kActs);
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  Drive& d = Of(This);
  std::string text;
  EFI_STATUS status = EFI_SUCCESS;
  if (!ReadPassword(Password, &text) || text.empty()) {
    status = EFI_INVALID_PARAMETER;
  } else if (d.locked || d.frozen) {
    status = EFI_DEVICE_ERROR;  // ATA aborts the command
  } else if (Master != 0) {
    d.masterPassword = text;
  } else {
    // The drive stays open for now; the next Install() locks it because a user password exists.
    d.userPassword = text;
  }
  return Record(Self(This), "SECURITY SET PASSWORD", Master != 0, status);
}

bool Matches(const Drive& d, UINT16 Master, const std::string& text) {
  return Master != 0 ? d.masterUsable && text == d.masterPassword : text == d.userPassword;
}

EFI_STATUS EFIAPI Unlock(DISK_SECURITY_PROTOCOL* This, UINT16 Master, const UINT8* Password) {
  hosted::ServiceEntry entry("DiskSecurity.Unlock", hosted::kActs);
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  Drive& d = Of(This);
  std::string text;
  EFI_STATUS status = EFI_SUCCESS;
  // Order matters: a null field costs no try, and a drive that is frozen or out of tries refuses
  // even the right password. Install() sets the count back to 0.
  if (!ReadPassword(Password, &text)) {
    status = EFI_INVALID_PARAMETER;
  } else if (d.frozen || d.tries >= kMaxTries) {
    status = EFI_DEVICE_ERROR;
  } else if (!Matches(d, Master, text)) {
    ++d.tries;
    status = EFI_DEVICE_ERROR;
  } else {
    d.locked = false;
  }
  return Record(Self(This), "SECURITY UNLOCK", Master != 0, status);
}

EFI_STATUS EFIAPI DisablePassword(DISK_SECURITY_PROTOCOL* This, UINT16 Master, const UINT8* Password) {
  hosted::ServiceEntry entry("DiskSecurity.DisablePassword", hosted::kActs);
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  Drive& d = Of(This);
  std::string text;
  EFI_STATUS status = EFI_SUCCESS;
  if (!ReadPassword(Password, &text)) {
    status = EFI_INVALID_PARAMETER;
  } else if (d.locked || d.frozen || d.userPassword.empty() || !Matches(d, Master, text)) {
    status = EFI_DEVICE_ERROR;
  } else {
    // The master password stays. Without a user password, Install() no longer locks the drive.
    d.userPassword.clear();
  }
  return Record(Self(This), "SECURITY DISABLE PASSWORD", Master != 0, status);
}

EFI_STATUS EFIAPI FreezeLock(DISK_SECURITY_PROTOCOL* This) {
  hosted::ServiceEntry entry("DiskSecurity.FreezeLock", hosted::kActs);
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  Drive& d = Of(This);
  // A locked drive refuses to freeze. A frozen one rejects setting, unlocking and disabling until
  // Install() clears the flag.
  EFI_STATUS status = d.locked ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  if (!d.locked) d.frozen = true;
  return Record(Self(This), "SECURITY FREEZE LOCK", -1, status);
}

EFI_STATUS EFIAPI GetPasswordFlags(DISK_SECURITY_PROTOCOL* This, UINT32* Flags) {
  hosted::ServiceEntry entry("DiskSecurity.GetPasswordFlags", hosted::kActs);
  if (This == nullptr || Flags == nullptr) return EFI_INVALID_PARAMETER;
  const Drive& d = Of(This);
  *Flags = (d.masterUsable ? kDiskFlagMasterUsable : 0) | (d.highSecurity ? kDiskFlagHighSecurity : 0);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Reserved(DISK_SECURITY_PROTOCOL*) {
  hosted::ServiceEntry entry("DiskSecurity.Reserved", hosted::kActs);
  return EFI_UNSUPPORTED;
}

// The SATA port of a disk handle's path, when the path ends at a SATA node (a whole disk).
bool SataPortOf(EFI_HANDLE handle, uint16_t* port) {
  VOID* iface = nullptr;
  if (EFI_ERROR(
          hosted::BootServices()->HandleProtocol(handle, const_cast<EFI_GUID*>(&gEfiDevicePathProtocolGuid), &iface)))
    return false;
  const UINT8* node = static_cast<const UINT8*>(iface);
  // Rewritten at each node, so the last one decides: a partition's path continues with a
  // hard-drive node after the SATA node and gives false, though port has been written.
  bool sata = false;
  for (;;) {
    // Bytes 2 and 3 hold the length, low byte first: 0x0A, 0x00 is 10. Lengths below the 4-byte
    // header end the walk, since 0 would loop forever.
    const UINT16 length = static_cast<UINT16>(node[2] | node[3] << 8);
    if (node[0] == END_DEVICE_PATH_TYPE || length < 4) break;
    sata = node[0] == MESSAGING_DEVICE_PATH && node[1] == MSG_SATA_DP;
    if (sata) *port = static_cast<uint16_t>(node[4] | node[5] << 8);
    node += length;
  }
  return sata;
}

// Each signal rescans all Block I/O handles instead of finding the new one, so disks that already
// carry the protocol must be skipped to avoid a second instance.
VOID EFIAPI OnBlockIo(EFI_EVENT, VOID*) {
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gEfiBlockIoProtocolGuid), nullptr, &count,
                                       &handles)))
    return;
  for (UINTN i = 0; i < count; ++i) {
    uint16_t port = 0;
    VOID* present = nullptr;
    if (!SataPortOf(handles[i], &port) || port >= kSecurityPorts ||
        !EFI_ERROR(bs->HandleProtocol(handles[i], const_cast<EFI_GUID*>(&gDiskSecurityProtocolGuid), &present)))
      continue;
    auto instance = std::make_unique<Instance>();
    std::memset(instance.get(), 0, sizeof(Instance));
    instance->port = port;
    DISK_SECURITY_PROTOCOL& p = instance->protocol;
    p.GetStatus = GetStatus;
    p.SetPassword = SetPassword;
    p.Unlock = Unlock;
    p.DisablePassword = DisablePassword;
    p.FreezeLock = FreezeLock;
    p.Reserved5 = Reserved;
    p.GetPasswordFlags = GetPasswordFlags;
    p.Reserved7 = Reserved;
    p.BusKind = Config().busKind;
    // Space-padded without a terminating zero: the 15 characters of "FWSIM HDD 500GB" are followed
    // by blanks.
    std::memset(p.Model, ' ', sizeof p.Model);
    const char* model = ModelOn(port);
    std::memcpy(p.Model, model, std::strlen(model));
    // The existing handle gets both interfaces in one call. The arrival GUID is a bare marker with
    // a null interface; the final null ends the list.
    EFI_HANDLE handle = handles[i];
    bs->InstallMultipleProtocolInterfaces(&handle, const_cast<EFI_GUID*>(&gDiskSecurityProtocolGuid), &p,
                                          const_cast<EFI_GUID*>(&gDiskSecurityArrivalGuid), nullptr, nullptr);
    // The list owns the instance until the next Install(). Growing the vector moves the pointers,
    // not the objects, so the installed address stays valid.
    Instances().push_back(std::move(instance));
  }
  bs->FreePool(handles);
}

}  // namespace

Drive& DriveOn(uint16_t port) {
  auto found = Drives().find(port);
  if (found != Drives().end()) return found->second;
  Drive d;
  d.masterPassword = "FWSIM-MASTER";
  return Drives().emplace(port, d).first->second;
}

void ResetDrives() { Drives().clear(); }

Settings& Config() {
  static Settings settings;
  return settings;
}

void Install() {
  // Frees the previous boot's instances, so their handles must no longer be in use.
  Instances().clear();
  for (uint16_t port = 0; port < kSecurityPorts; ++port) {
    Drive& d = DriveOn(port);
    d.locked = !d.userPassword.empty();
    d.frozen = false;
    d.tries = 0;
  }
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  EFI_EVENT event = nullptr;
  VOID* registration = nullptr;
  // Notification covers Block I/O installed from here on, so Install() has to run before the disks
  // are connected. Without the event no disk gets the protocol.
  if (EFI_ERROR(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnBlockIo, nullptr, &event))) return;
  bs->RegisterProtocolNotify(const_cast<EFI_GUID*>(&gEfiBlockIoProtocolGuid), event, &registration);
}

// Refers to the live log, which grows over boots until ClearCommands() empties it.
const std::vector<std::string>& Commands() { return Log(); }
void ClearCommands() { Log().clear(); }

}  // namespace board::disksecurity

// The board's hard-disk security stand-in: the ATA security feature set of the SATA hard disks
// (not the optical drive), reached through one DISK_SECURITY_PROTOCOL instance per disk handle
// (include/DiskSecurityProtocol.h). The instance is installed, with the arrival protocol beside it, when
// the storage driver makes the disk's handle. The passwords live in the drive and stay across
// boots; every power-on locks a disk whose password is set and clears the frozen state and the
// count of tries. Every command is a "disk.security" event with the port, the command, the master
// flag and the answer, never a password.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DiskSecurityProtocol.h"

namespace board::disksecurity {

constexpr unsigned kMaxTries = 5;  // ATA: after five wrong passwords only a power cycle helps

struct Drive {
  std::string userPassword;    // empty: security not enabled
  std::string masterPassword;  // the factory's, when not set by the user
  bool highSecurity = true;    // flags bit 17: the master password unlocks
  bool masterUsable = true;    // flags bit 16
  // Volatile, set at each power-on.
  bool locked = false;
  bool frozen = false;
  unsigned tries = 0;
};

// The drive on a SATA port (0: the SSD, 1: the hard disk); created on first use with the
// factory's master password.
Drive& DriveOn(uint16_t port);
// Forgets every drive (tests).
void ResetDrives();

// Kept across boots; a boot takes the settings it starts with.
struct Settings {
  // What the instances say of their bus: kDiskBusByModel, or kDiskBusIdeCompatible (the disk's
  // Disk Info then names its channel, the SATA port).
  uint32_t busKind = kDiskBusByModel;
};
Settings& Config();

// Powers the drives on (locks the ones with a user password) and watches for the disk handles.
void Install();

// The commands the drives received in this process, as "port N: COMMAND master=M -> STATUS".
const std::vector<std::string>& Commands();
void ClearCommands();

}  // namespace board::disksecurity

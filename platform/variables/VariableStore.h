// The variable store seen from the host side: what the board, the simulator and the tests use to
// put variables in place before the driver runs, to read them back, and to inject faults. The
// runtime services over the same store are installed by variables::Install (Services.h).
//
// With a state folder every SetVariable that changes a non-volatile variable writes the whole
// store to variables.json, atomically, before it returns (a volatile-only change waits for the
// next such write or for the boot's end). Without one the store lives in memory only.
// SetupMode and SecureBoot (global GUID, boot-service and runtime access) always exist, follow
// whether PK is enrolled and are read-only to callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Services.h"
#include "uefi/UefiBase.h"

namespace hosted::variables {

struct Variable {
  EFI_GUID guid{};
  std::u16string name;
  uint32_t attributes = 0;  // never holds EFI_VARIABLE_APPEND_WRITE
  std::vector<uint8_t> data;
  // Time-based authenticated variables: the time stamp of the last update, and, outside the key
  // databases, the DER certificate of the signer that created the variable.
  EFI_TIME timeStamp{};
  std::vector<uint8_t> signer;
};

// Storage limits; Reset restores the defaults.
struct Limits {
  size_t maxVariableSize = 64 * 1024;   // name (with its NUL) plus data of one variable
  size_t maxStorageSize = 1024 * 1024;  // all variables of one kind (non-volatile, volatile)
};
void SetLimits(const Limits& limits);
Limits CurrentLimits();
// Bytes that the variables of one kind take against maxStorageSize.
size_t UsedBytes(bool nonVolatile);

// Puts a variable in place as it would be found in flash: no attribute rules, no limits, no
// signature, no event, no disk write (the next write or the boot's end saves it). An existing
// variable of that GUID and name is replaced in its place. An empty name, a name holding U+0000
// or empty data is EFI_INVALID_PARAMETER.
EFI_STATUS Seed(const EFI_GUID& guid, std::u16string_view name, uint32_t attributes, const void* data, size_t size);
EFI_STATUS Seed(const EFI_GUID& guid, std::u16string_view name, uint32_t attributes, const std::vector<uint8_t>& data);
// A copy of the variable, or nothing when it does not exist.
std::optional<Variable> Find(const EFI_GUID& guid, std::u16string_view name);
// Every variable in creation order.
std::vector<Variable> List();
// Removes a variable without an event or a disk write; false when it did not exist.
bool Remove(const EFI_GUID& guid, std::u16string_view name);

// Fault injection for tests. The next SetVariable call (only one for that name when a name is
// given) returns status and changes nothing.
void FailNextSet(EFI_STATUS status, std::u16string_view name = {});
// The next write of variables.json (the one a non-volatile SetVariable makes, which then answers
// EFI_DEVICE_ERROR and changes nothing, or a Save) stops after writing that many bytes of the new
// file, as a full disk would.
void FailNextSave(size_t bytesWritten);

// The file the store is written to inside the state folder.
std::string StorePath(const std::string& stateDir);

// Replaces dir/name by text as one step: a new file is written, flushed to disk and renamed over
// the old one, so a failure at any point leaves the old file whole. failAfter cuts the write
// short (a full disk) for tests. Failures are reported on stderr.
bool WriteFileAtomically(const std::string& dir, const std::string& name, const std::string& text,
                         size_t failAfter = SIZE_MAX);

}  // namespace hosted::variables

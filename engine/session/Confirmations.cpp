// The records of the standard confirmations.
#include "engine/session/Confirmations.h"

namespace {

constexpr UINT64 kDriverPackage = ~static_cast<UINT64>(0);

constexpr MessageRecord Row(EFI_STRING_ID Title, EFI_STRING_ID Text) {
  return MessageRecord{0, Title, 0, kDriverPackage, Text, {}};
}

}  // namespace

const MessageRecord ConfirmationTable[kConfirmationRows + 1] = {
    {},
    Row(0x20, 0x21),  // Load Previous Values
    Row(0x22, 0x24),  // Load Fail-Safe Defaults
    Row(0x25, 0x27),  // Load Optimized Defaults
    Row(0x2E, 0x2F),  // Save Setup Values
    Row(0x28, 0x2A),  // Save & Exit Setup
    Row(0x30, 0x31),  // Exit Without Saving
    Row(0x2B, 0x2D),  // Save & reset
    Row(0x32, 0x33),  // Reset Without Saving
    Row(0x1A, 0x1B),  // General Help: the key legend
    Row(0x34, 0x2F),  // Save Values as User Defaults
    Row(0x35, 0x36),  // Restore User Defaults
    Row(0x47, 0x14),  // ERROR: Invalid Password
    Row(0x48, 0x46),  // WARNING: Clear Old Password. Continue?
    Row(0x48, 0x8F),  // WARNING: Clear Old
    Row(0x48, 0x49),  // WARNING: the secure-boot notice of the EFI shell
    Row(0x47, 0x4A),  // ERROR: Invalid Input Range
    Row(0x48, 0x75),  // WARNING: Reserved Boot Option, can not be Deleted
    Row(0x48, 0x72),  // WARNING: Boot Option Name is Reserved
    Row(0x48, 0x73),  // WARNING: Please set Boot Option Name and File Path
    Row(0x48, 0x74),  // WARNING: Please set Driver Option Name and File Path
    // ERROR: not every setting could be saved
    Row(0x47, 0x2A9),
};

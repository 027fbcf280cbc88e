// The choices of the setup's order pages: each position of the boot order, the driver order and
// a legacy group is a one-of question whose options are built here from the option lists (every
// option by number, then "Disabled" with the list's marker), and the language question's options
// from the language table. The options are written into a copy of the control's IFR that the
// control then points at; the copies are kept here and freed when the control is built again and
// at the driver's teardown.
#pragma once

#include "SetupDataLayout.h"
#include "uefi/HiiPackages.h"

// Option ops of the template that the builders copy: an ONE_OF_OPTION with a 16-bit value.
constexpr UINT8 kOrderChoiceFlags = 0x01;         // 16-bit number
constexpr UINT8 kOrderChoiceDefaultFlags = 0x11;  // 16-bit number, default

// One choice per boot option in list order (value its number, text its name), the choice at
// DefaultIndex flagged as the default, then "Disabled" (BootDisabledMarker). The control's help
// becomes its question's. EFI_NOT_FOUND when the question is not followed by a 16-bit option op
// to copy, EFI_OUT_OF_RESOURCES when the copy cannot be made; the control is unchanged then.
EFI_STATUS BuildBootOrderList(SetupControlRecord* Control, UINTN DefaultIndex);
// The same over the driver options, with DriverDisabledMarker.
EFI_STATUS BuildDriverOrderList(SetupControlRecord* Control, UINTN DefaultIndex);
// The same over the devices of CurrentLegacyGroup (value the BBS index, text the device's name),
// "Disabled" with BootDisabledMarker; a one-of question's storage offset (the position's, 2 x its
// index, which the caller sets before each build) moves onto the group's entries. EFI_NOT_FOUND
// without a current group.
EFI_STATUS BuildLegacyGroupOrderList(SetupControlRecord* Control, UINTN DefaultIndex);
// One choice per language table row (value the row, text the language's name under the row's
// string id), no default and no "Disabled"; the control moves into the driver's own package with
// its prompt and help texts.
EFI_STATUS FillLanguageOptions(SetupControlRecord* Control);

// The string id of the name of boot (driver) list entry I in the package Handle. For the package of
// the last built boot (driver) order the ids are kept per entry and reused, their text brought up
// to date, until a setup value has been modified; other packages get a new string each time.
// INVALID_STRING_ID when there is no such entry.
EFI_STRING_ID GetBootOptionStringId(EFI_HII_HANDLE Handle, UINTN I);
EFI_STRING_ID GetDriverOptionStringId(EFI_HII_HANDLE Handle, UINTN I);

// The opcode of the comparison in the control's condition that a special-control record names
// (0 when there is none) and, in *VariableIndex, the index of the variable it tests.
UINT8 GetConditionOpOfControl(const SetupControlRecord* Control, UINT32* VariableIndex);

// The driver's teardown: the IFR copies, the kept string ids and the remembered packages.
VOID ResetOrderPageState();

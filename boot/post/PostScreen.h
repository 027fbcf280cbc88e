// Console discovery and the POST screen: the driver watches the arrival of the graphics output,
// console control, text input, text output and the board's pointer device, and sets the POST
// screen up once the first four are there. Also the rewrite of the title and version strings of
// the driver's package with the firmware's version.
#pragma once

#include "BoardPointer.h"
#include "BoardProtocols.h"
#include "uefi/Protocol/ConsoleControl.h"
#include "uefi/UefiSpec.h"

// ---- console records ---------------------------------------------------------------------------

// One watched console protocol.
struct ConsoleProtocolRecord {
  EFI_HANDLE Handle;  // the first handle found carrying the protocol
  EFI_EVENT Event;    // the notification event
  UINT32 Bit;         // the record's bit in ConsoleArrivalMask
  const EFI_GUID* Guid;
  UINT8 NeedsDevicePath;  // a handle without a device path is passed over
  VOID* Registration;     // the RegisterProtocolNotify key
  VOID* Interface;        // the interface found
  VOID** CopyTarget;      // a global that receives the interface too, or null
};
static_assert(offsetof(ConsoleProtocolRecord, Bit) == 16);
static_assert(offsetof(ConsoleProtocolRecord, Guid) == 24);
static_assert(offsetof(ConsoleProtocolRecord, NeedsDevicePath) == 32);
static_assert(offsetof(ConsoleProtocolRecord, Registration) == 40);
static_assert(offsetof(ConsoleProtocolRecord, CopyTarget) == 56);

constexpr UINT32 kConsoleGraphicsOutput = 1;
constexpr UINT32 kConsoleControl = 2;
constexpr UINT32 kConsoleTextInput = 4;
constexpr UINT32 kConsoleTextOutput = 8;
constexpr UINT32 kConsolePointer = 16;
// The consoles the POST screen needs.
constexpr UINT32 kConsolesForPostScreen =
    kConsoleGraphicsOutput | kConsoleControl | kConsoleTextInput | kConsoleTextOutput;

// The five records in order (graphics output, console control, text input, text output, pointer),
// then a null record.
constexpr UINTN kConsoleRecordCount = 5;
extern ConsoleProtocolRecord ConsoleRecords[kConsoleRecordCount + 1];
// The bits of the records that arrived.
extern UINT32 ConsoleArrivalMask;
// The event whose notification refreshes the graphics output on every arrival of one.
extern EFI_EVENT GraphicsOutputEvent;

// ---- POST screen state -------------------------------------------------------------------------

// The console-control interface, taken when the POST screen is set up; null before.
extern EFI_CONSOLE_CONTROL_PROTOCOL* ConsoleControl;
// The quiet-boot mode of "QAVKROSetup" (its byte 80): 0 off, 1 logo, 2 logo with the display
// mode chosen; 0 without that byte.
extern UINT8 QuietBootActive;

// Closes the notification events and forgets every record, the mask and the pointers (the
// driver's teardown).
VOID ResetPostScreenState();

// ---- operations --------------------------------------------------------------------------------

// One notification event per record (and one that refreshes the graphics output), each registered
// for its protocol and signalled once for what is installed already. The status of the last
// registration.
EFI_STATUS RegisterConsoleNotifications();
// Takes the consoles that were installed before the notifications were registered (a
// notification reports only later arrivals), as if each had just arrived.
VOID ScanInstalledConsoles();
// The notification of a console record: takes the newly registered handles, and once graphics
// output, console control, text input and text output have all arrived (with a ConIn in the system
// table) sets the POST screen up, once per boot. Ignored from the setup request on (boot phase 4).
VOID EFIAPI OnConsoleProtocolArrived(EFI_EVENT Event, VOID* Context);
// The POST screen: console control, languages, quiet-boot mode, the text screen's size, the POST
// password, the quiet-boot logo or the text POST screen, and the periodic POST-key timer.
VOID InitPostScreen();
// The Key#### options and, when a graphics output arrived, the graphics-output pointer anew.
VOID RefreshGraphicsAfterConsoles();
// PostGraphicsOutput anew: the graphics output when a handle with a device path carries one, else
// null.
VOID FindGraphicsOutput();
VOID EFIAPI OnGraphicsOutputArrived(EFI_EVENT Event, VOID* Context);

// ---- version strings ---------------------------------------------------------------------------

// The board's firmware-version provider (BoardProtocols.h): item 18 is the ASCII version text
// "M.mm.bbbb.yyyy".

// The four numbers of a version line.
struct FirmwareVersion {
  UINT32 Major;
  UINT32 Minor;
  UINT32 Build;
  UINT32 Year;
};
// The built-in version 2.17.1246, year 2019 (each read as hex digits, as the text is).
constexpr FirmwareVersion kBuiltInFirmwareVersion = {2, 0x17, 0x1246, 0x2019};

// The provider's version: its text must hold "M.mm.bbbb.yyyy" with a digit at every number's
// place; EFI_NOT_FOUND without a provider, EFI_VOLUME_CORRUPTED for another text.
EFI_STATUS ReadFirmwareVersion(FirmwareVersion* Version);
// A new string: Template with its integer conversions (%x, %X, with a '0' flag and a width) taken
// by the values in order; every other character, and any other conversion, copied as it stands.
// Null when out of memory.
CHAR16* FormatVersionTemplate(const CHAR16* Template, const UINT32* Values, UINTN ValueCount);
// *Text (a pool string, the version-line template) replaced by the line with the provider's
// version; the provider's failure is returned and *Text is unchanged then.
EFI_STATUS GetFirmwareVersion(CHAR16** Text);

// In every language of the language table: string 4 with the provider's version (or the built-in
// one), then string 3 with the year. A language without one of them ends the update.
VOID UpdateVersionStringsAtBoot();
// The same for string 4 only (at setup entry).
VOID UpdateVersionStrings();

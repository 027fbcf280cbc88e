// The file flash utility's road from a chosen file to the reset: the image read from its volume,
// the flash driver the image carries loaded and started only as the platform's image policy
// allows, the image checked by that driver and written by it while a progress bar follows, then
// the reset; and the same for the capsule handed over in the flash-update boot mode.
//
// The trusted road: LoadImage must verify the driver (the board's trusted keys, or Secure Boot's
// db when a PK is enrolled), so that no code of an image runs unless the platform trusts it; a
// driver the policy refuses is unloaded before it starts. The flash protocol that was installed
// stays until the new driver has started and its Verify accepted the image; a driver whose Verify
// refuses is unloaded, and the installed protocol keeps answering.
//
// The utility's dialogs, its page lines and its progress bar belong to the graphical setup: they
// are reached through FlashUtilityUi, whose neutral members answer No to every question and show
// nothing, so that nothing is flashed without a confirmation until the setup fills the table.
#pragma once

#include "FlashProtocol.h"
#include "uefi/UefiSpec.h"
#include "update/VolumeAccess.h"

// ---- what the utility asks of the graphical setup ----------------------------------------------

struct FlashUtilityUiOperations {
  // A yes/no box (type 3); TRUE for Yes. Neutral: FALSE.
  BOOLEAN (*AskYesNo)(const CHAR16* Title, const CHAR16* Text);
  // A box with an OK button only (type 1). Neutral: nothing.
  VOID (*ShowMessage)(const CHAR16* Title, const CHAR16* Text);
  // The new image's model, version parts and date in the new-image area (ASCII texts of the
  // driver's info record). Neutral: nothing.
  VOID (*ShowNewImageInfo)(const CHAR8* Model, const CHAR8* VersionMajor, const CHAR8* VersionMinor, const CHAR8* Date);
  // The processing pane: "Processing..." in the status line, the progress bar in front, one
  // modal pass. Neutral: nothing.
  VOID (*ShowProcessing)();
  // The progress bar at Done of Total (Total > 0, Done <= Total), then one pass of the modal loop
  // in which no key or pointer input reaches the page's widgets. Neutral: nothing.
  VOID (*ShowProgress)(UINT32 Done, UINT32 Total);
  // After the update question's Yes, before the flash: the page shown with the path line naming
  // the image about to be written (model and version parts of the driver's info record). Neutral
  // (or null): nothing.
  VOID (*ShowFlashTarget)(const CHAR8* Model, const CHAR8* VersionMajor, const CHAR8* VersionMinor);
};

extern FlashUtilityUiOperations FlashUtilityUi;

// Every member back to its neutral default (the driver's teardown).
VOID ResetFlashUtilityUi();

// ---- the utility's state -----------------------------------------------------------------------

// The directory the file list shows: "fs0:\" at start, always ending in '\'; a pool buffer of
// kFlashPathChars characters, allocated when the utility opens.
constexpr UINTN kFlashPathChars = 350;
extern CHAR16* FlashCurrentPath;

// The running firmware's version parts and date, as this program carries them.
inline constexpr CHAR8 kRunningVersionMajor[] = "16";
inline constexpr CHAR8 kRunningVersionMinor[] = "07";
inline constexpr CHAR8 kRunningBuildDate[] = "06/17/2019";

// The path reset to "fs0:\" (allocated on the first call); EFI_OUT_OF_RESOURCES without memory.
EFI_STATUS ResetFlashPath();
// The path becomes fs<Volume>:\.
EFI_STATUS SelectFlashVolume(UINT64 Volume);
// Name and '\' appended; EFI_BUFFER_TOO_SMALL (the path unchanged) when it would not fit.
EFI_STATUS EnterFlashDirectory(const CHAR16* Name);
// The last directory taken off; at a volume's root the path stays (EFI_NOT_FOUND).
EFI_STATUS LeaveFlashDirectory();
// The file list's line of entry Index: a directory "%s          %s        %s" of name, "<DIR>"
// and date, a file "%s     %10d        %s" of name, size (low 32 bits) and date, the date
// "%02d/%02d/%d %02d:%02d" of month, day, year, hour and minute. False for an index past the list.
BOOLEAN FormatFileListLine(const DirectoryListing* Listing, UINT64 Index, CHAR16* Line, UINTN LineChars);

// ---- the road ----------------------------------------------------------------------------------

// The boot mode in the HOB list's handoff record; 0 without one.
UINT32 CurrentBootMode();

// Finds the flash driver's PE32 in the image (behind the capsule header when its image size is
// the file's), loads it under the image policy and starts it. The protocol installed before stays.
// *Driver receives the started driver's handle.
EFI_STATUS LoadFlashDriverFromImage(const UINT8* Image, UINTN Size, EFI_HANDLE* Driver);
// The mode word set, then Verify(image, a callback that does nothing, 16): EFI_UNSUPPORTED for
// a non-zero answer, Status for 0.
EFI_STATUS VerifyImageWithFlashDriver(const UINT8* Image, EFI_STATUS Status, FlashProtocol* Flash);
// The new driver's protocol found, the image verified by it, then the protocol installed before
// taken away from every handle; a refusal unloads the new driver. *Flash is the new protocol.
EFI_STATUS PrepareFlashDriver(const UINT8* Image, UINTN Size, FlashProtocol** Flash);
// Input locked, the processing pane, the mode word, Flash(image, FlashProgressCallback, 16).
// A failure gives EFI_UNSUPPORTED with *ErrorText a fresh pool copy of the driver's error text (at
// most 256 characters; "Updating failed!" without a driver), and input unlocked again.
EFI_STATUS FlashImage(const UINT8* Image, CHAR16** ErrorText);
// The driver's progress: the bar follows the counter counted down from its value at the start,
// and the screen is repainted only when the whole percentage done changes.
VOID EFIAPI FlashProgressCallback();
// How many times the progress reached the screen since the last flash began (benchmarks, tests).
UINTN FlashProgressRepaints();

// The road of a file chosen on a volume (the file list's choice of a file): questions, read,
// driver, verify, the update question, flash, then the reset sequence. EFI_ABORTED when the user
// declines; the image and every buffer of the search are given back before it returns.
EFI_STATUS FlashFileFromVolume(const CHAR16* Path);
// In the flash-update boot mode (18) the capsule handed over is flashed before any key is read
// and the machine reset; a flash that fails is reported as failed ("BIOS update failed!" with the
// driver's text) and the utility stays open, as when no capsule or driver is there ("Update
// failed!"). Nothing in any other boot mode (EFI_NOT_STARTED).
EFI_STATUS FlashFromBootMode();
// The utility's entry, which the graphical setup's session opens in the flash-update and recovery
// boot modes and when EnterYvUpdate asks for it (the three arguments are unused; callers pass
// zeros): the volumes and the board's switches read, the path back at "fs0:\", the flash page
// built and shown over the page shown until then, the capsule of the flash-update boot mode
// flashed, the update-method page shown when the board offers the internet update, then the
// request EnterYvUpdate cleared (one byte 0, non-volatile, boot-service access) so that the next
// setup entry opens the setup pages again. Defined with the pages (update/FlashUtilityPage.cpp).
EFI_STATUS EFIAPI RunFlashUtility(UINTN First, UINTN Second, UINTN Third);
// After a successful flash: a 5-second TPL_NOTIFY timer that resets cold, input locked, the
// console's input reset, the message, then a cold reset. Never returns.
VOID RunResetSequence(BOOLEAN ExtendedVerification);

// The driver's teardown: the path, the image, the search's buffers, the reset timer and the
// progress state freed and reset, the flash driver the utility started unloaded, input unlocked
// when the utility locked it, the UI table neutral.
VOID ResetFlashUtilityState();

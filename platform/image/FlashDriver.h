// The flash driver's stand-in: what a scripted driver's `flash-driver` line does when it runs. It
// installs the flash protocol (FlashProtocol.h) on the driver's image handle with its packed info
// record; Verify answers what the line says; Flash counts the progress counter down from the
// line's steps, stalling each step and calling the progress callback after it, then writes what it
// was handed into the simulated flash (or fails with the line's error text). What it was handed is
// the memory from the image pointer to the end of the pool block, page range or HOB capsule that
// holds it; an image behind the capsule header gives its ROM image. The flash is `flash.bin` in the
// state folder, written whole and atomically, and kept in memory for the boot.
//
// Two more lines are the tests' loader: `load-driver PATH` (LoadImage and StartImage of a file on
// the running image's own volume, printing what happened) and `flash PATH` (the file's bytes in
// pool memory to the flash protocol: the mode word, Verify, then Flash, printing the answers).
//
// The event log gets "flash.install" (handle, model), "flash.verify" (answer), "flash.progress"
// (the counter), "flash.write" (size, crc32) and "flash.fail" (error), "flash.remove".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/ScriptedImage.h"
#include "uefi/UefiSpec.h"

namespace hosted::image::flash {

// At most this many stand-ins are installed at once (each has members of its own).
constexpr size_t kMaxStandIns = 8;

// The `flash-driver` line of the driver on `image`. EFI_UNSUPPORTED for an application (it would
// be unloaded when it returns), EFI_ALREADY_STARTED when the image has installed one already,
// EFI_OUT_OF_RESOURCES when all stand-ins are taken.
EFI_STATUS Install(EFI_HANDLE image, uint16_t subsystem, const FlashDriverSettings& settings);
// Takes the image's stand-in off its handle and forgets it (nothing when it has none): the
// driver's Unload, and the loader when it frees an image whose start failed.
void Release(EFI_HANDLE image);
// The Unload of a driver that ran `flash-driver`.
EFI_STATUS EFIAPI Unload(EFI_HANDLE image);

// The `load-driver` and `flash` lines of the image on `self`, printed to ConOut.
void LoadDriver(EFI_HANDLE self, const std::u16string& path);
void FlashFile(EFI_HANDLE self, const std::u16string& path);

// Forgets the stand-ins (their handles went with the boot) and the flash written in memory.
void Reset();
// The stand-ins are gone with the boot; what was written stays until the next Reset.
void ReleaseAll();

// What Flash last wrote in this boot; false when nothing was written.
bool Written(std::vector<uint8_t>* contents);

}  // namespace hosted::image::flash

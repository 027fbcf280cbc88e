// The image services of the hosted platform: LoadImage, StartImage, Exit and UnloadImage.
//
// LoadImage takes a source buffer, or reads the file its device path names: a file on a Simple
// File System volume (the volume's path, then file-path nodes), or a file of a firmware volume
// (the volume's path, then a firmware-file node; the file's PE32 section). The image must be an
// x64 PE32+ EFI application, boot-service or runtime driver (pe::CheckImage), and the security
// policy of the boot decides whether it may load and start (Security.h): EFI_ACCESS_DENIED loads
// nothing; EFI_SECURITY_VIOLATION makes the image handle, which StartImage refuses and the caller
// must unload. The handle carries Loaded Image (LoadOptions writable, ImageBase the image placed
// in pages of the image's code type), Loaded Image Device Path, and, when the image has an "HII"
// resource, the package-list protocol pointing into the placed image.
//
// StartImage runs a scripted image (ScriptedImage.h); an image without the marker section cannot
// run here and answers EFI_UNSUPPORTED. An application, or a driver whose start failed, is
// unloaded when it returns; a driver that started stays resident. Exit from the running image
// ends its start with the status and exit data (a pool buffer that StartImage's caller frees);
// Exit of an image that is loaded but not started unloads it. UnloadImage frees an image that is
// not started, calls a started one's Unload, and closes every protocol the image opened.
//
// The event log gets "image.load" (path, status, handle, why), "image.start" (path, handle, the
// LoadOptions and BootCurrent), "image.exit" (path, status, exit data) and "image.unload".
#pragma once

#include <cstddef>
#include <string>

#include "uefi/UefiSpec.h"

namespace hosted::image {

void Install(EFI_BOOT_SERVICES* bs);
// Forgets the images of the previous boot (their memory and handles went with it).
void Reset();

// Images loaded in this boot and not unloaded.
size_t LoadedImages();
bool IsLoadedImage(EFI_HANDLE handle);

}  // namespace hosted::image

// Fuzzes font loading from a volume as the graphical setup does it: the input is a file of a
// host-folder volume, opened through the file port's file:// search, read whole into a memory
// stream and handed to the graphics kit's typeface loader. Whatever the bytes, the port reads
// exactly the file and the loader takes or refuses it without reading outside it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/support/FuzzBoot.h"
#include "fuzz/support/RunFolder.h"
#include "gfx/Typeface.h"
#include "gui/media/FilePort.h"
#include "platform/Platform.h"
#include "platform/storage/HostFileSystem.h"
#include "uefi/Guids.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Folder() {
  static const fs::path folder = [] {
    fs::path base = fuzzboot::RunFolder("fwsetup-fuzz-font-");
    fs::create_directories(base / "vol");
    return base;
  }();
  return folder;
}

// The volume is the platform's, as a board's would be: mounted and installed once per boot of the
// platform (a volume per input would pile up in it), its file rewritten with each input.
void InstallVolumeOnce() {
  static uint64_t installedIn = 0;
  if (installedIn == hosted::BootGeneration()) return;
  hosted::storage::VolumeSetup setup;
  setup.name = "fonts";
  setup.folder = (Folder() / "vol").string();
  setup.labelFile = (Folder() / "label").string();
  setup.defaultLabel = "FONTS";
  setup.size = 16ULL << 20;
  std::shared_ptr<hosted::storage::HostVolume> volume = hosted::storage::MountHostVolume(setup);
  static const uint8_t path[] = {0x7F, 0xFF, 4, 0};  // a volume of its own with an end-only path
  EFI_HANDLE handle = nullptr;
  if (EFI_ERROR(hosted::BootServices()->InstallMultipleProtocolInterfaces(
          &handle, &gEfiSimpleFileSystemProtocolGuid, hosted::storage::FileSystemProtocol(*volume),
          &gEfiDevicePathProtocolGuid, const_cast<uint8_t*>(path), nullptr)))
    std::abort();
  installedIn = hosted::BootGeneration();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ofstream(Folder() / "vol" / "font.ttf", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  fuzzboot::RunInput([&] {
    InstallVolumeOnce();
    FileLayerStream* stream = FileLayerOpen("file://font.ttf", kFileLayerRead);
    if (stream == nullptr || stream->Size != size) std::abort();
    std::vector<uint8_t> bytes(size);
    if (size != 0 && FileLayerRead(stream, bytes.data(), size) != size) std::abort();
    if (bytes != std::vector<uint8_t>(data, data + size)) std::abort();
    FileLayerClose(stream);
    auto* memory = new gfx::MemoryStream(bytes.data(), bytes.size());
    gfx::Typeface* face = gfx::Typeface::MakeFromStream(memory);
    gfx::SafeUnref(face);
    memory->unref();
  });
  return 0;
}

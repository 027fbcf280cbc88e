// Fuzzes font loading from a volume as the graphical setup does it: the input is a file of a
// host-folder volume, opened through the file port's file:// search, read whole into a memory
// stream and handed to the graphics kit's typeface loader. Whatever the bytes, the port reads
// exactly the file and the loader takes or refuses it without reading outside it.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/support/FuzzBoot.h"
#include "gfx/Typeface.h"
#include "gui/media/FilePort.h"
#include "platform/Platform.h"
#include "platform/storage/HostFileSystem.h"
#include "uefi/Guids.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPrefix[] = "fwsetup-fuzz-font-";

// libFuzzer may end the process without running exit handlers: the folders of processes that are
// gone are removed when the next one starts.
void RemoveStaleFolders(const fs::path& root) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + sizeof kPrefix - 1, nullptr, 10);
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), error);
  }
}

const fs::path& Folder() {
  static const fs::path folder = [] {
    // In memory where the host has it: the file is written again for every input.
    std::error_code error;
    const fs::path root = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    RemoveStaleFolders(root);
    fs::path base = root / (kPrefix + std::to_string(getpid()));
    fs::create_directories(base / "vol");
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Folder(), ignored);
    });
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

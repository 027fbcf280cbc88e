// The flash driver's stand-in and the test loader's lines (see FlashDriver.h).
#include "platform/image/FlashDriver.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "FlashProtocol.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Handles.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "platform/hii/ConfigRouting.h"
#include "platform/image/PeImage.h"
#include "uefi/DevicePath.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LoadedImage.h"
#include "uefi/Protocol/SimpleFileSystem.h"
#include "uefi/Protocol/SimpleTextOut.h"

namespace hosted::image::flash {
namespace {

// The largest file the `flash` line reads, and the longest device path it extends.
constexpr uint64_t kMaxFlashFile = 256ULL << 20;
constexpr size_t kMaxPathBytes = 64 * 1024;
// Passed as the third argument to Verify and Flash. The members defined here do not use it.
constexpr UINTN kUtilityArgument = 16;

// One installed driver. The info record holds the addresses of modeWord, counter, error and the
// strings in settings, and the installed interface is the protocol member itself. An object must
// therefore stay at one address for as long as its protocol is installed.
struct StandIn {
  EFI_HANDLE image = nullptr;
  uint64_t serial = 0;
  FlashProtocol protocol{};
  uint8_t info[kFlashInfoSize] = {};
  FlashDriverSettings settings;
  UINT32 modeWord = 0;
  UINT32 counter = 0;
  char error[kMaxFlashText + 1] = {};
};

struct FlashState {
  std::array<std::unique_ptr<StandIn>, kMaxStandIns> slots;
  uint64_t serial = 0;
  bool written = false;
  std::vector<uint8_t> contents;
  uint32_t progressCalls = 0;  // the `flash` line's callback
};

FlashState& S() {
  static FlashState state;
  return state;
}

// Copied bytewise because the record is a plain byte array and the offset need not be aligned for
// a pointer.
void PutPointer(uint8_t* record, size_t offset, const void* pointer) {
  std::memcpy(record + offset, &pointer, sizeof pointer);
}

template <typename T>
T* PointerAt(const void* record, size_t offset) {
  T* pointer = nullptr;
  std::memcpy(&pointer, static_cast<const uint8_t*>(record) + offset, sizeof pointer);
  return pointer;
}

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The stand-in behind a member, as long as it is the same one.
StandIn* Live(size_t slot, uint64_t serial) {
  // A callback may remove the driver, and another may then take its slot. If serial 5 has been
  // replaced by 6, Live(slot, 5) gives null even though the slot is in use.
  StandIn* s = S().slots[slot].get();
  return s != nullptr && s->serial == serial ? s : nullptr;
}

// The memory the image pointer points into, from the pointer to its end.
bool Handed(const void* image, size_t* size) { return pool::Extent(image, size) || misc::CapsuleExtent(image, size); }

// The flash as a file: a new file, then renamed over the old, so that a cut write leaves the old.
bool WriteFlashFile(const uint8_t* bytes, size_t size) {
  const std::string& dir = Options().stateDir;
  // Without a state directory nothing goes to disk and the write counts as done. The contents are
  // then kept in memory only.
  if (dir.empty()) return true;
  const std::string path = dir + "/flash.bin";
  const std::string temporary = path + ".new";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return false;
  // An empty image is not passed to fwrite. The flush brings out errors that buffering would
  // otherwise hold back.
  const bool ok = (size == 0 || std::fwrite(bytes, 1, size, f) == size) && std::fflush(f) == 0;
  // The close is tested first so that it also happens after a failed write. The rename runs only
  // when write, flush and close all succeeded, so an incomplete file never replaces the old one.
  if (std::fclose(f) != 0 || !ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

INT32 Fail(StandIn* s, const std::string& text) {
  const size_t n = std::min(text.size(), kMaxFlashText);
  std::memcpy(s->error, text.data(), n);
  s->error[n] = 0;
  LogEvent("flash.fail").Num("handle", handles::Number(s->image)).Str("error", s->error);
  return 1;
}

// The answer comes from the settings, not from the image. Whether the image lies in known memory
// is only logged.
INT32 VerifyImage(size_t slot, VOID* image, FLASH_PROGRESS_CALLBACK callback) {
  ServiceEntry entry("Flash.Verify", kActs);
  StandIn* s = S().slots[slot].get();
  if (s == nullptr) {
    LogEvent("flash.stale").Str("member", "Verify");
    return -1;
  }
  const uint64_t serial = s->serial;
  if (callback != nullptr) {
    DriverCallScope back;
    callback();
  }
  // The callback may have unloaded the driver, so s has to be looked up again before it is used.
  if ((s = Live(slot, serial)) == nullptr) return -1;
  size_t size = 0;
  const bool readable = image != nullptr && Handed(image, &size);
  LogEvent("flash.verify")
      .Num("handle", handles::Number(s->image))
      .Hex("modeWord", s->modeWord)
      .Bool("readable", readable)
      .Num("answer", static_cast<INT32>(s->settings.verify));
  return static_cast<INT32>(s->settings.verify);
}

// Finds the image's extent, unwraps a capsule, counts down the progress steps, and only then fails
// or stores the result. The flash keeps its old contents until the steps are over.
INT32 WriteImage(size_t slot, VOID* image, FLASH_PROGRESS_CALLBACK progress) {
  ServiceEntry entry("Flash.Flash", kActs);
  StandIn* s = S().slots[slot].get();
  if (s == nullptr) {
    LogEvent("flash.stale").Str("member", "Flash");
    return -1;
  }
  const uint64_t serial = s->serial;
  size_t size = 0;
  // The size is not passed in by the caller. It is the distance from the pointer to the end of the
  // memory it points into.
  if (image == nullptr || !Handed(image, &size)) return Fail(s, "The image is not in memory the flash can read.");
  const auto* bytes = static_cast<const uint8_t*>(image);
  // A capsule file: the ROM image behind its header is what goes into the flash.
  if (size > kFirmwareCapsuleRomOffset + 2 && std::memcmp(bytes, &gFirmwareCapsuleHeaderGuid, sizeof(EFI_GUID)) == 0 &&
      U32(bytes + kFirmwareCapsuleImageSize) == size) {
    // The offset is 16 bits, low byte first. If it lies past the end, the file is taken whole, and
    // if it equals the size, an empty image is left.
    const size_t offset = bytes[kFirmwareCapsuleRomOffset] | bytes[kFirmwareCapsuleRomOffset + 1] << 8;
    if (offset <= size) {
      bytes += offset;
      size -= offset;
    }
  }

  s->counter = s->settings.steps;
  const uint32_t steps = s->settings.steps;
  const uint32_t stall = s->settings.stallMicroseconds;
  for (uint32_t i = 0; i < steps; ++i) {
    if (stall != 0) BootServices()->Stall(stall);
    // Lowered before the callback, so that the callback sees what is left: with four steps it
    // reads 3, 2, 1 and 0.
    --s->counter;
    LogEvent("flash.progress").Num("handle", handles::Number(s->image)).Num("counter", s->counter);
    if (progress != nullptr) {
      DriverCallScope back;
      progress();
    }
    if ((s = Live(slot, serial)) == nullptr) return -1;  // the callback took the driver away
  }
  s->counter = steps;  // whole again for the next flash
  // A configured failure comes after all the steps and before any write, so the caller sees full
  // progress and then an error, with the old contents still in place.
  if (s->settings.fails) return Fail(s, s->settings.error);
  if (!WriteFlashFile(bytes, size)) return Fail(s, "The flash cannot be written.");
  // Set only after the file was written, so a failed write changes neither the file nor the copy
  // in memory.
  S().contents.assign(bytes, bytes + size);
  S().written = true;
  // Clears the text left by an earlier failure, since the info record still points to this buffer.
  s->error[0] = 0;
  LogEvent("flash.write")
      .Num("handle", handles::Number(s->image))
      .Num("size", static_cast<int64_t>(size))
      .Hex("crc32", misc::Crc32(bytes, size));
  return 0;
}

template <size_t N>
INT32 EFIAPI FlashMember(VOID* Image, FLASH_PROGRESS_CALLBACK Progress, UINTN Argument) {
  return WriteImage(N, Image, Progress);
}
template <size_t N>
INT32 EFIAPI VerifyMember(VOID* Image, FLASH_PROGRESS_CALLBACK Callback, UINTN Argument) {
  return VerifyImage(N, Image, Callback);
}

// Members of their own for each stand-in: Flash and Verify take no interface pointer.
template <size_t... N>
constexpr std::array<FLASH_WRITE, sizeof...(N)> FlashMembers(std::index_sequence<N...>) {
  return {FlashMember<N>...};
}
template <size_t... N>
constexpr std::array<FLASH_VERIFY, sizeof...(N)> VerifyMembers(std::index_sequence<N...>) {
  return {VerifyMember<N>...};
}
// Built at compile time with one entry per slot, so the slot number is the index in both tables.
constexpr auto kFlashMembers = FlashMembers(std::make_index_sequence<kMaxStandIns>());
constexpr auto kVerifyMembers = VerifyMembers(std::make_index_sequence<kMaxStandIns>());

// ---- the test loader's lines ---------------------------------------------------------------------

void Print(const std::u16string& text) {
  EFI_SYSTEM_TABLE* st = SystemTable();
  if (st->ConOut == nullptr) return;
  std::u16string line = text + u"\r\n";
  st->ConOut->OutputString(st->ConOut, const_cast<CHAR16*>(line.c_str()));
}

std::u16string StatusText(EFI_STATUS status) { return Utf8ToUtf16(StatusName(status)); }

// Gives the device the running image was loaded from. Null means the volume is not known, and both
// callers check for it.
EFI_HANDLE OwnVolume(EFI_HANDLE self) {
  VOID* loaded = nullptr;
  if (EFI_ERROR(BootServices()->HandleProtocol(self, &gEfiLoadedImageProtocolGuid, &loaded)) || loaded == nullptr)
    return nullptr;
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(loaded)->DeviceHandle;
}

// The volume's device path, then a file-path node of `path`, then the end.
bool FilePath(EFI_HANDLE volume, const std::u16string& path, std::vector<uint8_t>* out) {
  VOID* interface = nullptr;
  if (EFI_ERROR(BootServices()->HandleProtocol(volume, &gEfiDevicePathProtocolGuid, &interface)) ||
      interface == nullptr)
    return false;
  const size_t size = config::DevicePathSize(interface, kMaxPathBytes);
  if (size < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return false;
  const auto* bytes = static_cast<const uint8_t*>(interface);
  // Drops the end node, which is as long as a bare node header. It would otherwise close the path
  // before the file name.
  out->assign(bytes, bytes + size - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  // The node is its header plus the text with its NUL: six characters give 4 + 14 = 18 bytes.
  const size_t node = sizeof(EFI_DEVICE_PATH_PROTOCOL) + (path.size() + 1) * sizeof(CHAR16);
  // The length field of a node has only 16 bits.
  if (node > 0xFFFF) return false;
  out->insert(out->end(),
              {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<uint8_t>(node), static_cast<uint8_t>(node >> 8)});
  const auto* text = reinterpret_cast<const uint8_t*>(path.c_str());
  out->insert(out->end(), text, text + (path.size() + 1) * sizeof(CHAR16));
  out->insert(out->end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return true;
}

// The whole file in a pool buffer the caller frees.
EFI_STATUS ReadFile(EFI_HANDLE volume, const std::u16string& path, VOID** buffer, UINTN* size) {
  // After the file is open, each step runs only if status is still good. Closing the file and
  // freeing the buffer then happen in one place for all failures.
  EFI_BOOT_SERVICES* bs = BootServices();
  VOID* interface = nullptr;
  if (EFI_ERROR(bs->HandleProtocol(volume, &gEfiSimpleFileSystemProtocolGuid, &interface)) || interface == nullptr)
    return EFI_NOT_FOUND;
  auto* fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(interface);
  EFI_FILE_PROTOCOL* root = nullptr;
  EFI_STATUS status = fs->OpenVolume(fs, &root);
  if (EFI_ERROR(status)) return status;
  EFI_FILE_PROTOCOL* file = nullptr;
  status = root->Open(root, &file, const_cast<CHAR16*>(path.c_str()), EFI_FILE_MODE_READ, 0);
  root->Close(root);
  if (EFI_ERROR(status)) return status;
  UINTN infoSize = 0;
  // The first call has no buffer and only asks for the size, because the record ends with a file
  // name of varying length.
  status = file->GetInfo(file, &gEfiFileInfoGuid, &infoSize, nullptr);
  // Whole 64-bit words give the record the alignment it needs. For 90 bytes that is 12 words plus
  // one, and the extra word keeps the vector from being empty.
  std::vector<uint64_t> info((infoSize + 7) / 8 + 1);
  if (status == EFI_BUFFER_TOO_SMALL) status = file->GetInfo(file, &gEfiFileInfoGuid, &infoSize, info.data());
  EFI_FILE_INFO header{};
  if (!EFI_ERROR(status)) std::memcpy(&header, info.data(), sizeof header);
  if (!EFI_ERROR(status) && ((header.Attribute & EFI_FILE_DIRECTORY) || header.FileSize > kMaxFlashFile))
    status = EFI_BAD_BUFFER_SIZE;
  VOID* bytes = nullptr;
  if (!EFI_ERROR(status)) status = bs->AllocatePool(EfiBootServicesData, static_cast<UINTN>(header.FileSize), &bytes);
  UINTN read = 0;
  // A read may return less than was asked for, so the loop continues until the size in the file
  // info is reached.
  while (!EFI_ERROR(status) && read < header.FileSize) {
    UINTN chunk = static_cast<UINTN>(header.FileSize) - read;
    status = file->Read(file, &chunk, static_cast<uint8_t*>(bytes) + read);
    // Nothing read before the expected end means the file is shorter than its info says. Without
    // this test the loop would not end.
    if (!EFI_ERROR(status) && chunk == 0) status = EFI_END_OF_FILE;
    read += chunk;
  }
  file->Close(file);
  if (EFI_ERROR(status)) {
    // The caller owns the buffer only on success.
    if (bytes != nullptr) bs->FreePool(bytes);
    return status;
  }
  *buffer = bytes;
  *size = read;
  return EFI_SUCCESS;
}

// The callback type takes no argument, so the count has to live in the shared state.
VOID EFIAPI CountProgress() { ++S().progressCalls; }
VOID EFIAPI IgnoreProgress() {}

}  // namespace

EFI_STATUS Install(EFI_HANDLE image, uint16_t subsystem, const FlashDriverSettings& settings) {
  if (subsystem == pe::kSubsystemEfiApplication) return EFI_UNSUPPORTED;
  FlashState& state = S();
  size_t slot = kMaxStandIns;
  // The loop goes on after it has found a free slot, because the same image may still turn up in a
  // later one.
  for (size_t i = 0; i < kMaxStandIns; ++i) {
    if (state.slots[i] && state.slots[i]->image == image) return EFI_ALREADY_STARTED;
    if (!state.slots[i] && slot == kMaxStandIns) slot = i;
  }
  if (slot == kMaxStandIns) return EFI_OUT_OF_RESOURCES;

  auto s = std::make_unique<StandIn>();
  s->image = image;
  s->serial = ++state.serial;
  s->settings = settings;
  // The counter holds the whole count before a flash: the utility reads it as the bar's 100 %.
  s->counter = settings.steps;
  PutPointer(s->info, kFlashInfoVersionMajor, s->settings.versionMajor.c_str());
  PutPointer(s->info, kFlashInfoVersionMinor, s->settings.versionMinor.c_str());
  PutPointer(s->info, kFlashInfoBuildDate, s->settings.date.c_str());
  PutPointer(s->info, kFlashInfoModeWord, &s->modeWord);
  PutPointer(s->info, kFlashInfoProgressCounter, &s->counter);
  PutPointer(s->info, kFlashInfoModel, s->settings.model.c_str());
  PutPointer(s->info, kFlashInfoErrorText, s->error);
  s->protocol.Info = s->info;
  s->protocol.Flash = kFlashMembers[slot];
  s->protocol.Verify = kVerifyMembers[slot];
  EFI_HANDLE handle = image;
  EFI_STATUS status =
      BootServices()->InstallProtocolInterface(&handle, &gFlashProtocolGuid, EFI_NATIVE_INTERFACE, &s->protocol);
  if (EFI_ERROR(status)) return status;
  LogEvent("flash.install")
      .Num("handle", handles::Number(image))
      .Str("model", s->settings.model)
      .Num("verify", static_cast<INT32>(s->settings.verify))
      .Num("steps", s->settings.steps);
  // Only the owning pointer moves. The object stays where it is, so the interface just installed
  // remains valid.
  state.slots[slot] = std::move(s);
  return EFI_SUCCESS;
}

void Release(EFI_HANDLE image) {
  for (auto& slot : S().slots) {
    if (!slot || slot->image != image) continue;
    // The utility may have taken the protocol off the handle already.
    EFI_STATUS status = BootServices()->UninstallProtocolInterface(image, &gFlashProtocolGuid, &slot->protocol);
    LogEvent("flash.remove").Num("handle", handles::Number(image)).Hex("status", status);
    slot.reset();
  }
}

EFI_STATUS EFIAPI Unload(EFI_HANDLE image) {
  ServiceEntry entry("FlashDriver.Unload", kActs);
  Release(image);
  return EFI_SUCCESS;
}

// Builds the full device path of a file on the image's own volume, loads it from there and starts
// it. Each outcome is printed as one line.
void LoadDriver(EFI_HANDLE self, const std::u16string& path) {
  EFI_BOOT_SERVICES* bs = BootServices();
  const std::u16string line = u"load-driver " + path + u": ";
  EFI_HANDLE volume = OwnVolume(self);
  std::vector<uint8_t> devicePath;
  if (volume == nullptr || !FilePath(volume, path, &devicePath)) {
    Print(line + u"the image has no volume");
    return;
  }
  EFI_HANDLE driver = nullptr;
  EFI_STATUS status =
      bs->LoadImage(FALSE, self, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(devicePath.data()), nullptr, 0, &driver);
  if (EFI_ERROR(status)) {
    // A handle made against the policy is never started: it is given back.
    if (driver != nullptr) bs->UnloadImage(driver);
    Print(line + u"LoadImage refused it: " + StatusText(status));
    return;
  }
  UINTN exitSize = 0;
  CHAR16* exitData = nullptr;
  status = bs->StartImage(driver, &exitSize, &exitData);
  // Exit data is allocated for the caller of StartImage, who has to free it.
  if (exitData != nullptr) bs->FreePool(exitData);
  Print(line + (EFI_ERROR(status) ? u"StartImage answered " + StatusText(status) : u"started"));
}

// Does what a flash utility does: reads the file, finds the protocol, sets the mode word, verifies
// and then flashes. The image buffer is freed on each way out after a successful read.
void FlashFile(EFI_HANDLE self, const std::u16string& path) {
  EFI_BOOT_SERVICES* bs = BootServices();
  const std::u16string line = u"flash " + path + u": ";
  EFI_HANDLE volume = OwnVolume(self);
  VOID* image = nullptr;
  UINTN size = 0;
  EFI_STATUS status = volume == nullptr ? EFI_NOT_FOUND : ReadFile(volume, path, &image, &size);
  if (EFI_ERROR(status)) {
    Print(line + u"the file cannot be read: " + StatusText(status));
    return;
  }
  VOID* found = nullptr;
  status = bs->LocateProtocol(&gFlashProtocolGuid, nullptr, &found);
  if (EFI_ERROR(status) || found == nullptr) {
    bs->FreePool(image);
    // A success without an interface is reported as not found, so the line never shows a success
    // status as the reason.
    Print(line + u"no flash protocol: " + StatusText(EFI_ERROR(status) ? status : EFI_NOT_FOUND));
    return;
  }
  auto* protocol = static_cast<FlashProtocol*>(found);
  // The record holds the address of the mode word, not its value. A null address is skipped.
  auto setModeWord = [&] {
    if (UINT32* mode = PointerAt<UINT32>(protocol->Info, kFlashInfoModeWord)) *mode = kFlashModeWord;
  };
  setModeWord();
  const INT32 verdict = protocol->Verify(image, IgnoreProgress, kUtilityArgument);
  if (verdict != 0) {
    bs->FreePool(image);
    Print(line + u"Verify refused it: " + Utf8ToUtf16(std::to_string(verdict)));
    return;
  }
  // Written again so that Flash sees the mode word whatever happened to it during Verify.
  setModeWord();
  // The count is shared state, so it starts from zero for each run.
  S().progressCalls = 0;
  const INT32 answer = protocol->Flash(image, CountProgress, kUtilityArgument);
  bs->FreePool(image);
  std::u16string text = line + u"Flash answered " + Utf8ToUtf16(std::to_string(answer)) + u" after " +
                        Utf8ToUtf16(std::to_string(S().progressCalls)) + u" progress calls";
  if (answer != 0) {
    // The error text is read after the call, because Flash fills it in when it fails.
    const CHAR8* error = PointerAt<const CHAR8>(protocol->Info, kFlashInfoErrorText);
    if (error != nullptr) text += u": " + Utf8ToUtf16(error);
  }
  Print(text);
}

void Reset() {
  FlashState& state = S();
  for (auto& slot : state.slots) slot.reset();
  state.written = false;
  state.contents.clear();
  state.progressCalls = 0;
}

// Keeps the flashed contents, so Written still answers afterwards.
void ReleaseAll() {
  for (auto& slot : S().slots) slot.reset();
}

bool Written(std::vector<uint8_t>* contents) {
  // A flag of its own tells an empty image that was flashed from no flash at all. Without a flash,
  // *contents is left as it was.
  if (!S().written) return false;
  *contents = S().contents;
  return true;
}

}  // namespace hosted::image::flash

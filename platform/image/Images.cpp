// The image services (see Images.h).
//
// Every call the loader makes goes through the service tables and the protocols it finds, as a
// firmware's loader would: the volumes and firmware volumes are other drivers' protocols.
#include "platform/image/Images.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Handles.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "platform/hii/ConfigRouting.h"
#include "platform/image/FlashDriver.h"
#include "platform/image/PeImage.h"
#include "platform/image/ScriptedImage.h"
#include "platform/image/Security.h"
#include "uefi/Guids.h"
#include "uefi/PiFirmwareVolume.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/HiiPackageList.h"
#include "uefi/Protocol/LoadedImage.h"
#include "uefi/Protocol/SimpleFileSystem.h"
#include "uefi/Protocol/SimpleTextOut.h"

namespace hosted::image {
namespace {

// Device paths and files from outside are bounded: no path longer, no file larger is read.
constexpr size_t kMaxPathBytes = 64 * 1024;
// The cap is the largest size the PE code accepts, so ReadWholeFile refuses an oversized file
// before it allocates anything for it.
constexpr UINT64 kMaxFileSize = pe::kMaxImageSize;
// Limits only the hex dump in the "image.start" event; the full size of the options is logged
// beside it.
constexpr size_t kLoggedOptionBytes = 256;

// One loaded image. Load installs the addresses of `loaded` and of devicePath's bytes as protocol
// interfaces, so the object must not move and the vectors must not be resized while the handle
// exists; that is why LoaderState holds it by unique_ptr.
struct Image {
  EFI_HANDLE handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL loaded{};
  std::vector<uint8_t> filePath;    // what Loaded Image's FilePath points to (empty: none)
  std::vector<uint8_t> devicePath;  // Loaded Image Device Path's interface (empty: a null interface)
  EFI_PHYSICAL_ADDRESS base = 0;
  UINTN pages = 0;
  // Points into the placed image's pages and is not freed on its own. It stays null when the
  // protocol could not be installed, so Free never uninstalls an interface that was not there.
  EFI_HII_PACKAGE_LIST_HEADER* packageList = nullptr;
  uint16_t subsystem = 0;
  bool scripted = false;
  std::vector<ScriptStep> steps;
  bool deferred = false;  // loaded against the policy: it may not start
  // Set once by StartImage and never cleared, so an image runs at most once. Exit and UnloadImage
  // also use it to tell an image that only needs freeing from one whose code has run.
  bool started = false;
  bool flashDriver = false;  // its `flash-driver` line installed the stand-in
  std::string path;          // for the log
};

// `images` owns the records, while `running` only borrows pointers to them.
struct LoaderState {
  std::vector<std::unique_ptr<Image>> images;
  std::vector<Image*> running;  // images inside StartImage, the innermost last
};

LoaderState& State() {
  static LoaderState state;
  return state;
}

// Exit of the running image: unwinds to its StartImage.
struct ImageExit {
  // StartImage need not compare this with its own image: Exit throws only for the innermost
  // running one, and the innermost StartImage is the one that catches.
  Image* image;
  EFI_STATUS status;
  UINTN dataSize;
  CHAR16* data;
};

// Gives null for a handle that Load did not make, even if it carries a Loaded Image protocol, and
// for an image already freed. Callers treat null as an invalid parameter.
Image* Find(EFI_HANDLE handle) {
  if (handle == nullptr) return nullptr;
  for (auto& image : State().images)
    if (image->handle == handle) return image.get();
  return nullptr;
}

EFI_BOOT_SERVICES* Bs() { return BootServices(); }

std::string PathText(const void* path, size_t size) {
  if (path == nullptr || size == 0) return "";
  std::u16string text = config::DevicePathToText(path, size, false, false);
  return Utf16ToUtf8(text.c_str());
}

// ---- reading the file a device path names ------------------------------------------------------

struct Source {
  std::vector<uint8_t> bytes;
  EFI_HANDLE device = nullptr;
  std::vector<uint8_t> filePath;  // the path after the device's own, end node included
};

// When DevicePathSize gives 0 the copy is empty, which the callers see as a path without nodes.
std::vector<uint8_t> PathCopy(const EFI_DEVICE_PATH_PROTOCOL* path) {
  size_t size = config::DevicePathSize(path, kMaxPathBytes);
  const auto* bytes = reinterpret_cast<const uint8_t*>(path);
  return std::vector<uint8_t>(bytes, bytes + size);
}

// The span points into the vector given to Nodes, so that vector must outlive the node and stay
// unchanged.
struct Node {
  uint8_t type = 0, subType = 0;
  std::span<const uint8_t> bytes;  // the whole node
};

// The nodes of a well-formed path (DevicePathSize checked it), without the end node.
std::vector<Node> Nodes(const std::vector<uint8_t>& path) {
  std::vector<Node> nodes;
  for (size_t at = 0; at + 4 <= path.size();) {
    // A node starts with type, subtype and a little-endian 16-bit length that counts this 4-byte
    // header too. Length bytes 1E 00 mean 30, so the next node starts 30 bytes on. The walk relies
    // on each length moving it forward and staying inside the path.
    size_t length = path[at + 2] | path[at + 3] << 8;
    if (path[at] == END_DEVICE_PATH_TYPE) break;
    nodes.push_back(Node{path[at], path[at + 1], std::span<const uint8_t>(path.data() + at, length)});
    at += length;
  }
  return nodes;
}

// The file name that file-path nodes give, joined with backslashes; false when the path holds
// any other node, no file-path node, or a name that is no NUL-terminated UCS-2 text.
bool FileName(const std::vector<Node>& nodes, std::u16string* name) {
  name->clear();
  if (nodes.empty()) return false;
  for (const Node& n : nodes) {
    // Six bytes are the 4-byte header and one UCS-2 unit, the least that can hold a terminator. An
    // odd size cannot be whole units.
    if (n.type != MEDIA_DEVICE_PATH || n.subType != MEDIA_FILEPATH_DP || n.bytes.size() < 6 || n.bytes.size() % 2)
      return false;
    std::u16string part;
    bool ended = false;
    // The text starts after the header and ends at the first NUL; what follows the NUL inside the
    // node is ignored.
    for (size_t i = 4; i + 1 < n.bytes.size(); i += 2) {
      char16_t c = static_cast<char16_t>(n.bytes[i] | n.bytes[i + 1] << 8);
      if (c == 0) {
        ended = true;
        break;
      }
      part += c;
    }
    if (!ended) return false;
    // A separator goes in only when neither side brings one: "\EFI" and "BOOT" become "\EFI\BOOT",
    // while "\EFI\" and "BOOT" are joined as they are.
    if (!name->empty() && name->back() != u'\\' && !part.empty() && part.front() != u'\\') *name += u'\\';
    *name += part;
  }
  return !name->empty();
}

EFI_STATUS ReadWholeFile(EFI_FILE_PROTOCOL* file, std::vector<uint8_t>* bytes) {
  UINTN size = 0;
  // Asking with no buffer has to fail with EFI_BUFFER_TOO_SMALL and tell the size needed. Success
  // here, or a size below the fixed part of the record, is turned into EFI_LOAD_ERROR.
  EFI_STATUS status = file->GetInfo(file, &gEfiFileInfoGuid, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL || size < sizeof(EFI_FILE_INFO))
    return EFI_ERROR(status) ? status : EFI_LOAD_ERROR;
  // 64-bit words give the driver a buffer aligned for EFI_FILE_INFO. The size is rounded up: 86
  // bytes need (86 + 7) / 8 = 11 words, which is 88 bytes.
  std::vector<uint64_t> info((size + 7) / 8);
  status = file->GetInfo(file, &gEfiFileInfoGuid, &size, info.data());
  if (EFI_ERROR(status)) return status;
  EFI_FILE_INFO header;
  std::memcpy(&header, info.data(), sizeof header);
  if (header.Attribute & EFI_FILE_DIRECTORY) return EFI_LOAD_ERROR;  // a directory is no image
  if (header.FileSize > kMaxFileSize) return EFI_OUT_OF_RESOURCES;
  bytes->assign(static_cast<size_t>(header.FileSize), 0);
  size_t have = 0;
  // A driver may return less than was asked, so reading goes on until the buffer is full or a read
  // gives nothing. The resize afterwards drops the unread tail, so a file shorter than its info
  // claims does not end in made-up zeros.
  while (have < bytes->size()) {
    UINTN chunk = bytes->size() - have;
    status = file->Read(file, &chunk, bytes->data() + have);
    if (EFI_ERROR(status)) return status;
    if (chunk == 0) break;
    have += chunk;
  }
  bytes->resize(have);
  return EFI_SUCCESS;
}

// A file on a Simple File System volume: the volume's path, then the file's name.
EFI_STATUS ReadFromVolume(const EFI_DEVICE_PATH_PROTOCOL* path, Source* source) {
  // LocateDevicePath moves this pointer past the part that matched the device, leaving the file's
  // own nodes. Only the pointer changes, not the path, so casting away const does no harm to the
  // caller's data.
  auto* rest = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  EFI_HANDLE device = nullptr;
  // EFI_NOT_FOUND is the answer that lets LoadImage go on to the firmware volumes; any other error
  // ends the search there.
  if (EFI_ERROR(Bs()->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &rest, &device))) return EFI_NOT_FOUND;
  std::vector<uint8_t> remaining = PathCopy(rest);
  std::u16string name;
  if (!FileName(Nodes(remaining), &name)) return EFI_NOT_FOUND;  // the volume alone names no file
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* volume = nullptr;
  if (EFI_ERROR(Bs()->HandleProtocol(device, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID**>(&volume))) ||
      volume == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL* root = nullptr;
  EFI_STATUS status = volume->OpenVolume(volume, &root);
  // A volume that matched but cannot be opened is a real failure, so it is not reported as
  // EFI_NOT_FOUND. Absent media keeps its own code and the rest become EFI_DEVICE_ERROR.
  if (EFI_ERROR(status)) return status == EFI_NO_MEDIA ? EFI_NO_MEDIA : EFI_DEVICE_ERROR;
  EFI_FILE_PROTOCOL* file = nullptr;
  status = root->Open(root, &file, name.c_str(), EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(status)) {
    status = ReadWholeFile(file, &source->bytes);
    file->Close(file);
  }
  // The root is closed whether or not the file could be opened or read; the device and path are
  // stored only after success.
  root->Close(root);
  if (EFI_ERROR(status)) return status;
  source->device = device;
  source->filePath = std::move(remaining);
  return EFI_SUCCESS;
}

// A file of a firmware volume: the volume's path, then a firmware-file node; the file's PE32
// section is the image.
EFI_STATUS ReadFromFirmwareVolume(const EFI_DEVICE_PATH_PROTOCOL* path, Source* source) {
  auto* rest = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  EFI_HANDLE device = nullptr;
  if (EFI_ERROR(Bs()->LocateDevicePath(&gEfiFirmwareVolume2ProtocolGuid, &rest, &device))) return EFI_NOT_FOUND;
  std::vector<uint8_t> remaining = PathCopy(rest);
  std::vector<Node> nodes = Nodes(remaining);
  // The remainder must be exactly one firmware-file node: the 4-byte header and a 16-byte GUID, 20
  // bytes together. Anything more or less names no file here.
  if (nodes.size() != 1 || nodes[0].type != MEDIA_DEVICE_PATH || nodes[0].subType != MEDIA_PIWG_FW_FILE_DP ||
      nodes[0].bytes.size() != sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return EFI_NOT_FOUND;
  }
  EFI_GUID name;
  // The GUID is copied out because the node's bytes in the vector carry no alignment promise.
  std::memcpy(&name, nodes[0].bytes.data() + 4, sizeof name);
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = nullptr;
  if (EFI_ERROR(Bs()->HandleProtocol(device, &gEfiFirmwareVolume2ProtocolGuid, reinterpret_cast<VOID**>(&fv))) ||
      fv == nullptr) {
    return EFI_NOT_FOUND;
  }
  // A null buffer asks ReadSection to allocate pool memory for the section. The caller owns that
  // memory, hence the FreePool once the bytes are copied.
  VOID* buffer = nullptr;
  UINTN size = 0;
  UINT32 authentication = 0;
  EFI_STATUS status = fv->ReadSection(fv, &name, EFI_SECTION_PE32, 0, &buffer, &size, &authentication);
  if (EFI_ERROR(status)) return status == EFI_NOT_FOUND ? EFI_NOT_FOUND : EFI_LOAD_ERROR;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  source->bytes.assign(bytes, bytes + size);
  Bs()->FreePool(buffer);
  source->device = device;
  source->filePath = std::move(remaining);
  return EFI_SUCCESS;
}

// ---- placing an image ----------------------------------------------------------------------------

void MemoryTypes(uint16_t subsystem, EFI_MEMORY_TYPE* code, EFI_MEMORY_TYPE* data) {
  switch (subsystem) {
    case pe::kSubsystemEfiApplication:
      *code = EfiLoaderCode;
      *data = EfiLoaderData;
      return;
    case pe::kSubsystemEfiRuntimeDriver:
      *code = EfiRuntimeServicesCode;
      *data = EfiRuntimeServicesData;
      return;
    // Boot service drivers and every other subsystem value land here. Load allocates the whole
    // image with the code type; the data type is only reported in Loaded Image.
    default:
      *code = EfiBootServicesCode;
      *data = EfiBootServicesData;
      return;
  }
}

// The image's "HII" resource as it lies in the placed image, or null (with the reason logged
// when there is one to tell).
EFI_HII_PACKAGE_LIST_HEADER* PlacedPackageList(std::span<const uint8_t> file, const pe::ImageHeaders& headers,
                                               uint8_t* placed, const std::string& path) {
  // FindResource works on the file's bytes, but the protocol must point at the loaded copy. The
  // resource's file offset is therefore matched to the section that holds it and turned into an
  // address in the placed image.
  std::span<const uint8_t> resource;
  EFI_STATUS status = pe::FindResource(file, u"HII", &resource);
  if (status == EFI_NOT_FOUND) return nullptr;
  const char* problem = "the image's resources are corrupt";
  if (!EFI_ERROR(status)) {
    problem = "the image's HII resource is no package list";
    const size_t offset = static_cast<size_t>(resource.data() - file.data());
    for (const pe::Section& s : headers.sections) {
      const uint32_t loaded = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
      // Only bytes that are both in the file and within the loaded size are looked at. With a
      // virtual size of 0x300 and a raw size of 0x400, a resource of 0x100 bytes at section offset
      // 0x280 ends at 0x380 and is passed over.
      const size_t copied = std::min(loaded, s.rawSize);
      if (offset < s.rawOffset || offset - s.rawOffset + resource.size() > copied) continue;
      // For a section at file offset 0x400 and virtual address 0x2000, a resource at file offset
      // 0x450 lies at placed + 0x2050.
      uint8_t* at = placed + s.virtualAddress + (offset - s.rawOffset);
      EFI_HII_PACKAGE_LIST_HEADER list;
      if (resource.size() < sizeof list) break;
      std::memcpy(&list, at, sizeof list);
      // The list's own length must cover its header and stay within the resource, or readers of
      // the protocol would run past it.
      if (list.PackageLength < sizeof list || list.PackageLength > resource.size()) break;
      return reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(at);
    }
  }
  LogEvent("image.resource").Str("path", path).Str("problem", problem);
  return nullptr;
}

// Takes the image off its handle and frees it. Protocols the image opened are closed first.
void Free(Image* image) {
  // The order matters: the opens are closed and the protocols removed while the handle still
  // exists, the pages go after the package list that points into them, and the record goes last
  // because it holds the other interfaces. The caller's Image pointer is dead afterwards.
  EFI_BOOT_SERVICES* bs = Bs();
  EFI_HANDLE handle = image->handle;
  // Every open the image made as an agent.
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (!EFI_ERROR(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles))) {
    for (UINTN h = 0; h < count; ++h) {
      EFI_GUID** guids = nullptr;
      UINTN guidCount = 0;
      if (EFI_ERROR(bs->ProtocolsPerHandle(handles[h], &guids, &guidCount))) continue;
      for (UINTN g = 0; g < guidCount; ++g) {
        EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
        UINTN entryCount = 0;
        if (EFI_ERROR(bs->OpenProtocolInformation(handles[h], guids[g], &entries, &entryCount))) continue;
        // Each open is closed with the controller handle it was recorded with, since CloseProtocol
        // matches on agent and controller together.
        for (UINTN e = 0; e < entryCount; ++e)
          if (entries[e].AgentHandle == handle)
            bs->CloseProtocol(handles[h], guids[g], handle, entries[e].ControllerHandle);
        bs->FreePool(entries);
      }
      bs->FreePool(guids);
    }
    bs->FreePool(handles);
  }
  // Has to come before the protocols are removed, because the handle disappears with its last one.
  if (image->flashDriver) flash::Release(handle);
  if (image->packageList) bs->UninstallProtocolInterface(handle, &gEfiHiiPackageListProtocolGuid, image->packageList);
  // Uninstalling needs the very interface pointer Load installed, which is null for an image
  // without a device path.
  bs->UninstallProtocolInterface(handle, &gEfiLoadedImageDevicePathProtocolGuid,
                                 image->devicePath.empty() ? nullptr : image->devicePath.data());
  bs->UninstallProtocolInterface(handle, &gEfiLoadedImageProtocolGuid, &image->loaded);
  if (image->pages) bs->FreePages(image->base, image->pages);
  auto& images = State().images;
  images.erase(std::find_if(images.begin(), images.end(), [image](const auto& p) { return p.get() == image; }));
}

void LogLoad(const std::string& path, EFI_STATUS status, EFI_HANDLE handle, const std::string& why) {
  LogEvent event("image.load");
  event.Str("path", path).Hex("status", status);
  if (handle) event.Num("handle", handles::Number(handle));
  if (!why.empty()) event.Str("why", why);
}

// Gives a handle both on EFI_SUCCESS and on EFI_SECURITY_VIOLATION, where the image is loaded but
// may not start. With any other status no handle is stored and what was allocated on the way is
// released.
EFI_STATUS Load(Source&& source, const EFI_DEVICE_PATH_PROTOCOL* fullPath, EFI_HANDLE parent, const std::string& path,
                EFI_HANDLE* imageHandle) {
  EFI_BOOT_SERVICES* bs = Bs();
  std::span<const uint8_t> file(source.bytes);
  pe::ImageHeaders headers;
  EFI_STATUS status = pe::CheckImage(file, &headers);
  if (EFI_ERROR(status)) {
    LogLoad(path, status, nullptr, "the headers");
    return status;
  }
  // Three outcomes: EFI_ACCESS_DENIED stops the load before anything is allocated,
  // EFI_SECURITY_VIOLATION loads the image as deferred, and otherwise it loads normally.
  Verdict verdict = CheckPolicy(file, headers, CurrentSecurityPolicy());
  if (verdict.status == EFI_ACCESS_DENIED) {
    LogLoad(path, verdict.status, nullptr, verdict.reason);
    return EFI_ACCESS_DENIED;
  }

  auto image = std::make_unique<Image>();
  image->path = path;
  image->subsystem = headers.subsystem;
  image->deferred = verdict.status == EFI_SECURITY_VIOLATION;
  std::span<const uint8_t> script;
  // A missing script section does not fail the load; StartImage reports such an image as
  // unsupported. A script that does not parse does fail it, and is checked before the pages are
  // allocated so that there is nothing to undo.
  status = pe::FindSection(file, headers, kScriptSection, &script);
  if (!EFI_ERROR(status)) {
    std::string error;
    std::string_view text(reinterpret_cast<const char*>(script.data()), script.size());
    if (!ParseImageScript(text, &image->steps, &error)) {
      LogLoad(path, EFI_LOAD_ERROR, nullptr, "the script: " + error);
      return EFI_LOAD_ERROR;
    }
    image->scripted = true;
  }

  EFI_MEMORY_TYPE code, data;
  MemoryTypes(headers.subsystem, &code, &data);
  // Rounds up to whole pages: a size of 0x5001 gives (0x5001 + 0xFFF) / 0x1000 = 6.
  image->pages = (headers.sizeOfImage + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  status = bs->AllocatePages(AllocateAnyPages, code, image->pages, &image->base);
  if (EFI_ERROR(status)) {
    LogLoad(path, EFI_OUT_OF_RESOURCES, nullptr, "no memory for the image");
    return EFI_OUT_OF_RESOURCES;
  }
  auto* placed = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(image->base));
  pe::PlaceImage(file, headers, placed);

  // Only the path is moved out of the source. Its bytes must stay, since `file` still views them
  // and PlacedPackageList reads them below.
  image->filePath = std::move(source.filePath);
  if (fullPath) image->devicePath = PathCopy(fullPath);
  // The load options and Unload start out empty. The caller may set options through the protocol
  // before StartImage, and a `flash-driver` step fills in Unload.
  EFI_LOADED_IMAGE_PROTOCOL& loaded = image->loaded;
  loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loaded.ParentHandle = parent;
  loaded.SystemTable = SystemTable();
  loaded.DeviceHandle = source.device;
  loaded.FilePath =
      image->filePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(image->filePath.data());
  loaded.ImageBase = placed;
  loaded.ImageSize = headers.sizeOfImage;
  loaded.ImageCodeType = code;
  loaded.ImageDataType = data;

  // A null handle makes the call create a new one. Both protocols go in through one call, so a
  // failure leaves neither behind.
  EFI_HANDLE handle = nullptr;
  status = bs->InstallMultipleProtocolInterfaces(
      &handle, &gEfiLoadedImageProtocolGuid, &image->loaded, &gEfiLoadedImageDevicePathProtocolGuid,
      image->devicePath.empty() ? nullptr : image->devicePath.data(), nullptr);
  if (EFI_ERROR(status)) {
    // The pages are not freed by destroying the Image, so this path has to return them itself.
    bs->FreePages(image->base, image->pages);
    LogLoad(path, status, nullptr, "the image handle");
    return status;
  }
  image->handle = handle;
  image->packageList = PlacedPackageList(file, headers, placed, path);
  // Failing to publish the package list does not fail the load; the image just goes without the
  // protocol.
  if (image->packageList && EFI_ERROR(bs->InstallProtocolInterface(&handle, &gEfiHiiPackageListProtocolGuid,
                                                                   EFI_NATIVE_INTERFACE, image->packageList))) {
    image->packageList = nullptr;
  }
  // From here the list owns the image and the local pointer is empty, so the lines below use the
  // copied handle.
  State().images.push_back(std::move(image));
  *imageHandle = handle;
  LogLoad(path, verdict.status, handle, verdict.reason);
  return verdict.status;
}

// ---- running a scripted image --------------------------------------------------------------------

std::string OptionsText(const VOID* options, UINT32 size) {
  // UCS-2 text, NUL-terminated or not, without control characters: shown as text.
  if (options == nullptr || size < 2 || size % 2) return "";
  // Options that are not plainly text give an empty string, and StartImage then logs only their
  // hex form.
  std::u16string text;
  const auto* bytes = static_cast<const uint8_t*>(options);
  for (UINT32 i = 0; i + 1 < size; i += 2) {
    char16_t c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (c == 0) {
      // A NUL may only be the last unit. Bytes 41 00 00 00 give "A", but 41 00 00 00 42 00 have
      // their NUL at offset 2 of 6 and are not taken as text.
      if (i + 2 != size) return "";
      break;
    }
    if (c < 0x20) return "";
    text += c;
  }
  return Utf16ToUtf8(text.c_str());
}

// BootCurrent, or -1 when it is not set.
int BootCurrent() {
  UINT16 number = 0;
  UINTN size = sizeof number;
  EFI_STATUS status = RuntimeServices()->GetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, nullptr, &size, &number);
  // A variable of another size is treated as unset, so a one-byte value is not read as a boot
  // number.
  return EFI_ERROR(status) || size != sizeof number ? -1 : number;
}

// Four upper-case hex digits, as the variables are named: 26 gives "Boot001A".
std::string OptionName(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "Boot%04X", static_cast<unsigned>(number));
  return text;
}

// The description and the first device path of a load option, each read within the variable.
void DescribeOption(int number, std::string* description, std::string* devicePath) {
  // On failure the outputs keep what the caller put in them. The description can be filled while
  // the path is not, when the path's length does not fit.
  std::u16string name = Utf8ToUtf16(OptionName(number));
  UINTN size = 0;
  EFI_RUNTIME_SERVICES* rs = RuntimeServices();
  if (rs->GetVariable(name.c_str(), &gEfiGlobalVariableGuid, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return;
  std::vector<uint8_t> option(size);
  if (EFI_ERROR(rs->GetVariable(name.c_str(), &gEfiGlobalVariableGuid, nullptr, &size, option.data()))) return;
  // Six bytes hold the 32-bit attributes and the 16-bit length of the path list. The description
  // follows, then the paths: for the description "A" the NUL is at offset 8 and the path starts at
  // 10.
  if (option.size() < 6) return;
  const size_t pathLength = option[4] | option[5] << 8;
  size_t at = 6;
  std::u16string text;
  for (; at + 1 < option.size(); at += 2) {
    char16_t c = static_cast<char16_t>(option[at] | option[at + 1] << 8);
    if (c == 0) break;
    text += c;
  }
  if (at + 1 >= option.size()) return;  // no terminator inside the variable
  *description = Utf16ToUtf8(text.c_str());
  at += 2;
  // The terminator lay wholly inside the variable, so `at` is at most its size and the subtraction
  // cannot wrap.
  if (pathLength <= option.size() - at) *devicePath = PathText(option.data() + at, pathLength);
}

// On the UEFI console a line feed only moves down, so a carriage return is put before each one:
// "a\nb" becomes "a\r\nb".
std::u16string ConsoleText(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'\n') out += u'\r';
    out += c;
  }
  return out;
}

// What an OS loader does: the memory map, ExitBootServices (once more with a fresh map when the
// key was stale, as loaders are told to), then the OS takes the machine and the run ends.
EFI_STATUS HandOff(Image* image) {
  EFI_BOOT_SERVICES* bs = Bs();
  const int number = BootCurrent();
  std::string description, devicePath;
  if (number >= 0) DescribeOption(number, &description, &devicePath);
  // Without BootCurrent, or when the option's path cannot be read, the image's own device path is
  // reported instead.
  if (devicePath.empty()) devicePath = PathText(image->devicePath.data(), image->devicePath.size());

  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  VOID* map = nullptr;
  EFI_STATUS status = EFI_SUCCESS;
  // Only EFI_INVALID_PARAMETER from ExitBootServices, the stale key, leads to the second round.
  // Any other answer leaves the loop.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Freeing and allocating both change the memory map, so they come before the GetMemoryMap call
    // whose key is used. Nothing may allocate between that call and ExitBootServices.
    if (map) bs->FreePool(map);
    map = nullptr;
    size = 0;
    status = bs->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version);
    if (status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(status) ? status : EFI_LOAD_ERROR;
    // Uses the descriptor size the firmware reported, which may be larger than the structure: at
    // 48 bytes each this adds 192.
    size += 4 * descriptorSize;  // room for what the allocation itself adds
    status = bs->AllocatePool(EfiLoaderData, size, &map);
    if (EFI_ERROR(status)) return status;
    status = bs->GetMemoryMap(&size, static_cast<EFI_MEMORY_DESCRIPTOR*>(map), &key, &descriptorSize, &version);
    if (EFI_ERROR(status)) break;
    status = bs->ExitBootServices(image->handle, key);
    if (status != EFI_INVALID_PARAMETER) break;
  }
  if (EFI_ERROR(status)) {
    // Reached when the second map could not be fetched or the exit failed. The status goes back
    // through Run as the image's result.
    bs->FreePool(map);
    return status;
  }
  LogEvent event("handoff");
  if (number >= 0) event.Num("number", number).Str("option", OptionName(number));
  event.Str("description", description).Str("devicePath", devicePath).Str("image", image->path);
  event.Str("loadOptions", OptionsText(image->loaded.LoadOptions, image->loaded.LoadOptionsSize));

  BootEnd end;
  end.kind = BootEnd::Handoff;
  end.bootOption = number;
  end.description = description;
  end.devicePath = devicePath;
  // Reads like Boot0001 "Disk" for a boot option, or is the image's path when there is no boot
  // number. BootEnd holds its own strings, so the image can be freed before it is used.
  end.detail = number >= 0 ? OptionName(number) + " \"" + description + "\"" : image->path;
  // The OS owns the machine now, with the loader's image and memory: the platform lets go of them.
  bs->FreePool(map);
  Free(image);
  // EndBoot must not return: there is no status to give here, and StartImage would go on with the
  // image just freed.
  EndBoot(end);
}

void LogStepFailure(const Image* image, const ScriptStep& step, EFI_STATUS status) {
  LogEvent("image.script").Str("path", image->path).Num("line", step.line).Hex("status", status);
}

// Runs the steps in order until one ends the script; running out of steps is success. A failed
// print or variable write is logged and the script goes on, while a failed `flash-driver` ends it
// with that error.
EFI_STATUS Run(Image* image) {
  EFI_SYSTEM_TABLE* st = image->loaded.SystemTable;
  for (const ScriptStep& step : image->steps) {
    switch (step.kind) {
      case ScriptStep::Print: {
        if (st->ConOut == nullptr) break;
        std::u16string text = ConsoleText(step.text);
        EFI_STATUS status = st->ConOut->OutputString(st->ConOut, const_cast<CHAR16*>(text.c_str()));
        if (EFI_ERROR(status)) LogStepFailure(image, step, status);
        break;
      }
      case ScriptStep::Set: {
        EFI_STATUS status = st->RuntimeServices->SetVariable(step.text.c_str(), &step.guid, step.attributes,
                                                             step.data.size(), step.data.data());
        if (EFI_ERROR(status)) LogStepFailure(image, step, status);
        break;
      }
      case ScriptStep::Return: return step.status;
      case ScriptStep::Fail: {
        // Counts the terminator: two characters need (2 + 1) * 2 = 6 bytes.
        const UINTN size = (step.text.size() + 1) * sizeof(CHAR16);
        VOID* data = nullptr;
        // Without memory for the text the image still exits with its status, only without exit
        // data.
        if (EFI_ERROR(st->BootServices->AllocatePool(EfiBootServicesData, size, &data)))
          return st->BootServices->Exit(image->handle, step.status, 0, nullptr);
        std::memcpy(data, step.text.c_str(), size);
        // Exit normally throws and does not come back. The pool buffer passes to StartImage, which
        // hands it to its caller or frees it.
        return st->BootServices->Exit(image->handle, step.status, size, static_cast<CHAR16*>(data));
      }
      case ScriptStep::Reset:
        st->RuntimeServices->ResetSystem(step.resetType, step.status, 0, nullptr);
        return EFI_DEVICE_ERROR;  // a reset that returned
      case ScriptStep::BootOs: return HandOff(image);
      case ScriptStep::FlashDriver: {
        EFI_STATUS status = flash::Install(image->handle, image->subsystem, step.flash);
        if (EFI_ERROR(status)) {
          LogStepFailure(image, step, status);
          return status;
        }
        image->flashDriver = true;
        image->loaded.Unload = flash::Unload;
        break;
      }
      // This step and the next report by printing and return nothing, so their failure does not
      // stop the script.
      case ScriptStep::LoadDriver: flash::LoadDriver(image->handle, step.text); break;
      case ScriptStep::Flash: flash::FlashFile(image->handle, step.text); break;
    }
  }
  return EFI_SUCCESS;
}

// ---- the services --------------------------------------------------------------------------------

bool HasLoadedImage(EFI_HANDLE handle) {
  // The parent may be any handle with a Loaded Image protocol, not just one this loader made.
  // IsHandle is asked first so that an unknown value is not passed on to HandleProtocol.
  VOID* iface = nullptr;
  return handles::IsHandle(handle) && !EFI_ERROR(Bs()->HandleProtocol(handle, &gEfiLoadedImageProtocolGuid, &iface)) &&
         iface != nullptr;
}

EFI_STATUS EFIAPI LoadImage(IN BOOLEAN BootPolicy, IN EFI_HANDLE ParentImageHandle,
                            IN EFI_DEVICE_PATH_PROTOCOL* DevicePath, IN VOID* SourceBuffer, IN UINTN SourceSize,
                            OUT EFI_HANDLE* ImageHandle) {
  ServiceEntry entry("LoadImage", kActs);
  if (ImageHandle == nullptr) return EFI_INVALID_PARAMETER;
  *ImageHandle = nullptr;
  if (!HasLoadedImage(ParentImageHandle)) return EFI_INVALID_PARAMETER;
  if (SourceBuffer == nullptr && DevicePath == nullptr) return EFI_NOT_FOUND;
  // A size of 0 marks a path that is malformed or beyond the limit. It is refused even when a
  // buffer is given and the path would only name the origin.
  if (DevicePath != nullptr && config::DevicePathSize(DevicePath, kMaxPathBytes) == 0) return EFI_INVALID_PARAMETER;
  const std::string path =
      DevicePath ? PathText(DevicePath, config::DevicePathSize(DevicePath, kMaxPathBytes)) : std::string("(buffer)");

  Source source;
  if (SourceBuffer != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(SourceBuffer);
    source.bytes.assign(bytes, bytes + SourceSize);
    // A buffer's image still names where it came from when the caller says so.
    if (DevicePath) {
      // A copy of the pointer, since LocateDevicePath moves it; Load still needs the full path.
      // When no device matches, the image simply has no device handle.
      auto* rest = DevicePath;
      EFI_HANDLE device = nullptr;
      if (!EFI_ERROR(Bs()->LocateDevicePath(&gEfiDevicePathProtocolGuid, &rest, &device))) source.device = device;
      source.filePath = PathCopy(rest);
    }
  } else {
    // File systems are tried first, and firmware volumes only when the answer is EFI_NOT_FOUND. A
    // read error on a volume is therefore reported and not hidden by the second lookup.
    EFI_STATUS status = ReadFromVolume(DevicePath, &source);
    if (status == EFI_NOT_FOUND) status = ReadFromFirmwareVolume(DevicePath, &source);
    if (EFI_ERROR(status)) {
      LogLoad(path, status, nullptr, "the file");
      return status;
    }
  }
  return Load(std::move(source), DevicePath, ParentImageHandle, path, ImageHandle);
}

EFI_STATUS EFIAPI StartImage(IN EFI_HANDLE ImageHandle, OUT UINTN* ExitDataSize, OUT CHAR16** ExitData) {
  ServiceEntry entry("StartImage", kActs);
  Image* image = Find(ImageHandle);
  if (image == nullptr || image->started) return EFI_INVALID_PARAMETER;
  // Cleared before anything runs, so the caller finds no exit data after a plain return or a
  // refused start.
  if (ExitDataSize) *ExitDataSize = 0;
  if (ExitData) *ExitData = nullptr;
  {
    LogEvent event("image.start");
    event.Str("path", image->path).Num("handle", handles::Number(ImageHandle));
    const int current = BootCurrent();
    if (current >= 0) event.Str("bootCurrent", OptionName(current));
    const UINT32 size = image->loaded.LoadOptionsSize;
    const auto* options = static_cast<const uint8_t*>(image->loaded.LoadOptions);
    event.Num("loadOptionsSize", size);
    if (options && size) {
      event.Str("loadOptions", HexBytes(options, std::min<size_t>(size, kLoggedOptionBytes)));
      std::string text = OptionsText(options, size);
      if (!text.empty()) event.Str("loadOptionsText", text);
    }
    if (image->deferred) event.Hex("status", EFI_SECURITY_VIOLATION);
  }
  // The refused start is still logged, but `started` stays false and the image stays loaded. Exit
  // or UnloadImage can then free it without calling its Unload.
  if (image->deferred) return EFI_SECURITY_VIOLATION;
  image->started = true;

  // The result for an image without a script. As it is an error, the image is also freed below.
  EFI_STATUS status = EFI_UNSUPPORTED;
  UINTN dataSize = 0;
  CHAR16* data = nullptr;
  LoaderState& s = State();
  s.running.push_back(image);
  // The destructor takes the image off the running list on every way out, including exceptions
  // other than ImageExit that pass through here.
  struct Leave {
    LoaderState& s;
    ~Leave() { s.running.pop_back(); }
  } leave{s};
  try {
    if (image->scripted) {
      status = Run(image);
    } else {
      LogEvent("image.unsupported").Str("path", image->path).Str("why", "no script section: the code cannot run here");
    }
  } catch (const ImageExit& exit) {
    status = exit.status;
    dataSize = exit.dataSize;
    data = exit.data;
  }

  {
    LogEvent event("image.exit");
    event.Str("path", image->path).Hex("status", status);
    if (data && dataSize >= sizeof(CHAR16)) {
      std::u16string text;
      // Stops at the NUL or at the stated size, whichever comes first, because exit data need not
      // be terminated.
      for (size_t i = 0; i < dataSize / sizeof(CHAR16) && data[i]; ++i) text += data[i];
      event.Str("exitData", Utf16ToUtf8(text.c_str()));
    }
  }
  if (data) {
    // The buffer goes to the caller only when both outputs were given, and the caller then has to
    // free it. Otherwise it is freed here.
    if (ExitData && ExitDataSize) {
      *ExitData = data;
      *ExitDataSize = dataSize;
    } else {
      Bs()->FreePool(data);
    }
  }
  // An application is gone after its run whatever it returned; a driver stays loaded only when it
  // succeeded. The image must not be used after this line.
  if (image->subsystem == pe::kSubsystemEfiApplication || EFI_ERROR(status)) Free(image);
  return status;
}

EFI_STATUS EFIAPI Exit(IN EFI_HANDLE ImageHandle, IN EFI_STATUS ExitStatus, IN UINTN ExitDataSize,
                       IN CHAR16* ExitData) {
  ServiceEntry entry("Exit", kActs);
  Image* image = Find(ImageHandle);
  if (image == nullptr) return EFI_INVALID_PARAMETER;
  if (!image->started) {
    // Loaded and never started: the image is only unloaded.
    if (ExitData) Bs()->FreePool(ExitData);
    Free(image);
    return EFI_SUCCESS;
  }
  const auto& running = State().running;
  // Only the innermost running image may exit, since the throw unwinds to the nearest StartImage.
  // A driver that has already returned is started but no longer running, and is refused here too.
  if (running.empty() || running.back() != image) return EFI_INVALID_PARAMETER;
  // The throw crosses the script's frames and the service calls in between, so whatever they hold
  // must be released by destructors. A size given without data is dropped to 0.
  throw ImageExit{image, ExitStatus, ExitData ? ExitDataSize : 0, ExitData};
}

EFI_STATUS EFIAPI UnloadImage(IN EFI_HANDLE ImageHandle) {
  ServiceEntry entry("UnloadImage", kActs);
  Image* image = Find(ImageHandle);
  if (image == nullptr) return EFI_INVALID_PARAMETER;
  const auto& running = State().running;
  // A running image still has frames on the stack that use its record, so it cannot be freed, even
  // when an image it started asks for it.
  if (std::find(running.begin(), running.end(), image) != running.end()) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = EFI_SUCCESS;
  if (image->started) {
    if (image->loaded.Unload == nullptr) {
      status = EFI_UNSUPPORTED;
    } else {
      status = image->loaded.Unload(ImageHandle);
      // That code may have unloaded the image itself; looking it up again keeps it from being
      // freed twice. The path in the log is then empty.
      image = Find(ImageHandle);  // the image's own code ran
    }
  }
  // Copied before Free destroys the record, as the log line below still needs it.
  std::string path = image ? image->path : std::string();
  // When the driver's Unload refuses, the image stays loaded and its status goes to the caller.
  if (!EFI_ERROR(status) && image) Free(image);
  LogEvent("image.unload").Str("path", path).Hex("status", status);
  return status;
}

}  // namespace

void Install(EFI_BOOT_SERVICES* bs) {
  bs->LoadImage = LoadImage;
  bs->StartImage = StartImage;
  bs->Exit = Exit;
  bs->UnloadImage = UnloadImage;
}

void Reset() {
  // Drops the records without uninstalling protocols or freeing pages, so it belongs where the
  // handles and memory of the boot are discarded as well. To take off a single image in a live
  // boot, Free is the way.
  State() = LoaderState();
  flash::Reset();
  SetSecurityPolicy(SecurityPolicy());
}

// Counts deferred images and those not started yet as well.
size_t LoadedImages() { return State().images.size(); }
bool IsLoadedImage(EFI_HANDLE handle) { return Find(handle) != nullptr; }

}  // namespace hosted::image

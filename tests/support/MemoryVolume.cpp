/*
 * Serves a map of byte vectors through the Simple File System and file protocols. The constructor
 * normalises the names, builds a device path and installs both protocols on a new handle;
 * OpenVolume then hands out a root handle, and Open makes further handles from that. A file handle
 * holds a name rather than bytes, so Read and GetInfo look the contents up in the owner's map.
 * Make and Close keep the owner's count of open handles. The volume must outlive its file handles,
 * since they point back at it.
 */
#include "tests/support/MemoryVolume.h"

#include <cstring>
#include <memory>

#include "platform/Platform.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/SimpleFileSystem.h"

namespace fake {

namespace {

constexpr EFI_GUID kVolumeVendor = {0x1D5F3C0A, 0x72E4, 0x4B19, {0x9A, 0x06, 0x3B, 0x8E, 0x51, 0xC7, 0x24, 0xD0}};

// Folds only a to z; other letters must match exactly. Stored keys and looked-up names both pass
// through here, which is what makes the map lookup case-insensitive.
std::u16string Upper(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}

// The 16-bit length is little-endian and counts the 4-byte header too: a 20-byte body gives 24,
// written as 0x18 0x00. An empty body makes a bare 4-byte node, as the end node needs.
void PutNode(std::vector<uint8_t>& path, uint8_t type, uint8_t subType, const std::vector<uint8_t>& body) {
  const size_t length = 4 + body.size();
  path.insert(path.end(), {type, subType, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
  path.insert(path.end(), body.begin(), body.end());
}

}  // namespace

struct MemoryVolume::Impl {
  // The protocol must stay the first member here and in File: callers hand back only the protocol
  // pointer, and the callbacks cast it to the whole structure.
  struct Volume {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;
    MemoryVolume* owner;
  };
  struct File {
    EFI_FILE_PROTOCOL protocol;
    MemoryVolume* owner;
    std::u16string name;  // upper case, no leading backslash; empty: the root
    bool directory;
    uint64_t position;
  };

  // The caller owns the result and gives it back through Close or Delete, which lower the count
  // raised here.
  static File* Make(MemoryVolume* owner, std::u16string name, bool directory) {
    auto* f = new File{{}, owner, std::move(name), directory, 0};
    f->protocol.Revision = 0x00010000;
    f->protocol.Open = Open;
    f->protocol.Close = Close;
    f->protocol.Delete = Delete;
    f->protocol.Read = Read;
    f->protocol.Write = Write;
    f->protocol.GetPosition = GetPosition;
    f->protocol.SetPosition = SetPosition;
    f->protocol.GetInfo = GetInfo;
    f->protocol.SetInfo = SetInfo;
    f->protocol.Flush = Flush;
    ++owner->open_;
    return f;
  }
  static File* Of(EFI_FILE_PROTOCOL* p) { return reinterpret_cast<File*>(p); }

  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root) {
    if (!This || !Root) return EFI_INVALID_PARAMETER;
    *Root = &Make(reinterpret_cast<Volume*>(This)->owner, u"", true)->protocol;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** New, const CHAR16* Name, UINT64 Mode,
                                UINT64) {
    if (!This || !New || !Name) return EFI_INVALID_PARAMETER;
    // Only the plain read mode passes; a mode with the write or create bit is refused before the
    // name is looked at.
    if (Mode != EFI_FILE_MODE_READ) return EFI_WRITE_PROTECTED;
    File* from = Of(This);
    std::u16string name = Upper(Name);
    // A leading backslash starts at the root; otherwise the name is joined to the handle's own.
    // From a handle on "EFI", "boot\a.efi" becomes "EFI\BOOT\A.EFI". Trailing backslashes are then
    // dropped, so "\" becomes the empty name of the root.
    std::u16string full =
        name.starts_with(u"\\") ? name.substr(1) : (from->name.empty() ? name : from->name + u"\\" + name);
    while (!full.empty() && full.back() == u'\\') full.pop_back();
    MemoryVolume* v = from->owner;
    if (v->files_.count(full)) {
      *New = &Make(v, full, false)->protocol;
      return EFI_SUCCESS;
    }
    // Directories are not stored: a name is one when some file lies below it. The added backslash
    // keeps "EFI" from matching a file such as "EFIX\A".
    for (const auto& [file, bytes] : v->files_) {
      if (full.empty() || file.starts_with(full + u"\\")) {
        *New = &Make(v, full, true)->protocol;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL* This) {
    File* f = Of(This);
    --f->owner->open_;
    delete f;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL* This) {
    // The handle is closed even though the file stays, as the protocol demands of Delete; the
    // caller must not use it again.
    Close(This);
    return EFI_WARN_DELETE_FAILURE;
  }
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL* This, UINTN* Size, VOID* Buffer) {
    File* f = Of(This);
    if (f->directory) return EFI_UNSUPPORTED;
    const tools::Bytes& bytes = f->owner->files_.at(f->name);
    // At or past the end nothing is left, and the read succeeds with size 0, which tells the
    // reader to stop. Before that, a read gives at most half of the remaining bytes, rounded up: a
    // 10-byte file read with a 10-byte buffer comes as 5, 3, 1, 1 and then 0.
    const size_t left = f->position < bytes.size() ? bytes.size() - f->position : 0;
    // Half of what is asked for at most, so that a reader must loop as with a real volume.
    size_t n = std::min<size_t>(*Size, left > 1 ? (left + 1) / 2 : left);
    if (n) std::memcpy(Buffer, bytes.data() + f->position, n);
    f->position += n;
    *Size = n;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL*, UINTN*, VOID*) { return EFI_WRITE_PROTECTED; }
  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position) {
    *Position = Of(This)->position;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
    Of(This)->position = Position;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* Size, VOID* Buffer) {
    File* f = Of(This);
    if (!Type || *Type != gEfiFileInfoGuid) return EFI_UNSUPPORTED;
    // The part after the last backslash, or the whole name without one; the root has an empty
    // leaf.
    std::u16string leaf =
        f->name.substr(f->name.find_last_of(u'\\') == std::u16string::npos ? 0 : f->name.find_last_of(u'\\') + 1);
    const UINTN needed = sizeof(EFI_FILE_INFO) + (leaf.size() + 1) * sizeof(CHAR16);
    // The needed size goes back to the caller, who can ask with size 0 first, allocate, and call
    // again.
    if (*Size < needed) {
      *Size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    EFI_FILE_INFO info{};
    info.Size = needed;
    info.FileSize = f->directory ? 0 : f->owner->files_.at(f->name).size();
    info.PhysicalSize = info.FileSize;
    info.Attribute = EFI_FILE_READ_ONLY | (f->directory ? EFI_FILE_DIRECTORY : 0);
    std::memcpy(Buffer, &info, sizeof info);
    std::memcpy(static_cast<uint8_t*>(Buffer) + sizeof info, leaf.c_str(), (leaf.size() + 1) * sizeof(CHAR16));
    *Size = needed;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL*, const EFI_GUID*, UINTN, VOID*) { return EFI_WRITE_PROTECTED; }
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL*) { return EFI_SUCCESS; }
};

MemoryVolume::MemoryVolume(std::map<std::u16string, tools::Bytes> files, uint32_t id)
    : generation_(hosted::BootGeneration()) {
  // Keys lose one leading backslash to match the names Open builds. Names that differ only in case
  // share a key, and the later one in the map's order replaces the earlier.
  for (auto& [name, bytes] : files) {
    std::u16string key = Upper(name);
    if (key.starts_with(u"\\")) key = key.substr(1);
    files_[key] = std::move(bytes);
  }
  std::vector<uint8_t> vendor(reinterpret_cast<const uint8_t*>(&kVolumeVendor),
                              reinterpret_cast<const uint8_t*>(&kVolumeVendor) + sizeof kVolumeVendor);
  // The id follows the GUID in little-endian order, so id 1 adds the bytes 01 00 00 00.
  for (int i = 0; i < 4; ++i) vendor.push_back(static_cast<uint8_t>(id >> (8 * i)));
  PutNode(path_, HARDWARE_DEVICE_PATH, HW_VENDOR_DP, vendor);
  PutNode(path_, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});
  auto* volume = new Impl::Volume{{0x00010000, Impl::OpenVolume}, this};
  protocol_ = volume;
  // The database keeps the interface pointers, so the volume record and the bytes of path_ must
  // stay in place until they are uninstalled.
  hosted::BootServices()->InstallMultipleProtocolInterfaces(&handle_, &gEfiSimpleFileSystemProtocolGuid,
                                                            &volume->protocol, &gEfiDevicePathProtocolGuid,
                                                            path_.data(), nullptr);
}

MemoryVolume::~MemoryVolume() {
  auto* volume = static_cast<Impl::Volume*>(protocol_);
  // After another boot has begun, handle_ belongs to a handle database that is gone, so the
  // uninstall is skipped; the record is freed either way.
  if (hosted::PlatformRunning() && hosted::BootGeneration() == generation_) {
    hosted::BootServices()->UninstallMultipleProtocolInterfaces(handle_, &gEfiSimpleFileSystemProtocolGuid,
                                                                &volume->protocol, &gEfiDevicePathProtocolGuid,
                                                                path_.data(), nullptr);
  }
  delete volume;
}

const EFI_DEVICE_PATH_PROTOCOL* MemoryVolume::DevicePath() const {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path_.data());
}

std::vector<uint8_t> MemoryVolume::FilePath(const std::vector<std::u16string>& parts) const {
  // The 4-byte end node is cut off so that file nodes can follow, and a new one closes the path.
  // Each part is stored as zero-terminated UTF-16: "AB" takes 6 bytes, a node of 10.
  std::vector<uint8_t> path(path_.begin(), path_.end() - 4);
  for (const std::u16string& part : parts) {
    std::vector<uint8_t> body;
    for (char16_t c : part) body.insert(body.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
    body.insert(body.end(), {0, 0});
    PutNode(path, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, body);
  }
  PutNode(path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});
  return path;
}

}  // namespace fake

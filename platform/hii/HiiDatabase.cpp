// HII Database: package lists in creation order, their export, and package notifications.
#include <cstdio>
#include <cstring>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/hii/Hii.h"
#include "uefi/Guids.h"

namespace hosted::hii {
namespace internal {
namespace {

// One successful RegisterPackageNotify call. It is a plain value because Notify works on copies
// while the functions it calls may change the live list. The guid matters only when type is
// EFI_HII_PACKAGE_TYPE_GUID, and types is a bit mask of notify events.
struct Registration {
  EFI_HANDLE handle = nullptr;
  UINT8 type = 0;
  EFI_GUID guid{};
  EFI_HII_DATABASE_NOTIFY function = nullptr;
  EFI_HII_DATABASE_NOTIFY_TYPE types = 0;
};

struct DatabaseState {
  // Held by pointer, so a PackageList keeps its address while this vector grows. Removing the list
  // frees it, and pointers from FindList die with it.
  std::vector<std::unique_ptr<PackageList>> lists;  // creation order
  std::vector<Registration> registrations;
  // Counts up before use, so the first list gets 0x48490010 and the second 0x48490020.
  uintptr_t nextList = 0;
  uintptr_t nextRegistration = 0;
};

// A local static is built on first use, so no start-up order between source files matters.
DatabaseState& State() {
  static DatabaseState state;
  return state;
}

// The addresses of these tables go to the boot services in Install, so the object must stay where
// it is. Reset assigns over it in place and the addresses survive.
struct Protocols {
  EFI_HANDLE handle = nullptr;
  EFI_HII_DATABASE_PROTOCOL database{};
  EFI_HII_STRING_PROTOCOL strings{};
  EFI_HII_FONT_PROTOCOL font{};
};

Protocols& Installed() {
  static Protocols protocols;
  return protocols;
}

// Handles are counted, never reused within a boot, and stay clear of 0, 0xFFFF and all ones,
// which the driver keeps as markers.
constexpr uintptr_t kListHandleBase = 0x48490000;
// Both kinds of handle step by 0x10. The bases lie 0x50000 apart, so the two ranges do not meet
// for the first 20480 lists.
constexpr uintptr_t kNotifyHandleBase = 0x484E0000;

// A package header is a 24-bit little-endian length followed by the type byte, so this is a
// package of length 4 with no body.
constexpr UINT8 kEndPackage[4] = {4, 0, 0, EFI_HII_PACKAGE_END};

// Needs a GUID package at least as long as its header plus the GUID; ParseList refuses shorter
// ones. It leaves bytes unset for string packages, so callers test the type first. The copy avoids
// an unaligned read.
EFI_GUID GuidOf(const Package& package) {
  EFI_GUID guid{};
  std::memcpy(&guid, package.bytes.data() + sizeof(EFI_HII_PACKAGE_HEADER), sizeof(guid));
  return guid;
}

// A package's kind for updates and filters: its type and, for GUID packages, the GUID.
bool SameKind(const Package& a, const Package& b) {
  // Comparing types first keeps GuidOf away from packages without a GUID. Two string packages
  // count as the same kind whatever their languages.
  if (a.type != b.type) return false;
  return a.type != EFI_HII_PACKAGE_TYPE_GUID || GuidOf(a) == GuidOf(b);
}

// Reads a package list that another driver hands over; every length is checked against the list.
EFI_STATUS ParseList(const EFI_HII_PACKAGE_LIST_HEADER* header, EFI_GUID* guid,
                     std::vector<std::shared_ptr<Package>>* packages) {
  // The caller's header may be unaligned, so it is copied, and the checks below all use this one
  // reading of the length.
  EFI_HII_PACKAGE_LIST_HEADER copy;
  std::memcpy(&copy, header, sizeof(copy));
  // PackageLength includes the header itself. A length equal to the header is accepted and gives a
  // list with no packages.
  if (copy.PackageLength < sizeof(copy)) return EFI_INVALID_PARAMETER;
  *guid = copy.PackageListGuid;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(header);
  size_t offset = sizeof(copy);
  // Offset never passes PackageLength, so the subtractions below cannot wrap.
  while (offset < copy.PackageLength) {
    if (copy.PackageLength - offset < sizeof(EFI_HII_PACKAGE_HEADER)) return EFI_INVALID_PARAMETER;
    const uint8_t* at = base + offset;
    UINT32 length = HiiPackageLength(at);
    UINT8 type = HiiPackageType(at);
    // The lower bound guarantees progress, since a length of 0 would loop forever. Comparing with
    // the bytes left, not with offset + length, avoids overflow.
    if (length < sizeof(EFI_HII_PACKAGE_HEADER) || length > copy.PackageLength - offset) return EFI_INVALID_PARAMETER;
    // Bytes after the end package are ignored. A list without one is also accepted, provided its
    // packages fill the stated length exactly.
    if (type == EFI_HII_PACKAGE_END) break;
    auto package = std::make_shared<Package>();
    package->type = type;
    if (type == EFI_HII_PACKAGE_STRINGS) {
      package->strings = std::make_unique<StringPackage>();
      // On failure the packages read so far stay in the output vector, so callers must drop it on
      // error, as both do.
      if (!package->strings->Parse(at, length)) return EFI_INVALID_PARAMETER;
    } else {
      // GuidOf and Notify later read the GUID without checking the length again.
      if (type == EFI_HII_PACKAGE_TYPE_GUID && length < sizeof(EFI_HII_GUID_PACKAGE_HDR)) return EFI_INVALID_PARAMETER;
      package->bytes.assign(at, at + length);
    }
    packages->push_back(std::move(package));
    offset += length;
  }
  return EFI_SUCCESS;
}

// Appends behind whatever out already holds, which lets ExportPackageLists chain several lists in
// one buffer.
void AppendList(std::vector<uint8_t>& out, const PackageList& list) {
  // An offset, not a pointer, because the inserts below may move the buffer.
  size_t start = out.size();
  out.resize(start + sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  for (auto& package : list.packages) {
    const std::vector<uint8_t>& bytes = package->Bytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.insert(out.end(), kEndPackage, kEndPackage + sizeof(kEndPackage));
  // The length is known only now, so the header space reserved above is filled last. Packages of
  // 30 and 50 bytes give 20 + 30 + 50 + 4 = 104.
  EFI_HII_PACKAGE_LIST_HEADER header{list.guid, static_cast<UINT32>(out.size() - start)};
  std::memcpy(&out[start], &header, sizeof(header));
}

// A registration for EFI_HII_PACKAGE_TYPE_ALL takes GUID packages too, whatever their GUID. One
// for GUID packages needs an equal GUID, and a null guid never matches it.
bool Matches(const Registration& r, const Package& package, const EFI_GUID* guid) {
  if (r.type != EFI_HII_PACKAGE_TYPE_ALL && r.type != package.type) return false;
  return r.type != EFI_HII_PACKAGE_TYPE_GUID || (guid != nullptr && *guid == r.guid);
}

// Lets Notify skip a registration that an earlier function in the same round has taken out.
bool StillRegistered(EFI_HANDLE handle) {
  for (auto& r : State().registrations)
    if (r.handle == handle) return true;
  return false;
}

// Calls the registered functions for each package. Each call gets its own copy of the package,
// so that a function may change or remove the list while it runs.
void Notify(EFI_HII_DATABASE_NOTIFY_TYPE type, EFI_HII_HANDLE handle,
            const std::vector<std::shared_ptr<Package>>& packages) {
  // Callers pass a vector of their own, not the one inside the list. Its shared pointers keep the
  // packages alive even if a function removes the list.
  for (auto& package : packages) {
    std::vector<uint8_t> bytes = package->Bytes();
    // Points just past the 4-byte package header, into the local copy, so functions may use it
    // only during the call.
    const EFI_GUID* guid =
        package->type == EFI_HII_PACKAGE_TYPE_GUID ? reinterpret_cast<const EFI_GUID*>(bytes.data() + 4) : nullptr;
    EFI_GUID guidValue{};
    if (guid != nullptr) std::memcpy(&guidValue, guid, sizeof(guidValue));
    // The matches are collected first because a function may register or unregister, which would
    // invalidate an iterator over the live vector. A registration made meanwhile misses this
    // package but can receive the next one.
    std::vector<Registration> due;
    for (auto& r : State().registrations)
      if ((r.types & type) != 0 && Matches(r, *package, guid != nullptr ? &guidValue : nullptr)) due.push_back(r);
    for (auto& r : due) {
      if (!StillRegistered(r.handle)) continue;
      r.function(package->type, guid, reinterpret_cast<const EFI_HII_PACKAGE_HEADER*>(bytes.data()), handle, type);
    }
  }
}

EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_HII_PACKAGE_LIST_HEADER* PackageList,
                                 EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle) {
  ServiceEntry entry("HiiDatabase.NewPackageList", kActs);
  if (PackageList == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  // The list is built completely before the database is touched, so a parse error or a duplicate
  // GUID leaves everything as it was.
  auto list = std::make_unique<internal::PackageList>();
  EFI_STATUS status = ParseList(PackageList, &list->guid, &list->packages);
  if (EFI_ERROR(status)) return status;
  DatabaseState& s = State();
  for (auto& other : s.lists)
    if (other->guid == list->guid) return EFI_INVALID_PARAMETER;
  list->driver = DriverHandle;
  list->handle = reinterpret_cast<EFI_HII_HANDLE>(kListHandleBase + 0x10 * ++s.nextList);
  *Handle = list->handle;
  // Taken before the move below empties the local pointer. Notify must not read from the stored
  // list, which a function may remove.
  std::vector<std::shared_ptr<Package>> packages = list->packages;
  EFI_HII_HANDLE handle = list->handle;
  s.lists.push_back(std::move(list));
  LogEvent("hii.new")
      .Guid("guid", PackageList->PackageListGuid)
      .Hex("hiiHandle", reinterpret_cast<uint64_t>(handle))
      .Num("packages", static_cast<int64_t>(packages.size()));
  // Runs last, when the list can be found and the caller's handle is written, so a function can
  // already query or change the new list.
  Notify(EFI_HII_DATABASE_NOTIFY_NEW_PACK, handle, packages);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle) {
  ServiceEntry entry("HiiDatabase.RemovePackageList", kActs);
  // This pointer is good only until Notify runs; afterwards the list is looked up again by handle.
  PackageList* list = FindList(Handle);
  if (list == nullptr) return EFI_NOT_FOUND;
  // The list stays whole (and exportable) while the functions learn of its removal.
  std::vector<std::shared_ptr<Package>> packages = list->packages;
  Notify(EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, Handle, packages);
  LogEvent("hii.remove").Hex("hiiHandle", reinterpret_cast<uint64_t>(Handle));
  auto& lists = State().lists;
  // A fresh search, since the functions may have added or removed lists. If one of them already
  // removed this list, nothing is found and the call still succeeds.
  for (auto it = lists.begin(); it != lists.end(); ++it) {
    if ((*it)->handle == Handle) {
      lists.erase(it);
      break;
    }
  }
  return EFI_SUCCESS;
}

// Works in a fixed order: parse, announce the old packages, swap, announce the new ones. A parse
// error therefore changes nothing and notifies nobody.
EFI_STATUS EFIAPI UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                    const EFI_HII_PACKAGE_LIST_HEADER* PackageList) {
  ServiceEntry entry("HiiDatabase.UpdatePackageList", kActs);
  if (PackageList == nullptr) return EFI_INVALID_PARAMETER;
  internal::PackageList* list = FindList(Handle);
  if (list == nullptr) return EFI_NOT_FOUND;
  // The GUID in the incoming header is read but not used; the list keeps the one it was created
  // with.
  EFI_GUID ignored;
  std::vector<std::shared_ptr<Package>> added;
  EFI_STATUS status = ParseList(PackageList, &ignored, &added);
  if (EFI_ERROR(status)) return status;

  auto replaced = [&](const Package& old) {
    for (auto& p : added)
      if (SameKind(*p, old)) return true;
    return false;
  };
  std::vector<std::shared_ptr<Package>> removed;
  for (auto& old : list->packages)
    if (replaced(*old)) removed.push_back(old);
  Notify(EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, Handle, removed);
  // The old pointer may dangle after the notifications, so the list is fetched again by handle.
  list = FindList(Handle);
  if (list == nullptr) return EFI_NOT_FOUND;  // a notified function removed the list

  // New packages take the place of the first old package of their kind; new kinds go last.
  std::vector<std::shared_ptr<Package>> result;
  // Keeps a new package from being inserted twice when several old ones share its kind. With old
  // strings A, font F, strings B and new strings C, D plus a GUID package G, both C and D go in at
  // A, F stays, B is dropped and G follows: C, D, F, G.
  std::vector<bool> placed(added.size(), false);
  for (auto& old : list->packages) {
    if (!replaced(*old)) {
      result.push_back(old);
      continue;
    }
    for (size_t i = 0; i < added.size(); ++i) {
      if (!placed[i] && SameKind(*added[i], *old)) {
        result.push_back(added[i]);
        placed[i] = true;
      }
    }
  }
  for (size_t i = 0; i < added.size(); ++i)
    if (!placed[i]) result.push_back(added[i]);
  // The list changes in one step, so no function sees it half updated.
  list->packages = std::move(result);
  Notify(EFI_HII_DATABASE_NOTIFY_ADD_PACK, Handle, added);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                   const EFI_GUID* PackageGuid, UINTN* HandleBufferLength, EFI_HII_HANDLE* Handle) {
  ServiceEntry entry("HiiDatabase.ListPackageLists", Query(PackageType, PackageGuid));
  if (HandleBufferLength == nullptr || (*HandleBufferLength != 0 && Handle == nullptr)) return EFI_INVALID_PARAMETER;
  // A GUID must be given exactly when the type asks for GUID packages; one without the other is
  // refused.
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HII_HANDLE> found;
  for (auto& list : State().lists) {
    // Asking for all types also returns lists that hold no packages.
    bool match = PackageType == EFI_HII_PACKAGE_TYPE_ALL;
    for (size_t i = 0; !match && i < list->packages.size(); ++i) {
      const Package& package = *list->packages[i];
      match =
          package.type == PackageType && (PackageType != EFI_HII_PACKAGE_TYPE_GUID || GuidOf(package) == *PackageGuid);
    }
    if (match) found.push_back(list->handle);
  }
  if (found.empty()) return EFI_NOT_FOUND;
  // Lengths are in bytes, not handles: with 8-byte handles, two matches need 16. A caller may pass
  // length 0 and a null buffer to learn the size.
  UINTN needed = found.size() * sizeof(EFI_HII_HANDLE);
  if (*HandleBufferLength < needed) {
    *HandleBufferLength = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Handle, found.data(), needed);
  *HandleBufferLength = needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle, UINTN* BufferSize,
                                     EFI_HII_PACKAGE_LIST_HEADER* Buffer) {
  ServiceEntry entry("HiiDatabase.ExportPackageLists", Query(Handle));
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) return EFI_INVALID_PARAMETER;
  std::vector<uint8_t> out;
  if (Handle != nullptr) {
    PackageList* list = FindList(Handle);
    if (list == nullptr) return EFI_NOT_FOUND;
    AppendList(out, *list);
  } else {
    // A null handle exports all lists one after another in creation order, each with its own
    // header and end package.
    for (auto& list : State().lists) AppendList(out, *list);
  }
  if (*BufferSize < out.size()) {
    *BufferSize = out.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // With no lists and a null handle, Buffer may be null, and memcpy must not get a null pointer
  // even for zero bytes. The call then succeeds with size 0.
  if (!out.empty()) std::memcpy(Buffer, out.data(), out.size());
  *BufferSize = out.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                        const EFI_GUID* PackageGuid, EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                        EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE* NotifyHandle) {
  ServiceEntry entry("HiiDatabase.RegisterPackageNotify", kActs);
  constexpr EFI_HII_DATABASE_NOTIFY_TYPE kAll = EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK |
                                                EFI_HII_DATABASE_NOTIFY_EXPORT_PACK | EFI_HII_DATABASE_NOTIFY_ADD_PACK;
  if (PackageNotifyFn == nullptr || NotifyHandle == nullptr) return EFI_INVALID_PARAMETER;
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) return EFI_INVALID_PARAMETER;
  // At least one event is needed, and a bit outside the four known ones is refused.
  if (NotifyType == 0 || (NotifyType & ~kAll) != 0) return EFI_INVALID_PARAMETER;
  DatabaseState& s = State();
  Registration r;
  r.handle = reinterpret_cast<EFI_HANDLE>(kNotifyHandleBase + 0x10 * ++s.nextRegistration);
  r.type = PackageType;
  // Copied, so the caller's GUID need not outlive this call.
  if (PackageGuid != nullptr) std::memcpy(&r.guid, PackageGuid, sizeof(r.guid));
  r.function = PackageNotifyFn;
  r.types = NotifyType;
  s.registrations.push_back(r);
  *NotifyHandle = r.handle;
  return EFI_SUCCESS;
}

// May be called from inside a notified function, since Notify iterates over a copy and checks each
// handle before calling.
EFI_STATUS EFIAPI UnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HANDLE NotificationHandle) {
  ServiceEntry entry("HiiDatabase.UnregisterPackageNotify", kActs);
  auto& registrations = State().registrations;
  for (auto it = registrations.begin(); it != registrations.end(); ++it) {
    if (it->handle == NotificationHandle) {
      registrations.erase(it);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The platform has no keyboard layout packages of its own.
EFI_STATUS EFIAPI FindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL* This, UINT16* KeyGuidBufferLength,
                                      EFI_GUID* KeyGuidBuffer) {
  ServiceEntry entry("HiiDatabase.FindKeyboardLayouts");
  if (KeyGuidBufferLength == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_GUID* KeyGuid,
                                    UINT16* KeyboardLayoutLength, EFI_HII_KEYBOARD_LAYOUT* KeyboardLayout) {
  ServiceEntry entry("HiiDatabase.GetKeyboardLayout", Query(KeyGuid));
  if (KeyboardLayoutLength == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_GUID* KeyGuid) {
  ServiceEntry entry("HiiDatabase.SetKeyboardLayout", kActs);
  // Bad arguments are told apart from a missing layout: a null GUID is invalid, and other GUIDs
  // are not found.
  if (KeyGuid == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE PackageListHandle,
                                       EFI_HANDLE* DriverHandle) {
  ServiceEntry entry("HiiDatabase.GetPackageListHandle", Query(PackageListHandle));
  if (DriverHandle == nullptr) return EFI_INVALID_PARAMETER;
  PackageList* list = FindList(PackageListHandle);
  if (list == nullptr) return EFI_NOT_FOUND;
  *DriverHandle = list->driver;
  return EFI_SUCCESS;
}

}  // namespace

// The result is borrowed from the database and is valid until the list is removed, so look it up
// again after anything that can run a notification.
PackageList* FindList(EFI_HII_HANDLE handle) {
  if (handle == nullptr) return nullptr;
  for (auto& list : State().lists)
    if (list->handle == handle) return list.get();
  return nullptr;
}

// Returns a pointer owned by the new package. It sends no notification and does not check whether
// the language is already present.
StringPackage* AddStringPackage(PackageList& list, const std::string& language) {
  auto package = std::make_shared<Package>();
  package->type = EFI_HII_PACKAGE_STRINGS;
  package->strings = std::make_unique<StringPackage>();
  package->strings->Create(language);
  // After the list's last string package, or last.
  auto at = list.packages.end();
  // The last match wins: in strings, font, strings, GUID the new package lands before the GUID
  // package.
  for (auto it = list.packages.begin(); it != list.packages.end(); ++it)
    if ((*it)->strings) at = std::next(it);
  StringPackage* strings = package->strings.get();
  list.packages.insert(at, std::move(package));
  return strings;
}

// Memory for results that the caller frees with FreePool. Returns null on failure, also when the
// boot services table has no AllocatePool.
void* AllocatePool(size_t size) {
  void* buffer = nullptr;
  EFI_BOOT_SERVICES* bs = BootServices();
  if (bs->AllocatePool == nullptr || EFI_ERROR(bs->AllocatePool(EfiBootServicesData, size, &buffer))) return nullptr;
  return buffer;
}

}  // namespace internal

// Drops all lists and registrations and restarts the handle counters, so handles from before must
// not be used again. The loaded console font is kept.
void Reset() {
  internal::State() = internal::DatabaseState();
  internal::Installed() = internal::Protocols();
  internal::ResetStrings();
}

void Install(EFI_BOOT_SERVICES* bs) {
  Reset();
#ifdef FWSETUP_CONSOLE_FONT
  // The font survives Reset, so it is read only once. A failed load is reported and setup goes on,
  // with blanks drawn for the glyphs.
  if (!ConsoleFontLoaded() && !LoadConsoleFont(FWSETUP_CONSOLE_FONT))
    std::fprintf(stderr, "platform: console font %s could not be read\n", FWSETUP_CONSOLE_FONT);
#endif
  internal::Protocols& p = internal::Installed();
  EFI_HII_DATABASE_PROTOCOL& db = p.database;
  db.NewPackageList = internal::NewPackageList;
  db.RemovePackageList = internal::RemovePackageList;
  db.UpdatePackageList = internal::UpdatePackageList;
  db.ListPackageLists = internal::ListPackageLists;
  db.ExportPackageLists = internal::ExportPackageLists;
  db.RegisterPackageNotify = internal::RegisterPackageNotify;
  db.UnregisterPackageNotify = internal::UnregisterPackageNotify;
  db.FindKeyboardLayouts = internal::FindKeyboardLayouts;
  db.GetKeyboardLayout = internal::GetKeyboardLayout;
  db.SetKeyboardLayout = internal::SetKeyboardLayout;
  db.GetPackageListHandle = internal::GetPackageListHandle;
  // The tables are filled before they are installed, so nobody can find a protocol with empty
  // entries.
  internal::InstallStrings(&p.strings);
  internal::InstallFont(&p.font);
  const std::pair<const EFI_GUID*, void*> interfaces[] = {
      {&gEfiHiiDatabaseProtocolGuid, &p.database},
      {&gEfiHiiStringProtocolGuid, &p.strings},
      {&gEfiHiiFontProtocolGuid, &p.font},
  };
  // The handle starts null, so the first successful install creates it and the later ones add
  // their protocol to the same handle. A failure is printed and the rest are still tried.
  for (auto& [guid, interface] : interfaces) {
    EFI_STATUS status = bs->InstallProtocolInterface(&p.handle, guid, EFI_NATIVE_INTERFACE, interface);
    if (EFI_ERROR(status))
      std::fprintf(stderr, "platform: HII protocol install failed (%#llx)\n", static_cast<unsigned long long>(status));
  }
}

// Null until Install has run, and again after Reset. The three table getters below never return
// null, but their entries are empty in that state.
EFI_HANDLE ProtocolHandle() { return internal::Installed().handle; }
const EFI_HII_DATABASE_PROTOCOL* Database() { return &internal::Installed().database; }
const EFI_HII_STRING_PROTOCOL* Strings() { return &internal::Installed().strings; }
const EFI_HII_FONT_PROTOCOL* Font() { return &internal::Installed().font; }

}  // namespace hosted::hii

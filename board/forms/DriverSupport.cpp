/*
 * Installs one handle and one package list per driver and translates between configuration strings
 * and byte blocks. The state is a static array of slots: InstallSlot fills one, the Config Access
 * functions find theirs again through SlotOf, and UninstallSlot or ForgetSlots empties it.
 * ExtractBlock and RouteBlock first check the string's header against the slot's own device path,
 * then leave the conversion to the platform's Config Routing, so neither works for a slot whose
 * path is not yet built.
 */
#include "board/forms/DriverSupport.h"

#include <cstring>

#include "platform/Platform.h"
#include "platform/hii/ConfigRouting.h"
#include "uefi/DevicePath.h"
#include "uefi/Guids.h"

namespace board::forms::internal {
namespace {

// Indexed by the enum's number, so the numbers of Driver must stay below the size of kAllDrivers.
DriverSlot gSlots[std::size(kAllDrivers)];

// The two nodes lie back to back without padding: 20 bytes of vendor node (4 of header, 16 of
// GUID), then the 4-byte end node.
std::vector<uint8_t> VendorPath(const EFI_GUID& vendor) {
  std::vector<uint8_t> path(sizeof(VENDOR_DEVICE_PATH) + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  VENDOR_DEVICE_PATH node{};
  node.Header.Type = HARDWARE_DEVICE_PATH;
  node.Header.SubType = HW_VENDOR_DP;
  node.Header.Length[0] = sizeof(VENDOR_DEVICE_PATH);
  node.Guid = vendor;
  EFI_DEVICE_PATH_PROTOCOL end{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  std::memcpy(path.data(), &node, sizeof node);
  std::memcpy(path.data() + sizeof node, &end, sizeof end);
  return path;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c; }

// Value of one element ("GUID=", "&NAME=", "&PATH=") at `pos`, up to the next '&'.
bool Element(std::u16string_view text, size_t* pos, std::u16string_view key, std::u16string_view* value) {
  // Each call leaves pos on the next '&' or at the end of the text. With "GUID=ab&NAME=cd" the
  // first call gives "ab" and pos 7, where "&NAME=" then matches.
  if (text.substr(*pos, key.size()) != key) return false;
  size_t start = *pos + key.size();
  size_t end = text.find(u'&', start);
  if (end == std::u16string_view::npos) end = text.size();
  *value = text.substr(start, end - start);
  *pos = end;
  return true;
}

// Lengths must agree, so "0a" and "a" differ although they are the same number.
bool SameHex(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace

DriverSlot& Slot(Driver driver) {
  DriverSlot& slot = gSlots[static_cast<size_t>(driver)];
  // Written on each call, because a fresh or forgotten slot carries Driver::Setup, and the vendor
  // GUID and the log's driver name are taken from this id.
  slot.id = driver;
  return slot;
}

void ForgetSlots() {
  // Nothing is uninstalled here. For a handle that is still alive use UninstallSlot, or the handle
  // would keep a pointer to freed path bytes.
  for (DriverSlot& slot : gSlots) slot = DriverSlot{};
}

DriverSlot* SlotOf(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This) {
  // The cast works because protocol is the first member of AccessInstance. It must stay first, and
  // This must be the installed instance, not a copy of the protocol.
  return This ? reinterpret_cast<const AccessInstance*>(This)->self : nullptr;
}

const EFI_HII_DATABASE_PROTOCOL* Database() {
  // Looked up on each call, so no pointer is carried over from one boot to the next.
  void* found = nullptr;
  if (EFI_ERROR(hosted::BootServices()->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &found))) return nullptr;
  return static_cast<const EFI_HII_DATABASE_PROTOCOL*>(found);
}

const EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing() {
  void* found = nullptr;
  if (EFI_ERROR(hosted::BootServices()->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &found)))
    return nullptr;
  return static_cast<const EFI_HII_CONFIG_ROUTING_PROTOCOL*>(found);
}

EFI_STATUS InstallSlot(DriverSlot& slot, const EFI_HII_CONFIG_ACCESS_PROTOCOL& access,
                       const std::vector<uint8_t>& packageList) {
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  const EFI_HII_DATABASE_PROTOCOL* db = Database();
  if (!db) return EFI_NOT_READY;
  // The handle keeps pointers to the interfaces, not copies. Access and path therefore live in the
  // slot and must not move or be resized while they are installed.
  slot.access.protocol = access;
  slot.access.self = &slot;
  slot.path = VendorPath(VendorGuid(slot.id));
  // A null handle asks the boot services for a new one.
  slot.handle = nullptr;
  EFI_STATUS status =
      bs->InstallMultipleProtocolInterfaces(&slot.handle, &gEfiDevicePathProtocolGuid, slot.path.data(),
                                            &gEfiHiiConfigAccessProtocolGuid, &slot.access.protocol, nullptr);
  // The boot services take back a partial installation themselves, so just the handle is cleared.
  if (EFI_ERROR(status)) {
    slot.handle = nullptr;
    return status;
  }
  status = db->NewPackageList(db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(packageList.data()), slot.handle,
                              &slot.hii);
  if (EFI_ERROR(status)) {
    // With hii null, UninstallSlot skips the package list that was never registered and takes off
    // the two protocols. The status returned is still that of NewPackageList.
    slot.hii = nullptr;
    UninstallSlot(slot);
  }
  return status;
}

void UninstallSlot(DriverSlot& slot) {
  // The list goes first, while the handle it was registered for still exists. Each part is cleared
  // once removed, so an empty or half-installed slot can be passed too.
  if (slot.hii) {
    if (const EFI_HII_DATABASE_PROTOCOL* db = Database()) db->RemovePackageList(db, slot.hii);
    slot.hii = nullptr;
  }
  if (slot.handle) {
    hosted::BootServices()->UninstallMultipleProtocolInterfaces(slot.handle, &gEfiDevicePathProtocolGuid,
                                                                slot.path.data(), &gEfiHiiConfigAccessProtocolGuid,
                                                                &slot.access.protocol, nullptr);
    slot.handle = nullptr;
  }
}

std::u16string HeaderOf(const DriverSlot& slot, const EFI_GUID& guid, const char16_t* name) {
  return hosted::config::ConfigHeader(guid, name, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(slot.path.data()));
}

bool HeaderMatches(const CHAR16* text, const DriverSlot& slot, const EFI_GUID& guid, const char16_t* name,
                   bool matchName, size_t* end) {
  if (!text) return false;
  std::u16string mine = HeaderOf(slot, guid, name);
  std::u16string_view theirs(text, StrLength(text));
  size_t a = 0, b = 0;
  std::u16string_view myGuid, myName, myPath, guidHex, nameHex, pathHex;
  if (!Element(mine, &a, u"GUID=", &myGuid) || !Element(mine, &a, u"&NAME=", &myName) ||
      !Element(mine, &a, u"&PATH=", &myPath))
    return false;
  if (!Element(theirs, &b, u"GUID=", &guidHex) || !Element(theirs, &b, u"&NAME=", &nameHex) ||
      !Element(theirs, &b, u"&PATH=", &pathHex))
    return false;
  // A NAME element must be present even when matchName is false; just its digits are then ignored.
  if (!SameHex(myGuid, guidHex) || !SameHex(myPath, pathHex) || (matchName && !SameHex(myName, nameHex))) return false;
  if (end) *end = b;
  return true;
}

size_t StrLength(const CHAR16* text) {
  size_t n = 0;
  while (text && text[n]) ++n;
  return n;
}

CHAR16* PoolString(const std::u16string& text) {
  void* buffer = nullptr;
  size_t bytes = (text.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(hosted::BootServices()->AllocatePool(EfiBootServicesData, bytes, &buffer))) return nullptr;
  std::memcpy(buffer, text.c_str(), bytes);
  return static_cast<CHAR16*>(buffer);
}

EFI_STATUS ExtractBlock(const DriverSlot& slot, const EFI_GUID& guid, const char16_t* name, const uint8_t* block,
                        size_t size, CONST EFI_STRING request, EFI_STRING* progress, EFI_STRING* results) {
  if (!progress || !results) return EFI_INVALID_PARAMETER;
  *progress = request;
  *results = nullptr;
  const EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = Routing();
  if (!routing) return EFI_NOT_READY;
  size_t headerEnd = 0;
  // A null request has no header to check and goes on as a request for the whole storage.
  if (request && !HeaderMatches(request, slot, guid, name, true, &headerEnd)) return EFI_NOT_FOUND;

  // A request for the whole storage names no elements: ask for every byte.
  std::u16string whole;
  if (!request) {
    whole = HeaderOf(slot, guid, name);
  } else {
    std::u16string_view rest(request + headerEnd, StrLength(request) - headerEnd);
    // A lone '&' after the header is dropped, since the text added below starts with its own.
    if (rest.empty() || rest == u"&") whole.assign(request, headerEnd);
  }
  if (!whole.empty()) {
    char digits[16];
    // The width is in hex without leading zeros: 300 bytes give "&OFFSET=0&WIDTH=12c".
    std::snprintf(digits, sizeof digits, "%zx", size);
    whole += u"&OFFSET=0&WIDTH=";
    for (const char* d = digits; *d; ++d) whole.push_back(static_cast<char16_t>(*d));
  }
  std::u16string text = whole.empty() ? std::u16string(request) : whole;
  EFI_STRING config = nullptr;
  EFI_STRING converted = nullptr;
  EFI_STATUS status = routing->BlockToConfig(routing, text.data(), block, size, &config, &converted);
  if (EFI_ERROR(status)) {
    // Progress points into the caller's string; a request we made up ends at its header.
    if (whole.empty() && converted) *progress = request + (converted - text.data());
    return status;
  }
  *results = config;
  if (request) *progress = request + StrLength(request);
  return EFI_SUCCESS;
}

EFI_STATUS RouteBlock(const DriverSlot& slot, const EFI_GUID& guid, const char16_t* name, std::vector<uint8_t>* block,
                      CONST EFI_STRING configuration, EFI_STRING* progress) {
  if (!progress) return EFI_INVALID_PARAMETER;
  *progress = configuration;
  if (!configuration) return EFI_INVALID_PARAMETER;
  const EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = Routing();
  if (!routing) return EFI_NOT_READY;
  if (!HeaderMatches(configuration, slot, guid, name, true, nullptr)) return EFI_NOT_FOUND;
  // The conversion works on a copy of the current bytes: offsets that the configuration does not
  // name keep their values, and a failure leaves the caller's block unchanged.
  std::vector<uint8_t> bytes = *block;
  UINTN size = bytes.size();
  EFI_STRING converted = nullptr;
  EFI_STATUS status = routing->ConfigToBlock(routing, configuration, bytes.data(), &size, &converted);
  if (status == EFI_BUFFER_TOO_SMALL) return EFI_INVALID_PARAMETER;  // a block past the end of the storage
  if (EFI_ERROR(status)) {
    if (converted) *progress = converted;
    return status;
  }
  *block = std::move(bytes);
  *progress = configuration + StrLength(configuration);
  return EFI_SUCCESS;
}

size_t ValueWidth(UINT8 type) {
  switch (type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN: return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16:
    case EFI_IFR_TYPE_STRING:
    case EFI_IFR_TYPE_ACTION: return 2;
    // Hour, minute and second take a byte each. A date takes 4 bytes, as its year needs two.
    case EFI_IFR_TYPE_TIME: return 3;
    case EFI_IFR_TYPE_NUM_SIZE_32:
    case EFI_IFR_TYPE_DATE: return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64: return 8;
    case EFI_IFR_TYPE_REF: return sizeof(EFI_HII_REF);
    default: return 0;
  }
}

}  // namespace board::forms::internal

// The Legacy BIOS stand-in (see LegacyBios.h).
#include "platform/legacy/LegacyBios.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Platform.h"
#include "platform/chipset/Chipset.h"
#include "platform/core/EventLog.h"
#include "platform/core/Handles.h"
#include "platform/core/Services.h"

namespace hosted::legacy {
namespace {

// Stands in for legacy BIOS services with canned data: a configuration is turned once into drive
// and boot tables, and calls through the protocol then read those tables. Install must run first;
// it fills the one shared state, writes the description strings to simulated memory and publishes
// the protocol. GetBbsInfo hands out the live tables, so priorities a caller edits there show up
// in the log when LegacyBoot runs. LegacyBoot starts nothing: it logs the request and returns the
// configured status. Reset drops the state so that Install can run again.
struct LegacyState {
  bool installed = false;
  EFI_HANDLE handle = nullptr;
  EFI_LEGACY_BIOS_PROTOCOL protocol{};
  std::vector<HDD_INFO> hdd;
  std::vector<BBS_TABLE> bbs;
  EFI_STATUS bootStatus = EFI_DEVICE_ERROR;
};

// The static object keeps its address across Reset, which the checks of This against the
// protocol's address rely on.
LegacyState& State() {
  static LegacyState state;
  return state;
}

std::string DeviceTypeName(uint16_t type) {
  switch (type) {
    case BBS_FLOPPY: return "floppy";
    case BBS_HARDDISK: return "harddisk";
    case BBS_CDROM: return "cdrom";
    case BBS_PCMCIA: return "pcmcia";
    case BBS_USB: return "usb";
    case BBS_EMBED_NETWORK: return "network";
    case BBS_BEV_DEVICE: return "bev";
    default: break;
  }
  // Eight bytes are enough: the longest result, "0xFFFF", takes seven with its terminator.
  char text[8];
  std::snprintf(text, sizeof text, "0x%X", type);
  return text;
}

// The entries that may boot, by priority: "index:priority" each.
std::string Priorities() {
  std::vector<std::pair<uint16_t, size_t>> order;
  const auto& bbs = State().bbs;
  for (size_t i = 0; i < bbs.size(); ++i) {
    uint16_t priority = 0;
    // Copying the bytes works whatever alignment the field has inside the table entry.
    std::memcpy(&priority, &bbs[i].BootPriority, sizeof priority);
    // BBS_DO_NOT_BOOT_FROM and the values above it are markers, not ranks, so such entries are
    // left out.
    if (priority < BBS_DO_NOT_BOOT_FROM) order.emplace_back(priority, i);
  }
  // Pairs sort by priority, then by table index. Priorities 2, 0, 2 give "1:0,0:2,2:2".
  std::stable_sort(order.begin(), order.end());
  std::string text;
  for (const auto& [priority, index] : order) {
    if (!text.empty()) text += ",";
    text += std::to_string(index) + ":" + std::to_string(priority);
  }
  return text;
}

EFI_STATUS EFIAPI Unused(IN EFI_LEGACY_BIOS_PROTOCOL* This) {
  ServiceEntry entry("LegacyBios.Unused", kActs);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UpdateKeyboardLedStatus(IN EFI_LEGACY_BIOS_PROTOCOL* This, IN UINT8 Leds) {
  ServiceEntry entry("LegacyBios.UpdateKeyboardLedStatus", kActs);
  if (This != &State().protocol) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// The pointers lead into the state's own vectors: the caller may edit entries but must not free
// them, and they hold only until Reset. An empty table gives count 0 and a null pointer.
EFI_STATUS EFIAPI GetBbsInfo(IN EFI_LEGACY_BIOS_PROTOCOL* This, OUT UINT16* HddCount, OUT HDD_INFO** HddInfo,
                             OUT UINT16* BbsCount, OUT BBS_TABLE** BbsTable) {
  ServiceEntry entry("LegacyBios.GetBbsInfo", Query(This));
  LegacyState& s = State();
  if (This != &s.protocol || !HddCount || !HddInfo || !BbsCount || !BbsTable) return EFI_INVALID_PARAMETER;
  *HddCount = static_cast<UINT16>(s.hdd.size());
  *HddInfo = s.hdd.empty() ? nullptr : s.hdd.data();
  *BbsCount = static_cast<UINT16>(s.bbs.size());
  *BbsTable = s.bbs.empty() ? nullptr : s.bbs.data();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LegacyBoot(IN EFI_LEGACY_BIOS_PROTOCOL* This, IN BBS_BBS_DEVICE_PATH* BootOption,
                             IN UINT32 LoadOptionsSize, IN VOID* LoadOptions) {
  ServiceEntry entry("LegacyBios.LegacyBoot", kActs);
  LegacyState& s = State();
  if (This != &s.protocol) return EFI_INVALID_PARAMETER;
  LogEvent event("legacy.boot");
  if (BootOption != nullptr) {
    // The BBS node: its device type, then its ASCII description up to the node's end.
    uint8_t header[8] = {};
    // Only the four-byte node header is read at first; the device type is fetched once the length
    // shows that it is there.
    std::memcpy(header, BootOption, 4);
    const size_t length = header[2] | header[3] << 8;
    if (header[0] == BBS_DEVICE_PATH && header[1] == BBS_BBS_DP && length >= 8) {
      std::memcpy(header, BootOption, 8);
      event.Str("deviceType", DeviceTypeName(static_cast<uint16_t>(header[4] | header[5] << 8)));
      const auto* text = reinterpret_cast<const char*>(BootOption) + 8;
      // The text may lack a terminator, so the node's length bounds it: a length of 20 allows at
      // most 12 characters.
      event.Str("description", std::string(text, strnlen(text, length - 8)));
    } else {
      event.Str("deviceType", "not a BBS node");
    }
  }
  event.Str("priorities", Priorities()).Hex("status", s.bootStatus);
  return s.bootStatus;
}

}  // namespace

EFI_STATUS Install(const LegacyConfig& config) {
  LegacyState& s = State();
  if (s.installed) return EFI_ALREADY_STARTED;
  if (config.channels.size() > MAX_IDE_CONTROLLER || config.entries.size() > kMaxBbsEntries)
    return EFI_INVALID_PARAMETER;
  size_t stringBytes = 0;
  for (const BbsDevice& d : config.entries)
    if (!d.description.empty()) stringBytes += d.description.size() + 1;
  // Offsets are stored in 16 bits. With at most 0x10000 bytes, terminators included, each string
  // starts at an offset that fits.
  if (stringBytes > 0x10000) return EFI_INVALID_PARAMETER;

  s.hdd.assign(config.channels.size(), HDD_INFO{});
  for (size_t i = 0; i < config.channels.size(); ++i) {
    const IdeChannel& c = config.channels[i];
    HDD_INFO& h = s.hdd[i];
    h.Status = c.status;
    h.Bus = c.bus;
    h.Device = c.device;
    h.Function = c.function;
    h.CommandBaseAddress = c.commandBase;
    h.ControlBaseAddress = c.controlBase;
    h.BusMasterAddress = c.busMaster;
    h.HddIrq = c.irq;
    for (size_t d = 0; d < 2; ++d) std::memcpy(&h.IdentifyDrive[d], c.identify[d].data(), sizeof(ATAPI_IDENTIFY));
  }

  s.bbs.assign(config.entries.size(), BBS_TABLE{});
  uint32_t stringOffset = 0;
  for (size_t i = 0; i < config.entries.size(); ++i) {
    const BbsDevice& d = config.entries[i];
    BBS_TABLE& t = s.bbs[i];
    t.BootPriority = d.priority;
    t.Bus = d.bus;
    t.Device = d.device;
    t.Function = d.function;
    t.Class = d.classCode;
    t.SubClass = d.subClass;
    t.DeviceType = d.deviceType;
    t.StatusFlags = d.statusFlags;
    t.AssignedDriveNumber = d.driveNumber;
    const uint64_t handle = reinterpret_cast<uintptr_t>(d.handle);
    // The handle is split over two 32-bit fields: 0x123456789 becomes IBV1 0x23456789 and IBV2
    // 0x1.
    t.IBV1 = static_cast<UINT32>(handle);
    t.IBV2 = static_cast<UINT32>(handle >> 32);
    if (!d.description.empty()) {
      t.DescStringSegment = kStringSegment;
      t.DescStringOffset = static_cast<UINT16>(stringOffset);
      // Real-mode addressing: segment times 16 plus offset, so segment 0x2000 with offset 5 would
      // be 0x20005.
      const uint64_t base = (uint64_t{kStringSegment} << 4) + stringOffset;
      // The loop runs one step past the text to write the terminating zero.
      for (size_t k = 0; k <= d.description.size(); ++k)
        chipset::SetMmio(base + k, k < d.description.size() ? static_cast<uint8_t>(d.description[k]) : 0, 1);
      stringOffset += static_cast<uint32_t>(d.description.size() + 1);
    }
  }
  s.bootStatus = config.bootStatus;

  EFI_LEGACY_BIOS_PROTOCOL& p = s.protocol;
  // Slots without behaviour still get a function, so a caller receives EFI_UNSUPPORTED instead of
  // jumping through a null pointer.
  p.Int86 = p.FarCall86 = p.CheckPciRom = p.InstallPciRom = Unused;
  p.ShadowAllLegacyOproms = p.PrepareToBootEfiOs = p.GetLegacyRegion = p.CopyLegacyRegion = Unused;
  p.BootUnconventionalDevice = Unused;
  p.LegacyBoot = LegacyBoot;
  p.UpdateKeyboardLedStatus = UpdateKeyboardLedStatus;
  p.GetBbsInfo = GetBbsInfo;
  PlatformScope platform;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status =
      BootServices()->InstallProtocolInterface(&handle, &gEfiLegacyBiosProtocolGuid, EFI_NATIVE_INTERFACE, &p);
  if (EFI_ERROR(status)) return status;
  // Set only after the protocol is published, so a failed Install can be tried again; the tables
  // are then rebuilt from scratch.
  s.handle = handle;
  s.installed = true;
  return EFI_SUCCESS;
}

// Frees both tables, so pointers obtained from GetBbsInfo or Table must not be used afterwards.
void Reset() { State() = LegacyState(); }

EFI_HANDLE Handle() { return State().handle; }
const BBS_TABLE* Table() { return State().bbs.empty() ? nullptr : State().bbs.data(); }
size_t TableEntries() { return State().bbs.size(); }

}  // namespace hosted::legacy

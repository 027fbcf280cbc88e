// The system table and the boot of the hosted platform.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Platform.h"
#include "platform/acpi/Acpi.h"
#include "platform/chipset/Chipset.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/crypto/Crypto.h"
#include "platform/fv/EfiDecompress.h"
#include "platform/fv/FirmwareVolume.h"
#include "platform/fv/SectionExtraction.h"
#include "platform/hii/ConfigRouting.h"
#include "platform/hii/Hii.h"
#include "platform/image/FlashDriver.h"
#include "platform/image/Images.h"
#include "platform/legacy/LegacyBios.h"
#include "platform/net/Net.h"
#include "platform/storage/Storage.h"

namespace hosted {
namespace {

struct BootUnwind {
  BootEnd end;
};

struct PlatformState {
  bool running = false;
  PlatformOptions options;
  EFI_SYSTEM_TABLE systemTable{};
  EFI_BOOT_SERVICES bootServices{};
  EFI_RUNTIME_SERVICES runtimeServices{};
  bool inBoot = false;
  uint64_t generation = 0;
};

PlatformState& State() {
  static PlatformState state;
  return state;
}

CHAR16 kFirmwareVendor[] = u"fwsetup hosted platform";

void SetHeader(EFI_TABLE_HEADER* header, UINT64 signature, UINT32 size) {
  header->Signature = signature;
  header->Revision = (2 << 16) | 70;
  header->HeaderSize = size;
  header->CRC32 = 0;
  header->Reserved = 0;
}

}  // namespace

EFI_SYSTEM_TABLE* PlatformStart(const PlatformOptions& options) {
  PlatformState& s = State();
  if (s.running) PlatformStop();
  s.options = options;
  ++s.generation;
  s.systemTable = {};
  s.bootServices = {};
  s.runtimeServices = {};

  clock::Start(options.realClock);
  EventLog::Open(options.stateDir.empty() ? std::string() : options.stateDir + "/events.jsonl", options.boot);

  pool::Reset();
  handles::Reset();
  events::Reset();
  misc::Reset();
  variables::Reset();
  runtime::Reset();
  chipset::Reset();
  fv::Reset();
  console::Reset();
  console::input::Reset();
  crypto::Reset();
  storage::Reset();
  image::Reset();
  exitboot::Reset();
  legacy::Reset();
  acpi::Reset();
  net::Reset();
  // Building the boot is not the driver running: the boot starts at tick 0 with nothing dispatched.
  PlatformScope starting;

  EFI_BOOT_SERVICES* bs = &s.bootServices;
  EFI_RUNTIME_SERVICES* rs = &s.runtimeServices;
  EFI_SYSTEM_TABLE* st = &s.systemTable;
  SetHeader(&bs->Hdr, EFI_BOOT_SERVICES_SIGNATURE, sizeof(*bs));
  SetHeader(&rs->Hdr, EFI_RUNTIME_SERVICES_SIGNATURE, sizeof(*rs));
  SetHeader(&st->Hdr, EFI_SYSTEM_TABLE_SIGNATURE, sizeof(*st));
  st->FirmwareVendor = kFirmwareVendor;
  st->FirmwareRevision = 0x00010000;
  st->BootServices = bs;
  st->RuntimeServices = rs;

  pool::Install(bs);
  handles::Install(bs);
  events::Install(bs);
  crypto::Install(bs);  // the random source and the board's hash, on a handle of their own
  misc::Install(bs, st);
  image::Install(bs);
  exitboot::Install(bs);
  variables::Install(rs);
  runtime::Install(rs);
  hii::Install(bs);
  config::Install();
  console::Install(bs, st);
  console::input::Install(bs, st);  // its protocols join the console handle
  acpi::Install(bs, st);
  // The firmware's own decoders of compressed and GUID-defined sections.
  fv::InstallDecompress(bs);
  fv::InstallSectionExtraction(bs);

  // Each sum is taken with its own field at 0.
  bs->Hdr.CRC32 = rs->Hdr.CRC32 = st->Hdr.CRC32 = 0;
  bs->Hdr.CRC32 = misc::Crc32(bs, sizeof(*bs));
  rs->Hdr.CRC32 = misc::Crc32(rs, sizeof(*rs));
  st->Hdr.CRC32 = misc::Crc32(st, sizeof(*st));

  if (!options.stateDir.empty()) {
    variables::Load(options.stateDir);
    chipset::LoadCmos(options.stateDir + "/cmos.bin");  // battery-backed, like the RTC
  }
  s.running = true;
  LogEvent("boot.start").Str("clock", options.realClock ? "real" : "virtual");
  return st;
}

void PlatformStop() {
  PlatformState& s = State();
  if (!s.running) return;
  LogEvent("boot.end").Num("poolBlocks", static_cast<int64_t>(pool::LiveBlocks()));
  if (!s.options.stateDir.empty()) {
    variables::Save(s.options.stateDir);
    chipset::SaveCmos(s.options.stateDir + "/cmos.bin");
    // What the boot left allocated: the resident driver's memory, and any leak.
    if (std::FILE* f = std::fopen((s.options.stateDir + "/pool-report.txt").c_str(), "w")) {
      std::string report = pool::LeakReport();
      std::fputs(report.empty() ? "nothing allocated\n" : report.c_str(), f);
      std::fclose(f);
    }
  }
  // The disks and their volumes belong to the boot; the host folders stay when there is a state folder.
  storage::Reset();
  image::flash::ReleaseAll();
  // The network's sockets close and what it set on the interfaces goes.
  net::Reset();
  EventLog::Close();
  // The boot's memory goes with it.
  pool::Reset();
  s.running = false;
}

bool PlatformRunning() { return State().running; }
uint64_t BootGeneration() { return State().generation; }
EFI_SYSTEM_TABLE* SystemTable() { return &State().systemTable; }
EFI_BOOT_SERVICES* BootServices() { return &State().bootServices; }
EFI_RUNTIME_SERVICES* RuntimeServices() { return &State().runtimeServices; }
const PlatformOptions& Options() { return State().options; }

BootEnd RunBoot(const std::function<void()>& body) {
  PlatformState& s = State();
  bool outer = s.inBoot;
  s.inBoot = true;
  BootEnd end;
  try {
    body();
  } catch (const BootUnwind& unwind) { end = unwind.end; }
  s.inBoot = outer;
  // A boot that ended its boot services is over: what follows is the simulator's own teardown.
  if (!outer) exitboot::RestoreForTeardown();
  return end;
}

void EndBoot(const BootEnd& end) {
  if (!State().inBoot) {
    // Nobody runs the boot (a bare unit test): there is nowhere to return to.
    std::fprintf(stderr, "platform: boot ended outside RunBoot (%s)\n", end.detail.c_str());
    std::abort();
  }
  throw BootUnwind{end};
}

}  // namespace hosted

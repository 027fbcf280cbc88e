// The simulated chipset and the HAL routines over it (see Chipset.h for the model).
#include "platform/chipset/Chipset.h"

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "Hal.h"
#include "platform/chipset/KeyboardController.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"

namespace hosted::chipset {
namespace {

// Each CMOS bank is reached through a pair of ports: writing the index port selects the byte that
// the data port then reads or writes.
constexpr uint16_t kCmosIndexLower = 0x70;
constexpr uint16_t kCmosDataLower = 0x71;
constexpr uint16_t kCmosIndexUpper = 0x72;
constexpr uint16_t kCmosDataUpper = 0x73;
constexpr uint16_t kResetControl = 0xCF9;
constexpr uint8_t kResetCpu = 0x04;   // bit 2: do the reset
constexpr uint8_t kResetHard = 0x02;  // bit 1: hard (system) reset rather than a CPU init
constexpr uint8_t kResetFull = 0x08;  // bit 3: full power cycle, a cold reset

// 64 buses of 32 devices of 8 functions of 4 KB: the window ends at 0xFC000000, below the
// chipset registers at 0xFEC00000 and up.
constexpr uint64_t kEcamSize = 64ULL << 20;
constexpr size_t kPciSpaceSize = 4096;

// A stretch of ports or addresses served by handlers. Either handler may be empty: reads then give
// all ones and writes are swallowed.
struct Range {
  uint64_t base = 0;
  uint64_t size = 0;
  ReadHandler read;
  WriteHandler write;
};

// A function's configuration space. Its plain bytes serve until a handler takes over; a read
// handler alone also makes the function ignore writes.
struct PciFunction {
  std::array<uint8_t, kPciSpaceSize> space{};
  ReadHandler read;
  WriteHandler write;
};

struct MsrHandlers {
  ReadHandler read;
  WriteHandler write;
};

struct ChipsetState {
  std::deque<Access> log;
  // Only addresses present as keys exist. An absent one reads as 0xFF and drops writes, so a
  // register must be seeded before drivers can change it; mmioBytes works the same way.
  std::map<uint64_t, uint8_t> portBytes;
  std::vector<Range> portRanges;
  std::map<uint64_t, uint8_t> mmioBytes;
  std::vector<Range> mmioRanges;
  std::map<uint32_t, uint64_t> msrs;
  std::map<uint32_t, MsrHandlers> msrHandlers;
  // Answers for one leaf and subleaf pair, which take precedence over the per-leaf answers in
  // cpuidLeaf.
  std::map<std::pair<uint32_t, uint32_t>, CpuidRegs> cpuidExact;
  std::map<uint32_t, CpuidRegs> cpuidLeaf;
  std::map<uint32_t, PciFunction> pci;  // key: bus << 8 | device << 3 | function
  std::array<uint8_t, kCmosSize> cmos{};
  uint8_t cmosIndexLower = 0;
  // Bit 7 stays set, so this index covers 0x80 to 0xFF while the lower one covers 0x00 to 0x7F.
  uint8_t cmosIndexUpper = 0x80;
  // -1 means that no code was written since the last Reset; real codes are 0 to 255.
  int lastPostCode = -1;
};

ChipsetState& State() {
  static ChipsetState state;
  return state;
}

void InitState(ChipsetState& s) {
  s = ChipsetState();
  // Makes the reset port exist, so that it reads as 0 before the first write rather than as 0xFF.
  s.portBytes[kResetControl] = 0;
}

// Width is in bytes: 1 gives 0xFF, 2 gives 0xFFFF. Eight is handled apart because shifting a
// 64-bit value by 64 is undefined.
uint64_t WidthMask(unsigned width) { return width >= 8 ? ~0ULL : (1ULL << (width * 8)) - 1; }

void Record(Space space, bool write, uint64_t address, unsigned width, uint64_t value) {
  auto& log = State().log;
  // The log keeps the latest kAccessLogLimit accesses; the oldest is dropped to make room.
  if (log.size() >= kAccessLogLimit) log.pop_front();
  log.push_back(Access{space, write, address, width, value});
}

const Range* FindRange(const std::vector<Range>& ranges, uint64_t address) {
  // The latest mapping wins where two overlap.
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    // Subtracting after the lower bound check avoids computing base + size, which could overflow.
    // Only the first address of an access is tested, so a wide access belongs wholly to the range
    // in which it starts.
    if (address >= it->base && address - it->base < it->size) return &*it;
  }
  return nullptr;
}

// Assembles the value with the lowest address as the lowest byte. With 0x34 at 0x300 and nothing
// at 0x301, a 2-byte read gives 0xFF34.
uint64_t ReadBytes(const std::map<uint64_t, uint8_t>& bytes, uint64_t address, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    auto it = bytes.find(address + i);
    uint64_t byte = it == bytes.end() ? 0xFF : it->second;
    value |= byte << (8 * i);
  }
  return value;
}

// The driver's side of a write: it changes bytes that exist and creates none. StoreBytes is the
// counterpart for board setup, which does create them.
void WriteBytes(std::map<uint64_t, uint8_t>& bytes, uint64_t address, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width; ++i) {
    auto it = bytes.find(address + i);
    if (it != bytes.end()) it->second = static_cast<uint8_t>(value >> (8 * i));
  }
}

void StoreBytes(std::map<uint64_t, uint8_t>& bytes, uint64_t address, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width; ++i) bytes[address + i] = static_cast<uint8_t>(value >> (8 * i));
}

// ---- I/O ports ---------------------------------------------------------------------------------

uint64_t PortRead(uint16_t port, unsigned width) {
  // The ports modelled here are answered first, then mapped ranges, then plain bytes. A range
  // mapped over a CMOS port is therefore not consulted.
  ChipsetState& s = State();
  uint64_t value;
  switch (port) {
    case kCmosIndexLower: value = s.cmosIndexLower; break;
    case kCmosDataLower: value = s.cmos[s.cmosIndexLower]; break;
    case kCmosIndexUpper: value = s.cmosIndexUpper; break;
    case kCmosDataUpper: value = s.cmos[s.cmosIndexUpper]; break;
    case kbc::kStatusPort: value = kbc::ReadStatus(); break;
    case kbc::kDataPort: value = kbc::ReadData(); break;
    default:
      if (const Range* r = FindRange(s.portRanges, port)) {
        value = r->read ? r->read(port, width) : ~0ULL;
      } else {
        value = ReadBytes(s.portBytes, port, width);
      }
  }
  // A handler may return more bits than were asked for. Masking before the record keeps the log
  // equal to what the caller gets.
  value &= WidthMask(width);
  Record(Space::Io, false, port, width, value);
  return value;
}

void PortWrite(uint16_t port, unsigned width, uint64_t value) {
  ChipsetState& s = State();
  NoteChange();
  value &= WidthMask(width);
  // Recorded before the write takes effect, so the access is in the log even if the reset below
  // doesn't come back.
  Record(Space::Io, true, port, width, value);
  LogEvent("port.write").Hex("port", port).Hex("value", value).Num("width", width);
  // The modelled ports take only the low byte, even of a wider write.
  uint8_t byte = static_cast<uint8_t>(value);
  switch (port) {
    // Bit 7 is dropped, so the index stays in the lower bank: writing 0x8F selects byte 0x0F.
    case kCmosIndexLower: s.cmosIndexLower = byte & 0x7F; return;
    case kCmosDataLower: s.cmos[s.cmosIndexLower] = byte; return;
    // The bank bit is forced on: writing 0x05 selects byte 0x85, and reading the port back gives
    // 0x85 too.
    case kCmosIndexUpper: s.cmosIndexUpper = 0x80 | (byte & 0x7F); return;
    case kCmosDataUpper: s.cmos[s.cmosIndexUpper] = byte; return;
    // Leaves the switch rather than returning, so a range mapped on this port still sees the code.
    case kPostCodePort: s.lastPostCode = byte; break;
    case kResetControl:
      s.portBytes[kResetControl] = byte & ~kResetCpu;  // bit 2 clears itself
      // Both bits are needed. 0x06 is a warm reset and 0x0E a cold one, while 0x04 alone only
      // stores the value with its bit cleared.
      if ((byte & (kResetCpu | kResetHard)) == (kResetCpu | kResetHard)) {
        runtime::ResetMachine((byte & kResetFull) ? EfiResetCold : EfiResetWarm, EFI_SUCCESS, "port 0xCF9");
      }
      return;
    default: break;
  }
  if (const Range* r = FindRange(s.portRanges, port)) {
    // A matching range ends the search even without a write handler; the plain bytes beneath it
    // stay unchanged.
    if (r->write) r->write(port, width, value);
    return;
  }
  WriteBytes(s.portBytes, port, width, value);
}

// ---- PCI configuration space -------------------------------------------------------------------

uint32_t PciKey(unsigned bus, unsigned device, unsigned function) {
  // Packs the location into the map key: bus 0, device 31, function 3 gives 0xF8 | 3 = 0xFB.
  // Oversized numbers are cut to their field and wrap.
  return ((bus & 0xFF) << 8) | ((device & 0x1F) << 3) | (function & 0x07);
}

// The same key shifted left by 12, with the register below it: 0xFB with register 0x10 gives
// 0xFB010. PciReadRaw and PciWriteRaw rely on this to recover the key with offset >> 12.
uint64_t PciOffset(unsigned bus, unsigned device, unsigned function, unsigned reg) {
  return (static_cast<uint64_t>(bus & 0xFF) << 20) | ((device & 0x1F) << 15) | ((function & 0x07) << 12) |
         (reg & 0xFFF);
}

uint64_t PciReadRaw(uint64_t offset, unsigned width) {
  ChipsetState& s = State();
  auto it = s.pci.find(static_cast<uint32_t>(offset >> 12));
  // An absent function reads as all ones, so a scan sees vendor ID 0xFFFF.
  if (it == s.pci.end()) return WidthMask(width);
  unsigned reg = offset & 0xFFF;
  const PciFunction& f = it->second;
  if (f.read) return f.read(reg, width) & WidthMask(width);
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    // An access that runs over the end of the 4 KB gets 0xFF for the rest and doesn't spill into
    // the next function's space.
    uint64_t byte = reg + i < kPciSpaceSize ? f.space[reg + i] : 0xFF;
    value |= byte << (8 * i);
  }
  return value;
}

void PciWriteRaw(uint64_t offset, unsigned width, uint64_t value) {
  ChipsetState& s = State();
  auto it = s.pci.find(static_cast<uint32_t>(offset >> 12));
  if (it == s.pci.end()) return;
  unsigned reg = offset & 0xFFF;
  PciFunction& f = it->second;
  // The write handler has sole charge: the bytes in space aren't updated. If there is no read
  // handler, later reads still return those old bytes.
  if (f.write) {
    f.write(reg, width, value);
    return;
  }
  if (f.read) return;  // a handler owns the space and takes no writes
  for (unsigned i = 0; i < width && reg + i < kPciSpaceSize; ++i)
    f.space[reg + i] = static_cast<uint8_t>(value >> (8 * i));
}

// ---- memory-mapped registers -------------------------------------------------------------------

bool InEcam(uint64_t address) { return address >= kPciExpressBase && address - kPciExpressBase < kEcamSize; }

// The PCI window is tested before mapped ranges, so a range laid over it has no effect. Such
// accesses are logged as Pci with the offset into the window, not the memory address.
uint64_t MemRead(uint64_t address, unsigned width) {
  ChipsetState& s = State();
  uint64_t value;
  if (InEcam(address)) {
    uint64_t offset = address - kPciExpressBase;
    value = PciReadRaw(offset, width);
    Record(Space::Pci, false, offset, width, value);
    return value;
  }
  if (const Range* r = FindRange(s.mmioRanges, address)) {
    value = r->read ? r->read(address, width) : ~0ULL;
  } else {
    value = ReadBytes(s.mmioBytes, address, width);
  }
  value &= WidthMask(width);
  Record(Space::Mmio, false, address, width, value);
  return value;
}

void MemWrite(uint64_t address, unsigned width, uint64_t value) {
  ChipsetState& s = State();
  NoteChange();
  value &= WidthMask(width);
  if (InEcam(address)) {
    uint64_t offset = address - kPciExpressBase;
    // The offset encodes function and register, so the log entry can be taken apart just as
    // PciReadRaw does.
    Record(Space::Pci, true, offset, width, value);
    PciWriteRaw(offset, width, value);
    return;
  }
  Record(Space::Mmio, true, address, width, value);
  // As with ports, a range hides the plain bytes under it, whether or not it has a write handler.
  if (const Range* r = FindRange(s.mmioRanges, address)) {
    if (r->write) r->write(address, width, value);
    return;
  }
  WriteBytes(s.mmioBytes, address, width, value);
}

// Looks for the exact pair, then for an answer that holds for the whole leaf, and falls back to a
// default CpuidRegs.
CpuidRegs CpuidLookup(uint32_t leaf, uint32_t subLeaf) {
  ChipsetState& s = State();
  auto exact = s.cpuidExact.find({leaf, subLeaf});
  if (exact != s.cpuidExact.end()) return exact->second;
  auto any = s.cpuidLeaf.find(leaf);
  if (any != s.cpuidLeaf.end()) return any->second;
  return CpuidRegs{};
}

}  // namespace

// ---- board and test API ------------------------------------------------------------------------

const std::deque<Access>& AccessLog() { return State().log; }
void ClearAccessLog() { State().log.clear(); }

// Creates the bytes if needed. Unlike a driver's write it leaves no trace in the access log and
// triggers no port behaviour.
void SetPort(uint16_t port, uint32_t value, unsigned width) { StoreBytes(State().portBytes, port, width, value); }

// Ranges are kept in the order of the calls and none is removed before Reset, so mapping the same
// ports again overrides the earlier handlers.
void MapPorts(uint16_t first, uint16_t count, ReadHandler read, WriteHandler write) {
  State().portRanges.push_back(Range{first, count, std::move(read), std::move(write)});
}

void SetMmio(uint64_t address, uint64_t value, unsigned width) { StoreBytes(State().mmioBytes, address, width, value); }

void MapMmio(uint64_t base, uint64_t size, ReadHandler read, WriteHandler write) {
  State().mmioRanges.push_back(Range{base, size, std::move(read), std::move(write)});
}

// Also makes the register exist, which AsmWriteMsr64 requires before it will store anything.
void SetMsr(uint32_t index, uint64_t value) { State().msrs[index] = value; }

void MapMsr(uint32_t index, ReadHandler read, WriteHandler write) {
  State().msrHandlers[index] = MsrHandlers{std::move(read), std::move(write)};
}

// Gives the stored value and doesn't consult handlers. A register never set reads as 0.
uint64_t Msr(uint32_t index) {
  auto it = State().msrs.find(index);
  return it == State().msrs.end() ? 0 : it->second;
}

void SetCpuid(uint32_t leaf, const CpuidRegs& regs) { State().cpuidLeaf[leaf] = regs; }
void SetCpuid(uint32_t leaf, uint32_t subLeaf, const CpuidRegs& regs) { State().cpuidExact[{leaf, subLeaf}] = regs; }

// Starts the function afresh: an existing one loses its registers and handlers, so SetPciConfig
// and MapPciFunction must come after. IDs are stored low byte first, 0x1234 as 0x34, 0x12.
void AddPciFunction(unsigned bus, unsigned device, unsigned function, uint16_t vendorId, uint16_t deviceId) {
  PciFunction& f = State().pci[PciKey(bus, device, function)];
  f = PciFunction();
  f.space[0] = static_cast<uint8_t>(vendorId);
  f.space[1] = static_cast<uint8_t>(vendorId >> 8);
  f.space[2] = static_cast<uint8_t>(deviceId);
  f.space[3] = static_cast<uint8_t>(deviceId >> 8);
}

// Writes the plain bytes even where handlers are mapped. Naming an absent function creates it with
// zeros, so its vendor ID then reads as 0 rather than 0xFFFF.
void SetPciConfig(unsigned bus, unsigned device, unsigned function, unsigned reg, uint64_t value, unsigned width) {
  PciFunction& f = State().pci[PciKey(bus, device, function)];
  for (unsigned i = 0; i < width && (reg & 0xFFF) + i < kPciSpaceSize; ++i) {
    f.space[(reg & 0xFFF) + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Goes through the same read path as a driver, handlers included, but leaves no entry in the
// access log.
uint64_t PciConfig(unsigned bus, unsigned device, unsigned function, unsigned reg, unsigned width) {
  return PciReadRaw(PciOffset(bus, device, function, reg), width);
}

void MapPciFunction(unsigned bus, unsigned device, unsigned function, ReadHandler read, WriteHandler write) {
  PciFunction& f = State().pci[PciKey(bus, device, function)];
  f.read = std::move(read);
  f.write = std::move(write);
}

int LastPostCode() { return State().lastPostCode; }

uint8_t Cmos(uint8_t offset) { return State().cmos[offset]; }
void SetCmos(uint8_t offset, uint8_t value) { State().cmos[offset] = value; }
std::array<uint8_t, kCmosSize> CmosImage() { return State().cmos; }
// Replaces all bytes but keeps both index registers, so a selected index now shows the new
// content.
void SetCmosImage(const std::array<uint8_t, kCmosSize>& image) { State().cmos = image; }

bool LoadCmos(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::array<uint8_t, kCmosSize> image{};
  size_t got = std::fread(image.data(), 1, image.size(), file);
  // The extra fgetc proves that the file ends here; a longer file is refused just like a short
  // one.
  bool exact = got == image.size() && std::fgetc(file) == EOF;
  std::fclose(file);
  // The image was read into a local array, so a failed load leaves the current CMOS as it was.
  if (!exact) return false;
  State().cmos = image;
  return true;
}

bool SaveCmos(const std::string& path) {
  // Written beside the target and renamed at the end, so a failed write leaves the previous file
  // in place.
  std::string temp = path + ".new";
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(State().cmos.data(), 1, kCmosSize, file) == kCmosSize;
  // fclose comes first in the condition so that the file is closed even after a failed write. Its
  // result counts because buffered data may fail to reach the disk only now.
  ok = std::fclose(file) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

// Drops the mapped ranges, handlers, PCI functions, CMOS content and log, so the board must be set
// up again afterwards. The keyboard controller keeps its own state and is reset separately.
void Reset() {
  InitState(State());
  kbc::Reset();
}

}  // namespace hosted::chipset

// ---- the HAL -----------------------------------------------------------------------------------

using hosted::chipset::CpuidRegs;
using hosted::chipset::Space;

namespace {

// Logs leaf and subleaf as one address, leaf 7 with subleaf 1 as 0x700000001, and only EAX as the
// value. Null output pointers are skipped.
CpuidRegs DoCpuid(UINT32 leaf, UINT32 subLeaf, UINT32* eax, UINT32* ebx, UINT32* ecx, UINT32* edx) {
  CpuidRegs regs = hosted::chipset::CpuidLookup(leaf, subLeaf);
  hosted::chipset::Record(Space::Cpuid, false, (static_cast<uint64_t>(leaf) << 32) | subLeaf, 0, regs.eax);
  if (eax) *eax = regs.eax;
  if (ebx) *ebx = regs.ebx;
  if (ecx) *ecx = regs.ecx;
  if (edx) *edx = regs.edx;
  return regs;
}

}  // namespace

extern "C" {

// Reads are service entries: a loop polling a status register lets time pass. Writes are not (a
// write is not a wait), but they change the chipset, so the next read asks something new.
UINT8 IoRead8(UINTN Port) {
  hosted::ServiceEntry entry("IoRead8", hosted::Poll(Port));
  // The port is cut to 16 bits, so 0x10070 reaches port 0x70.
  return static_cast<UINT8>(hosted::chipset::PortRead(static_cast<uint16_t>(Port), 1));
}
UINT16 IoRead16(UINTN Port) {
  hosted::ServiceEntry entry("IoRead16", hosted::Poll(Port));
  return static_cast<UINT16>(hosted::chipset::PortRead(static_cast<uint16_t>(Port), 2));
}
UINT32 IoRead32(UINTN Port) {
  hosted::ServiceEntry entry("IoRead32", hosted::Poll(Port));
  return static_cast<UINT32>(hosted::chipset::PortRead(static_cast<uint16_t>(Port), 4));
}

// Returns the value as passed in, not what the port holds afterwards: a masked index or a dropped
// write doesn't show here.
UINT8 IoWrite8(UINTN Port, UINT8 Value) {
  hosted::chipset::PortWrite(static_cast<uint16_t>(Port), 1, Value);
  return Value;
}
UINT16 IoWrite16(UINTN Port, UINT16 Value) {
  hosted::chipset::PortWrite(static_cast<uint16_t>(Port), 2, Value);
  return Value;
}
UINT32 IoWrite32(UINTN Port, UINT32 Value) {
  hosted::chipset::PortWrite(static_cast<uint16_t>(Port), 4, Value);
  return Value;
}

UINT8 MmioRead8(UINTN Address) {
  hosted::ServiceEntry entry("MmioRead8", hosted::Poll(Address));
  return static_cast<UINT8>(hosted::chipset::MemRead(Address, 1));
}
UINT16 MmioRead16(UINTN Address) {
  hosted::ServiceEntry entry("MmioRead16", hosted::Poll(Address));
  return static_cast<UINT16>(hosted::chipset::MemRead(Address, 2));
}
UINT32 MmioRead32(UINTN Address) {
  hosted::ServiceEntry entry("MmioRead32", hosted::Poll(Address));
  return static_cast<UINT32>(hosted::chipset::MemRead(Address, 4));
}
UINT64 MmioRead64(UINTN Address) {
  hosted::ServiceEntry entry("MmioRead64", hosted::Poll(Address));
  // No cast is needed, as 8 bytes fill the whole result.
  return hosted::chipset::MemRead(Address, 8);
}

UINT8 MmioWrite8(UINTN Address, UINT8 Value) {
  hosted::chipset::MemWrite(Address, 1, Value);
  return Value;
}
UINT16 MmioWrite16(UINTN Address, UINT16 Value) {
  hosted::chipset::MemWrite(Address, 2, Value);
  return Value;
}
UINT32 MmioWrite32(UINTN Address, UINT32 Value) {
  hosted::chipset::MemWrite(Address, 4, Value);
  return Value;
}
UINT64 MmioWrite64(UINTN Address, UINT64 Value) {
  hosted::chipset::MemWrite(Address, 8, Value);
  return Value;
}

UINT64 AsmReadMsr64(UINT32 Index) {
  hosted::ServiceEntry entry("AsmReadMsr64", hosted::Poll(Index));
  auto& s = hosted::chipset::State();
  uint64_t value = 0;
  auto handler = s.msrHandlers.find(Index);
  // A handler without a read function falls back to the stored value, so a mapping can watch
  // writes alone. An unknown register reads as 0, with no processor fault simulated.
  if (handler != s.msrHandlers.end() && handler->second.read) {
    value = handler->second.read(Index, 8);
  } else {
    value = hosted::chipset::Msr(Index);
  }
  hosted::chipset::Record(Space::Msr, false, Index, 8, value);
  return value;
}

UINT64 AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  auto& s = hosted::chipset::State();
  hosted::NoteChange();
  hosted::chipset::Record(Space::Msr, true, Index, 8, Value);
  auto handler = s.msrHandlers.find(Index);
  if (handler != s.msrHandlers.end()) {
    // Any mapping takes the write away from the stored value, even if its write function is empty.
    // To make the value readable again, the handler itself must call SetMsr.
    if (handler->second.write) handler->second.write(Index, 8, Value);
  } else if (auto it = s.msrs.find(Index); it != s.msrs.end()) {
    it->second = Value;
  }
  return Value;
}

UINT32 AsmCpuid(UINT32 Index, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  hosted::ServiceEntry entry("AsmCpuid", hosted::Query(Index));
  // Plain CPUID is looked up as subleaf 0, so an answer set for that exact pair wins over one for
  // the whole leaf.
  DoCpuid(Index, 0, Eax, Ebx, Ecx, Edx);
  return Index;
}

UINT32 AsmCpuidEx(UINT32 Index, UINT32 SubIndex, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  // Both numbers identify the query, so stepping through the subleaves of one leaf asks a
  // different question each time.
  hosted::ServiceEntry entry("AsmCpuidEx", hosted::Query(Index, SubIndex));
  DoCpuid(Index, SubIndex, Eax, Ebx, Ecx, Edx);
  return Index;
}

UINT64 AsmReadTsc(void) {
  hosted::ServiceEntry entry("AsmReadTsc", hosted::Poll());
  hosted::events::BoundPass(true);
  // Turns the clock's 100 ns units into ticks. Dividing first keeps the product small but drops
  // any fraction: a rate of 2,000,000,000 Hz gives 200 ticks per unit.
  return hosted::clock::Now() * (hosted::clock::kTscHz / 10'000'000ULL);
}

// Its own rule: it always lets time pass, inside a service too.
void CpuPause(void) { hosted::events::Pause(); }

// The same base that InEcam tests, so addresses built from it land in PCI configuration space.
UINTN PciExpressBaseAddress(void) { return hosted::chipset::kPciExpressBase; }

}  // extern "C"

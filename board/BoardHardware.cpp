/*
 * Simulates a board's hardware from its description: sensors, a fan controller, PCI and MMIO
 * registers, and the UEFI protocols that expose them. The state sits in one object behind S(),
 * which wipes it on the first access after the boot generation changes, so Install has to run in
 * each boot before readings mean anything. Register writes change the live values at once, while
 * Record turns them into time-stamped snapshots. No timer moves the readings: a fan's speed is
 * worked out when asked for, from the snapshot and the source temperature that held kFanLag
 * earlier.
 */
#include "board/BoardHardware.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "BoardReadings.h"
#include "SetupGuids.h"
#include "platform/Platform.h"
#include "platform/chipset/Chipset.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/variables/VariableStore.h"

namespace board::hardware {
namespace {

namespace chipset = hosted::chipset;

// ---- the fan controller's program -------------------------------------------------------------------

struct FanCurve {
  // A default curve does not follow its source and has a low duty of 0, so DutyOf gives 0 for it
  // at every temperature.
  uint8_t control = 0x80;
  uint8_t tLow = 0, tHigh = 0, dLow = 0, slope = 0, tMid = 0, second = 0;
  bool follows = false;
};

// What the fans follow from a tick on: the latched program and the mode registers.
struct FanState {
  // First tick at which this snapshot holds; it stays in force until the tick of the next one in
  // the history.
  uint64_t tick = 0;
  std::array<FanCurve, 4> curves;
  uint32_t mode = 0, modeDc = 0;
};

// Indexed by fan. The fourth register does not continue the run of the first three, so the address
// cannot be computed from the fan number.
constexpr uint8_t kFollowRegisters[4] = {0x15, 0x16, 0x17, 0x1E};
constexpr uint8_t kLatchRegister = 0x0A;
constexpr uint8_t kLatchBit = 0x80;

// ---- the memory controller and the root complex -----------------------------------------------------

constexpr unsigned kMemoryDevice = 0x18;
constexpr unsigned kChannelSelect = 0x10C;  // function 1
constexpr unsigned kOdtIndex = 0x98;        // function 2
constexpr unsigned kOdtData = 0x9C;
// Bit 31 of the index register. It is a status flag and not part of the index, so it is masked off
// before the index is used as a lookup key.
constexpr uint32_t kOdtReady = 0x80000000;
constexpr unsigned kSmnIndex = 0xB8;  // root complex 0:0.0
constexpr unsigned kSmnData = 0xBC;
constexpr uint16_t kBoardVendor = 0xF0E5;
constexpr size_t kSpace = 4096;

using Space = std::array<uint8_t, kSpace>;

// Protocol structures live here beside the data they report, because the firmware keeps raw
// pointers to them once they are installed. Any new per-boot field belongs here too, so that the
// reset in S() covers it.
struct HardwareState {
  uint64_t boot = 0;
  BoardHardware hw;
  // Hardware monitor.
  std::array<std::array<uint8_t, 256>, 3> hwm{};
  std::vector<HwmWrite> writes;
  // Sorted by tick, as StateAt searches it by bisection. Record is the one place that appends.
  std::vector<FanState> history;
  // The live mode registers, which MMIO accesses see at once; the fans see them through the
  // history.
  uint32_t mode = 0, modeDc = 0;
  // Registers behind the HAL.
  Space root{}, memory1{};
  std::array<Space, 2> memory2{};
  // One index per memory channel, so switching channels does not disturb the index chosen on the
  // other.
  std::array<uint32_t, 2> odtIndex{};
  uint32_t smnIndex = 0;
  // Protocols.
  BOARD_IDENTITY_RECORD identity{};
  BOARD_SENSOR_PROTOCOL sensors{};
  std::array<BOARD_VOLTAGE_PROTOCOL, kBoardVoltageProviderCount> voltages{};
  BOARD_PROCESSOR_INFO processorInfo{};
  BOARD_PROCESSOR_NAME_PROTOCOL processorName{};
  std::array<BOARD_DIMM_INFO, kBoardDimmSlots> dimmInfo{};
  BOARD_DIMM_PROTOCOL dimms{};
  BOARD_MEMORY_PROFILE_PROTOCOL profile{};
  uint8_t profileCurrent = kMemoryProfileDisabled;
  BOARD_BRIDGE_RECORD bridge{};
  BOARD_BRIDGE_LIST_PROTOCOL bridgeList{};
  HARDWARE_MONITOR_PROTOCOL monitor{};
};

// The object is static and is reset by assignment, so its address stays the same across boots, but
// references into its containers do not survive the reset. The generation is stored right after
// the wipe; otherwise each later call would wipe the state again.
HardwareState& S() {
  static HardwareState state;
  if (state.boot != hosted::BootGeneration()) {
    state = HardwareState();
    state.boot = hosted::BootGeneration();
  }
  return state;
}

uint64_t NowMs(uint64_t tick) { return tick / kTicksPerMs; }

// value + swing x a triangle wave of the period, at the tick.
int64_t WaveAt(const SensorWave& w, uint64_t tick) {
  // A wave without swing or with a period of zero or less is a constant, which also keeps the
  // modulo and the division below away from zero.
  if (w.swing == 0 || w.periodMs <= 0) return w.value;
  int64_t p = w.periodMs;
  // x runs from 0 to just under 4p over one period, so each quarter of the wave is p long. With
  // value 450, swing 20 and period 1000: at 100 ms x is 400 and the result 458; at 250 ms x is
  // 1000, the peak of 470; at 500 ms it is back at 450; at 750 ms x is 3000, the trough of 430.
  int64_t x = 4 * static_cast<int64_t>(NowMs(tick) % static_cast<uint64_t>(p));
  int64_t num = x < p ? x : x < 3 * p ? 2 * p - x : x - 4 * p;
  return w.value + w.swing * num / p;
}

uint64_t Now() { return hosted::clock::Now(); }

// Degrees C of a fan's source at the tick.
int64_t SourceDegrees(FanSource source, uint64_t tick) {
  const SensorsDescription& s = S().hw.sensors;
  // The waves are in tenths of a degree and the curves in whole degrees, so 455 becomes 45. A
  // source other than Cpu takes the board temperature.
  return WaveAt(source == FanSource::Cpu ? s.cpuTemperature : s.boardTemperature, tick) / 10;
}

// Reads the live registers of fan k (0-3), which sit 8 apart in bank 0 and 16 apart in bank 2: for
// k = 2 the control byte is at 0x70 and the middle temperature at 0x30. Bit 7 of the slope
// register is dropped, as it is not part of the slope.
FanCurve CurveFromRegisters(unsigned k) {
  const auto& b0 = S().hwm[0];
  const auto& b2 = S().hwm[2];
  FanCurve c;
  c.control = b0[0x60 + 8 * k];
  c.tLow = b0[0x61 + 8 * k];
  c.tHigh = b0[0x62 + 8 * k];
  c.dLow = b0[0x63 + 8 * k];
  c.slope = b0[0x64 + 8 * k] & 0x7F;
  c.tMid = b2[0x10 + 16 * k];
  c.second = b2[0x11 + 16 * k];
  c.follows = (b0[kFollowRegisters[k]] & 0x80) != 0;
  return c;
}

// Appends a snapshot for the present tick. It starts from the previous snapshot, so a mode change
// (latch false) carries the latched curves on and does not pick up curve registers that are
// written but not yet latched.
void Record(bool latch) {
  HardwareState& s = S();
  FanState next = s.history.empty() ? FanState() : s.history.back();
  next.tick = Now();
  if (latch)
    for (unsigned k = 0; k < 4; ++k) next.curves[k] = CurveFromRegisters(k);
  next.mode = s.mode;
  next.modeDc = s.modeDc;
  // Several writes within one tick collapse into a single snapshot holding the last state, so no
  // two neighbouring entries share a tick.
  if (!s.history.empty() && s.history.back().tick == next.tick) {
    s.history.back() = next;
  } else {
    s.history.push_back(next);
  }
}

// Finds the snapshot in force at a tick: the search gives the first one that starts later, and the
// one before it is the answer. With snapshots at 0, 100 and 250, tick 200 gives the one from 100.
// The reference points into the history, so it must not be kept across a call to Record.
const FanState& StateAt(uint64_t tick) {
  static const FanState kNone;
  const auto& h = S().history;
  if (h.empty()) return kNone;
  auto after = std::upper_bound(h.begin(), h.end(), tick, [](uint64_t t, const FanState& f) { return t < f.tick; });
  return after == h.begin() ? h.front() : *(after - 1);
}

// The order of the tests matters: a fan that does not follow its curve ignores the stop threshold,
// and the stop threshold comes before the low duty, which would otherwise keep a cold fan turning.
int64_t DutyOf(const FanCurve& c, int64_t degrees) {
  if (!c.follows) return c.dLow;
  if ((c.control & 0x80) == 0 && degrees < (c.control & 0x7F)) return 0;
  if (degrees <= c.tLow) return c.dLow;
  if (degrees >= c.tHigh) return 255;
  // Works in eighths of a duty step to keep the slope's fraction until the end. With tLow 40, dLow
  // 60 and slope 16, 50 degrees gives 480 + 160 = 640 eighths, a duty of 80.
  int64_t eighths = 8 * c.dLow + c.slope * (degrees - c.tLow);
  if ((c.second & 0x80) != 0 && degrees > c.tMid) {
    // Bit 6 is the sign of the seven-bit number, so 0x7C means 124 - 128 = -4. The change is added
    // to the first slope and does not replace it: with tMid 45, the 640 eighths above become 640 -
    // 4 * 5 = 620, a duty of 77.
    int64_t change = (c.second & 0x40) ? static_cast<int64_t>(c.second & 0x7F) - 128 : (c.second & 0x7F);
    eighths += change * (degrees - c.tMid);
  }
  // A steep slope can pass 255 before tHigh is reached and a negative change can pull the sum
  // below 0, so the result is held to the range of a duty byte.
  return std::clamp<int64_t>(eighths / 8, 0, 255);
}

// Channels 0-4 use bits 2-6 of both registers. The DC bit counts only while the channel's bit in
// the mode register is set; alone it still means None.
FanMode ModeIn(const FanState& f, unsigned channel) {
  unsigned bit = channel < 4 ? 2 + channel : 6;
  bool on = (f.mode >> bit) & 1, dc = (f.modeDc >> bit) & 1;
  if (on && !dc) return FanMode::Pwm;
  if (on && dc) return FanMode::Dc;
  return FanMode::None;
}

// Speed of fan 0-4, kFanLag late.
int32_t SpeedOf(unsigned fan) {
  const FanDescription& d = S().hw.fans[fan];
  // A maximum of 0 reads as a standing fan, whatever the mode registers or the curve say.
  if (d.maxRpm == 0) return 0;
  if (fan >= 4 || d.follows == FanSource::Fixed) return static_cast<int32_t>(d.maxRpm);
  uint64_t now = Now();
  // Held at 0 during the first kFanLag of the clock, as the unsigned subtraction would otherwise
  // wrap to a huge tick and select the newest snapshot.
  uint64_t then = now > kFanLag ? now - kFanLag : 0;
  const FanState& f = StateAt(then);
  FanMode mode = ModeIn(f, fan);
  // Curve, mode and temperature are taken at the same past moment, so a new program and a
  // temperature change reach the fan with the same delay.
  int64_t duty = DutyOf(f.curves[fan], SourceDegrees(d.follows, then));
  if (mode == FanMode::None || (mode == FanMode::Pwm && !d.pwm)) duty = 255;
  // The division drops the fraction: 1500 rpm at a duty of 80 gives 120000 / 255 = 470.
  return static_cast<int32_t>(d.maxRpm * duty / 255);
}

// ---- byte views of registers with behaviour ---------------------------------------------------------

template <typename ByteAt>
uint64_t ReadView(unsigned reg, unsigned width, ByteAt byteAt) {
  // Builds the value byte by byte, lowest address in the lowest bits, so accesses of any width and
  // alignment, even ones that straddle an index and a data register, need no special case. Bytes
  // past the end of the space read as 0xFF.
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i)
    value |= static_cast<uint64_t>(reg + i < kSpace ? byteAt(reg + i) : 0xFF) << (8 * i);
  return value;
}

uint8_t Byte(uint32_t word, unsigned i) { return static_cast<uint8_t>(word >> (8 * i)); }
void SetByte(uint32_t* word, unsigned i, uint8_t b) {
  *word = (*word & ~(0xFFu << (8 * i))) | (uint32_t{b} << (8 * i));
}

// An address without an entry reads as 0, and the lookup uses find so that reading does not create
// one.
uint32_t SmnRead(uint32_t address) {
  auto it = S().hw.smn.find(address);
  return it == S().hw.smn.end() ? 0 : it->second;
}

// The index register is plain storage, while the data register has none of its own: its bytes come
// from the SMN word the index names at that moment.
uint8_t RootByte(unsigned reg) {
  HardwareState& s = S();
  if (reg >= kSmnIndex && reg < kSmnIndex + 4) return Byte(s.smnIndex, reg - kSmnIndex);
  if (reg >= kSmnData && reg < kSmnData + 4) return Byte(SmnRead(s.smnIndex), reg - kSmnData);
  return s.root[reg];
}

void RootWrite(uint64_t reg, unsigned width, uint64_t value) {
  HardwareState& s = S();
  // Starts from the present word so that a write of one or two bytes keeps the other bytes of it.
  uint32_t data = SmnRead(s.smnIndex);
  bool dataWritten = false;
  for (unsigned i = 0; i < width && reg + i < kSpace; ++i) {
    unsigned r = static_cast<unsigned>(reg + i);
    uint8_t b = static_cast<uint8_t>(value >> (8 * i));
    if (r >= kSmnIndex && r < kSmnIndex + 4) {
      SetByte(&s.smnIndex, r - kSmnIndex, b);
    } else if (r >= kSmnData && r < kSmnData + 4) {
      SetByte(&data, r - kSmnData, b);
      dataWritten = true;
    } else if (r >= 4) {
      s.root[r] = b;  // the identifiers stay
    }
  }
  // Stored after the loop, under the index as it then stands. An eight-byte write at 0xB8 thus
  // sets the index with its low half and stores its high half at that new address.
  if (dataWritten) s.hw.smn[s.smnIndex] = data;
}

// Bit 0 of a function 1 register decides which channel's bank the function 2 accessors work on, so
// software has to write it before it touches function 2.
unsigned Channel() { return S().memory1[kChannelSelect] & 1; }

uint32_t OdtData(unsigned channel) {
  const auto& odt = S().hw.pci.odt[channel];
  auto it = odt.find(S().odtIndex[channel] & ~kOdtReady);
  return it == odt.end() ? 0 : it->second;
}

uint8_t MemoryByte(unsigned reg) {
  HardwareState& s = S();
  unsigned ch = Channel();
  if (reg >= kOdtIndex && reg < kOdtIndex + 4) return Byte(s.odtIndex[ch], reg - kOdtIndex);
  if (reg >= kOdtData && reg < kOdtData + 4) return Byte(OdtData(ch), reg - kOdtData);
  return s.memory2[ch][reg];
}

// Works on the channel selected when the write starts. Data bytes are merged one at a time into
// the indexed word, so a partial write leaves its other bytes alone.
void MemoryWrite(uint64_t reg, unsigned width, uint64_t value) {
  HardwareState& s = S();
  unsigned ch = Channel();
  bool indexWritten = false;
  for (unsigned i = 0; i < width && reg + i < kSpace; ++i) {
    unsigned r = static_cast<unsigned>(reg + i);
    uint8_t b = static_cast<uint8_t>(value >> (8 * i));
    if (r >= kOdtIndex && r < kOdtIndex + 4) {
      SetByte(&s.odtIndex[ch], r - kOdtIndex, b);
      indexWritten = true;
    } else if (r >= kOdtData && r < kOdtData + 4) {
      uint32_t d = OdtData(ch);
      SetByte(&d, r - kOdtData, b);
      s.hw.pci.odt[ch][s.odtIndex[ch] & ~kOdtReady] = d;
    } else if (r >= 4) {
      s.memory2[ch][r] = b;
    }
  }
  // The additional-data read is done at once: the index reads back with its ready bit.
  if (indexWritten) s.odtIndex[ch] |= kOdtReady;
}

void PutIds(Space* space, uint16_t vendor, uint16_t device) {
  (*space)[0] = static_cast<uint8_t>(vendor);
  (*space)[1] = static_cast<uint8_t>(vendor >> 8);
  (*space)[2] = static_cast<uint8_t>(device);
  (*space)[3] = static_cast<uint8_t>(device >> 8);
}

void PutRegister(Space* space, const PciRegister& r) {
  // Little-endian, like the configuration space. The description has to keep offset plus width
  // within the 4096 bytes, as the index is not checked here.
  for (unsigned i = 0; i < r.width; ++i) (*space)[r.offset + i] = static_cast<uint8_t>(r.value >> (8 * i));
}

// Fills the three functions that have behaviour of their own with default identifiers, lays the
// description over them, and then maps their accessors. The defaults come first so that a
// description without identifiers still leaves these functions present.
void InstallPciSpace() {
  HardwareState& s = S();
  PutIds(&s.root, kBoardVendor, 0x0200);
  PutIds(&s.memory1, kBoardVendor, 0x0181);
  for (Space& bank : s.memory2) PutIds(&bank, kBoardVendor, 0x0182);
  for (const PciFunctionDescription& f : s.hw.pci.functions) {
    std::vector<Space*> spaces;
    if (f.bus == 0 && f.device == 0 && f.function == 0) {
      spaces = {&s.root};
    } else if (f.bus == 0 && f.device == kMemoryDevice && f.function == 1) {
      spaces = {&s.memory1};
    } else if (f.bus == 0 && f.device == kMemoryDevice && f.function == 2) {
      // A negative channel puts the registers in both banks; 0 or 1 picks one of them.
      if (f.channel < 0)
        spaces = {&s.memory2[0], &s.memory2[1]};
      else
        spaces = {&s.memory2[static_cast<size_t>(f.channel)]};
    }
    // A function without a space here is plain storage, so its values go straight to the chipset
    // and no accessor is mapped for it.
    if (spaces.empty()) {
      if (f.hasIds) {
        chipset::SetPciConfig(f.bus, f.device, f.function, 0, f.vendorId, 2);
        chipset::SetPciConfig(f.bus, f.device, f.function, 2, f.deviceId, 2);
      }
      for (const PciRegister& r : f.registers)
        chipset::SetPciConfig(f.bus, f.device, f.function, r.offset, r.value, r.width);
      continue;
    }
    for (Space* space : spaces) {
      if (f.hasIds) PutIds(space, f.vendorId, f.deviceId);
      for (const PciRegister& r : f.registers) PutRegister(space, r);
    }
  }
  chipset::MapPciFunction(
      0, 0, 0, [](uint64_t reg, unsigned width) { return ReadView(static_cast<unsigned>(reg), width, RootByte); },
      RootWrite);
  chipset::MapPciFunction(
      0, kMemoryDevice, 1,
      [](uint64_t reg, unsigned width) {
        return ReadView(static_cast<unsigned>(reg), width, [](unsigned r) { return S().memory1[r]; });
      },
      [](uint64_t reg, unsigned width, uint64_t value) {
        for (unsigned i = 0; i < width && reg + i < kSpace; ++i)
          if (reg + i >= 4) S().memory1[reg + i] = static_cast<uint8_t>(value >> (8 * i));
      });
  chipset::MapPciFunction(
      0, kMemoryDevice, 2,
      [](uint64_t reg, unsigned width) { return ReadView(static_cast<unsigned>(reg), width, MemoryByte); },
      MemoryWrite);
}

// ---- the fan-mode registers ---------------------------------------------------------------------------

uint32_t* ModeRegister(uint64_t address) {
  // Expects an address rounded down to four bytes; the callers round it and pick the byte from the
  // low two bits.
  if (address == kFanModeRegister) return &S().mode;
  if (address == kFanModeDcRegister) return &S().modeDc;
  return nullptr;
}

// Gives each channel a mode that suits its fan: the mode bits of the five channels make 0x7C, and
// the DC bit is added for a fan without PWM. If just channel 1 lacks PWM, the DC register starts
// at 0x08.
void InstallFanModeRegisters() {
  HardwareState& s = S();
  for (unsigned ch = 0; ch < kFanCount; ++ch) {
    unsigned bit = ch < 4 ? 2 + ch : 6;
    s.mode |= 1u << bit;
    if (!s.hw.fans[ch].pwm) s.modeDc |= 1u << bit;
  }
  chipset::MapMmio(
      kFanModeRegister, 12,
      [](uint64_t address, unsigned width) {
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
          uint64_t a = address + i;
          // Looked up for each byte, so one access may span both registers. Bytes of the window
          // that belong to neither read as 0xFF, and writes to them change nothing.
          uint32_t* reg = ModeRegister(a & ~3ULL);
          value |= static_cast<uint64_t>(reg ? Byte(*reg, a & 3) : 0xFF) << (8 * i);
        }
        return value;
      },
      [](uint64_t address, unsigned width, uint64_t value) {
        for (unsigned i = 0; i < width; ++i) {
          uint64_t a = address + i;
          if (uint32_t* reg = ModeRegister(a & ~3ULL)) SetByte(reg, a & 3, static_cast<uint8_t>(value >> (8 * i)));
        }
        hosted::LogEvent("hwm.write")
            .Str("bank", "mmio")
            .Hex("register", address)
            .Hex("value", value)
            .Num("width", width);
        // Takes effect without a latch, unlike the curve registers: the new mode joins the history
        // with the curves unchanged.
        Record(false);
      });
}

// ---- protocols ------------------------------------------------------------------------------------------

int32_t EFIAPI SensorTemperature(UINT16 Code) {
  hosted::ServiceEntry entry("BoardSensor.Temperature", hosted::Poll(Code));
  return Temperature(Code);
}
int32_t EFIAPI SensorVoltage(UINT16 Code) {
  hosted::ServiceEntry entry("BoardSensor.Voltage", hosted::Poll(Code));
  return Voltage(Code);
}
int32_t EFIAPI SensorFanSpeed(UINT16 Code) {
  hosted::ServiceEntry entry("BoardSensor.FanSpeed", hosted::Poll(Code));
  return FanSpeed(Code);
}

// Get receives no instance pointer, so the provider's number is built into the function: each
// provider needs an instantiation of its own.
template <size_t N>
EFI_STATUS EFIAPI VoltageGet(UINT64* Millivolts) {
  hosted::ServiceEntry entry("BoardVoltage.Get", hosted::Poll(N));
  if (Millivolts == nullptr) return EFI_INVALID_PARAMETER;
  *Millivolts = S().hw.sensors.voltages[N];
  return EFI_SUCCESS;
}

// Turns the indices 0 to N-1 into a table of the matching VoltageGet functions, so the table
// follows the provider count by itself.
template <size_t... N>
constexpr std::array<BOARD_VOLTAGE_GET, sizeof...(N)> VoltageMembers(std::index_sequence<N...>) {
  return {VoltageGet<N>...};
}

EFI_STATUS EFIAPI ProcessorGetInfo(BOARD_PROCESSOR_NAME_PROTOCOL* This, UINTN Index, BOARD_PROCESSOR_INFO** Info) {
  hosted::ServiceEntry entry("BoardProcessorName.GetInfo", hosted::Query(Index));
  // Answers only for the instance installed here. The caller gets a pointer into the boot's state
  // and not a copy.
  if (This != &S().processorName || Info == nullptr) return EFI_INVALID_PARAMETER;
  if (Index != 0) return EFI_NOT_FOUND;
  *Info = &S().processorInfo;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DimmGetInfo(UINT8 Slot, BOARD_DIMM_INFO** Info) {
  hosted::ServiceEntry entry("BoardDimm.GetInfo", hosted::Query(Slot));
  if (Info == nullptr || Slot >= kBoardDimmSlots) return EFI_INVALID_PARAMETER;
  // A slot number out of range is an invalid parameter, while a valid but empty slot is not found,
  // so a caller can walk the slots and skip the empty ones.
  if (!S().hw.dimms.slots[Slot].present) return EFI_NOT_FOUND;
  *Info = &S().dimmInfo[Slot];
  return EFI_SUCCESS;
}

// Number of profiles that can be selected: two in state 3, none in state 0, one in any other
// state.
size_t ProfileChoices(uint8_t state) { return state == 3 ? 2 : state == 0 ? 0 : 1; }

void SetProfileName() {
  HardwareState& s = S();
  const DimmsDescription& d = s.hw.dimms;
  std::string name = "Disabled";
  // In state 2 the sole profile is the second one, so selection index 0 has to show the name at
  // index 1.
  if (s.profileCurrent != kMemoryProfileDisabled) name = d.profileNames[d.profileState == 2 ? 1 : s.profileCurrent];
  // Clearing the whole field first ends the name, as the loop stops one character short of the
  // end, and removes the tail of a longer earlier name. The cast through unsigned char keeps bytes
  // above 0x7F from being sign-extended: 0xE9 becomes 0x00E9.
  std::memset(s.profile.Name, 0, sizeof s.profile.Name);
  for (size_t i = 0; i < name.size() && i + 1 < kMemoryProfileNameChars; ++i)
    s.profile.Name[i] = static_cast<CHAR16>(static_cast<unsigned char>(name[i]));
}

UINT8 EFIAPI ProfileState() {
  hosted::ServiceEntry entry("BoardMemoryProfile.GetState", hosted::Query());
  return S().hw.dimms.profileState;
}

EFI_STATUS EFIAPI ProfileSelect(UINT8 Index) {
  hosted::ServiceEntry entry("BoardMemoryProfile.Select", hosted::kActs);
  HardwareState& s = S();
  size_t choices = ProfileChoices(s.hw.dimms.profileState);
  // The index just past the profiles stands for Disabled. In state 3, 0 and 1 select profiles, 2
  // disables them and 3 is refused; in state 0 only index 0 is accepted, and it disables.
  if (Index > choices) return EFI_INVALID_PARAMETER;
  s.profileCurrent = Index == choices ? kMemoryProfileDisabled : Index;
  SetProfileName();
  hosted::LogEvent("board.memoryProfile").Num("index", Index).Num("current", s.profileCurrent);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProfileCurrent(UINT8* Index) {
  hosted::ServiceEntry entry("BoardMemoryProfile.GetCurrent", hosted::Query());
  if (Index == nullptr) return EFI_INVALID_PARAMETER;
  *Index = S().profileCurrent;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MonitorReserved() {
  hosted::ServiceEntry entry("HardwareMonitor.Reserved", hosted::kActs);
  return EFI_UNSUPPORTED;
}

// Guards the array index as well: the register file has three rows, and row 1 is not reachable
// through the protocol.
bool BankOk(UINT8 bank) { return bank == 0 || bank == 2; }

EFI_STATUS EFIAPI MonitorRead(UINT8 Bank, UINT8 Register, UINT8* Value) {
  hosted::ServiceEntry entry("HardwareMonitor.Read", hosted::Poll(Bank, Register));
  if (!BankOk(Bank) || Value == nullptr) return EFI_INVALID_PARAMETER;
  *Value = S().hwm[Bank][Register];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MonitorWrite(UINT8 Bank, UINT8 Register, UINT8 Value) {
  hosted::ServiceEntry entry("HardwareMonitor.Write", hosted::kActs);
  if (!BankOk(Bank)) return EFI_INVALID_PARAMETER;
  HardwareState& s = S();
  // Kept before the register is overwritten, as the latch below reacts to the change of the bit
  // and not to its level.
  uint8_t old = s.hwm[Bank][Register];
  s.hwm[Bank][Register] = Value;
  s.writes.push_back({Bank, Register, Value, Now()});
  hosted::LogEvent("hwm.write").Num("bank", Bank).Hex("register", Register).Hex("value", Value);
  // Curve registers written earlier reach the fans only here. Writing 0x80 twice latches once; to
  // latch a second program, software has to clear the bit and set it again.
  if (Bank == 0 && Register == kLatchRegister && !(old & kLatchBit) && (Value & kLatchBit)) Record(true);
  return EFI_SUCCESS;
}

// The calibration driver: a request installed under its GUID measures the fans at once.
VOID EFIAPI OnCalibrationRequest(EFI_EVENT Event, VOID* Context) {
  const BoardHardware& hw = S().hw;
  uint8_t data[4] = {};
  uint8_t flags[16] = {};
  // Covers the four curve-driven fans and leaves out the fifth. A channel whose maxRpm is 0 keeps
  // zeros in both arrays.
  for (unsigned ch = 0; ch < 4; ++ch) {
    if (hw.fans[ch].maxRpm == 0) continue;
    data[ch] = hw.fans[ch].calibration;
    // Each channel has four bytes of flags and uses the first: 1 for a PWM fan, 2 for one without.
    flags[4 * ch] = hw.fans[ch].pwm ? 1 : 2;
  }
  constexpr UINT32 kAttributes =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  EFI_RUNTIME_SERVICES* rt = hosted::RuntimeServices();
  // The firmware's prototype takes non-const pointers, hence the casts. The second variable is
  // written even if the first one fails, and the log shows both results.
  EFI_STATUS a = rt->SetVariable(const_cast<CHAR16*>(u"FanCalibrateData"),
                                 const_cast<EFI_GUID*>(&gFanCalibrateDataGuid), kAttributes, sizeof data, data);
  EFI_STATUS b = rt->SetVariable(const_cast<CHAR16*>(u"FanCalibrateFlag"), const_cast<EFI_GUID*>(&gSetupVariableGuid),
                                 kAttributes, sizeof flags, flags);
  hosted::LogEvent("board.fanCalibration").Hex("dataStatus", a).Hex("flagStatus", b);
}

// The null handle makes the firmware create a new one, so each protocol gets a handle to itself.
// The firmware keeps the interface pointer, so it must point to storage that lasts, such as a
// member of S(). A failure is logged and does not stop the other installs.
void InstallOne(const EFI_GUID& guid, void* interface) {
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = hosted::BootServices()->InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&guid),
                                                                       EFI_NATIVE_INTERFACE, interface);
  if (EFI_ERROR(status)) hosted::LogEvent("board.protocols").Guid("guid", guid).Hex("status", status);
}

// Needs the description already copied into the state. Each structure is filled before it is
// installed, as a notification or a caller may use it from then on.
void InstallProtocols() {
  HardwareState& s = S();
  const BoardHardware& hw = s.hw;
  uint64_t memory = 0;
  for (const DimmSlot& slot : hw.dimms.slots)
    if (slot.present) memory += slot.sizeMb;
  // Counts the modules that are present: two of 8192 MB report 16384.
  s.identity = {hw.cpu.clockMhz, hw.cpu.referenceClock, hw.cpu.ratio, hw.dimms.clockMhz, static_cast<INT32>(memory)};
  InstallOne(gBoardIdentityProtocolGuid, &s.identity);

  s.sensors = {SensorTemperature, SensorVoltage, SensorFanSpeed};
  InstallOne(gBoardSensorProtocolGuid, &s.sensors);

  constexpr auto members = VoltageMembers(std::make_index_sequence<kBoardVoltageProviderCount>());
  for (size_t i = 0; i < kBoardVoltageProviderCount; ++i) {
    s.voltages[i].Get = members[i];
    InstallOne(gBoardVoltageProviderGuids[i], &s.voltages[i]);
  }

  // Points into the string held in the state, so that name must not be changed or moved while the
  // protocol is in use.
  s.processorInfo.Name = s.hw.cpu.name.c_str();
  s.processorName.GetInfo = ProcessorGetInfo;
  InstallOne(gBoardProcessorNameProtocolGuid, &s.processorName);

  for (size_t i = 0; i < kBoardDimmSlots; ++i) {
    const DimmSlot& slot = hw.dimms.slots[i];
    BOARD_DIMM_INFO& info = s.dimmInfo[i];
    // Stops one character early, so the zero from the fresh state ends the text.
    for (size_t c = 0; c < slot.text.size() && c + 1 < kBoardDimmTextChars; ++c)
      info.Text[c] = static_cast<CHAR16>(static_cast<unsigned char>(slot.text[c]));
    info.SizeMb = slot.sizeMb;
    info.SpeedMhz = slot.speedMhz;
  }
  s.dimms.GetInfo = DimmGetInfo;
  InstallOne(gBoardDimmProtocolGuid, &s.dimms);

  s.profile.GetState = ProfileState;
  s.profile.Select = ProfileSelect;
  s.profile.GetCurrent = ProfileCurrent;
  // Set before SetProfileName, which derives the shown name from it.
  s.profileCurrent = hw.dimms.profileCurrent;
  SetProfileName();
  InstallOne(gBoardMemoryProfileProtocolGuid, &s.profile);

  s.bridge.BridgeIndex = hw.pci.bridgeIndex;
  s.bridgeList.Storage = &s.bridge;
  InstallOne(gBoardBridgeListProtocolGuid, &s.bridgeList);

  // Fills the reserved members with a function that refuses, so a call through one returns
  // EFI_UNSUPPORTED instead of jumping through a null pointer.
  for (auto& member : s.monitor.Reserved) member = MonitorReserved;
  s.monitor.Read = MonitorRead;
  s.monitor.Write = MonitorWrite;
  InstallOne(gHardwareMonitorProtocolGuid, &s.monitor);

  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  EFI_EVENT event = nullptr;
  VOID* registration = nullptr;
  // The event is signalled when an interface is installed under the request GUID. The registration
  // key is not kept, as the handler never looks up the interface that triggered it.
  if (!EFI_ERROR(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnCalibrationRequest, nullptr, &event)))
    bs->RegisterProtocolNotify(const_cast<EFI_GUID*>(&gFanCalibrationRequestGuid), event, &registration);
}

// Which headers take PWM: a byte per channel at 0, 2, 3, 4 and 6 (the board's firmware writes it
// at every boot).
void SeedHeaderFeatures() {
  constexpr size_t kFeatureByte[kFanCount] = {0, 2, 3, 4, 6};
  uint8_t features[7] = {};
  // Bytes 1 and 5 belong to no channel and stay 0.
  for (size_t ch = 0; ch < kFanCount; ++ch) features[kFeatureByte[ch]] = S().hw.fans[ch].pwm ? 1 : 0;
  hosted::variables::Seed(gSetupVariableGuid, u"SetupHWMFeatures",
                          EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, features, sizeof features);
}

void InstallCpuid() {
  const CpuDescription& cpu = S().hw.cpu;
  chipset::SetCpuid(0x80000000, {0x80000008, 0, 0, 0});
  // The package number fills the top four bits of the second register: 2 becomes 0x20000000.
  chipset::SetCpuid(0x80000001, {cpu.signature, static_cast<uint32_t>(cpu.package) << 28, 0, 0});
  // The brand string, 16 bytes a leaf.
  char brand[48] = {};
  // Copies 47 bytes at most, so the 48-byte brand string ends in a zero however long the name is.
  std::memcpy(brand, cpu.name.data(), std::min(cpu.name.size(), sizeof brand - 1));
  for (uint32_t leaf = 0; leaf < 3; ++leaf) {
    uint32_t r[4];
    std::memcpy(r, brand + 16 * leaf, 16);
    chipset::SetCpuid(0x80000002 + leaf, {r[0], r[1], r[2], r[3]});
  }
}

}  // namespace

// The order matters: the description, the monitor registers and the fan modes have to be in place
// before the first snapshot is taken, and the protocols before the closing log entry, which reads
// the memory size from the identity record.
void Install(const BoardHardware& hardware) {
  HardwareState& s = S();
  s.hw = hardware;
  // The key holds the bank in its high byte and the register in its low byte: 0x0210 is register
  // 0x10 of bank 2.
  for (const auto& [key, value] : hardware.hwm) s.hwm[key >> 8][key & 0xFF] = value;
  InstallFanModeRegisters();
  s.history.clear();
  // Latches the described registers without a rising latch bit, so the fans have a program before
  // any software writes one.
  Record(true);
  // Backdated to the start of the clock, so a reading within the first kFanLag finds this program
  // already in force.
  s.history.front().tick = 0;
  InstallCpuid();
  // Clears the whole GPIO range first, so that bytes the description leaves out read as 0.
  for (uint64_t a = kGpioBase; a < kGpioBase + kGpioSize; ++a) chipset::SetMmio(a, 0, 1);
  for (const auto& [address, value] : hardware.gpio) chipset::SetMmio(address, value, 1);
  InstallPciSpace();
  chipset::InstallRootBridge();
  InstallProtocols();
  SeedHeaderFeatures();
  // What the board reads at its start, for anyone who reads the log.
  hosted::LogEvent("board.readings")
      .Str("cpu", hardware.cpu.name)
      .Num("cpuClock", hardware.cpu.clockMhz)
      .Num("memory", s.identity.MemorySizeMb)
      .Num("cpuTemperature", Temperature(kSensorCpuTemperature))
      .Num("boardTemperature", Temperature(kSensorBoardTemperature))
      .Num("core", Voltage(kSensorCoreVoltage))
      .Num("plus12", Voltage(kSensorPlus12V))
      .Num("plus5", Voltage(kSensorPlus5V))
      .Num("plus3_3", Voltage(kSensorPlus3V3))
      .Num("fan1", FanSpeed(kSensorFan[0]))
      .Num("fan2", FanSpeed(kSensorFan[1]))
      .Num("fan3", FanSpeed(kSensorFan[2]))
      .Num("fan4", FanSpeed(kSensorFan[3]))
      .Num("fan5", FanSpeed(kSensorFan[4]));
}

// Tenths of a degree, straight from the wave and without the fans' lag. An unknown code reads as
// 0.
int32_t Temperature(uint16_t code) {
  const SensorsDescription& s = S().hw.sensors;
  if (code == kSensorCpuTemperature) return static_cast<int32_t>(WaveAt(s.cpuTemperature, Now()));
  if (code == kSensorBoardTemperature) return static_cast<int32_t>(WaveAt(s.boardTemperature, Now()));
  return 0;
}

int32_t Voltage(uint16_t code) {
  const SensorsDescription& s = S().hw.sensors;
  const SensorWave* w = code == kSensorCoreVoltage ? &s.core
                        : code == kSensorPlus12V   ? &s.plus12
                        : code == kSensorPlus5V    ? &s.plus5
                        : code == kSensorPlus3V3   ? &s.plus3_3
                                                   : nullptr;
  // An unknown code has no wave and reads as 0.
  return w ? static_cast<int32_t>(WaveAt(*w, Now())) : 0;
}

int32_t FanSpeed(uint16_t code) {
  for (unsigned fan = 0; fan < kFanCount; ++fan)
    if (kSensorFan[fan] == code) return SpeedOf(fan);
  return 0;
}

// Counts fans from 1, so fan 1 uses curve 0; the fifth fan has no curve and gives 0, like any
// other number out of range. The result is the curve's own duty, before the full-speed rules that
// SpeedOf adds for the mode.
uint8_t FanDuty(unsigned fan) {
  if (fan < 1 || fan > 4) return 0;
  const FanDescription& d = S().hw.fans[fan - 1];
  uint64_t now = Now();
  uint64_t then = now > kFanLag ? now - kFanLag : 0;
  return static_cast<uint8_t>(DutyOf(StateAt(then).curves[fan - 1], SourceDegrees(d.follows, then)));
}

// Wraps the live registers in a temporary snapshot to share ModeIn's decoding, so the answer
// carries no lag.
FanMode ModeOf(unsigned channel) {
  FanState now;
  now.mode = S().mode;
  now.modeDc = S().modeDc;
  return ModeIn(now, channel);
}

uint8_t HwmRegister(uint8_t bank, uint8_t reg) { return BankOk(bank) ? S().hwm[bank][reg] : 0xFF; }

// Holds the writes made through the protocol, in order; the values Install loads are not among
// them. The reference shows the live list, which later writes extend.
const std::vector<HwmWrite>& HwmWrites() { return S().writes; }

}  // namespace board::hardware

// What a board is made of behind its protocols and the HAL: processor, sensors, fans, the hardware
// monitor's registers, PCI, SMN and GPIO registers, SATA drives and memory modules. The built-in
// boards have their values here; a board description file (docs/board-description.md) names one
// of them as its base and overrides what it lists. Every value is range-checked when it is read,
// so the driver never meets a board that cannot exist.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "board/NetworkSettings.h"

namespace board {

// A reading that moves with the platform's clock: value + swing x a triangle wave of the period
// (0 at the boot's start, up a quarter period, down to -swing at three quarters, back at one).
struct SensorWave {
  int64_t value = 0;
  int64_t swing = 0;
  int64_t periodMs = 60000;
};

struct CpuDescription {
  uint32_t signature = 0;  // CPUID 0x80000001 EAX
  uint8_t package = 0;     // CPUID 0x80000001 EBX bits 31-28
  std::string name;        // the processor-name protocol's ASCII text
  int32_t clockMhz = 0;
  int32_t referenceClock = 0;     // 0.1 MHz
  int32_t ratio = 0;              // x 1000
  uint8_t platformKind = 0;       // board register 0x83B0, low nibble (1-5)
  uint8_t temperatureOffset = 0;  // board register 0x8290
};

// The voltage providers' names in the description, in the order of gBoardVoltageProviderGuids.
inline constexpr std::array<std::string_view, 9> kVoltageNames = {
    "cpuCore", "soc", "memory", "memoryTermination", "chipset", "pll", "standby", "phy", "io"};

struct SensorsDescription {
  SensorWave cpuTemperature;           // 0.1 degrees C
  SensorWave boardTemperature;         // 0.1 degrees C
  SensorWave core;                     // mV
  SensorWave plus12, plus5, plus3_3;   // mV
  std::array<uint32_t, 9> voltages{};  // mV
};

// What a fan's curve follows.
enum class FanSource { Cpu, Board, Fixed };

struct FanDescription {
  uint32_t maxRpm = 0;  // at full duty; 0: nothing is plugged in
  bool pwm = false;     // a 4-pin fan: its header supports PWM (a 3-pin fan driven by PWM runs flat out)
  FanSource follows = FanSource::Board;  // Fixed: always maxRpm (the pump)
  uint8_t calibration = 0;               // the minimum duty the calibration finds, percent
};
constexpr size_t kFanCount = 5;

struct PciRegister {
  uint16_t offset = 0;
  uint8_t width = 4;
  uint64_t value = 0;
};

struct PciFunctionDescription {
  uint8_t bus = 0, device = 0, function = 0;
  bool hasIds = false;
  uint16_t vendorId = 0, deviceId = 0;
  int channel = -1;  // the memory controller's channel bank (0 A, 1 B) for 0:18.2, else -1
  std::vector<PciRegister> registers;
};

struct PciDescription {
  uint8_t bridgeIndex = 0xFF;  // the bridge-list protocol's index
  std::vector<PciFunctionDescription> functions;
  std::array<std::map<uint32_t, uint32_t>, 2> odt;  // per channel: additional-data index -> value
};

// A SATA drive on a port of the board's AHCI controller.
struct DriveDescription {
  uint8_t port = 0;
  bool present = true;
  std::string model;
  std::string serial;
  uint64_t sizeGb = 0;  // 0: the base board's own medium for the port
  bool atapi = false;
  std::vector<uint8_t> identify;  // 512 bytes in place of the drive's own IDENTIFY data
};
constexpr uint8_t kSataPorts = 6;

struct DimmSlot {
  bool present = false;
  std::string text;
  uint32_t sizeMb = 0;
  uint32_t speedMhz = 0;
};

struct DimmsDescription {
  int32_t clockMhz = 0;
  std::array<DimmSlot, 4> slots;
  uint8_t profileState = 0;  // 0 none, 1 profile 1, 2 profile 2, 3 both
  std::array<std::string, 2> profileNames;
  uint8_t profileCurrent = 255;  // a choice index, 255 disabled
};

struct BoardHardware {
  CpuDescription cpu;
  SensorsDescription sensors;
  std::array<FanDescription, kFanCount> fans;
  std::map<uint16_t, uint8_t> hwm;  // bank << 8 | register -> power-on value
  PciDescription pci;
  std::map<uint32_t, uint32_t> smn;
  std::map<uint64_t, uint8_t> gpio;
  std::vector<DriveDescription> drives;  // by port
  DimmsDescription dimms;
};

// The GPIO bytes lie in this window.
constexpr uint64_t kGpioBase = 0xFED81500;
constexpr uint64_t kGpioSize = 0x400;

// A board as the command line names it.
struct BoardChoice {
  std::string name;  // the description's name, or the built-in board's
  std::string base;  // the built-in board it starts from
  std::string file;  // the description file, empty for a built-in board
  BoardHardware hardware;
  NetworkSettings network;  // the demo board's unless the description says otherwise

  // The board gui-test (or a description based on it): its setup entry shows the simulator's
  // graphical test page.
  bool SetupRunsTestPage() const { return base == "gui-test"; }
};

// The hardware of a built-in board (every built-in board has the demo board's).
BoardHardware BuiltInHardware(const std::string& base);

// A description's text; file is only for messages and the chosen. False with a message naming the
// key (its path, "cpu.clockMHz", "fans[2].maxRpm") and what is wrong.
bool ParseBoardDescription(std::string_view text, const std::string& file, BoardChoice* chosen, std::string* error);
bool LoadBoardDescription(const std::string& path, BoardChoice* chosen, std::string* error);

}  // namespace board

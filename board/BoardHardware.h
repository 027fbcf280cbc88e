// The board's hardware behind its reading protocols and the HAL (include/BoardReadings.h): the
// identity record, the sensors, the voltage providers, the processor name, the memory modules and
// their profile, the bridge list, the hardware monitor's register file with its fan controller,
// the fan-mode registers, the fan calibration driver, and the registers the board pages read
// through the HAL (CPUID, SMN, the memory controller, GPIO bytes). All of it is set up afresh at
// every boot from the installed board's description.
//
// Sensors move with the platform's clock only, so a run on the virtual clock repeats exactly.
// Hardware fans 1-4 follow the curve the hardware monitor was last programmed with (latched by
// bit 7 of bank 0 register 0x0A rising) at the temperature of their source, kFanLag late:
//   bank 0: 0x60+8k control (bit 7 run; clear: the fan stops below bits 0-6 in degrees C),
//           0x61+8k low temperature, 0x62+8k full-speed temperature, 0x63+8k low duty,
//           0x64+8k slope in eighths of a duty step per degree (bits 0-6),
//           0x15, 0x16, 0x17 and 0x1E bit 7: fans 1-4 follow their curve (else run at the low duty)
//   bank 2: 0x10+16k middle temperature, 0x11+16k bit 7 a second slope from there on, changed by
//           bits 0-6 (seven-bit two's complement, eighths)
// The speed is maxRpm x duty / 255; a 3-pin fan (no PWM) driven by PWM, or a channel whose mode
// bits name neither PWM nor DC, runs at maxRpm. The pump (the fifth fan) always runs at maxRpm.
#pragma once

#include <cstdint>
#include <vector>

#include "board/BoardDescription.h"

namespace board::hardware {

constexpr uint64_t kTicksPerMs = 10000;
constexpr uint64_t kFanLag = 2000 * kTicksPerMs;

// Sets up the chipset's registers and installs the protocols (InstallBoard calls it last).
void Install(const BoardHardware& hardware);

// What the sensor protocol's members answer now.
int32_t Temperature(uint16_t code);
int32_t Voltage(uint16_t code);
int32_t FanSpeed(uint16_t code);
// The duty (0-255) hardware fan 1-4 runs at now, its lag included.
uint8_t FanDuty(unsigned fan);

enum class FanMode { None, Pwm, Dc };
// Channel 0-3 (hardware fans 1-4) or 4 (the fifth): what the fan-mode registers say now.
FanMode ModeOf(unsigned channel);

// The hardware monitor's registers as they stand (bank 0 or 2), and every write of this boot.
uint8_t HwmRegister(uint8_t bank, uint8_t reg);
struct HwmWrite {
  uint8_t bank = 0;
  uint8_t reg = 0;
  uint8_t value = 0;
  uint64_t tick = 0;
};
const std::vector<HwmWrite>& HwmWrites();

}  // namespace board::hardware

// The hardware monitor's register file, its write log, the fan-mode registers and the fans that
// follow the programmed curve a fixed lag late; the calibration driver behind its request.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "BoardReadings.h"
#include "Hal.h"
#include "SetupGuids.h"
#include "board/BoardHardware.h"
#include "platform/core/Services.h"
#include "tests/board-hw/BoardHwFixture.h"

namespace {

using board::hardware::FanDuty;
using board::hardware::FanMode;
using board::hardware::FanSpeed;
using board::hardware::kFanLag;
using board::hardware::kTicksPerMs;

// CPU at 45 degrees C, the board at 30, both still; fans of 2550 RPM so that a duty step is 10 RPM.
constexpr char kStillBoard[] = R"({"base": "demo",
  "sensors": {"cpuTemperature": 450, "boardTemperature": 300},
  "fans": [{"maxRpm": 2550}, {"maxRpm": 2550}, {"maxRpm": 2550, "pwm": false}, {"maxRpm": 2550}]})";

class HardwareMonitor : public boardhw::BoardBoot {
 protected:
  void SetUp() override {
    boardhw::BoardBoot::SetUp();
    Install(kStillBoard);
    hwm_ = Locate<HARDWARE_MONITOR_PROTOCOL>(gHardwareMonitorProtocolGuid);
    ASSERT_NE(hwm_, nullptr);
  }
  void Write(UINT8 bank, UINT8 reg, UINT8 value) { ASSERT_EQ(hwm_->Write(bank, reg, value), EFI_SUCCESS); }
  UINT8 Read(UINT8 bank, UINT8 reg) {
    UINT8 value = 0xEE;
    EXPECT_EQ(hwm_->Read(bank, reg, &value), EFI_SUCCESS);
    return value;
  }
  void SetBit7(UINT8 bank, UINT8 reg) { Write(bank, reg, Read(bank, reg) | 0x80); }
  void ClearBit7(UINT8 bank, UINT8 reg) { Write(bank, reg, Read(bank, reg) & 0x7F); }
  // The common end of a fan's program: its curve on, then the latch strobe.
  void CommonEnd(unsigned n) {
    SetBit7(0, static_cast<UINT8>(n <= 3 ? 0x14 + n : 0x1A + n));
    SetBit7(0, 0x0A);
    ClearBit7(0, 0x0A);
  }
  static void Wait(uint64_t ticks) { hosted::clock::Advance(ticks); }

  HARDWARE_MONITOR_PROTOCOL* hwm_ = nullptr;
};

TEST_F(HardwareMonitor, RegistersReadBackWhatWasWrittenAndEveryWriteIsLogged) {
  EXPECT_EQ(Read(0, 0x61), 30);  // the power-on program
  EXPECT_EQ(Read(2, 0x10), 50);
  Write(0, 0x15, 0x00);
  EXPECT_EQ(Read(0, 0x15), 0x00);
  SetBit7(0, 0x15);  // a read-modify-write sees the write before it
  EXPECT_EQ(Read(0, 0x15), 0x80);
  Write(2, 0xFF, 0x5A);
  EXPECT_EQ(Read(2, 0xFF), 0x5A);
  EXPECT_EQ(Read(0, 0xFF), 0x00);  // banks are apart

  UINT8 value = 0;
  EXPECT_EQ(hwm_->Read(1, 0, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hwm_->Write(3, 0, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hwm_->Read(0, 0, nullptr), EFI_INVALID_PARAMETER);

  const auto& writes = board::hardware::HwmWrites();
  std::vector<std::tuple<int, int, int>> seen;
  for (const auto& w : writes) seen.emplace_back(w.bank, w.reg, w.value);
  EXPECT_EQ(seen, (std::vector<std::tuple<int, int, int>>{{0, 0x15, 0x00}, {0, 0x15, 0x80}, {2, 0xFF, 0x5A}}));
  EXPECT_EQ(Count(R"("kind": "hwm.write", "bank": 0, "register": "0x15", "value": "0x80")"), 1u);
  EXPECT_EQ(Count(R"("kind": "hwm.write", "bank": 2, "register": "0xFF", "value": "0x5A")"), 1u);
}

// The power-on curve: 77 up to 30 degrees C, 35 eighths a degree above, 255 from 70.
TEST_F(HardwareMonitor, FansFollowThePowerOnCurve) {
  Wait(kFanLag);
  EXPECT_EQ(FanDuty(1), 142);  // CPU fan at 45: (8 x 77 + 35 x 15) / 8
  EXPECT_EQ(FanSpeed(kSensorFan[0]), 1420);
  EXPECT_EQ(FanDuty(2), 77);  // chassis fan at 30
  EXPECT_EQ(FanSpeed(kSensorFan[1]), 770);
  EXPECT_EQ(FanSpeed(kSensorFan[3]), 770);
  EXPECT_EQ(FanSpeed(kSensorFan[4]), 2800);  // the pump runs flat out
}

// A program takes effect at the latch strobe and reaches the fan a fixed lag later.
TEST_F(HardwareMonitor, FullSpeedReachesTheFanOneLagAfterTheLatch) {
  Wait(kFanLag);
  Write(0, 0x60, 0x80);
  Write(0, 0x63, 0xFF);
  Write(2, 0x11, 0);
  Write(2, 0x15, 0);
  Write(2, 0x19, 0);
  Wait(5 * kFanLag);
  EXPECT_EQ(FanSpeed(kSensorFan[0]), 1420) << "nothing changes before the latch";
  SetBit7(0, 0x15);
  SetBit7(0, 0x0A);
  uint64_t latched = hosted::clock::Now();
  ClearBit7(0, 0x0A);
  hosted::clock::AdvanceTo(latched + kFanLag - kTicksPerMs);
  EXPECT_EQ(FanSpeed(kSensorFan[0]), 1420);
  hosted::clock::AdvanceTo(latched + kFanLag + kTicksPerMs);
  EXPECT_EQ(FanSpeed(kSensorFan[0]), 2550);
  EXPECT_EQ(FanSpeed(kSensorFan[1]), 770) << "the other fans keep their program";
}

// Three points, as the fan page programs a DC curve: low to tLow, the middle duty at tMid, full
// at tHigh; the second slope's change may be negative.
TEST_F(HardwareMonitor, AThreePointCurveBendsAtItsMiddle) {
  struct Case {
    UINT8 dMid;
    UINT8 s1, change;  // as the driver encodes them
    UINT8 duty;        // at 45 degrees C
  } cases[] = {
      {153, 40, 0x80, 126},  // one straight line: (8 x 51 + 40 x 15) / 8
      {200, 59, 0xDB, 161},  // steep to the middle, flatter after: below the middle only the first slope
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dMid);
    Write(2, 0x11, 0);
    Write(0, 0x60, 0x80);
    Write(0, 0x61, 30);
    Write(0, 0x62, 70);
    Write(0, 0x63, 51);
    Write(0, 0x64, c.s1);
    Write(0, 0x65, 0);
    Write(2, 0x10, 50);
    Write(2, 0x13, 0);
    Write(2, 0x11, c.change);
    CommonEnd(1);
    Wait(kFanLag + kTicksPerMs);
    EXPECT_EQ(FanDuty(1), c.duty);
  }
}

TEST_F(HardwareMonitor, SecondSlopeAndStopTemperatureAboveTheMiddle) {
  // The CPU fan on the board at 30 degrees C: a curve whose middle lies below it, and a chassis
  // fan that stops below 35.
  driverboot::Stop();
  ASSERT_NE(driverboot::Start(), nullptr);
  Install(R"({"base": "demo", "sensors": {"cpuTemperature": 600, "boardTemperature": 300},
              "fans": [{"maxRpm": 2550}, {"maxRpm": 2550}]})");
  hwm_ = Locate<HARDWARE_MONITOR_PROTOCOL>(gHardwareMonitorProtocolGuid);
  Write(0, 0x61, 30);
  Write(0, 0x62, 70);
  Write(0, 0x63, 51);
  Write(0, 0x64, 59);
  Write(2, 0x10, 50);
  Write(2, 0x11, 0xDB);  // -37 eighths from 50 on
  Write(0, 0x68, 35);    // fan 2: stop below 35 degrees C
  CommonEnd(1);
  Wait(kFanLag + kTicksPerMs);
  EXPECT_EQ(FanDuty(1), 226);  // (8 x 51 + 59 x 30 - 37 x 10) / 8 at 60
  EXPECT_EQ(FanDuty(2), 0);
  EXPECT_EQ(FanSpeed(kSensorFan[1]), 0);
}

TEST_F(HardwareMonitor, FanModeRegistersSetPwmOrDcAndAreLogged) {
  // Power-on: 4-pin fans by PWM, the 3-pin fan 3 by voltage.
  EXPECT_EQ(board::hardware::ModeOf(0), FanMode::Pwm);
  EXPECT_EQ(board::hardware::ModeOf(2), FanMode::Dc);
  EXPECT_EQ(MmioRead32(kFanModeRegister) & 0x7C, 0x7Cu);
  EXPECT_EQ(MmioRead32(kFanModeDcRegister) & 0x7C, 0x10u);
  Wait(kFanLag);
  EXPECT_EQ(FanSpeed(kSensorFan[2]), 770);

  // Fan 3 by PWM: its 3-pin fan ignores the signal and runs flat out, a lag later.
  MmioWrite32(kFanModeRegister, MmioRead32(kFanModeRegister) | 0x10);
  MmioWrite32(kFanModeDcRegister, MmioRead32(kFanModeDcRegister) & ~0x10u);
  EXPECT_EQ(board::hardware::ModeOf(2), FanMode::Pwm);
  EXPECT_EQ(FanSpeed(kSensorFan[2]), 770);
  Wait(kFanLag + kTicksPerMs);
  EXPECT_EQ(FanSpeed(kSensorFan[2]), 2550);
  // Fan 1 by DC: set in both.
  MmioWrite32(kFanModeDcRegister, MmioRead32(kFanModeDcRegister) | 0x04);
  EXPECT_EQ(board::hardware::ModeOf(0), FanMode::Dc);
  EXPECT_EQ(Count(R"("kind": "hwm.write", "bank": "mmio", "register": "0xFEC30000")"), 1u);
  EXPECT_EQ(Count(R"("kind": "hwm.write", "bank": "mmio")"), 3u);
}

TEST_F(HardwareMonitor, CalibrationRequestWritesTheCalibrationVariables) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(hosted::BootServices()->InstallMultipleProtocolInterfaces(
                &handle, const_cast<EFI_GUID*>(&gFanCalibrationRequestGuid), nullptr, nullptr),
            EFI_SUCCESS);
  UINT8 data[8] = {};
  UINTN size = sizeof data;
  UINT32 attributes = 0;
  ASSERT_EQ(
      hosted::RuntimeServices()->GetVariable(const_cast<CHAR16*>(u"FanCalibrateData"),
                                             const_cast<EFI_GUID*>(&gFanCalibrateDataGuid), &attributes, &size, data),
      EFI_SUCCESS);
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(std::vector<int>(data, data + 4), (std::vector<int>{20, 25, 40, 0}));
  UINT32 flags[4] = {};
  size = sizeof flags;
  ASSERT_EQ(
      hosted::RuntimeServices()->GetVariable(const_cast<CHAR16*>(u"FanCalibrateFlag"),
                                             const_cast<EFI_GUID*>(&gSetupVariableGuid), &attributes, &size, flags),
      EFI_SUCCESS);
  ASSERT_EQ(size, 16u);
  // PWM for the 4-pin fans, DC for the 3-pin one.
  EXPECT_EQ(std::vector<UINT32>(flags, flags + 4), (std::vector<UINT32>{1, 1, 2, 1}));
  EXPECT_EQ(Count("\"kind\": \"board.fanCalibration\""), 1u);
}

TEST_F(HardwareMonitor, HeaderFeaturesSayWhichHeadersTakePwm) {
  UINT8 features[16] = {};
  UINTN size = sizeof features;
  ASSERT_EQ(
      hosted::RuntimeServices()->GetVariable(const_cast<CHAR16*>(u"SetupHWMFeatures"),
                                             const_cast<EFI_GUID*>(&gSetupVariableGuid), nullptr, &size, features),
      EFI_SUCCESS);
  ASSERT_EQ(size, 7u);
  EXPECT_EQ(std::vector<int>(features, features + 7), (std::vector<int>{1, 0, 1, 0, 1, 0, 1}));
}

}  // namespace

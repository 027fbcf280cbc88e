// The board's reading protocols as the board pages call them: the identity record, the sensors and
// how they move with the clock, the voltage providers, the processor name, the memory modules and
// their profile, the bridge list and the board register.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BoardProtocols.h"
#include "BoardReadings.h"
#include "board/BoardHardware.h"
#include "platform/core/Services.h"
#include "tests/board-hw/BoardHwFixture.h"

namespace {

using board::hardware::kTicksPerMs;

// Installs a board in a hosted boot, finds each reading protocol by its GUID and compares what it
// returns with fixed expectations. Readings that vary depend on the hosted clock, so tests move it
// with At before they sample. Tests that need several boards, or the same one twice, stop and
// start the driver before they call Install again.
class BoardReadings : public boardhw::BoardBoot {
 protected:
  // Moves the clock to ms after the boot's start (never back).
  static void At(uint64_t ms) {
    // If the clock has already passed the moment asked for, it stays put and the reading is taken
    // late, so callers list their times in rising order.
    if (hosted::clock::Now() < ms * kTicksPerMs) hosted::clock::AdvanceTo(ms * kTicksPerMs);
  }
  // Keeps the low byte of each character, which is enough for the ASCII names compared here. The
  // text must be null-terminated.
  static std::string Narrow(const CHAR16* text) {
    std::string out;
    for (; *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
  }
};

TEST_F(BoardReadings, IdentityRecordHoldsTheFiveWords) {
  Install();
  auto* id = Locate<BOARD_IDENTITY_RECORD>(gBoardIdentityProtocolGuid);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->CpuClockMhz, 3600);
  EXPECT_EQ(id->ReferenceClock, 1000);
  EXPECT_EQ(id->CoreRatio, 36000);
  EXPECT_EQ(id->MemoryClockMhz, 3200);
  EXPECT_EQ(id->MemorySizeMb, 16384);  // two 8 GB modules
}

// Each code against its table, at points of the demo board's waves: the CPU temperature swings
// 6 degrees over 40 s, the core voltage 10 mV over 7 s, the rails stand still.
TEST_F(BoardReadings, SensorsAnswerByCodeAndMoveWithTheClock) {
  Install();
  auto* sensors = Locate<BOARD_SENSOR_PROTOCOL>(gBoardSensorProtocolGuid);
  ASSERT_NE(sensors, nullptr);
  // Temperatures are in tenths of a degree and voltages in millivolts. The CPU column fits a
  // straight-sided wave: 452 at the start, 482 after 5 s, its peak of 512 at 10 s, and 392 at 30
  // s. The core voltage fits one too, with the fraction dropped: 10000 ms is 3000 ms into its
  // second 7 s period, 2.86 mV above 1250, hence 1252.
  struct Point {
    uint64_t ms;
    int32_t cpu, board, core;
  } points[] = {
      {5, 452, 355, 1250},     {5000, 482, 358, 1242},  {10000, 512, 361, 1252},
      {20000, 452, 368, 1245}, {30000, 392, 365, 1258}, {40000, 452, 358, 1242},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.ms);
    At(p.ms);
    EXPECT_EQ(sensors->Temperature(kSensorCpuTemperature), p.cpu);
    EXPECT_EQ(sensors->Temperature(kSensorBoardTemperature), p.board);
    EXPECT_EQ(sensors->Voltage(kSensorCoreVoltage), p.core);
    EXPECT_EQ(sensors->Voltage(kSensorPlus12V), 12096);
    EXPECT_EQ(sensors->Voltage(kSensorPlus5V), 5040);
    EXPECT_EQ(sensors->Voltage(kSensorPlus3V3), 3312);
  }
  // Codes of another member, or none at all, read 0.
  EXPECT_EQ(sensors->Temperature(kSensorCoreVoltage), 0);
  // A valid code put to the wrong member gives 0 and not the other quantity's value, so 0 also
  // stands for "no such reading".
  EXPECT_EQ(sensors->Voltage(kSensorCpuTemperature), 0);
  EXPECT_EQ(sensors->FanSpeed(0), 0);
  EXPECT_EQ(sensors->Temperature(9999), 0);
}

// The same ticks of another boot give the same readings, fans included.
TEST_F(BoardReadings, ARunRepeatsExactly) {
  // Since At cannot go back, the second sample falls on the same ticks only if the new boot starts
  // its clock afresh.
  auto sample = [&] {
    std::vector<int32_t> seen;
    for (uint64_t ms : {100, 3333, 17777, 29999}) {
      At(ms);
      for (UINT16 code : {kSensorCpuTemperature, kSensorBoardTemperature})
        seen.push_back(board::hardware::Temperature(code));
      seen.push_back(board::hardware::Voltage(kSensorCoreVoltage));
      for (UINT16 code : kSensorFan) seen.push_back(board::hardware::FanSpeed(code));
    }
    return seen;
  };
  Install();
  std::vector<int32_t> first = sample();
  // The second Install needs a new boot, so that the comparison covers a whole restart and not a
  // second look at the same instance.
  driverboot::Stop();
  ASSERT_NE(driverboot::Start(), nullptr);
  Install();
  EXPECT_EQ(sample(), first);
}

TEST_F(BoardReadings, VoltageProvidersGiveMillivoltsEach) {
  // Only memory and io are overridden, which are entries 2 and 8 of the expected list; the other
  // seven are the demo board's own values.
  Install(R"({"base": "demo", "sensors": {"voltages": {"memory": 1350, "io": 1005}}})");
  const uint64_t expected[kBoardVoltageProviderCount] = {1250, 1100, 1350, 600, 1050, 1800, 3300, 900, 1005};
  for (size_t i = 0; i < kBoardVoltageProviderCount; ++i) {
    SCOPED_TRACE(i);
    auto* provider = Locate<BOARD_VOLTAGE_PROTOCOL>(gBoardVoltageProviderGuids[i]);
    ASSERT_NE(provider, nullptr);
    UINT64 mv = 0;
    EXPECT_EQ(provider->Get(&mv), EFI_SUCCESS);
    EXPECT_EQ(mv, expected[i]);
    EXPECT_EQ(provider->Get(nullptr), EFI_INVALID_PARAMETER);
  }
  // The memory voltage GUID must lead to the very same interface as provider 2, so both routes
  // give one value.
  EXPECT_EQ(Locate<BOARD_VOLTAGE_PROTOCOL>(gBoardMemoryVoltageProtocolGuid),
            Locate<BOARD_VOLTAGE_PROTOCOL>(gBoardVoltageProviderGuids[2]));
}

TEST_F(BoardReadings, ProcessorNameIsTheDescriptionsText) {
  // The name is exactly 40 characters long, and the string comparison below fails if it is cut
  // short or lacks its terminator.
  Install(R"({"base": "demo", "cpu": {"name": "FWSIM Forty Character Processor Name 3.6"}})");
  auto* names = Locate<BOARD_PROCESSOR_NAME_PROTOCOL>(gBoardProcessorNameProtocolGuid);
  ASSERT_NE(names, nullptr);
  BOARD_PROCESSOR_INFO* info = nullptr;
  ASSERT_EQ(names->GetInfo(names, 0, &info), EFI_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<const char*>(info->Name), "FWSIM Forty Character Processor Name 3.6");
  EXPECT_EQ(names->GetInfo(names, 1, &info), EFI_NOT_FOUND);
  EXPECT_EQ(names->GetInfo(nullptr, 0, &info), EFI_INVALID_PARAMETER);
}

TEST_F(BoardReadings, MemoryModulesPerSlot) {
  // Slot A1 gets a module; A2 and B2 keep the demo board's, B1 stays empty.
  Install(R"({"base": "demo", "dimms": {"slots": [{"text": "Module A1", "sizeMB": 4096, "speedMHz": 2666}]}})");
  auto* dimms = Locate<BOARD_DIMM_PROTOCOL>(gBoardDimmProtocolGuid);
  ASSERT_NE(dimms, nullptr);
  struct Slot {
    UINT8 slot;
    EFI_STATUS status;
    const char* text;
    UINT32 size, speed;
  } slots[] = {{0, EFI_SUCCESS, "Module A1", 4096, 2666},
               {1, EFI_SUCCESS, "FWSIM DDR4 8GB 3200", 8192, 3200},
               {2, EFI_NOT_FOUND, nullptr, 0, 0},
               {3, EFI_SUCCESS, "FWSIM DDR4 8GB 3200", 8192, 3200},
               {4, EFI_INVALID_PARAMETER, nullptr, 0, 0}};
  // An empty slot and a slot that does not exist answer differently: 2 is not found, 4 is an
  // invalid parameter. For both, info stays unread.
  for (const Slot& s : slots) {
    SCOPED_TRACE(s.slot);
    BOARD_DIMM_INFO* info = nullptr;
    ASSERT_EQ(dimms->GetInfo(s.slot, &info), s.status);
    if (s.text == nullptr) continue;
    EXPECT_EQ(Narrow(info->Text), s.text);
    // The byte offsets the pages read.
    UINT32 size = 0, speed = 0;
    // Copying from raw offsets pins the record's layout: moving a field would still compile but
    // would fail here.
    std::memcpy(&size, reinterpret_cast<const UINT8*>(info) + 104, 4);
    std::memcpy(&speed, reinterpret_cast<const UINT8*>(info) + 112, 4);
    EXPECT_EQ(size, s.size);
    EXPECT_EQ(speed, s.speed);
  }
  // The identity record sums the filled slots: 4096 + 8192 + 8192 = 20480, with nothing for the
  // empty B1.
  EXPECT_EQ(Locate<BOARD_IDENTITY_RECORD>(gBoardIdentityProtocolGuid)->MemorySizeMb, 4096 + 2 * 8192);
}

// Choices are the profiles the state offers, then Disabled; the name follows the choice.
TEST_F(BoardReadings, MemoryProfileSelectsAndNamesItsChoice) {
  // The state decides what an index means: in state 3 index 0 is the 3200 profile, in state 2 it
  // is the 3600 one, and in state 0 it is already Disabled.
  struct Case {
    const char* description;
    UINT8 state;
    std::vector<std::pair<UINT8, std::string>> picks;  // index chosen -> name shown (current 255 for Disabled)
  } cases[] = {
      {R"({"base": "demo"})",
       3,
       {{1, "DDR4-3600 18-22-22-42 1.35V"}, {0, "DDR4-3200 16-18-18-38 1.35V"}, {2, "Disabled"}}},
      {R"({"base": "demo", "dimms": {"profile": {"state": 2, "current": 255}}})",
       2,
       {{0, "DDR4-3600 18-22-22-42 1.35V"}, {1, "Disabled"}}},
      {R"({"base": "demo", "dimms": {"profile": {"state": 0}}})", 0, {{0, "Disabled"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // A new boot for each case keeps the event count at the end down to this case's own
    // selections.
    driverboot::Stop();
    ASSERT_NE(driverboot::Start(), nullptr);
    Install(c.description);
    auto* profile = Locate<BOARD_MEMORY_PROFILE_PROTOCOL>(gBoardMemoryProfileProtocolGuid);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->GetState(), c.state);
    UINT8 current = 0;
    ASSERT_EQ(profile->GetCurrent(&current), EFI_SUCCESS);
    EXPECT_EQ(current, kMemoryProfileDisabled);
    EXPECT_EQ(Narrow(profile->Name), "Disabled");
    // Each list holds every offered profile once plus Disabled, so the last index is Disabled:
    // three picks give 2, and 3 is the first index refused.
    UINT8 choices = static_cast<UINT8>(c.picks.size() - 1);
    for (const auto& [index, name] : c.picks) {
      ASSERT_EQ(profile->Select(index), EFI_SUCCESS);
      ASSERT_EQ(profile->GetCurrent(&current), EFI_SUCCESS);
      // Disabled is chosen by its position in the list but reported as the fixed
      // kMemoryProfileDisabled, whatever the number of profiles.
      EXPECT_EQ(current, index == choices ? kMemoryProfileDisabled : index);
      EXPECT_EQ(Narrow(profile->Name), name);
    }
    EXPECT_EQ(profile->Select(static_cast<UINT8>(choices + 1)), EFI_INVALID_PARAMETER);
    // Each accepted selection logs one event; the refused one just above adds none.
    EXPECT_EQ(Count("\"kind\": \"board.memoryProfile\""), c.picks.size());
  }
}

TEST_F(BoardReadings, BridgeListNamesTheStorageBridge) {
  Install();
  auto* list = Locate<BOARD_BRIDGE_LIST_PROTOCOL>(gBoardBridgeListProtocolGuid);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->Storage, nullptr);
  EXPECT_EQ(list->Storage->BridgeIndex, 6);
  UINT8 byte29 = 0;
  // Reads the index again by its raw position, so the field has to stay at byte 29 of the record.
  std::memcpy(&byte29, reinterpret_cast<const UINT8*>(list->Storage) + 29, 1);
  EXPECT_EQ(byte29, 6);
}

TEST_F(BoardReadings, BoardRegisterGivesKindAndOffset) {
  // The kind register has its top bit set above the platform kind: a platformKind of 1 reads as
  // 0x81.
  struct Case {
    const char* description;
    UINT8 kind, offset;
  } cases[] = {{"demo", 0x85, 0},
               {R"({"base": "demo", "cpu": {"platformKind": 1, "temperatureOffset": 10}})", 0x81, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    driverboot::Stop();
    ASSERT_NE(driverboot::Start(), nullptr);
    Install(c.description);
    auto* registers = Locate<BOARD_REGISTER_PROTOCOL>(gBoardRegisterProtocolGuid);
    ASSERT_NE(registers, nullptr);
    EXPECT_EQ(registers->Ready(registers), EFI_SUCCESS);
    UINT8 value = 0;
    ASSERT_EQ(registers->Read(registers, 0x83B0, &value), EFI_SUCCESS);
    EXPECT_EQ(value, c.kind);
    ASSERT_EQ(registers->Read(registers, 0x8290, &value), EFI_SUCCESS);
    EXPECT_EQ(value, c.offset);
    EXPECT_EQ(registers->Read(registers, 0x1234, &value), EFI_NOT_FOUND);
  }
}

TEST_F(BoardReadings, TheBoardLogsWhatItLoadedAndReadsAtItsStart) {
  // The text starts with a brace, so Install saves it as board.json in the test's directory, and
  // that path is what the load event must name. No protocol is called here, so the readings event
  // comes from the start itself.
  Install(R"({"base": "demo", "name": "hot", "sensors": {"cpuTemperature": 880}, "fans": [{"maxRpm": 3000}]})");
  EXPECT_EQ(
      Count("\"kind\": \"board.loaded\", \"name\": \"hot\", \"base\": \"demo\", \"file\": \"" + dir_ + "/board.json\""),
      1u);
  EXPECT_EQ(Count("\"kind\": \"board.readings\""), 1u);
  EXPECT_EQ(Count("\"cpuTemperature\": 880"), 1u);
}

}  // namespace

// The board description file: every key overrides its part of the base board and nothing else,
// and a key the format does not know or a value no board can have is refused with a message that
// names the key.
#include "board/BoardDescription.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "board/Board.h"

namespace {

// Expects the text to be accepted and hands back the board. EXPECT_TRUE does not stop the test:
// after a refusal the parser's message is printed and the caller still gets chosen in whatever
// state it was left. The "test.json" passed here comes back as chosen.file.
board::BoardChoice Parse(const std::string& text) {
  board::BoardChoice chosen;
  std::string error;
  EXPECT_TRUE(board::ParseBoardDescription(text, "test.json", &chosen, &error)) << error;
  return chosen;
}

// The counterpart of Parse: the text must be refused, and the parser's message is returned so that
// the caller can search it. A text that is accepted is printed, since it alone tells which input
// got through.
std::string Refusal(const std::string& text) {
  board::BoardChoice chosen;
  std::string error;
  EXPECT_FALSE(board::ParseBoardDescription(text, "test.json", &chosen, &error)) << text;
  return error;
}

// A description that holds nothing but its base must give the same hardware as asking for the
// built-in board directly.
TEST(BoardDescription, TheBaseAloneIsTheBuiltInBoard) {
  board::BoardChoice chosen = Parse(R"({"base": "demo"})");
  board::BoardHardware demo = board::BuiltInHardware("demo");
  EXPECT_EQ(chosen.name, "demo");
  EXPECT_EQ(chosen.base, "demo");
  EXPECT_EQ(chosen.file, "test.json");
  EXPECT_EQ(chosen.hardware.cpu.name, demo.cpu.name);
  EXPECT_EQ(chosen.hardware.cpu.signature, demo.cpu.signature);
  // The register tables are compared whole, so a register added or lost by the parser fails here
  // as well as a changed value. The drives further down are compared by count only.
  EXPECT_EQ(chosen.hardware.hwm, demo.hwm);
  EXPECT_EQ(chosen.hardware.smn, demo.smn);
  EXPECT_EQ(chosen.hardware.gpio, demo.gpio);
  EXPECT_EQ(chosen.hardware.drives.size(), demo.drives.size());
}

// One description with every key: each lands where it belongs, and what it does not name keeps
// the demo board's value.
TEST(BoardDescription, EveryKeyOverridesItsPartOfTheBase) {
  // Numbers come in both spellings, plain JSON numbers and strings such as "0x00800F11", because
  // JSON itself has no hexadecimal literals. Register addresses are object keys and therefore
  // strings in either base.
  board::BoardChoice chosen = Parse(R"({
    "base": "demo",
    "name": "every key",
    "cpu": {"signature": "0x00800F11", "package": 2, "name": "Other CPU", "clockMHz": 4100,
            "referenceClock": 999, "ratio": 41250, "platformKind": 1, "temperatureOffset": 10},
    "sensors": {"cpuTemperature": {"value": 700, "swing": 50, "periodMs": 1000}, "boardTemperature": 300,
                "core": 1300, "plus12": 13201, "plus5": 4900, "plus3_3": 3200,
                "voltages": {"memory": 1350, "io": 1005}},
    "fans": [null, {"maxRpm": 900, "pwm": false, "follows": "cpu", "calibration": 35}],
    "hwm": {"0": {"0x61": 25}, "2": {"16": "0x20"}},
    "pci": {"bridgeIndex": 3,
            "functions": [{"bus": 0, "device": 2, "function": 4, "vendorId": "0x1234", "deviceId": "0x5678",
                           "registers": [{"offset": "0x19", "byte": 4}, {"offset": 64, "dword": "0xDEADBEEF"}]},
                          {"bus": 0, "device": 24, "function": 2, "channel": "B",
                           "registers": [{"offset": "0x40", "dword": 1}]}],
            "odt": {"A": {"0x3041": 3}}},
    "smn": {"0x50204": "0x01020304"},
    "gpio": {"0xFED81676": 0},
    "drives": [{"port": 1, "model": "Renamed HDD"}, {"port": 4, "model": "Blank SSD", "serial": "S4", "sizeGB": 2},
               {"port": 2, "present": false}],
    "dimms": {"clockMHz": 2666, "slots": [{"text": "Module A1", "sizeMB": 4096, "speedMHz": 2666}, null],
              "profile": {"state": 1, "names": ["Only"], "current": 0}},
    "network": {"resolver": "10.9.0.1", "update_host": "dl.test", "timeouts": {"stall": 5}}
  })");
  const board::BoardHardware& h = chosen.hardware;
  // A fresh copy of the base to compare with: wherever demo appears below, the description left
  // that value unnamed and it must have been kept.
  board::BoardHardware demo = board::BuiltInHardware("demo");
  EXPECT_EQ(chosen.name, "every key");
  EXPECT_EQ(h.cpu.signature, 0x00800F11u);
  EXPECT_EQ(h.cpu.name, "Other CPU");
  EXPECT_EQ(h.cpu.clockMhz, 4100);
  EXPECT_EQ(h.cpu.referenceClock, 999);
  EXPECT_EQ(h.cpu.ratio, 41250);
  EXPECT_EQ(h.cpu.platformKind, 1);
  EXPECT_EQ(h.cpu.temperatureOffset, 10);
  EXPECT_EQ(h.sensors.cpuTemperature.value, 700);
  EXPECT_EQ(h.sensors.cpuTemperature.swing, 50);
  EXPECT_EQ(h.sensors.cpuTemperature.periodMs, 1000);
  EXPECT_EQ(h.sensors.boardTemperature.value, 300);
  EXPECT_EQ(h.sensors.boardTemperature.swing, 0);  // a plain number stands still
  EXPECT_EQ(h.sensors.plus12.value, 13201);
  // The description calls voltages by name while the hardware keeps them by index: memory lands at
  // 2 and io at 8. Index 0 belongs to neither, so it must still hold the base's value.
  EXPECT_EQ(h.sensors.voltages[2], 1350u);
  EXPECT_EQ(h.sensors.voltages[8], 1005u);
  EXPECT_EQ(h.sensors.voltages[0], demo.sensors.voltages[0]);
  EXPECT_EQ(h.fans[0].maxRpm, demo.fans[0].maxRpm);  // null keeps the fan
  EXPECT_EQ(h.fans[1].maxRpm, 900u);
  EXPECT_FALSE(h.fans[1].pwm);
  EXPECT_EQ(h.fans[1].follows, board::FanSource::Cpu);
  EXPECT_EQ(h.fans[1].calibration, 35);
  EXPECT_EQ(h.hwm.at(0x61), 25);
  // Bank and register are joined into one key, bank * 0x100 + register. Bank "2" with register
  // "16" (decimal, 0x10) gives 0x210, and bank "0" with "0x61" stays 0x61.
  EXPECT_EQ(h.hwm.at(0x210), 0x20);
  // Register 0x62 is not in the description. Naming 0x61 in the same bank must change that one
  // entry and not replace the bank.
  EXPECT_EQ(h.hwm.at(0x62), demo.hwm.at(0x62));
  EXPECT_EQ(h.pci.bridgeIndex, 3);
  // ASSERT rather than EXPECT, because the lines below index into the list and must not run when
  // it is shorter. The same holds for the registers and the drives.
  ASSERT_EQ(h.pci.functions.size(), 2u);
  EXPECT_TRUE(h.pci.functions[0].hasIds);
  EXPECT_EQ(h.pci.functions[0].vendorId, 0x1234);
  ASSERT_EQ(h.pci.functions[0].registers.size(), 2u);
  // The width is in bytes and follows from the key that carries the value: "dword" gives 4. This
  // entry is the one at offset 64, written in decimal.
  EXPECT_EQ(h.pci.functions[0].registers[1].width, 4);
  EXPECT_EQ(h.pci.functions[0].registers[1].value, 0xDEADBEEFu);
  // Channel letters become indices, A to 0 and B to 1. Device 24 is 0x18, so this function is
  // 0:18.2, the one place where the parser accepts a channel.
  EXPECT_EQ(h.pci.functions[1].channel, 1);
  // The same numbering picks the table here: "A" is odt[0].
  EXPECT_EQ(h.pci.odt[0].at(0x3041), 3u);
  EXPECT_EQ(h.smn.at(0x50204), 0x01020304u);
  // As with the monitor's registers, one named SMN word is laid over the base's table and its
  // neighbour stays.
  EXPECT_EQ(h.smn.at(0x50208), demo.smn.at(0x50208));
  EXPECT_EQ(h.gpio.at(0xFED81676), 0);
  // The base has drives on ports 0, 1 and 2, and port 4 is new, which makes four. Port 2 is still
  // counted although the description takes it away.
  ASSERT_EQ(h.drives.size(), 4u);
  EXPECT_EQ(h.drives[1].model, "Renamed HDD");
  // A drive is matched by its port and then overridden field by field: only the model was given
  // for port 1, so the serial stays the base's.
  EXPECT_EQ(h.drives[1].serial, demo.drives[1].serial);
  // A removed drive keeps its entry and is only marked as not present, so code that walks the list
  // has to look at this flag.
  EXPECT_FALSE(h.drives[2].present);
  // The index in the list is not the port: the drive on port 4 sits at index 3.
  EXPECT_EQ(h.drives[3].port, 4);
  EXPECT_EQ(h.drives[3].sizeGb, 2u);
  EXPECT_EQ(h.dimms.clockMhz, 2666);
  EXPECT_TRUE(h.dimms.slots[0].present);
  EXPECT_FALSE(h.dimms.slots[1].present);  // null empties the slot
  EXPECT_TRUE(h.dimms.slots[3].present);   // not named: kept
  EXPECT_EQ(h.dimms.profileState, 1);
  EXPECT_EQ(h.dimms.profileNames[0], "Only");
  // The current profile is an index into the names, so 0 means "Only". An index without a name
  // behind it is refused, as the next test shows.
  EXPECT_EQ(h.dimms.profileCurrent, 0);
  EXPECT_EQ(chosen.network.resolver, "10.9.0.1");
  EXPECT_EQ(chosen.network.updateHost, "dl.test");
  // The network settings follow the same rule: the description does not name the test host, so the
  // demo settings supply it.
  EXPECT_EQ(chosen.network.testHost, board::DemoNetworkSettings().testHost);
  EXPECT_EQ(chosen.network.stallSeconds, 5u);
}

TEST(BoardDescription, RefusesUnknownKeysAndImpossibleValuesNamingTheKey) {
  // Two hexadecimal digits make one byte, so 1022 digits are 511 bytes, one short of the 512 an
  // IDENTIFY block must have.
  const std::string identify511 = std::string(1022, '0');
  // Each case is one refused text and a part of the message it must cause. In the first, column 17
  // is the closing brace right after the trailing comma, counted from 1. A dword at offset 4094
  // would end at 4098, past the 4096 bytes. Messages repeat a key as it was written but print a
  // number in decimal: "0x100000000" is reported as 4294967296. The text is a std::string because
  // some cases are put together at run time.
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"not JSON", "{\"base\": \"demo\",}", "line 1, column 17"},
      {"not an object", "[]", "must be a JSON object"},
      {"no base", "{\"name\": \"x\"}", "base: is missing"},
      {"unknown base", "{\"base\": \"nonesuch\"}", "no built-in board named \"nonesuch\""},
      {"unknown key", "{\"base\": \"demo\", \"lan\": {}}", "lan: unknown key"},
      {"bad resolver", "{\"base\": \"demo\", \"network\": {\"resolver\": \"10.1.2\"}}",
       "network.resolver: \"10.1.2\" is not an IPv4 address"},
      {"unknown nested key", "{\"base\": \"demo\", \"cpu\": {\"speed\": 1}}", "cpu.speed: unknown key"},
      {"a key twice", "{\"base\": \"demo\", \"cpu\": {}, \"cpu\": {}}", "given twice"},
      {"wrong type", "{\"base\": \"demo\", \"cpu\": {\"clockMHz\": \"fast\"}}", "cpu.clockMHz: \"fast\" is no number"},
      {"fraction", "{\"base\": \"demo\", \"cpu\": {\"ratio\": 36.5}}", "cpu.ratio: must be a whole number"},
      {"signature past 32 bits", "{\"base\": \"demo\", \"cpu\": {\"signature\": \"0x100000000\"}}",
       "cpu.signature: 4294967296 is out of range"},
      {"platform kind", "{\"base\": \"demo\", \"cpu\": {\"platformKind\": 6}}", "cpu.platformKind: 6 is out of range"},
      {"name not ASCII", "{\"base\": \"demo\", \"cpu\": {\"name\": \"Proz\\u00e9ssor\"}}", "must be printable ASCII"},
      {"temperature swings out",
       "{\"base\": \"demo\", \"sensors\": {\"cpuTemperature\": {\"value\": 1400, \"swing\": 200}}}",
       "sensors.cpuTemperature: swings out of range"},
      {"unknown voltage", "{\"base\": \"demo\", \"sensors\": {\"voltages\": {\"vtt\": 1}}}",
       "sensors.voltages.vtt: unknown key"},
      {"six fans", "{\"base\": \"demo\", \"fans\": [null, null, null, null, null, null]}",
       "fans: has 6 entries, at most 5"},
      {"fan source", "{\"base\": \"demo\", \"fans\": [{\"follows\": \"gpu\"}]}", "fans[0].follows: must be"},
      {"calibration percent", "{\"base\": \"demo\", \"fans\": [{\"calibration\": 101}]}", "fans[0].calibration: 101"},
      {"hwm bank 1", "{\"base\": \"demo\", \"hwm\": {\"1\": {\"0x10\": 1}}}",
       "hwm.1: the hardware monitor has banks 0 and 2"},
      {"hwm register", "{\"base\": \"demo\", \"hwm\": {\"0\": {\"0x100\": 1}}}", "hwm.0.0x100: 256 is out of range"},
      {"hwm value", "{\"base\": \"demo\", \"hwm\": {\"0\": {\"0x10\": 256}}}", "hwm.0.0x10: 256 is out of range"},
      {"pci byte too wide",
       "{\"base\": \"demo\", \"pci\": {\"functions\": [{\"bus\": 0, \"device\": 1, \"function\": 0, \"registers\": "
       "[{\"offset\": 0, \"byte\": 256}]}]}}",
       "pci.functions[0].registers[0].byte: 256 is out of range"},
      {"pci past the space",
       "{\"base\": \"demo\", \"pci\": {\"functions\": [{\"bus\": 0, \"device\": 1, \"function\": 0, \"registers\": "
       "[{\"offset\": 4094, \"dword\": 1}]}]}}",
       "runs past the function's 4096 bytes"},
      {"pci bus outside the window",
       "{\"base\": \"demo\", \"pci\": {\"functions\": [{\"bus\": 64, \"device\": 0, \"function\": 0}]}}",
       "pci.functions[0].bus: 64 is out of range"},
      {"pci two sizes",
       "{\"base\": \"demo\", \"pci\": {\"functions\": [{\"bus\": 0, \"device\": 1, \"function\": 0, \"registers\": "
       "[{\"offset\": 0, \"byte\": 1, \"word\": 1}]}]}}",
       "one of byte, word, dword and qword"},
      {"channel elsewhere",
       "{\"base\": \"demo\", \"pci\": {\"functions\": [{\"bus\": 0, \"device\": 1, \"function\": 0, \"channel\": "
       "\"A\"}]}}",
       "only the memory controller 0:18.2 has channels"},
      {"bridge index", "{\"base\": \"demo\", \"pci\": {\"bridgeIndex\": 8}}",
       "pci.bridgeIndex: names one of the 8 bridges"},
      {"odt ready bit", "{\"base\": \"demo\", \"pci\": {\"odt\": {\"A\": {\"0x80000000\": 1}}}}", "is out of range"},
      {"smn misaligned", "{\"base\": \"demo\", \"smn\": {\"0x50202\": 1}}",
       "smn.0x50202: SMN registers are 32-bit words"},
      {"smn value", "{\"base\": \"demo\", \"smn\": {\"0x50200\": \"0x100000000\"}}",
       "smn.0x50200: 4294967296 is out of range"},
      {"gpio outside", "{\"base\": \"demo\", \"gpio\": {\"0xFED80000\": 1}}",
       "gpio.0xFED80000: lies outside the GPIO bytes"},
      {"identify size", "{\"base\": \"demo\", \"drives\": [{\"port\": 0, \"identify\": \"" + identify511 + "\"}]}",
       "drives[0].identify: must be 512 bytes, not 511"},
      {"port past the controller", "{\"base\": \"demo\", \"drives\": [{\"port\": 6, \"model\": \"x\", \"sizeGB\": 1}]}",
       "drives[0].port: 6 is out of range"},
      {"new drive without a size", "{\"base\": \"demo\", \"drives\": [{\"port\": 5, \"model\": \"x\"}]}",
       "drives[0]: a new drive needs its sizeGB"},
      {"five DIMMs", "{\"base\": \"demo\", \"dimms\": {\"slots\": [null, null, null, null, null]}}",
       "dimms.slots: has 5 entries, at most 4"},
      {"DIMM without size", "{\"base\": \"demo\", \"dimms\": {\"slots\": [{\"text\": \"x\"}]}}",
       "dimms.slots[0]: a module needs its text and a sizeMB"},
      {"DIMM text too long",
       "{\"base\": \"demo\", \"dimms\": {\"slots\": [{\"text\": \"" + std::string(52, 'x') + "\", \"sizeMB\": 1}]}}",
       "dimms.slots[0].text: is longer than 51"},
      {"profile current", "{\"base\": \"demo\", \"dimms\": {\"profile\": {\"state\": 1, \"current\": 1}}}",
       "dimms.profile.current: names no profile"},
      {"profile state", "{\"base\": \"demo\", \"dimms\": {\"profile\": {\"state\": 4}}}",
       "dimms.profile.state: 4 is out of range"},
  };
  for (const Case& c : cases) {
    // Refusal's own check fails at the same source line for every case, so the trace adds the
    // case's name to any failure within this round.
    SCOPED_TRACE(c.what);
    std::string error = Refusal(c.text);
    // Only a part is searched for, as the whole message also carries the name of the description.
    // Rewording a message in the parser means changing its case here.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Gives each test a directory of its own for description files and removes it afterwards.
class BoardFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the six X characters, so this has to be a writable
    // array and not a pointer to a literal. The assignment to dir_ copies the name before the
    // array goes out of scope.
    char pattern[] = "/tmp/fwsetup-board-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Creates a file in the test's directory and returns its full path, in the form FindBoard takes.
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before its path is returned.
    std::ofstream(path) << text;
    return path;
  }
  std::string dir_;
};

// --board's one rule: a built-in name, a name ending in .json, or any existing file.
TEST_F(BoardFile, TheLookUpTellsNamesFromFiles) {
  // Both variables are reused for every look-up below. The names differ from one file to the next,
  // so a result left over from the look-up before would be noticed.
  board::BoardChoice chosen;
  std::string error;
  ASSERT_TRUE(board::FindBoard("demo", &chosen, &error)) << error;
  EXPECT_EQ(chosen.name, "demo");
  // An empty file name marks a board that was found by its built-in name.
  EXPECT_TRUE(chosen.file.empty());

  std::string json = Write("hot.json", R"({"base": "demo", "name": "hot"})");
  ASSERT_TRUE(board::FindBoard(json, &chosen, &error)) << error;
  EXPECT_EQ(chosen.name, "hot");
  EXPECT_EQ(chosen.base, "demo");
  EXPECT_EQ(chosen.file, json);

  // No .json ending here: this file is recognised only because it exists.
  std::string plain = Write("board-description", R"({"base": "demo", "name": "plain"})");
  ASSERT_TRUE(board::FindBoard(plain, &chosen, &error)) << error;
  EXPECT_EQ(chosen.name, "plain");

  // Neither a built-in name nor a .json name, and no such file is expected in the working
  // directory, so the message lists the boards there are.
  EXPECT_FALSE(board::FindBoard("none", &chosen, &error));
  EXPECT_NE(error.find("there is no board named none; the boards are: demo"), std::string::npos) << error;
  // The .json ending alone makes this a file name, so the complaint is about reading it and not
  // about an unknown board.
  EXPECT_FALSE(board::FindBoard(dir_ + "/missing.json", &chosen, &error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  std::string bad = Write("bad.json", R"({"base": "demo", "fans": [{"rpm": 1}]})");
  EXPECT_FALSE(board::FindBoard(bad, &chosen, &error));
  // The one place where a whole message is compared: the file's path first, then the path of the
  // key, then the reason.
  EXPECT_EQ(error, "the board description " + bad + ": fans[0].rpm: unknown key");
}

}  // namespace

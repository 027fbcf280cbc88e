/*
 * Turns a JSON board description into a BoardChoice by laying the file's values over the built-in
 * hardware of its base. LoadBoardDescription reads the file, ParseBoardDescription picks the base,
 * and a Reader walks the tree: Members hands each key to a handler, which checks the value and
 * stores it. A failed check writes its path and reason to one shared error string and returns
 * false through all callers, so the first problem met is the one reported. CheckWhole then tests
 * rules that span several keys. The caller's BoardChoice is assigned only after everything has
 * passed.
 */
#include "board/BoardDescription.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <sstream>

#include "board/Board.h"
#include "board/Json.h"

namespace board {
namespace {

// Passed to Unsigned as inclusive upper limits.
constexpr uint64_t kU8 = 0xFF, kU16 = 0xFFFF, kU32 = 0xFFFFFFFF;
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
// A description file is a few kilobytes; anything far past that is no description.
constexpr std::streamsize kMaxFileSize = 1 << 20;

// ---- the demo board ------------------------------------------------------------------------------

BoardHardware DemoHardware() {
  // Keys absent from a description keep the values set here, so a change here also changes the
  // boards described in files.
  BoardHardware h;
  h.cpu.signature = 0x00660F01;
  h.cpu.package = 2;
  h.cpu.name = "FWSIM Eight-Core Desktop Processor 3.60 GHz";
  h.cpu.clockMhz = 3600;
  h.cpu.referenceClock = 1000;
  h.cpu.ratio = 36000;
  h.cpu.platformKind = 5;
  h.cpu.temperatureOffset = 0;

  // Each wave is a value, its swing and its period in milliseconds. Temperatures count tenths of a
  // degree and voltages millivolts, as the limits in Reader::Sensors show: 452 is 45.2 degrees C
  // with a swing of 6.0, and 12096 is 12.096 V.
  h.sensors.cpuTemperature = {452, 60, 40000};
  h.sensors.boardTemperature = {355, 15, 90000};
  h.sensors.core = {1250, 10, 7000};
  h.sensors.plus12 = {12096, 0, 60000};
  h.sensors.plus5 = {5040, 0, 60000};
  h.sensors.plus3_3 = {3312, 0, 60000};
  h.sensors.voltages = {1250, 1100, 1200, 600, 1050, 1800, 3300, 900, 1500};

  h.fans = {{{2400, true, FanSource::Cpu, 20},
             {1800, true, FanSource::Board, 25},
             {1500, false, FanSource::Board, 40},
             {0, true, FanSource::Board, 0},
             {2800, true, FanSource::Fixed, 0}}};

  // Power-on program of hardware fans 1-4: 30 % up to 30 degrees C, full at 70.
  for (unsigned k = 0; k < 4; ++k) {
    // Each fan has a block of 8 registers in bank 0: k = 0 starts at 0x60 and k = 3 at 0x78.
    h.hwm[0x60 + 8 * k] = 0x80;
    h.hwm[0x61 + 8 * k] = 30;
    h.hwm[0x62 + 8 * k] = 70;
    h.hwm[0x63 + 8 * k] = 77;
    // Counted in eighths of a step: 35 / 8 = 4.375. Over the 40 degrees from 30 to 70 that adds
    // 175 to the starting 77, which gives 252.
    h.hwm[0x64 + 8 * k] = 35;  // 4.375 duty steps per degree
    h.hwm[0x65 + 8 * k] = 0;
    // The 0x200 bit selects bank 2, in the same encoding that Reader::Hwm builds. Here the fans
    // lie 16 registers apart: k = 3 gives 0x240 and 0x241.
    h.hwm[0x200 | (0x10 + 16 * k)] = 50;
    h.hwm[0x200 | (0x11 + 16 * k)] = 0;
  }
  for (unsigned reg : {0x15u, 0x16u, 0x17u, 0x1Eu}) h.hwm[reg] = 0x80;
  h.hwm[0x0A] = 0;

  h.pci.bridgeIndex = 6;  // 0:1.2, the bridge in front of the NVMe drive

  // The memory controller's channels (platform kind 5: channel B at 0x50000, A at 0x150000), with
  // DDR4-3200 16-18-18-38 timings in both.
  for (uint32_t base : {0x50000u, 0x150000u}) {
    h.smn[base + 0x200] = 0x00000011;
    // Carries the four timings one to a byte: 0x10 is 16, 0x26 is 38 and both 0x12 are 18.
    h.smn[base + 0x204] = 0x12122610;
    h.smn[base + 0x208] = 0x00120036;
    h.smn[base + 0x20C] = 0x0C000604;
    h.smn[base + 0x210] = 0x0000001A;
    h.smn[base + 0x214] = 0x000C0410;
    h.smn[base + 0x218] = 0x00000018;
  }

  // Strap bytes: the M.2 slots carry no SATA drive.
  h.gpio = {{0xFED8161A, 0x81}, {0xFED81676, 0x81}, {0xFED816D2, 0x00}, {0xFED8173E, 0x81}};

  // A size of 0 goes with the ports that HasBuiltInMedium accepts. Keep the two in step, or a
  // description that changes such a drive will be asked for a sizeGB.
  h.drives = {{0, true, "FWSIM SSD 64GB", "FS64G00000001", 0, false, {}},
              {1, true, "FWSIM HDD 500GB", "FH500G0000002", 0, false, {}},
              {2, true, "FWSIM DVD-ROM", "FD0000000003", 0, true, {}}};

  h.dimms.clockMhz = 3200;
  h.dimms.slots[1] = {true, "FWSIM DDR4 8GB 3200", 8192, 3200};
  h.dimms.slots[3] = {true, "FWSIM DDR4 8GB 3200", 8192, 3200};
  // State 3 offers both profiles, so CheckWhole wants both names filled and accepts 0, 1 or 255 as
  // the current one; 255 means disabled.
  h.dimms.profileState = 3;
  h.dimms.profileNames = {"DDR4-3200 16-18-18-38 1.35V", "DDR4-3600 18-22-22-42 1.35V"};
  h.dimms.profileCurrent = 255;
  return h;
}

// ---- reading values --------------------------------------------------------------------------------

using json::Value;

// Reads JSON values into the description's fields. The bool methods share one contract: true means
// checked and stored, false means that the error string holds the message. A section that fails
// may already have stored some of its keys, so callers must fill a copy that they can drop. The
// path argument is the value's place in the document, such as dimms.slots[1].text, and serves the
// messages.
class Reader {
 public:
  explicit Reader(std::string* error) : error_(error) {}

  // Returns false every time, so that a check can report and leave in one return statement.
  bool Fail(const std::string& path, const std::string& what) {
    *error_ = path + ": " + what;
    return false;
  }

  // A whole number as a JSON number or a string ("0x1F" or decimal).
  bool Whole(const Value& v, const std::string& path, int64_t min, int64_t max, int64_t* out) {
    int64_t n = 0;
    if (v.kind == Value::Number) {
      // Fractions are refused rather than rounded.
      if (!v.integer) return Fail(path, "must be a whole number, not " + v.text);
      n = v.number;
    } else if (v.kind == Value::String) {
      const std::string& s = v.string;
      // A bare "0x" is too short to count as hex; it is then read as decimal and refused at the x.
      bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
      // Index of the first digit: 2 after 0x, 1 after a minus sign, else 0. A minus sign cannot be
      // combined with hex: "-0x1F" fails at its x.
      size_t digits = hex ? 2 : (s.size() > 1 && s[0] == '-' ? 1 : 0);
      // Sixteen digits are the most that cannot overflow the uint64_t below: sixteen hex digits
      // fill it exactly, and sixteen decimal digits stay under 10^16. Leading zeros count as
      // digits too.
      if (s.size() <= digits || s.size() - digits > 16) return Fail(path, "\"" + s + "\" is no number");
      uint64_t u = 0;
      for (size_t i = digits; i < s.size(); ++i) {
        char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9') {
          d = static_cast<unsigned>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
          d = static_cast<unsigned>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
          d = static_cast<unsigned>(c - 'A' + 10);
        } else {
          return Fail(path, "\"" + s + "\" is no number");
        }
        u = u * (hex ? 16 : 10) + d;
      }
      // Sixteen hex digits can still exceed the signed result: 0xFFFFFFFFFFFFFFFF fits u but is
      // refused here.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return Fail(path, "\"" + s + "\" is too large");
      // Only a minus sign makes digits 1. Since u is at most 2^63 - 1, negating it cannot
      // overflow.
      n = digits == 1 ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
    } else {
      return Fail(path, std::string("must be a number, not ") + json::KindName(v.kind));
    }
    // Both limits are inclusive, and the target is written only after this test.
    if (n < min || n > max)
      return Fail(path,
                  std::to_string(n) + " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
    *out = n;
    return true;
  }

  template <typename T>
  bool Unsigned(const Value& v, const std::string& path, uint64_t max, T* out) {
    // The cast to T does not check anything, so max must fit T. It must also fit int64_t, because
    // Whole works in signed numbers.
    int64_t n = 0;
    if (!Whole(v, path, 0, static_cast<int64_t>(max), &n)) return false;
    *out = static_cast<T>(n);
    return true;
  }

  template <typename T>
  bool Signed(const Value& v, const std::string& path, int64_t min, int64_t max, T* out) {
    // As in Unsigned, the range given by the caller must fit T.
    int64_t n = 0;
    if (!Whole(v, path, min, max, &n)) return false;
    *out = static_cast<T>(n);
    return true;
  }

  bool Flag(const Value& v, const std::string& path, bool* out) {
    // Takes the JSON literals only; 0, 1 and the string "true" are refused.
    if (v.kind != Value::Bool) return Fail(path, std::string("must be true or false, not ") + json::KindName(v.kind));
    *out = v.boolean;
    return true;
  }

  // Printable ASCII of at most max characters (the protocols hand the bytes on as they are).
  bool Text(const Value& v, const std::string& path, size_t min, size_t max, std::string* out) {
    if (v.kind != Value::String) return Fail(path, std::string("must be a string, not ") + json::KindName(v.kind));
    // Bytes from 0x80 up fail whether char is signed or not: as negative values they are below
    // 0x20, as positive ones above 0x7E.
    for (char c : v.string)
      if (c < 0x20 || c > 0x7E) return Fail(path, "must be printable ASCII");
    // The message fits a min of 1, which is what the callers pass.
    if (v.string.size() < min) return Fail(path, "must not be empty");
    if (v.string.size() > max) return Fail(path, "is longer than " + std::to_string(max) + " characters");
    *out = v.string;
    return true;
  }

  // Reads exactly size bytes written as hex digit pairs, with spaces, newlines and colons ignored:
  // "1F:a0" gives 0x1F, 0xA0.
  bool Hex(const Value& v, const std::string& path, size_t size, std::vector<uint8_t>* out) {
    if (v.kind != Value::String)
      return Fail(path, std::string("must be a string of hex bytes, not ") + json::KindName(v.kind));
    std::vector<uint8_t> bytes;
    // The pending first digit of a byte, or -1 between bytes. Separators leave it alone, so "1 F"
    // is still the one byte 0x1F.
    int high = -1;
    for (char c : v.string) {
      if (c == ' ' || c == '\n' || c == ':') continue;
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return Fail(path, "holds a character that is no hex digit");
      if (high < 0) {
        high = d;
      } else {
        bytes.push_back(static_cast<uint8_t>(high << 4 | d));
        high = -1;
      }
    }
    if (high >= 0) return Fail(path, "has an odd number of hex digits");
    if (bytes.size() != size)
      return Fail(path, "must be " + std::to_string(size) + " bytes, not " + std::to_string(bytes.size()));
    *out = std::move(bytes);
    return true;
  }

  // Walks an object's members; a key the table does not know is refused.
  using Member = std::function<bool(const Value&, const std::string&)>;
  // Handlers run in the order of the file's keys, not of the table, and a key that is absent runs
  // none, which is how the base's value survives. A handler must therefore not rely on another key
  // having been read; rules between keys belong after the call.
  bool Members(const Value& v, const std::string& path,
               std::initializer_list<std::pair<std::string_view, Member>> table) {
    if (v.kind != Value::Object) return Fail(path, std::string("must be an object, not ") + json::KindName(v.kind));
    for (const auto& [key, value] : v.members) {
      // The top level has an empty path, so its keys appear as "cpu" and not ".cpu".
      std::string at = path.empty() ? key : path + "." + key;
      // Points into the caller's table, which lives until this call returns. The handlers may thus
      // capture the caller's locals by reference.
      const Member* handler = nullptr;
      for (const auto& [name, member] : table)
        if (name == key) handler = &member;
      if (handler == nullptr) return Fail(at, "unknown key");
      if (!(*handler)(value, at)) return false;
    }
    return true;
  }

  // Checks the kind and the greatest length only; the caller walks the items. A list shorter than
  // max is accepted.
  bool List(const Value& v, const std::string& path, size_t max) {
    if (v.kind != Value::Array) return Fail(path, std::string("must be a list, not ") + json::KindName(v.kind));
    if (v.items.size() > max)
      return Fail(path, "has " + std::to_string(v.items.size()) + " entries, at most " + std::to_string(max) + " fit");
    return true;
  }

  // Accepts an object with any of the three keys, or a bare number for a reading that does not
  // move.
  bool Wave(const Value& v, const std::string& path, int64_t min, int64_t max, SensorWave* out) {
    // Starts from the current wave, so that an object with only a swing keeps the base's value and
    // period.
    SensorWave w = *out;
    if (v.kind == Value::Object) {
      if (!Members(
              v, path,
              {{"value", [&](const Value& x, const std::string& p) { return Signed(x, p, min, max, &w.value); }},
               {"swing", [&](const Value& x, const std::string& p) { return Signed(x, p, 0, max - min, &w.swing); }},
               {"periodMs",
                [&](const Value& x, const std::string& p) { return Signed(x, p, 1, 86'400'000, &w.periodMs); }}}))
        return false;
    } else {
      if (!Signed(v, path, min, max, &w.value)) return false;
      // Without this a bare number would keep the base's swing: a core of 1300 would still move by
      // 10.
      w.swing = 0;
    }
    // Both ends of the swing must lie in range, which can be tested only once value and swing are
    // both known. For cpuTemperature a value of 1480 with a swing of 60 reaches 1540, above 1500,
    // and is refused.
    if (w.value - w.swing < min || w.value + w.swing > max)
      return Fail(path, "swings out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
    *out = w;
    return true;
  }

  // ---- the sections ----

  bool Cpu(const Value& v, const std::string& path, CpuDescription* c) {
    return Members(
        v, path,
        {{"signature", [&](const Value& x, const std::string& p) { return Unsigned(x, p, kU32, &c->signature); }},
         {"package", [&](const Value& x, const std::string& p) { return Unsigned(x, p, 15, &c->package); }},
         {"name", [&](const Value& x, const std::string& p) { return Text(x, p, 1, 63, &c->name); }},
         {"clockMHz", [&](const Value& x, const std::string& p) { return Signed(x, p, 0, kI32Max, &c->clockMhz); }},
         {"referenceClock",
          [&](const Value& x, const std::string& p) { return Signed(x, p, 0, kI32Max, &c->referenceClock); }},
         {"ratio", [&](const Value& x, const std::string& p) { return Signed(x, p, 0, kI32Max, &c->ratio); }},
         {"platformKind",
          [&](const Value& x, const std::string& p) {
            int64_t n = 0;
            // Uses Whole because Unsigned starts at 0, and kind 0 must be refused.
            if (!Whole(x, p, 1, 5, &n)) return false;
            c->platformKind = static_cast<uint8_t>(n);
            return true;
          }},
         {"temperatureOffset",
          [&](const Value& x, const std::string& p) { return Unsigned(x, p, kU8, &c->temperatureOffset); }}});
  }

  bool Sensors(const Value& v, const std::string& path, SensorsDescription* s) {
    // Makes the handler for one wave with its own limits.
    auto wave = [&](SensorWave* w, int64_t min, int64_t max) {
      // Copies w, min and max: they are parameters of the outer lambda and are gone when Members
      // runs the handler.
      return [=, this](const Value& x, const std::string& p) { return Wave(x, p, min, max, w); };
    };
    // Temperatures from -40 to 150 degrees C; voltages up to 20 V.
    return Members(v, path,
                   {{"cpuTemperature", wave(&s->cpuTemperature, -400, 1500)},
                    {"boardTemperature", wave(&s->boardTemperature, -400, 1500)},
                    {"core", wave(&s->core, 0, 20000)},
                    {"plus12", wave(&s->plus12, 0, 20000)},
                    {"plus5", wave(&s->plus5, 0, 20000)},
                    {"plus3_3", wave(&s->plus3_3, 0, 20000)},
                    {"voltages", [&](const Value& x, const std::string& p) {
                       if (x.kind != Value::Object)
                         return Fail(p, std::string("must be an object, not ") + json::KindName(x.kind));
                       // The keys come from kVoltageNames instead of a handler table; a name's
                       // index there is also its index in voltages. Voltages not named keep the
                       // base's value.
                       for (const auto& [key, value] : x.members) {
                         size_t i = 0;
                         while (i < kVoltageNames.size() && kVoltageNames[i] != key) ++i;
                         if (i == kVoltageNames.size()) return Fail(p + "." + key, "unknown key");
                         if (!Unsigned(value, p + "." + key, 20000, &s->voltages[i])) return false;
                       }
                       return true;
                     }}});
  }

  bool Fan(const Value& v, const std::string& path, FanDescription* f) {
    return Members(
        v, path,
        {{"maxRpm", [&](const Value& x, const std::string& p) { return Unsigned(x, p, 30000, &f->maxRpm); }},
         {"pwm", [&](const Value& x, const std::string& p) { return Flag(x, p, &f->pwm); }},
         {"follows",
          [&](const Value& x, const std::string& p) {
            // The comma operator stores the source and then yields true as the handler's result.
            if (x.kind == Value::String && x.string == "cpu") return f->follows = FanSource::Cpu, true;
            if (x.kind == Value::String && x.string == "board") return f->follows = FanSource::Board, true;
            if (x.kind == Value::String && x.string == "fixed") return f->follows = FanSource::Fixed, true;
            return Fail(p, "must be \"cpu\", \"board\" or \"fixed\"");
          }},
         {"calibration", [&](const Value& x, const std::string& p) { return Unsigned(x, p, 100, &f->calibration); }}});
  }

  // Entries go by position: [null, {"maxRpm": 2000}] changes only the second fan's speed. Fans
  // past the end of a shorter list stay as they are.
  bool Fans(const Value& v, const std::string& path, std::array<FanDescription, kFanCount>* fans) {
    if (!List(v, path, kFanCount)) return false;
    for (size_t i = 0; i < v.items.size(); ++i) {
      std::string at = path + "[" + std::to_string(i) + "]";
      if (v.items[i].kind == Value::Null) continue;  // kept as the base has it
      if (!Fan(v.items[i], at, &(*fans)[i])) return false;
    }
    return true;
  }

  // Merges registers into the base's map, grouped by bank. Register "0x20" of bank "2" is stored
  // under 0x200 | 0x20 = 0x220, while bank "0" uses the register number alone.
  bool Hwm(const Value& v, const std::string& path, std::map<uint16_t, uint8_t>* hwm) {
    if (v.kind != Value::Object) return Fail(path, std::string("must be an object, not ") + json::KindName(v.kind));
    for (const auto& [bank, registers] : v.members) {
      std::string at = path + "." + bank;
      if (bank != "0" && bank != "2") return Fail(at, "the hardware monitor has banks 0 and 2 only");
      if (registers.kind != Value::Object)
        return Fail(at, std::string("must be an object, not ") + json::KindName(registers.kind));
      for (const auto& [reg, value] : registers.members) {
        std::string regAt = at + "." + reg;
        uint8_t r = 0, b = 0;
        // JSON keys are strings. Wrapping the key in a Value sends it through the same number
        // reading and range check as a value, so "32" and "0x20" name the same register. Odt, Smn
        // and Gpio do likewise.
        Value key;
        key.kind = Value::String;
        key.string = reg;
        if (!Unsigned(key, regAt, kU8, &r) || !Unsigned(value, regAt, kU8, &b)) return false;
        (*hwm)[static_cast<uint16_t>((bank == "2" ? 0x200 : 0) | r)] = b;
      }
    }
    return true;
  }

  // Reads one register: an offset and exactly one of the four sizes, whose key also sets the
  // width.
  bool Register(const Value& v, const std::string& path, PciRegister* r) {
    // Shared by the four size handlers below, so that a second size in the same object is refused
    // whichever comes first.
    bool sized = false;
    auto value = [&](uint8_t width) {
      return [&sized, r, width, this](const Value& x, const std::string& p) {
        if (sized) return Fail(p, "a register has one of byte, word, dword and qword");
        sized = true;
        r->width = width;
        // Eight bytes need a case of their own: shifting a 64-bit 1 by 64 is undefined, and Whole
        // reads no more than 2^63 - 1. A word gets (1 << 16) - 1 = 65535.
        uint64_t max = width == 8 ? std::numeric_limits<int64_t>::max() : (1ULL << (8 * width)) - 1;
        return Unsigned(x, p, max, &r->value);
      };
    };
    if (!Members(v, path,
                 {{"offset", [&](const Value& x, const std::string& p) { return Unsigned(x, p, 4095, &r->offset); }},
                  {"byte", value(1)},
                  {"word", value(2)},
                  {"dword", value(4)},
                  {"qword", value(8)}}))
      return false;
    if (!sized) return Fail(path, "needs one of byte, word, dword and qword");
    // Looked up by key, because offset 0 is valid and the stored number cannot tell whether it was
    // given.
    if (v.Find("offset") == nullptr) return Fail(path, "needs an offset");
    // The last byte must be inside too: a dword at 4092 ends at 4096 and fits, one at 4094 would
    // end at 4098.
    if (r->offset + r->width > 4096) return Fail(path, "runs past the function's 4096 bytes");
    return true;
  }

  bool Function(const Value& v, const std::string& path, PciFunctionDescription* f) {
    // Record that the key was present, since the stored number alone does not show it.
    bool haveVendor = false, haveDevice = false;
    if (!Members(
            v, path,
            {{"bus", [&](const Value& x, const std::string& p) { return Unsigned(x, p, 63, &f->bus); }},
             {"device", [&](const Value& x, const std::string& p) { return Unsigned(x, p, 31, &f->device); }},
             {"function", [&](const Value& x, const std::string& p) { return Unsigned(x, p, 7, &f->function); }},
             {"vendorId", [&](const Value& x,
                              const std::string& p) { return haveVendor = true, Unsigned(x, p, kU16, &f->vendorId); }},
             {"deviceId", [&](const Value& x,
                              const std::string& p) { return haveDevice = true, Unsigned(x, p, kU16, &f->deviceId); }},
             {"channel",
              [&](const Value& x, const std::string& p) {
                if (x.kind == Value::String && (x.string == "A" || x.string == "B"))
                  return f->channel = x.string == "A" ? 0 : 1, true;
                return Fail(p, "must be \"A\" or \"B\"");
              }},
             {"registers", [&](const Value& x, const std::string& p) {
                if (!List(x, p, 4096)) return false;
                for (size_t i = 0; i < x.items.size(); ++i) {
                  // The entry is appended first and then filled in place. If it fails it stays in
                  // the list half filled, but the whole description is then dropped.
                  f->registers.emplace_back();
                  if (!Register(x.items[i], p + "[" + std::to_string(i) + "]", &f->registers.back())) return false;
                }
                return true;
              }}}))
      return false;
    // Each of the three may rightly be 0, so presence is tested instead of the value.
    if (v.Find("bus") == nullptr || v.Find("device") == nullptr || v.Find("function") == nullptr)
      return Fail(path, "needs bus, device and function");
    if (haveVendor != haveDevice) return Fail(path, "vendorId and deviceId come together");
    f->hasIds = haveVendor;
    // Channel A is 0 and B is 1; a negative channel skips this test. It stands after Members
    // because channel may come before bus, device and function in the file.
    if (f->channel >= 0 && !(f->bus == 0 && f->device == 0x18 && f->function == 2))
      return Fail(path + ".channel", "only the memory controller 0:18.2 has channels");
    return true;
  }

  // Functions are appended to the list, while the odt entries are merged into the map of their
  // channel.
  bool Pci(const Value& v, const std::string& path, PciDescription* pci) {
    return Members(v, path,
                   {{"bridgeIndex",
                     [&](const Value& x, const std::string& p) {
                       int64_t n = 0;
                       if (!Whole(x, p, 0, 255, &n)) return false;
                       // Whole has let 0 to 255 through; this closes the gap from 8 to 254.
                       if (n > 7 && n != 0xFF) return Fail(p, "names one of the 8 bridges (0-7) or none (255)");
                       pci->bridgeIndex = static_cast<uint8_t>(n);
                       return true;
                     }},
                    {"functions",
                     [&](const Value& x, const std::string& p) {
                       if (!List(x, p, 256)) return false;
                       for (size_t i = 0; i < x.items.size(); ++i) {
                         pci->functions.emplace_back();
                         if (!Function(x.items[i], p + "[" + std::to_string(i) + "]", &pci->functions.back()))
                           return false;
                       }
                       return true;
                     }},
                    {"odt", [&](const Value& x, const std::string& p) {
                       return Members(
                           x, p,
                           {{"A", [&](const Value& y, const std::string& q) { return Odt(y, q, &pci->odt[0]); }},
                            {"B", [&](const Value& y, const std::string& q) { return Odt(y, q, &pci->odt[1]); }}});
                     }}});
  }

  // Reads one channel's values by index. An index given again overwrites the stored one, and the
  // others stay.
  bool Odt(const Value& v, const std::string& path, std::map<uint32_t, uint32_t>* odt) {
    if (v.kind != Value::Object) return Fail(path, std::string("must be an object, not ") + json::KindName(v.kind));
    for (const auto& [index, value] : v.members) {
      Value key;
      key.kind = Value::String;
      key.string = index;
      uint32_t i = 0, d = 0;
      // Bit 31 of the index register is its ready bit.
      if (!Unsigned(key, path + "." + index, 0x7FFFFFFF, &i) || !Unsigned(value, path + "." + index, kU32, &d))
        return false;
      (*odt)[i] = d;
    }
    return true;
  }

  // Merges words over the base's: "0x50204" replaces that timing word of channel B and leaves
  // channel A's at 0x150204 alone.
  bool Smn(const Value& v, const std::string& path, std::map<uint32_t, uint32_t>* smn) {
    if (v.kind != Value::Object) return Fail(path, std::string("must be an object, not ") + json::KindName(v.kind));
    for (const auto& [address, value] : v.members) {
      std::string at = path + "." + address;
      Value key;
      key.kind = Value::String;
      key.string = address;
      uint32_t a = 0, d = 0;
      if (!Unsigned(key, at, kU32, &a) || !Unsigned(value, at, kU32, &d)) return false;
      // For example 0x50202 is refused, since it leaves a remainder of 2.
      if (a % 4 != 0) return Fail(at, "SMN registers are 32-bit words at addresses that are multiples of 4");
      (*smn)[a] = d;
    }
    return true;
  }

  bool Gpio(const Value& v, const std::string& path, std::map<uint64_t, uint8_t>* gpio) {
    if (v.kind != Value::Object) return Fail(path, std::string("must be an object, not ") + json::KindName(v.kind));
    for (const auto& [address, value] : v.members) {
      std::string at = path + "." + address;
      Value key;
      key.kind = Value::String;
      key.string = address;
      uint64_t a = 0;
      uint8_t b = 0;
      if (!Unsigned(key, at, kU32, &a) || !Unsigned(value, at, kU8, &b)) return false;
      // The end is exclusive: the last address accepted is kGpioBase + kGpioSize - 1.
      if (a < kGpioBase || a >= kGpioBase + kGpioSize)
        return Fail(at, "lies outside the GPIO bytes 0xFED81500-0xFED818FF");
      (*gpio)[a] = b;
    }
    return true;
  }

  // Changes the drive on the given port, or adds one when the port has none yet.
  bool Drive(const Value& v, const std::string& path, std::vector<DriveDescription>* drives) {
    // The port is read ahead of the other keys because it decides which drive they are written to,
    // wherever it stands in the object. A value that is no object passes through with port 0 until
    // Members refuses it.
    const Value* portValue = v.kind == Value::Object ? v.Find("port") : nullptr;
    if (v.kind == Value::Object && portValue == nullptr) return Fail(path, "needs a port");
    uint8_t port = 0;
    if (portValue != nullptr && !Unsigned(*portValue, path + ".port", kSataPorts - 1, &port)) return false;
    DriveDescription* d = nullptr;
    for (DriveDescription& existing : *drives)
      if (existing.port == port) d = &existing;
    if (d == nullptr) {
      // Growing the vector may move its elements, so the pointer is taken after push_back.
      drives->push_back({});
      d = &drives->back();
      d->port = port;
      d->present = true;
    }
    // True at once when the drive already has a size, for instance from an earlier entry for the
    // same port.
    bool given = d->sizeGb != 0;
    // The port key needs a handler that does nothing, or Members would refuse it as unknown.
    if (!Members(v, path,
                 {{"port", [](const Value&, const std::string&) { return true; }},
                  {"present", [&](const Value& x, const std::string& p) { return Flag(x, p, &d->present); }},
                  {"model", [&](const Value& x, const std::string& p) { return Text(x, p, 1, 40, &d->model); }},
                  {"serial", [&](const Value& x, const std::string& p) { return Text(x, p, 1, 20, &d->serial); }},
                  {"sizeGB",
                   [&](const Value& x, const std::string& p) {
                     given = true;
                     return Unsigned(x, p, 100000, &d->sizeGb) && (d->sizeGb > 0 || Fail(p, "must be at least 1"));
                   }},
                  {"atapi", [&](const Value& x, const std::string& p) { return Flag(x, p, &d->atapi); }},
                  {"identify", [&](const Value& x, const std::string& p) { return Hex(x, p, 512, &d->identify); }}}))
      return false;
    // A port the base board has no drive on gets a blank disk of the size given.
    if (d->present && !given && !HasBuiltInMedium(port)) return Fail(path, "a new drive needs its sizeGB");
    if (d->present && d->model.empty()) return Fail(path, "a new drive needs its model");
    return true;
  }

  // Entries are matched by their port and not by position, unlike those of fans. A second entry
  // for the same port builds on the first.
  bool Drives(const Value& v, const std::string& path, std::vector<DriveDescription>* drives) {
    if (!List(v, path, kSataPorts)) return false;
    for (size_t i = 0; i < v.items.size(); ++i)
      if (!Drive(v.items[i], path + "[" + std::to_string(i) + "]", drives)) return false;
    return true;
  }

  bool Slot(const Value& v, const std::string& path, DimmSlot* s) {
    // Null empties the slot here, whereas in fans it keeps the base's entry.
    if (v.kind == Value::Null) {
      *s = DimmSlot();
      return true;
    }
    // Naming a slot fills it. Fields not given keep the base's values: {"sizeMB": 16384} on slot 1
    // retains its text and speed, but on the empty slot 0 it fails below for want of a text.
    s->present = true;
    if (!Members(
            v, path,
            {{"text", [&](const Value& x, const std::string& p) { return Text(x, p, 1, 51, &s->text); }},
             {"sizeMB", [&](const Value& x, const std::string& p) { return Unsigned(x, p, kI32Max, &s->sizeMb); }},
             {"speedMHz", [&](const Value& x, const std::string& p) { return Unsigned(x, p, 100000, &s->speedMhz); }}}))
      return false;
    if (s->text.empty() || s->sizeMb == 0) return Fail(path, "a module needs its text and a sizeMB above 0");
    return true;
  }

  // Slots and profile names go by position, and a shorter list leaves the remaining ones
  // unchanged. Whether state, names and current agree is left to CheckWhole.
  bool Dimms(const Value& v, const std::string& path, DimmsDescription* d) {
    return Members(
        v, path,
        {{"clockMHz", [&](const Value& x, const std::string& p) { return Signed(x, p, 0, kI32Max, &d->clockMhz); }},
         {"slots",
          [&](const Value& x, const std::string& p) {
            if (!List(x, p, d->slots.size())) return false;
            for (size_t i = 0; i < x.items.size(); ++i)
              if (!Slot(x.items[i], p + "[" + std::to_string(i) + "]", &d->slots[i])) return false;
            return true;
          }},
         {"profile", [&](const Value& x, const std::string& p) {
            return Members(
                x, p,
                {{"state", [&](const Value& y, const std::string& q) { return Unsigned(y, q, 3, &d->profileState); }},
                 {"names",
                  [&](const Value& y, const std::string& q) {
                    if (!List(y, q, 2)) return false;
                    for (size_t i = 0; i < y.items.size(); ++i)
                      if (!Text(y.items[i], q + "[" + std::to_string(i) + "]", 1, 31, &d->profileNames[i]))
                        return false;
                    return true;
                  }},
                 {"current",
                  [&](const Value& y, const std::string& q) { return Unsigned(y, q, kU8, &d->profileCurrent); }}});
          }}});
  }

  // The ports that DemoHardware puts drives on.
  static bool HasBuiltInMedium(uint8_t port) { return port <= 2; }

 private:
  // Owned by the caller; it must outlive the reader.
  std::string* error_;
};

// The choices the profile state offers before "Disabled".
size_t ProfileChoices(uint8_t state) { return state == 3 ? 2 : state == 0 ? 0 : 1; }

// Tests what no single handler can: a key may come in any order or be left to the base, so these
// rules hold only for the finished description.
bool CheckWhole(const BoardHardware& h, Reader& r) {
  // Summed in 64 bits, because two modules that each pass their own limit can together exceed 32
  // signed bits.
  uint64_t total = 0;
  for (const DimmSlot& s : h.dimms.slots)
    if (s.present) total += s.sizeMb;
  if (total > static_cast<uint64_t>(kI32Max)) return r.Fail("dimms.slots", "hold more than 2^31 - 1 MB in all");
  // State 3 allows 0 and 1, states 1 and 2 allow 0 alone, and state 0 allows nothing but 255.
  if (h.dimms.profileCurrent != 255 && h.dimms.profileCurrent >= ProfileChoices(h.dimms.profileState))
    return r.Fail("dimms.profile.current", "names no profile the state offers (use 255 for disabled)");
  for (size_t i = 0; i < ProfileChoices(h.dimms.profileState); ++i) {
    // State 2 offers the second profile alone, so its one choice has the name at index 1. State 1
    // uses index 0, and state 3 uses both.
    size_t which = h.dimms.profileState == 2 ? 1 : i;
    if (h.dimms.profileNames[which].empty())
      return r.Fail("dimms.profile.names[" + std::to_string(which) + "]",
                    "the state offers this profile: it needs a name");
  }
  return true;
}

}  // namespace

BoardHardware BuiltInHardware(const std::string& base) {
  (void)base;
  // The base name makes no difference: each built-in board gets the same hardware.
  return DemoHardware();
}

// Leaves chosen untouched on failure.
bool ParseBoardDescription(std::string_view text, const std::string& file, BoardChoice* chosen, std::string* error) {
  json::Value root;
  std::string parseError;
  if (!json::Parse(text, &root, &parseError)) {
    *error = parseError;
    return false;
  }
  Reader r(error);
  if (root.kind != json::Value::Object) return r.Fail("the description", "must be a JSON object");
  // Looked up before the other members are read: the base's hardware has to be in place for them
  // to change, wherever the key stands in the file.
  const json::Value* base = root.Find("base");
  if (base == nullptr) return r.Fail("base", "is missing: it names the built-in board the description starts from");
  if (base->kind != json::Value::String) return r.Fail("base", "must be the name of a built-in board");
  bool known = false;
  for (const std::string& name : BoardNames()) known = known || name == base->string;
  if (!known) {
    std::string list;
    for (const std::string& name : BoardNames()) list += (list.empty() ? "" : ", ") + name;
    return r.Fail("base", "there is no built-in board named \"" + base->string + "\"; the boards are: " + list);
  }
  BoardChoice out;
  out.base = base->string;
  // Stands unless the description has a name of its own.
  out.name = base->string;
  out.file = file;
  out.hardware = BuiltInHardware(out.base);
  BoardHardware& h = out.hardware;
  // The base key was handled above and has an empty handler so that it is not refused as unknown.
  // The network section gets the error string directly, as it is read outside Reader.
  if (!r.Members(root, "",
                 {{"base", [](const json::Value&, const std::string&) { return true; }},
                  {"name", [&](const json::Value& x, const std::string& p) { return r.Text(x, p, 1, 63, &out.name); }},
                  {"cpu", [&](const json::Value& x, const std::string& p) { return r.Cpu(x, p, &h.cpu); }},
                  {"sensors", [&](const json::Value& x, const std::string& p) { return r.Sensors(x, p, &h.sensors); }},
                  {"fans", [&](const json::Value& x, const std::string& p) { return r.Fans(x, p, &h.fans); }},
                  {"hwm", [&](const json::Value& x, const std::string& p) { return r.Hwm(x, p, &h.hwm); }},
                  {"pci", [&](const json::Value& x, const std::string& p) { return r.Pci(x, p, &h.pci); }},
                  {"smn", [&](const json::Value& x, const std::string& p) { return r.Smn(x, p, &h.smn); }},
                  {"gpio", [&](const json::Value& x, const std::string& p) { return r.Gpio(x, p, &h.gpio); }},
                  {"drives", [&](const json::Value& x, const std::string& p) { return r.Drives(x, p, &h.drives); }},
                  {"dimms", [&](const json::Value& x, const std::string& p) { return r.Dimms(x, p, &h.dimms); }},
                  {"network", [&](const json::Value& x, const std::string&) {
                     return FillNetworkSettings(x, &out.network, error);
                   }}}))
    return false;
  // Has to follow Members, when the file's values and the base's are both in place.
  if (!CheckWhole(h, r)) return false;
  *chosen = std::move(out);
  return true;
}

// Reads the file under the size limit and puts its path in front of any message from the parser.
bool LoadBoardDescription(const std::string& path, BoardChoice* chosen, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "the board description " + path + " cannot be read";
    return false;
  }
  std::string text;
  // One byte more than the limit is asked for, so that a file of exactly 1048576 bytes is accepted
  // and a longer one shows itself by filling the extra byte.
  text.resize(static_cast<size_t>(kMaxFileSize) + 1);
  in.read(text.data(), kMaxFileSize + 1);
  // A file shorter than the buffer ends the read with the stream in a failed state, which is
  // expected here; gcount tells how many bytes arrived.
  text.resize(static_cast<size_t>(in.gcount()));
  if (in.gcount() > kMaxFileSize) {
    *error = "the board description " + path + " is larger than 1 MiB";
    return false;
  }
  // Kept apart from error so that the file's path can go before it.
  std::string what;
  if (!ParseBoardDescription(text, path, chosen, &what)) {
    *error = "the board description " + path + ": " + what;
    return false;
  }
  return true;
}

}  // namespace board

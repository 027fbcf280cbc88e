/*
 * Reads a test script into commands and plays them against the running machine as keys, pointer
 * changes, waits, screen checks and shots. LoadScript passes the text through Tokenize and
 * ParseLine, so a bad line is reported before anything boots. During a boot the platform calls
 * Step at its dispatch points; Step carries out the commands that are due, and UpdateWake asks for
 * a wake-up at the next tick that matters. The position, the ready time and a running wait survive
 * a reset: EndBoot converts them to the next boot's clock, and BeginBoot must hook the runner in
 * again. The screen, the log and the shots are reached through the functions in ScriptWorld.
 */
#include "sim/Script.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "board/PointerDevice.h"
#include "platform/console/DrawnTexts.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "uefi/Protocol/SimpleTextInEx.h"

namespace sim {
namespace {

using hosted::console::input::Key;

// One tick is 100 ns, the unit of all times in this file.
constexpr uint64_t kTicksPerMs = 10'000;
// Each key is followed by this much time before the script's next step, as a person types: the
// driver reads one key and drains what else is queued, so keys given at one tick would be lost.
constexpr uint64_t kKeyGap = 100 * kTicksPerMs;
// How often a running `until text` looks at the screen, and wakes waiting code to look.
constexpr uint64_t kPollInterval = 10 * kTicksPerMs;
// A pointer change is followed by this much time before the next line; a click holds the button.
constexpr uint64_t kPointerGap = 50 * kTicksPerMs;
constexpr uint64_t kClickHold = 50 * kTicksPerMs;
// A drag moves the held pointer in steps of at most this many pixels on each axis, this far apart
// (at least ten steps), so that what follows the pointer sees each step in a pass of its own.
constexpr uint32_t kDragStepPixels = 8;
constexpr uint64_t kDragStepGap = 20 * kTicksPerMs;
// Ten seconds, for an until that names no timeout.
constexpr uint64_t kDefaultTimeout = 10'000 * kTicksPerMs;
// A full day is 864,000,000,000 ticks, small enough that adding it to the current tick cannot
// overflow 64 bits.
constexpr uint64_t kLongestDuration = 24ULL * 3600 * 1000 * kTicksPerMs;

// The cast to unsigned char matters: toupper is undefined for the negative values that bytes above
// 0x7F can have as plain char.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Decodes UTF-8 into UTF-16 code units of the BMP; false on bad input or a character beyond it.
bool DecodeUtf8(const std::string& text, std::u16string* out) {
  // The lead byte tells how many continuation bytes follow, each adding six bits: C3 A9 gives 3,
  // then 3 << 6 | 0x29 = 0xE9. Four-byte leads and stray continuation bytes are refused, so each
  // result fits one char16_t.
  out->clear();
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code = 0;
    size_t extra = 0;
    if (c < 0x80) {
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      code = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      code = c & 0x0F;
      extra = 2;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (extra && i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // Refuses characters written longer than needed, such as C0 80 for 0, and the surrogate range,
    // which stands for no character by itself.
    if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) || (code >= 0xD800 && code <= 0xDFFF)) return false;
    out->push_back(static_cast<char16_t>(code));
    i += extra + 1;
  }
  return true;
}

// ---- key names -----------------------------------------------------------------------------------

struct NamedKey {
  // Must be in upper case, because ParseKeyName raises its input to upper case before it compares.
  const char* name;
  UINT16 scanCode;
  CHAR16 unicodeChar;
  UINT32 shiftState;  // a modifier alone
  UINT8 flips;        // a lock key
  UINT32 position;    // EFI_KEY
};

// A key acts through a scan code or a character. The modifiers and the lock keys have neither and
// work through shiftState or flips alone.
const NamedKey kNamedKeys[] = {
    {"F1", SCAN_F1, 0, 0, 0, 90},
    {"F2", SCAN_F2, 0, 0, 0, 91},
    {"F3", SCAN_F3, 0, 0, 0, 92},
    {"F4", SCAN_F4, 0, 0, 0, 93},
    {"F5", SCAN_F5, 0, 0, 0, 94},
    {"F6", SCAN_F6, 0, 0, 0, 95},
    {"F7", SCAN_F7, 0, 0, 0, 96},
    {"F8", SCAN_F8, 0, 0, 0, 97},
    {"F9", SCAN_F9, 0, 0, 0, 98},
    {"F10", SCAN_F10, 0, 0, 0, 99},
    {"F11", SCAN_F11, 0, 0, 0, 100},
    {"F12", SCAN_F12, 0, 0, 0, 101},
    {"ESC", SCAN_ESC, 0, 0, 0, 89},
    {"ENTER", 0, u'\r', 0, 0, 13},
    {"UP", SCAN_UP, 0, 0, 0, 27},
    {"DOWN", SCAN_DOWN, 0, 0, 0, 9},
    {"LEFT", SCAN_LEFT, 0, 0, 0, 8},
    {"RIGHT", SCAN_RIGHT, 0, 0, 0, 10},
    {"PGUP", SCAN_PAGE_UP, 0, 0, 0, 84},
    {"PGDN", SCAN_PAGE_DOWN, 0, 0, 0, 64},
    {"HOME", SCAN_HOME, 0, 0, 0, 83},
    {"END", SCAN_END, 0, 0, 0, 63},
    {"INS", SCAN_INSERT, 0, 0, 0, 82},
    {"DEL", SCAN_DELETE, 0, 0, 0, 62},
    {"TAB", 0, u'\t', 0, 0, 48},
    {"BACKSPACE", 0, u'\b', 0, 0, 81},
    {"SPACE", 0, u' ', 0, 0, 3},
    {"SHIFT", 0, 0, EFI_LEFT_SHIFT_PRESSED, 0, 14},
    {"CTRL", 0, 0, EFI_LEFT_CONTROL_PRESSED, 0, 0},
    {"ALT", 0, 0, EFI_LEFT_ALT_PRESSED, 0, 2},
    {"CAPSLOCK", 0, 0, 0, EFI_CAPS_LOCK_ACTIVE, kKeyPositionCapsLock},
    {"NUMLOCK", 0, 0, 0, EFI_NUM_LOCK_ACTIVE, kKeyPositionNumLock},
    {"SCROLLLOCK", 0, 0, 0, EFI_SCROLL_LOCK_ACTIVE, kKeyPositionScrollLock},
};

struct Modifier {
  const char* prefix;
  UINT32 bit;
};
// The plus sign is part of the prefix, so a bare "SHIFT" is not stripped and is found as a key of
// its own in kNamedKeys.
const Modifier kModifiers[] = {
    {"SHIFT+", EFI_LEFT_SHIFT_PRESSED}, {"CTRL+", EFI_LEFT_CONTROL_PRESSED}, {"ALT+", EFI_LEFT_ALT_PRESSED}};

// A newline becomes a carriage return, so "\n" in a typed text presses Enter. The positions repeat
// those of ENTER, TAB and SPACE in kNamedKeys; other characters keep the default position.
Key CharacterKey(char16_t c) {
  Key key;
  key.unicodeChar = c;
  if (c == u'\r' || c == u'\n') {
    key.unicodeChar = u'\r';
    key.position = 13;
  } else if (c == u'\t') {
    key.position = 48;
  } else if (c == u' ') {
    key.position = 3;
  }
  return key;
}

// ---- lines ---------------------------------------------------------------------------------------

struct Token {
  std::string text;
  // Lets ParseLine tell a string from a word: a quoted "wait" is no command, and until event
  // refuses a quoted kind.
  bool quoted = false;
};

// Splits a line into words and quoted strings (\" \\ \n \t inside quotes); `#` outside quotes
// ends the line.
bool Tokenize(const std::string& line, std::vector<Token>* tokens, std::string* error) {
  // Turns type "a b" # note into two tokens: the word type and the quoted a b.
  tokens->clear();
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    Token token;
    if (c == '"') {
      token.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\') {
          // A backslash as the last character leaves closed false, so the line is reported as a
          // string without a closing quote.
          if (i >= line.size()) break;
          char e = line[i++];
          switch (e) {
            case '"': token.text += '"'; break;
            case '\\': token.text += '\\'; break;
            case 'n': token.text += '\n'; break;
            case 't': token.text += '\t'; break;
            default: *error = std::string("unknown escape \\") + e; return false;
          }
          continue;
        }
        token.text += d;
      }
      if (!closed) {
        *error = "the string has no closing quote";
        return false;
      }
      // Without this, "a"b would quietly become two tokens.
      if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') {
        *error = "a string must be followed by a space";
        return false;
      }
    } else {
      // A # also ends a word it touches: key a#b yields the word a, and the outer loop then drops
      // the rest.
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') {
        if (line[i] == '"') {
          *error = "a quote inside a word";
          return false;
        }
        token.text += line[i++];
      }
    }
    // An empty string "" still makes a token, so that ParseLine can refuse it with the message of
    // its own command.
    tokens->push_back(token);
  }
  return true;
}

// The name becomes part of a file name. With no slash and no leading dot possible, the shot's
// files land directly in the shots folder and are not hidden.
bool ValidShotName(const std::string& name) {
  if (name.empty() || name.size() > 100 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

// Six digits at most, so the value stays below 1,000,000 and stoul can neither overflow nor throw.
// On failure *value is left alone.
bool ParseNumber(const std::string& text, unsigned* value) {
  if (text.empty() || text.size() > 6) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  *value = static_cast<unsigned>(std::stoul(text));
  return true;
}

bool ParseLine(const std::vector<Token>& t, ScriptCommand* command, std::string* error) {
  // Gives an empty string both for a missing token and for a quoted one, so a comparison with a
  // keyword fails in either case and needs no check of its own.
  auto word = [&](size_t i) { return i < t.size() && !t[i].quoted ? t[i].text : std::string(); };
  // Demands exactly n tokens and names the trouble: wait alone gives the usage, wait 2s x gives
  // "unexpected 'x'". It must pass before t[1] and the later tokens are read directly.
  auto count = [&](size_t n, const char* usage) {
    if (t.size() == n) return true;
    *error = t.size() < n ? std::string("usage: ") + usage : "unexpected '" + t[n].text + "'";
    return false;
  };
  const std::string verb = word(0);
  if (verb.empty()) {
    *error = "a line starts with a command";
    return false;
  }
  if (verb == "wait") {
    command->kind = ScriptCommand::Wait;
    if (!count(2, "wait DURATION")) return false;
    if (!ParseDuration(word(1), &command->ticks)) {
      *error = "bad duration '" + t[1].text + "' (say 500ms or 2s)";
      return false;
    }
    return true;
  }
  if (verb == "key") {
    command->kind = ScriptCommand::Key;
    if (!count(2, "key NAME")) return false;
    Key key;
    // A quoted key is one character ("#" cannot stand bare).
    std::u16string single;
    // Quotes limit the key to one character, so "F1" in quotes is refused while the bare F1 is a
    // function key. Control characters such as "\n" pass this test and are then refused by
    // ParseKeyName.
    if ((t[1].quoted && (!DecodeUtf8(t[1].text, &single) || single.size() != 1)) || !ParseKeyName(t[1].text, &key)) {
      *error = "unknown key '" + t[1].text + "'";
      return false;
    }
    command->keys.push_back(key);
    return true;
  }
  if (verb == "type") {
    command->kind = ScriptCommand::Type;
    if (!count(2, "type \"TEXT\"")) return false;
    std::u16string text;
    if (!t[1].quoted || t[1].text.empty()) {
      *error = "type takes a quoted, non-empty text";
      return false;
    }
    if (!DecodeUtf8(t[1].text, &text)) {
      *error = "the text is not UTF-8 of the basic plane";
      return false;
    }
    command->text = t[1].text;
    for (char16_t c : text) command->keys.push_back(CharacterKey(c));
    return true;
  }
  if (verb == "mouse") {
    command->kind = ScriptCommand::Mouse;
    unsigned x = 0, y = 0;
    if (!count(3, "mouse X Y")) return false;
    if (!ParseNumber(word(1), &x) || !ParseNumber(word(2), &y)) {
      *error = "mouse takes two pixel coordinates";
      return false;
    }
    command->x = x;
    command->y = y;
    return true;
  }
  if (verb == "click") {
    command->kind = ScriptCommand::Click;
    // The call cannot succeed here; it is made for its "unexpected" message about the third token.
    if (t.size() > 2) return count(2, "click [left|right]");
    if (t.size() == 2 && word(1) != "left" && word(1) != "right") {
      *error = "click takes left or right";
      return false;
    }
    // The default is filled in here, so Step has only "right" to look for.
    command->text = t.size() == 2 ? word(1) : "left";
    return true;
  }
  if (verb == "drag") {
    command->kind = ScriptCommand::Drag;
    if (!count(5, "drag X1 Y1 X2 Y2")) return false;
    if (!ParseNumber(word(1), &command->x) || !ParseNumber(word(2), &command->y) ||
        !ParseNumber(word(3), &command->x2) || !ParseNumber(word(4), &command->y2)) {
      *error = "drag takes four pixel coordinates";
      return false;
    }
    return true;
  }
  if (verb == "press" || verb == "release") {
    // The left button held from a press to its release; mouse moves between them drag.
    command->kind = verb == "press" ? ScriptCommand::Press : ScriptCommand::Release;
    return count(1, verb == "press" ? "press" : "release");
  }
  if (verb == "wheel") {
    command->kind = ScriptCommand::Wheel;
    if (!count(2, "wheel up|down")) return false;
    if (word(1) != "up" && word(1) != "down") {
      *error = "wheel takes up or down";
      return false;
    }
    command->text = word(1);
    return true;
  }
  if (verb == "until") {
    const std::string what = word(1);
    if (what != "text" && what != "event") {
      *error = "usage: until text \"STRING\" [timeout DURATION] or until event KIND [timeout DURATION]";
      return false;
    }
    command->kind = what == "text" ? ScriptCommand::UntilText : ScriptCommand::UntilEvent;
    if (t.size() < 3) {
      *error = "until " + what + " needs what to wait for";
      return false;
    }
    // The two kinds have opposite rules: a text must be quoted, because it may hold spaces, and an
    // event kind must not be.
    if (what == "text" ? !t[2].quoted || t[2].text.empty() : t[2].quoted || t[2].text.empty()) {
      *error = what == "text" ? "until text takes a quoted, non-empty text" : "until event takes an event kind";
      return false;
    }
    command->text = t[2].text;
    command->ticks = kDefaultTimeout;
    if (t.size() == 3) return true;
    if (word(3) != "timeout") {
      *error = "unexpected '" + t[3].text + "'";
      return false;
    }
    if (!count(5, "... timeout DURATION")) return false;
    if (!ParseDuration(word(4), &command->ticks)) {
      *error = "bad duration '" + t[4].text + "' (say 500ms or 2s)";
      return false;
    }
    return true;
  }
  if (verb == "expect") {
    command->kind = ScriptCommand::ExpectText;
    if (word(1) != "text" || !count(3, "expect text \"STRING\"")) {
      // count has already written its message if the number of tokens was wrong; error is still
      // empty only when the second word was not text. This needs a caller that passes in an empty
      // error, as ParseScript does.
      if (error->empty()) *error = "usage: expect text \"STRING\"";
      return false;
    }
    if (!t[2].quoted || t[2].text.empty()) {
      *error = "expect text takes a quoted, non-empty text";
      return false;
    }
    command->text = t[2].text;
    return true;
  }
  if (verb == "shot") {
    command->kind = ScriptCommand::Shot;
    if (!count(2, "shot NAME")) return false;
    if (t[1].quoted || !ValidShotName(t[1].text)) {
      *error = "a shot's name is letters, digits, '-', '_' and '.', not starting with '.'";
      return false;
    }
    command->text = t[1].text;
    return true;
  }
  if (verb == "quit") {
    command->kind = ScriptCommand::Quit;
    return count(1, "quit");
  }
  *error = "unknown command '" + verb + "'";
  return false;
}

// The closing quote is part of the search, so image does not match a line of the kind image.load.
bool LogLineHasKind(const std::string& line, const std::string& kind) {
  return line.find("\"kind\": \"" + kind + "\"") != std::string::npos;
}

const char* EndName(const hosted::BootEnd& end) {
  switch (end.kind) {
    case hosted::BootEnd::Reset: return "a reset";
    case hosted::BootEnd::Handoff: return "a hand-off";
    case hosted::BootEnd::Returned: break;
  }
  return "the boot returned";
}

// %g drops trailing zeros: 25,000,000 ticks read "2.5" and 100,000,000 read "10".
std::string Seconds(uint64_t ticks) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", static_cast<double>(ticks) / 1e7);
  return text;
}

// The event hook takes a plain function and a context pointer; the context is the runner that
// BeginBoot registered.
void ScriptTick(void* context) { static_cast<ScriptRunner*>(context)->Step(); }

}  // namespace

// ---- parsing -------------------------------------------------------------------------------------

bool ParseDuration(const std::string& text, uint64_t* ticks) {
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  // Nine digits keep stoull and the multiplications below within 64 bits: 999,999,999 seconds are
  // about 10^16 ticks.
  if (digits == 0 || digits > 9) return false;
  uint64_t whole = std::stoull(text.substr(0, digits));
  std::string rest = text.substr(digits);
  uint64_t fraction = 0, scale = 1;  // fraction / scale of a second
  if (!rest.empty() && rest[0] == '.') {
    size_t k = 1;
    while (k < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k]))) {
      // The seventh decimal is worth one tick. Further digits are still read, so that the unit
      // after them is found, but they add nothing.
      if (scale < 10'000'000) {
        fraction = fraction * 10 + static_cast<uint64_t>(rest[k] - '0');
        scale *= 10;
      }
      ++k;
    }
    // A point needs at least one digit after it: "1.s" is refused.
    if (k == 1) return false;
    rest = rest.substr(k);
    if (rest != "s") return false;  // fractions of seconds only
  }
  uint64_t result = 0;
  if (rest == "ms") {
    result = whole * kTicksPerMs;
  } else if (rest == "s") {
    // For "1.5s" whole is 1, fraction 5 and scale 10: 10,000,000 + 5 * 1,000,000 = 15,000,000
    // ticks.
    result = whole * 1000 * kTicksPerMs + fraction * (10'000'000 / scale);
  } else {
    return false;
  }
  // Exactly 24 hours still passes. *ticks is written only on success.
  if (result > kLongestDuration) return false;
  *ticks = result;
  return true;
}

// Strips modifiers from the front until one character or a key name is left. CTRL+SHIFT+a loses
// both prefixes and becomes A with both bits set; SHIFT++ loses SHIFT+ and leaves the plus sign as
// the key.
bool ParseKeyName(const std::string& name, Key* key) {
  UINT32 shift = 0;
  std::string rest = name;
  for (;;) {
    // One character stands for itself, after any modifiers ("key +", "key SHIFT++").
    std::u16string single;
    if (DecodeUtf8(rest, &single) && single.size() == 1) {
      if (single[0] < 0x20 || single[0] == 0x7F) return false;
      *key = CharacterKey(single[0]);
      // Shift changes only the letters a to z. SHIFT+1 stays the character 1 with the shift bit
      // set, since what else it would give depends on the keyboard layout.
      if ((shift & EFI_LEFT_SHIFT_PRESSED) && single[0] >= u'a' && single[0] <= u'z') {
        key->unicodeChar = static_cast<char16_t>(single[0] - u'a' + u'A');
      }
      key->shiftState = shift;
      return true;
    }
    bool stripped = false;
    for (const Modifier& m : kModifiers) {
      std::string prefix = m.prefix;
      // Something must follow the prefix, and each modifier counts once: SHIFT+SHIFT+a keeps its
      // second prefix, matches no name and fails.
      if (rest.size() > prefix.size() && Upper(rest.substr(0, prefix.size())) == prefix && !(shift & m.bit)) {
        shift |= m.bit;
        rest = rest.substr(prefix.size());
        stripped = true;
        break;
      }
    }
    if (!stripped) break;
  }
  rest = Upper(rest);
  for (const NamedKey& named : kNamedKeys) {
    if (rest != named.name) continue;
    Key found;
    found.scanCode = named.scanCode;
    found.unicodeChar = named.unicodeChar;
    found.shiftState = shift | named.shiftState;
    found.flips = named.flips;
    found.position = named.position;
    *key = found;
    return true;
  }
  return false;
}

// Line numbers start at 1 and also count blank and comment lines, so that messages agree with an
// editor. Parsing stops at the first bad line, leaving the commands before it in the list.
bool ParseScript(const std::string& source, std::vector<ScriptCommand>* commands, std::string* error) {
  commands->clear();
  std::istringstream in(source);
  std::string line;
  unsigned number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::vector<Token> tokens;
    std::string what;
    if (!Tokenize(line, &tokens, &what)) {
      *error = "line " + std::to_string(number) + ": " + what;
      return false;
    }
    if (tokens.empty()) continue;
    ScriptCommand command;
    command.line = number;
    if (!ParseLine(tokens, &command, &what)) {
      *error = "line " + std::to_string(number) + ": " + what;
      return false;
    }
    commands->push_back(std::move(command));
  }
  return true;
}

bool LoadScript(const std::string& path, std::vector<ScriptCommand>* commands, std::string* error) {
  // Binary mode keeps the carriage returns of a CRLF file; Tokenize skips them as it does spaces.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the script " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!ParseScript(text.str(), commands, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

// Ties the runner to the real platform. Without a shots folder takeShot stays empty, which Step
// and EndBoot test for before they call it.
ScriptWorld PlatformWorld(const std::string& shotsDir) {
  ScriptWorld world;
  // The texts the graphics drew while the screen shows any, else the text grid.
  world.screenText = [] {
    std::string drawn = hosted::console::drawn::ScreenString();
    return drawn.empty() ? hosted::console::TextGridString() : drawn;
  };
  // The graphics kit's texts are on the screen by what they are; the grid's only when painted.
  world.textShown = [](const std::string& text) {
    return !hosted::console::drawn::ScreenString().empty() || hosted::console::TextGridShows(text);
  };
  // The explicit return type matters: a lambda without it would return a copy of the whole log at
  // every look.
  world.eventLines = []() -> const std::vector<std::string>& { return hosted::EventLog::Lines(); };
  if (!shotsDir.empty()) {
    // The picture and the text grid of the same moment, so that each can be checked against the other.
    // And the texts the graphics drew, with their places.
    world.takeShot = [shotsDir](const std::string& name) {
      // A shot counts as taken only when all three files were written; the first failure skips the
      // rest.
      return hosted::console::WritePng(shotsDir + "/" + name + ".png") &&
             hosted::console::WriteTextGrid(shotsDir + "/" + name + ".txt") &&
             hosted::console::drawn::WriteScreenRuns(shotsDir + "/" + name + ".texts.jsonl");
    };
  }
  world.note = [](const std::string& message) { std::fprintf(stderr, "fwsetup-sim: %s\n", message.c_str()); };
  return world;
}

// ---- running -------------------------------------------------------------------------------------

ScriptRunner::ScriptRunner(std::vector<ScriptCommand> commands, ScriptWorld world)
    : commands_(std::move(commands)), world_(std::move(world)) {}

ScriptRunner::~ScriptRunner() {
  // The boot may outlive the runner (a test): it must not call into a runner that is gone.
  if (stepping_) hosted::events::SetExternalStep(nullptr, nullptr);
}

// Resets only what belongs to one boot: the place in the log and the time of the next look. The
// command position, readyAt_, waiting_ and deadline_ stay as the last EndBoot left them, so that
// an until goes on across a reset.
EFI_STATUS ScriptRunner::BeginBoot() {
  stepping_ = false;
  eventCursor_ = 0;
  nextCheck_ = 0;
  if (stopped_) return EFI_SUCCESS;
  // Like a timer interrupt: at every dispatch point, whatever TPL the driver is at short of having
  // masked the timer itself.
  hosted::events::SetExternalStep(ScriptTick, this);
  stepping_ = true;
  UpdateWake();
  return EFI_SUCCESS;
}

bool ScriptRunner::CheckNow(const ScriptCommand& command) {
  switch (command.kind) {
    case ScriptCommand::UntilText:
    case ScriptCommand::ExpectText:
      // The text must be in what the screen holds and, where the world can tell, also be visibly
      // painted.
      return world_.screenText && world_.screenText().find(command.text) != std::string::npos &&
             (!world_.textShown || world_.textShown(command.text));
    case ScriptCommand::UntilEvent: {
      if (!world_.eventLines) return false;
      const std::vector<std::string>& lines = world_.eventLines();
      for (size_t i = eventCursor_; i < lines.size(); ++i) {
        if (LogLineHasKind(lines[i], command.text)) {
          // A match uses up its line: two until event commands for the same kind need two such
          // events.
          eventCursor_ = i + 1;
          return true;
        }
      }
      // The lines looked at are not looked at again: a long wait stays one pass over the log.
      eventCursor_ = lines.size();
      return false;
    }
    default: return true;
  }
}

void ScriptRunner::Fail(const ScriptCommand& command, const std::string& what) {
  failed_ = true;
  message_ = "script line " + std::to_string(command.line) + ": " + what;
  Stop();
}

// Marks the run as over but does not end the boot; Step does that once its loop is left.
// UINT64_MAX asks for no further wake-up.
void ScriptRunner::Stop() {
  stopped_ = true;
  waiting_ = false;
  hosted::console::input::WakeAt(UINT64_MAX);
}

void ScriptRunner::UpdateWake() {
  uint64_t tick = UINT64_MAX;
  // A running until wakes at its next look or at its deadline, whichever comes first; otherwise
  // the next command's ready time counts.
  if (!stopped_) tick = waiting_ ? std::min(deadline_, nextCheck_) : readyAt_;
  hosted::console::input::WakeAt(tick);
}

void ScriptRunner::Step() {
  // The platform calls made below could reach a dispatch point and come back here; inStep_ keeps a
  // command from being run twice.
  if (stopped_ || inStep_) return;
  inStep_ = true;
  const uint64_t now = hosted::clock::Now();
  // The time is read once per step. Commands that leave readyAt_ alone, such as a passed expect or
  // a shot, run on in the same step, while a key or a pointer change moves it past now and ends
  // the loop.
  while (!stopped_ && now >= readyAt_) {
    if (next_ >= commands_.size()) {
      Stop();
      break;
    }
    const ScriptCommand& command = commands_[next_];
    bool advance = true;
    switch (command.kind) {
      case ScriptCommand::Wait: readyAt_ = now + command.ticks; break;
      case ScriptCommand::Key:
      case ScriptCommand::Type: {
        // All keys are queued at once with later and later times. Three keys typed at tick 0
        // arrive at 0, 1,000,000 and 2,000,000, and the next command waits until 3,000,000.
        uint64_t at = now;
        for (const Key& key : command.keys) {
          hosted::console::input::PushKey(key, at);
          at += kKeyGap;
        }
        readyAt_ = at;
        break;
      }
      case ScriptCommand::Mouse:
        board::pointer::Move(static_cast<int32_t>(std::min<uint32_t>(command.x, INT32_MAX)),
                             static_cast<int32_t>(std::min<uint32_t>(command.y, INT32_MAX)), now);
        readyAt_ = now + kPointerGap;
        break;
      case ScriptCommand::Click:
        // Pressed, then released at the script's own next step, so that the release comes on time
        // however a polling loop paces itself.
        if (!clickHeld_) {
          board::pointer::Press(command.text == "right" ? board::pointer::Button::Right : board::pointer::Button::Left,
                                now);
          clickHeld_ = true;
          readyAt_ = now + kClickHold;
          // The position stays on this click, so the next step comes back to it, finds clickHeld_
          // set and releases the button.
          advance = false;
        } else {
          board::pointer::Release(now);
          clickHeld_ = false;
          readyAt_ = now + kPointerGap;
        }
        break;
      case ScriptCommand::Press:
        board::pointer::Press(board::pointer::Button::Left, now);
        readyAt_ = now + kPointerGap;
        break;
      case ScriptCommand::Release:
        board::pointer::Release(now);
        readyAt_ = now + kPointerGap;
        break;
      case ScriptCommand::Wheel:
        board::pointer::Wheel(command.text == "up", now);
        readyAt_ = now + kPointerGap;
        break;
      case ScriptCommand::Drag: {
        // To the press point, pressed, moved in steps with the button held, released there.
        auto clamp = [](uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, INT32_MAX)); };
        // 64-bit values, so that a distance times the step number below cannot overflow.
        const int64_t x1 = clamp(command.x), y1 = clamp(command.y), x2 = clamp(command.x2), y2 = clamp(command.y2);
        const uint64_t dx = static_cast<uint64_t>(x2 > x1 ? x2 - x1 : x1 - x2);
        const uint64_t dy = static_cast<uint64_t>(y2 > y1 ? y2 - y1 : y1 - y2);
        // The longer axis decides, rounded up: 200 by 30 pixels needs 25 and 4 steps, so 25 are
        // made. A drag of 40 pixels needs only 5 and gets the minimum of 10, each 4 pixels long.
        const uint64_t steps = std::max<uint64_t>(
            {10, (dx + kDragStepPixels - 1) / kDragStepPixels, (dy + kDragStepPixels - 1) / kDragStepPixels});
        uint64_t at = now;
        board::pointer::Move(static_cast<int32_t>(x1), static_cast<int32_t>(y1), at);
        at += kPointerGap;
        board::pointer::Press(board::pointer::Button::Left, at);
        for (uint64_t i = 1; i <= steps; ++i) {
          at += kDragStepGap;
          const int64_t k = static_cast<int64_t>(i), n = static_cast<int64_t>(steps);
          // Each point is worked out from the start rather than from the point before, so rounding
          // does not add up and the last step lands exactly on the end point.
          board::pointer::Move(static_cast<int32_t>(x1 + (x2 - x1) * k / n),
                               static_cast<int32_t>(y1 + (y2 - y1) * k / n), at);
        }
        at += kDragStepGap;
        board::pointer::Release(at);
        // The whole drag is handed over in advance, and the script waits it out. With 25 steps the
        // release comes 50 + 25 * 20 + 20 = 570 ms after the start and the next command 50 ms
        // later.
        readyAt_ = at + kPointerGap;
        break;
      }
      case ScriptCommand::UntilText:
      case ScriptCommand::UntilEvent:
        // The deadline is set when the command is first reached, not at each look. A wait carried
        // over from the boot before keeps what was left of its time.
        if (!waiting_) {
          waiting_ = true;
          deadline_ = now + command.ticks;
          nextCheck_ = now;
        }
        // The screen is looked at once per poll interval; the log's new lines at every step.
        if (command.kind == ScriptCommand::UntilText && now < nextCheck_ && now < deadline_) {
          advance = false;
          break;
        }
        // Looks before it tests the deadline, so a text that is there at the very last moment
        // still passes.
        if (CheckNow(command)) {
          waiting_ = false;
        } else if (now >= deadline_) {
          Fail(command, std::string(command.kind == ScriptCommand::UntilText ? "until text \"" : "until event ") +
                            command.text + (command.kind == ScriptCommand::UntilText ? "\"" : "") +
                            " timed out after " + Seconds(command.ticks) + " s");
          advance = false;
        } else {
          nextCheck_ = now + kPollInterval;
          advance = false;
        }
        break;
      case ScriptCommand::ExpectText:
        // One look, no waiting: a text that takes time to appear needs an until before it.
        if (!CheckNow(command)) {
          Fail(command, "expect text \"" + command.text + "\": not on the screen");
          advance = false;
        }
        break;
      case ScriptCommand::Shot:
        // A missing shots folder is only noted, so the same script also runs where no pictures are
        // wanted.
        if (!world_.takeShot) {
          if (world_.note)
            world_.note("script line " + std::to_string(command.line) + ": shot " + command.text +
                        " is not kept: no --shots folder");
        } else if (!world_.takeShot(command.text)) {
          Fail(command, "cannot write the shot " + command.text);
          advance = false;
        }
        break;
      case ScriptCommand::Quit:
        Stop();
        advance = false;
        break;
    }
    if (!advance) break;
    ++next_;
  }
  UpdateWake();
  inStep_ = false;
  // Ending the boot comes last, after the wake-up and inStep_ are settled, so nothing here depends
  // on control coming back from the call. The kind is Returned; RunMachine recognizes the script's
  // stop by Stopped().
  if (stopped_) {
    hosted::BootEnd end;
    end.kind = hosted::BootEnd::Returned;
    end.detail = failed_ ? message_ : "the script ended the run";
    hosted::EndBoot(end);
  }
}

void ScriptRunner::EndBoot(const hosted::BootEnd& end, bool lastBoot) {
  // Unhooked first, so that the driver's unload, which runs in a RunBoot of its own, is not driven
  // by the script.
  if (stepping_) {
    hosted::events::SetExternalStep(nullptr, nullptr);
    stepping_ = false;
  }
  if (stopped_) return;
  const uint64_t now = hosted::clock::Now();
  // What the boot left on the screen and in the log settles the checks that come next.
  while (next_ < commands_.size() && readyAt_ <= now) {
    const ScriptCommand& command = commands_[next_];
    if (command.kind == ScriptCommand::UntilText || command.kind == ScriptCommand::UntilEvent) {
      // Not a failure yet: the command keeps its place and may be met in the next boot. If there
      // is none, the loop at the end reports it.
      if (!CheckNow(command)) break;
      waiting_ = false;
    } else if (command.kind == ScriptCommand::ExpectText || command.kind == ScriptCommand::Shot) {
      if (command.kind == ScriptCommand::ExpectText ? !CheckNow(command)
                                                    : world_.takeShot && !world_.takeShot(command.text)) {
        break;
      }
    } else {
      // Input, waits and quit are not settled by what a finished boot left behind, so the catching
      // up stops at them.
      break;
    }
    ++next_;
  }
  if (!lastBoot) {
    // The next boot's clock starts at 0: what was still to wait carries over.
    readyAt_ = readyAt_ > now ? readyAt_ - now : 0;
    // A deadline at 50,000,000 in a boot that ended at 30,000,000 leaves 20,000,000 for the next
    // one. A deadline already passed becomes 0, and the next boot's first look decides.
    deadline_ = deadline_ > now ? deadline_ - now : 0;
    return;
  }
  // No boot follows: the lines left must not need the machine any more.
  for (; next_ < commands_.size(); ++next_) {
    const ScriptCommand& command = commands_[next_];
    switch (command.kind) {
      case ScriptCommand::Quit: Stop(); return;
      // Waits and pointer actions left over are passed by without failing the run, unlike the keys
      // below.
      case ScriptCommand::Wait:
      case ScriptCommand::Mouse:
      case ScriptCommand::Click:
      case ScriptCommand::Wheel:
      case ScriptCommand::Press:
      case ScriptCommand::Release:
      case ScriptCommand::Drag: continue;
      case ScriptCommand::UntilText:
      case ScriptCommand::UntilEvent:
      case ScriptCommand::ExpectText:
        // Checked against the final screen and log, whatever time was left, since nothing can
        // change them any more.
        if (!CheckNow(command)) {
          Fail(command, std::string("the run ended (") + EndName(end) + ") before \"" + command.text + "\" was seen");
          return;
        }
        continue;
      case ScriptCommand::Shot:
        if (world_.takeShot && !world_.takeShot(command.text)) {
          Fail(command, "cannot write the shot " + command.text);
          return;
        }
        continue;
      case ScriptCommand::Key:
      // Keys never given mean that the script did not do what it was written to do, so the run
      // fails even if no check is left.
      case ScriptCommand::Type: Fail(command, "the run ended before this input was given"); return;
    }
  }
  Stop();
}

}  // namespace sim

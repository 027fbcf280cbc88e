// The text of scripted images (see ScriptedImage.h); running them is the loader's (Images.cpp).
#include "platform/image/ScriptedImage.h"

#include <cstdio>
#include <cstdlib>

#include "platform/core/Text.h"
#include "uefi/Guids.h"

namespace hosted::image {
namespace {

struct NamedStatus {
  const char* name;
  EFI_STATUS value;
};

// Serves both directions: ParseStatus searches by name and StatusName by value, each taking the
// first match. A status that is not listed can still be written and printed in hex.
const NamedStatus kStatuses[] = {
    {"EFI_SUCCESS", EFI_SUCCESS},
    {"EFI_LOAD_ERROR", EFI_LOAD_ERROR},
    {"EFI_INVALID_PARAMETER", EFI_INVALID_PARAMETER},
    {"EFI_UNSUPPORTED", EFI_UNSUPPORTED},
    {"EFI_BAD_BUFFER_SIZE", EFI_BAD_BUFFER_SIZE},
    {"EFI_BUFFER_TOO_SMALL", EFI_BUFFER_TOO_SMALL},
    {"EFI_NOT_READY", EFI_NOT_READY},
    {"EFI_DEVICE_ERROR", EFI_DEVICE_ERROR},
    {"EFI_WRITE_PROTECTED", EFI_WRITE_PROTECTED},
    {"EFI_OUT_OF_RESOURCES", EFI_OUT_OF_RESOURCES},
    {"EFI_VOLUME_CORRUPTED", EFI_VOLUME_CORRUPTED},
    {"EFI_VOLUME_FULL", EFI_VOLUME_FULL},
    {"EFI_NO_MEDIA", EFI_NO_MEDIA},
    {"EFI_MEDIA_CHANGED", EFI_MEDIA_CHANGED},
    {"EFI_NOT_FOUND", EFI_NOT_FOUND},
    {"EFI_ACCESS_DENIED", EFI_ACCESS_DENIED},
    {"EFI_NO_RESPONSE", EFI_NO_RESPONSE},
    {"EFI_NO_MAPPING", EFI_NO_MAPPING},
    {"EFI_TIMEOUT", EFI_TIMEOUT},
    {"EFI_NOT_STARTED", EFI_NOT_STARTED},
    {"EFI_ALREADY_STARTED", EFI_ALREADY_STARTED},
    {"EFI_ABORTED", EFI_ABORTED},
    {"EFI_ICMP_ERROR", EFI_ICMP_ERROR},
    {"EFI_TFTP_ERROR", EFI_TFTP_ERROR},
    {"EFI_PROTOCOL_ERROR", EFI_PROTOCOL_ERROR},
    {"EFI_INCOMPATIBLE_VERSION", EFI_INCOMPATIBLE_VERSION},
    {"EFI_SECURITY_VIOLATION", EFI_SECURITY_VIOLATION},
    {"EFI_CRC_ERROR", EFI_CRC_ERROR},
    {"EFI_END_OF_MEDIA", EFI_END_OF_MEDIA},
    {"EFI_END_OF_FILE", EFI_END_OF_FILE},
    {"EFI_INVALID_LANGUAGE", EFI_INVALID_LANGUAGE},
    {"EFI_COMPROMISED_DATA", EFI_COMPROMISED_DATA},
    {"EFI_HTTP_ERROR", EFI_HTTP_ERROR},
};

struct Token {
  std::string text;
  // Keeps a text apart from a bare word: keywords count only when bare, so "model" in quotes is a
  // text and not the option.
  bool quoted = false;
};

// Words and quoted texts (\" \\ \n inside quotes); `#` outside quotes ends the line.
bool Tokenize(std::string_view line, std::vector<Token>* tokens, std::string* error) {
  tokens->clear();
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    // Taking the carriage return as a blank lets scripts with CR LF line ends parse like those
    // with LF.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    Token token;
    if (c == '"') {
      token.quoted = true;
      bool closed = false;
      for (++i; i < line.size();) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        // Consumes the backslash together with the character behind it, so an escaped quote does
        // not close the text. A backslash that ends the line is kept as it is, and the text then
        // fails for want of a closing quote.
        if (d == '\\' && i < line.size()) {
          char e = line[i++];
          if (e == 'n') {
            token.text += '\n';
          } else if (e == '"' || e == '\\') {
            token.text += e;
          } else {
            *error = std::string("unknown escape \\") + e;
            return false;
          }
          continue;
        }
        token.text += d;
      }
      if (!closed) {
        *error = "the text has no closing quote";
        return false;
      }
    } else {
      // A backslash is an ordinary character here, so \EFI\a.efi can stand bare, while the quoted
      // form needs each one doubled. A # ends the word and, on the next round, the line.
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') {
        if (line[i] == '"') {
          *error = "a quote inside a word";
          return false;
        }
        token.text += line[i++];
      }
    }
    tokens->push_back(std::move(token));
  }
  return true;
}

// UTF-8 of the basic plane into UTF-16, without control characters other than a new line.
bool DecodeText(const std::string& text, std::u16string* out, std::string* error) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    // The lead byte gives the top bits and the number of bytes to follow, each of which adds six
    // bits: E2 82 AC runs through 0x02 and 0x82 to 0x20AC.
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code = 0;
    size_t extra = 0;
    if (c < 0x80) {
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      code = c & 0x1F, extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      code = c & 0x0F, extra = 2;
    } else {
      *error = "the text is not UTF-8 of the basic plane";
      return false;
    }
    // The bytes that the lead byte announces must be there before the loop below reads them.
    if (text.size() - i <= extra) {
      *error = "the text is not UTF-8 of the basic plane";
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        *error = "the text is not UTF-8 of the basic plane";
        return false;
      }
      code = code << 6 | (next & 0x3F);
    }
    // Refuses forms longer than needed, such as C0 AF for 0x2F, and surrogates, which are no
    // characters by themselves.
    if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) || (code >= 0xD800 && code <= 0xDFFF) ||
        (code < 0x20 && code != '\n') || code == 0x7F) {
      *error = "the text holds a character it may not";
      return false;
    }
    out->push_back(static_cast<char16_t>(code));
    i += extra + 1;
    // Tested after the append, so a text of exactly kMaxScriptText units still passes.
    if (out->size() > kMaxScriptText) {
      *error = "the text is longer than " + std::to_string(kMaxScriptText) + " characters";
      return false;
    }
  }
  return true;
}

bool ParseAttributes(const std::string& text, uint32_t* attributes) {
  if (text.empty()) return false;
  // A leading digit selects the numeric form, in which base 0 takes 0x7 as hex and 010 as octal,
  // that is 8. Anything else is read as a list of flag names.
  if (text[0] >= '0' && text[0] <= '9') {
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (*end || value > 0xFFFFFFFFul) return false;
    *attributes = static_cast<uint32_t>(value);
    return true;
  }
  uint32_t bits = 0;
  size_t start = 0;
  // With <= a trailing comma still gets its round: "nv," leaves an empty part, which matches no
  // flag and fails the whole list, as does "nv,,bs".
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (part == "nv") {
      bits |= EFI_VARIABLE_NON_VOLATILE;
    } else if (part == "bs") {
      bits |= EFI_VARIABLE_BOOTSERVICE_ACCESS;
    } else if (part == "rt") {
      bits |= EFI_VARIABLE_RUNTIME_ACCESS;
    } else {
      return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  *attributes = bits;
  return true;
}

bool ParseNumber(const std::string& text, uint32_t most, uint32_t* value) {
  // The digit test comes first because strtoull would accept blanks and a sign, turning "-1" into
  // a huge value. A number too large for it comes back as the largest 64-bit value and fails the
  // comparison with `most`.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end || v > most) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// A text of the flash driver's info record: printable ASCII.
bool FlashText(const Token& token, std::string* out, std::string* error) {
  if (!token.quoted) {
    *error = "the flash driver's texts are quoted";
    return false;
  }
  if (token.text.size() > kMaxFlashText) {
    *error = "a flash driver's text is longer than " + std::to_string(kMaxFlashText) + " characters";
    return false;
  }
  for (char c : token.text) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second. A new line written as \n is refused too.
    if (c < 0x20 || c > 0x7E) {
      *error = "the flash driver's texts are printable ASCII";
      return false;
    }
  }
  *out = token.text;
  return true;
}

bool ParseFlashDriver(const std::vector<Token>& t, FlashDriverSettings* flash, std::string* error) {
  static const char kUsage[] =
      "usage: flash-driver VERIFY STEPS STALL [\"ERROR\"] [model \"M\"] [version \"A\" \"B\"] [date \"D\"]";
  if (t.size() < 4 || t[1].quoted || t[2].quoted || t[3].quoted) {
    *error = kUsage;
    return false;
  }
  if (!ParseNumber(t[1].text, 0xFFFFFFFFu, &flash->verify)) {
    *error = "Verify's answer is a 32-bit number";
    return false;
  }
  if (!ParseNumber(t[2].text, kMaxFlashSteps, &flash->steps)) {
    *error = "the steps are a number up to " + std::to_string(kMaxFlashSteps);
    return false;
  }
  if (!ParseNumber(t[3].text, kMaxFlashStall, &flash->stallMicroseconds)) {
    *error = "the stall is up to " + std::to_string(kMaxFlashStall) + " microseconds";
    return false;
  }
  // The optional error text has no keyword, so it must come directly after the three numbers. Its
  // presence alone sets `fails`, even when the text is empty.
  size_t i = 4;
  if (i < t.size() && t[i].quoted) {
    flash->fails = true;
    if (!FlashText(t[i++], &flash->error, error)) return false;
  }
  bool model = false, version = false, date = false;
  while (i < t.size()) {
    const std::string word = t[i].quoted ? std::string() : t[i].text;
    // Picks the flag of the option named, which also catches a repeated option. An option needs
    // its texts behind it: "version" as token 4 requires at least 7 tokens. The options may come
    // in any order.
    bool* seen = word == "model" ? &model : word == "version" ? &version : word == "date" ? &date : nullptr;
    const size_t texts = word == "version" ? 2 : 1;
    if (seen == nullptr || *seen || t.size() - i - 1 < texts) {
      *error = kUsage;
      return false;
    }
    *seen = true;
    if (word == "model" && !FlashText(t[i + 1], &flash->model, error)) return false;
    if (word == "date" && !FlashText(t[i + 1], &flash->date, error)) return false;
    if (word == "version" &&
        (!FlashText(t[i + 1], &flash->versionMajor, error) || !FlashText(t[i + 2], &flash->versionMinor, error)))
      return false;
    i += 1 + texts;
  }
  return true;
}

// A file of the image's own volume: "\" between folders ("/" is taken for it), from the root.
bool ParsePath(const std::vector<Token>& t, const char* usage, std::u16string* path, std::string* error) {
  if (t.size() != 2) {
    *error = std::string("usage: ") + usage;
    return false;
  }
  std::u16string text;
  if (!DecodeText(t[1].text, &text, error)) return false;
  for (char16_t& c : text) {
    if (c == u'/') c = u'\\';
    if (c == u'\n') {
      *error = "a path holds no new line";
      return false;
    }
  }
  if (text.empty() || text == u"\\") {
    *error = "the path names no file";
    return false;
  }
  // Makes the path start at the root: a/b.efi ends up as \a\b.efi, the same as \a\b.efi written
  // out.
  if (text.front() != u'\\') text.insert(text.begin(), u'\\');
  *path = text;
  return true;
}

bool ParseStep(const std::vector<Token>& t, ScriptStep* step, std::string* error) {
  // Yields an empty string for a quoted or absent token, so neither can match a keyword, and the
  // lambda is usable before the token count is known.
  auto word = [&](size_t i) { return i < t.size() && !t[i].quoted ? t[i].text : std::string(); };
  // Must succeed before a step indexes `t` directly; the usage text becomes the error otherwise.
  auto count = [&](size_t least, size_t most, const char* usage) {
    if (t.size() >= least && t.size() <= most) return true;
    *error = std::string("usage: ") + usage;
    return false;
  };
  auto status = [&](size_t i) {
    if (ParseStatus(word(i), &step->status)) return true;
    *error = "unknown status '" + (i < t.size() ? t[i].text : std::string()) + "'";
    return false;
  };
  const std::string verb = word(0);
  if (verb == "print") {
    step->kind = ScriptStep::Print;
    if (!count(2, 2, "print \"TEXT\"")) return false;
    if (!t[1].quoted) {
      *error = "print takes a quoted text";
      return false;
    }
    return DecodeText(t[1].text, &step->text, error);
  }
  if (verb == "set") {
    step->kind = ScriptStep::Set;
    if (!count(5, 5, "set NAME GUID|global ATTRIBUTES HEX")) return false;
    std::string what;
    // The decoder's own message goes into `what` and is dropped, since a bad, empty or quoted name
    // gets the same answer.
    if (!DecodeText(word(1), &step->text, &what) || step->text.empty()) {
      *error = "set takes a variable name";
      return false;
    }
    if (word(2) == "global") {
      step->guid = gEfiGlobalVariableGuid;
    } else if (!StringToGuid(word(2), &step->guid)) {
      *error = "bad GUID '" + t[2].text + "'";
      return false;
    }
    if (!ParseAttributes(word(3), &step->attributes)) {
      *error = "bad attributes '" + t[3].text + "' (say nv,bs,rt or a number)";
      return false;
    }
    // A lone - leaves step->data untouched, so the variable is set with no data. The limit for
    // texts bounds the data in bytes here.
    if (word(4) != "-" && (!ParseHexBytes(word(4), &step->data) || step->data.size() > kMaxScriptText)) {
      *error = "bad data '" + t[4].text + "' (hex bytes, or - for none)";
      return false;
    }
    return true;
  }
  if (verb == "return") {
    step->kind = ScriptStep::Return;
    return count(2, 2, "return STATUS") && status(1);
  }
  if (verb == "fail") {
    step->kind = ScriptStep::Fail;
    if (!count(2, 3, "fail STATUS [\"TEXT\"]") || !status(1)) return false;
    if (t.size() == 3) {
      if (!t[2].quoted) {
        *error = "the exit data is a quoted text";
        return false;
      }
      return DecodeText(t[2].text, &step->text, error);
    }
    // Without a text of its own, the exit data is the status in words: "fail EFI_ABORTED" carries
    // the text EFI_ABORTED, and a status without a name carries its hex form.
    step->text = Utf8ToUtf16(StatusName(step->status));
    return true;
  }
  if (verb == "reset") {
    step->kind = ScriptStep::Reset;
    if (!count(2, 3, "reset cold|warm|shutdown [STATUS]")) return false;
    const std::string type = word(1);
    if (type == "cold") {
      step->resetType = EfiResetCold;
    } else if (type == "warm") {
      step->resetType = EfiResetWarm;
    } else if (type == "shutdown") {
      step->resetType = EfiResetShutdown;
    } else {
      *error = "reset takes cold, warm or shutdown";
      return false;
    }
    // Without a third token, step->status keeps the value that ScriptStep starts with.
    return t.size() == 2 || status(2);
  }
  if (verb == "boot-os") {
    step->kind = ScriptStep::BootOs;
    return count(1, 1, "boot-os");
  }
  if (verb == "flash-driver") {
    step->kind = ScriptStep::FlashDriver;
    return ParseFlashDriver(t, &step->flash, error);
  }
  if (verb == "load-driver") {
    step->kind = ScriptStep::LoadDriver;
    return ParsePath(t, "load-driver PATH", &step->text, error);
  }
  if (verb == "flash") {
    step->kind = ScriptStep::Flash;
    return ParsePath(t, "flash PATH", &step->text, error);
  }
  *error = verb.empty() ? "a line starts with a word" : "unknown word '" + verb + "'";
  return false;
}

// ParseImageScript refuses any step behind one of these. A new kind that ends the image has to be
// added here, or steps after it would be accepted.
bool EndsTheImage(ScriptStep::Kind kind) {
  return kind == ScriptStep::Return || kind == ScriptStep::Fail || kind == ScriptStep::Reset ||
         kind == ScriptStep::BootOs;
}

}  // namespace

bool ParseStatus(std::string_view text, EFI_STATUS* status) {
  for (const NamedStatus& s : kStatuses) {
    if (text == s.name) {
      *status = s.value;
      return true;
    }
  }
  // At least one digit and at most 16 behind the 0x, so the shifts below cannot push bits out of a
  // 64-bit status: 0x1A becomes 1, then 1 * 16 + 10 = 26.
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  EFI_STATUS value = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return false;
    value = value << 4 | static_cast<EFI_STATUS>(digit);
  }
  *status = value;
  return true;
}

std::string StatusName(EFI_STATUS status) {
  for (const NamedStatus& s : kStatuses)
    if (s.value == status) return s.name;
  // The longest result is 0x with 16 digits and the terminator, 19 bytes. ParseStatus reads this
  // form back to the same value.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(status));
  return text;
}

bool ParseImageScript(std::string_view text, std::vector<ScriptStep>* steps, std::string* error) {
  steps->clear();
  if (text.size() > kMaxScriptBytes) {
    *error = "the script is longer than " + std::to_string(kMaxScriptBytes) + " bytes";
    return false;
  }
  // The section may be padded with zeros behind the text.
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  unsigned number = 0;
  const ScriptStep* last = nullptr;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Counts blank and comment lines as well, so that messages name the line as an editor shows
    // it.
    ++number;
    std::vector<Token> tokens;
    std::string what;
    if (line.find('\0') != std::string_view::npos) what = "a zero byte inside the text";
    // Skips a line without tokens, which is why comments may follow a step that ends the image.
    // When Tokenize fails, `what` is set and the line falls through to the error below.
    if (what.empty() && Tokenize(line, &tokens, &what) && tokens.empty()) continue;
    ScriptStep step;
    step.line = number;
    if (what.empty()) {
      if (last && EndsTheImage(last->kind)) {
        what = "nothing runs after line " + std::to_string(last->line);
      } else if (steps->size() == kMaxScriptSteps) {
        what = "more than " + std::to_string(kMaxScriptSteps) + " steps";
      } else {
        // The result is ignored because the check below goes by `what`: a path in ParseStep that
        // returns false without setting the error would let a half-filled step into the list.
        ParseStep(tokens, &step, &what);
      }
    }
    if (!what.empty()) {
      *error = "line " + std::to_string(number) + ": " + what;
      // The steps parsed before the bad line go too, so a caller never holds part of a script.
      steps->clear();
      return false;
    }
    steps->push_back(std::move(step));
    // Taken anew after each push_back, since growing the vector may move the steps and leave the
    // old pointer dangling.
    last = &steps->back();
  }
  return true;
}

}  // namespace hosted::image

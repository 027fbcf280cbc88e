/*
 * Turns a JSON text into a tree of Values by recursive descent. Parse clears the result and runs a
 * Reader, whose ParseValue looks at one character and hands over to the parser for that kind;
 * objects and lists call ParseValue again for what they hold. The parsers share one position in
 * the text and move it past what they accept. The first failure records its message and position,
 * and false then travels up to Document, which turns it into a line and column.
 */
#include "board/Json.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace board::json {
namespace {

// Deep enough for any description; a deeper text is refused rather than recursed into.
constexpr int kMaxDepth = 32;

// Keeps a view of the text, not a copy, so the text must outlive the reader. It is made for one
// Document call: neither the position nor the message is reset.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Blanks are skipped before and after the value, so what is left must be nothing: "1 2" is
  // refused at the 2.
  bool Document(Value* out, std::string* error) {
    Blank();
    if (!ParseValue(out, 0)) return Report(error);
    Blank();
    if (at_ != text_.size()) {
      Fail("text after the value");
      return Report(error);
    }
    return true;
  }

 private:
  bool Report(std::string* error) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < failAt_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    *error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message_;
    return false;
  }

  // Keeps the first message and its position, and returns false so that a caller can fail in one
  // statement. Move at_ beforehand when the error belongs somewhere else, as ParseObject does for
  // a repeated key.
  bool Fail(const std::string& message) {
    if (message_.empty()) {
      message_ = message;
      failAt_ = at_;
    }
    return false;
  }

  void Blank() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  // Matches the letters and does not look at what follows; in "truex" the x is refused by whoever
  // reads next.
  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return Fail("unknown word");
    at_ += word.size();
    return true;
  }

  bool ParseValue(Value* out, int depth) {
    // The outermost value has depth 0, so a value inside 32 containers is read and one inside 33
    // is refused. This bounds the use of the stack.
    if (depth > kMaxDepth) return Fail("nested too deeply");
    if (at_ >= text_.size()) return Fail("a value is missing");
    char c = text_[at_];
    switch (c) {
      case '{': return ParseObject(out, depth);
      case '[': return ParseArray(out, depth);
      // The kind is set before the content is read, so after a failure the output can hold a
      // partly filled value.
      case '"': out->kind = Value::String; return ParseString(&out->string);
      case 't': out->kind = Value::Bool, out->boolean = true; return Literal("true");
      case 'f': out->kind = Value::Bool, out->boolean = false; return Literal("false");
      case 'n': out->kind = Value::Null; return Literal("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber(out);
        return Fail(std::string("unexpected character '") + c + "'");
    }
  }

  bool ParseObject(Value* out, int depth) {
    out->kind = Value::Object;
    ++at_;
    Blank();
    // The empty object is handled here, before the loop. After a comma the loop insists on another
    // key, which refuses {"a":1,}.
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      Blank();
      if (at_ >= text_.size() || text_[at_] != '"') return Fail("a key in quotes is expected");
      size_t keyAt = at_;
      std::string key;
      if (!ParseString(&key)) return false;
      if (out->Find(key) != nullptr) {
        at_ = keyAt;
        return Fail("the key \"" + key + "\" is given twice");
      }
      Blank();
      if (at_ >= text_.size() || text_[at_] != ':') return Fail("':' is expected after a key");
      ++at_;
      Blank();
      // The member is added first and filled in place. Nested values grow vectors of their own, so
      // the reference from back() holds during the recursion.
      out->members.push_back({std::move(key), Value()});
      if (!ParseValue(&out->members.back().value, depth + 1)) return false;
      Blank();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '}') {
        ++at_;
        return true;
      }
      return Fail("',' or '}' is expected");
    }
  }

  bool ParseArray(Value* out, int depth) {
    out->kind = Value::Array;
    ++at_;
    Blank();
    // An empty list ends here; a ']' after a comma reaches ParseValue instead and is refused as an
    // unexpected character.
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      Blank();
      out->items.emplace_back();
      if (!ParseValue(&out->items.back(), depth + 1)) return false;
      Blank();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == ']') {
        ++at_;
        return true;
      }
      return Fail("',' or ']' is expected");
    }
  }

  // Picks one to four bytes by the size of the code: 0xE9 becomes C3 A9, and 0x1F600 becomes F0 9F
  // 98 80. Surrogates must be joined or refused beforehand, as they are not checked here.
  static void AppendUtf8(std::string* out, uint32_t code) {
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (code >> 18)));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  bool Hex4(uint32_t* out) {
    if (at_ + 4 > text_.size()) return Fail("\\u needs four hex digits");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[at_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return Fail("\\u needs four hex digits");
      }
    }
    *out = v;
    return true;
  }

  // Expects at_ on the opening quote and leaves it behind the closing one. The decoded text is
  // appended to out, which must therefore start empty.
  bool ParseString(std::string* out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= text_.size()) return Fail("a string is not closed");
      // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and taken for control
      // characters below.
      unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return Fail("a control character in a string");
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        ++at_;
        continue;
      }
      ++at_;
      if (at_ >= text_.size()) return Fail("a string is not closed");
      char e = text_[at_++];
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t code = 0;
          if (!Hex4(&code)) return false;
          if (code >= 0xDC00 && code <= 0xDFFF) return Fail("a lone low surrogate");
          if (code >= 0xD800 && code <= 0xDBFF) {
            uint32_t low = 0;
            if (text_.substr(at_, 2) != "\\u") return Fail("a high surrogate without its low one");
            at_ += 2;
            if (!Hex4(&low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("a high surrogate without its low one");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          // With raw control characters refused as well, no decoded string contains a NUL that
          // would cut it short as a C string.
          if (code == 0) return Fail("\\u0000 in a string");
          AppendUtf8(out, code);
          break;
        }
        default: return Fail(std::string("unknown escape \\") + e);
      }
    }
  }

  // Checks the JSON form by hand, because strtoll would also take forms such as "007". The text is
  // kept for numbers of every form; the integer value is set only for whole ones.
  bool ParseNumber(Value* out) {
    size_t start = at_;
    out->kind = Value::Number;
    bool whole = true;
    if (text_[at_] == '-') ++at_;
    auto digits = [&] {
      size_t first = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ > first;
    };
    size_t intStart = at_;
    if (!digits()) return Fail("a number needs digits");
    // A lone 0 passes, also as -0 or 0.5, but 01 does not.
    if (text_[intStart] == '0' && at_ - intStart > 1) return Fail("a number starts with 0");
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      // The spelling decides, not the value: 1.0 and 1e3 do not count as whole.
      whole = false;
      if (!digits()) return Fail("a number needs digits after '.'");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      whole = false;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return Fail("a number needs digits in its exponent");
    }
    out->text = std::string(text_.substr(start, at_ - start));
    if (whole) {
      // strtoll reports overflow through errno alone, so it is cleared first. 9223372036854775808
      // is one too large: integer stays false and number 0, yet the parse succeeds and the text is
      // kept.
      errno = 0;
      char* end = nullptr;
      long long v = std::strtoll(out->text.c_str(), &end, 10);
      out->integer = errno == 0 && end != nullptr && *end == '\0';
      out->number = out->integer ? v : 0;
    }
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
  std::string message_;
  size_t failAt_ = 0;
};

}  // namespace

// A linear search; null when the key is absent, and also for a value that is not an object, since
// it has no members. The pointer is good until members changes.
const Value* Value::Find(std::string_view key) const {
  for (const auto& [name, value] : members)
    if (name == key) return &value;
  return nullptr;
}

// The names carry their article so that they fit into messages such as "a string, not a number".
const char* KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Null: return "null";
    case Value::Bool: return "true or false";
    case Value::Number: return "a number";
    case Value::String: return "a string";
    case Value::Array: return "a list";
    case Value::Object: return "an object";
  }
  return "?";
}

// The result is cleared first because the parsers append to it. On success error is left
// untouched.
bool Parse(std::string_view text, Value* out, std::string* error) {
  *out = Value();
  return Reader(text).Document(out, error);
}

}  // namespace board::json

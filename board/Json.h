// A small JSON reader for the board description file: objects keep their keys in file order and
// refuse a key given twice; numbers keep whether they are whole and fit 64 bits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace board::json {

struct Value {
  enum Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Null;
  bool boolean = false;
  // Number: its text, and the value when it is a whole number within int64_t.
  std::string text;
  bool integer = false;
  int64_t number = 0;
  std::string string;  // UTF-8
  std::vector<Value> items;
  // A key and its value, in file order. Declared here, defined below: a pair over Value would
  // need Value complete where clang instantiates the vector's destructor.
  struct Member;
  std::vector<Member> members;

  const Value* Find(std::string_view key) const;
};

struct Value::Member {
  std::string key;
  Value value;
};

const char* KindName(Value::Kind kind);

// Parses the whole text (one value, blanks around it); false with "line L, column C: what" in error.
bool Parse(std::string_view text, Value* out, std::string* error);

}  // namespace board::json

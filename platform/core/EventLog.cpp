/*
 * Builds JSON log lines piece by piece and keeps them in one process-wide state, with an optional
 * file as a second destination. An event's constructor writes the opening fields, the chained
 * setters append to the same string, and the destructor closes the object and delivers it. Lines
 * therefore appear in the order events are destroyed, while their times are those of construction.
 */
#include "platform/core/EventLog.h"

#include <cstdio>

#include "platform/core/Services.h"
#include "platform/core/Text.h"

namespace hosted {
namespace {

struct LogState {
  std::FILE* file = nullptr;
  unsigned boot = 1;
  std::vector<std::string> lines;
};

LogState& State() {
  static LogState state;
  return state;
}

// The leading comma is valid because the constructor has already written three fields.
void AppendKey(std::string& line, std::string_view key) {
  line += ", \"";
  line += JsonEscape(key);
  line += "\": ";
}

}  // namespace

// Closes the previous file before replacing the handle. If fopen fails, the handle stays null and
// lines are kept in memory only.
void EventLog::Open(const std::string& path, unsigned boot) {
  LogState& s = State();
  Close();
  s.boot = boot;
  s.lines.clear();
  if (!path.empty()) {
    // Boot 1 starts a new log; later boots of the run append to it.
    s.file = std::fopen(path.c_str(), boot <= 1 ? "w" : "a");
  }
}

void EventLog::Close() {
  LogState& s = State();
  if (s.file) {
    std::fclose(s.file);
    s.file = nullptr;
  }
}

const std::vector<std::string>& EventLog::Lines() { return State().lines; }
void EventLog::Clear() { State().lines.clear(); }

LogEvent::LogEvent(std::string_view kind) {
  // 10000 ticks of 100 ns make 1 ms, rounded down: 25000 ticks give 2.
  uint64_t ms = clock::Now() / 10000;
  line_ = "{\"t\": " + std::to_string(ms) + ", \"boot\": " + std::to_string(State().boot) + ", \"kind\": \"" +
          JsonEscape(kind) + "\"";
}

LogEvent::~LogEvent() {
  line_ += "}";
  LogState& s = State();
  s.lines.push_back(line_);
  if (s.file) {
    std::fputs(line_.c_str(), s.file);
    std::fputc('\n', s.file);
    // Flushed per line, so events already written survive an abort.
    std::fflush(s.file);
  }
}

LogEvent& LogEvent::Str(std::string_view key, std::string_view value) {
  AppendKey(line_, key);
  line_ += "\"" + JsonEscape(value) + "\"";
  return *this;
}

LogEvent& LogEvent::Num(std::string_view key, int64_t value) {
  AppendKey(line_, key);
  line_ += std::to_string(value);
  return *this;
}

LogEvent& LogEvent::Nums(std::string_view key, const std::vector<int64_t>& values) {
  AppendKey(line_, key);
  line_ += "[";
  for (size_t i = 0; i < values.size(); ++i) line_ += (i ? ", " : "") + std::to_string(values[i]);
  line_ += "]";
  return *this;
}

// At most "0x", 16 digits and the terminator, 19 bytes, so 24 suffice.
LogEvent& LogEvent::Hex(std::string_view key, uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return Str(key, text);
}

LogEvent& LogEvent::Guid(std::string_view key, const EFI_GUID& guid) { return Str(key, GuidToString(guid)); }

LogEvent& LogEvent::Bool(std::string_view key, bool value) {
  AppendKey(line_, key);
  line_ += value ? "true" : "false";
  return *this;
}

}  // namespace hosted

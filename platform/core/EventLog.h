// The JSONL event log of a run: one object per line, {"t": ms, "boot": n, "kind": ..., ...}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/UefiBase.h"

namespace hosted {

class EventLog {
 public:
  // path empty: lines are kept in memory only.
  static void Open(const std::string& path, unsigned boot);
  static void Close();
  static const std::vector<std::string>& Lines();  // every line of this boot
  static void Clear();
};

// Builds one event and writes it when it goes out of scope.
class LogEvent {
 public:
  explicit LogEvent(std::string_view kind);
  ~LogEvent();
  LogEvent(const LogEvent&) = delete;
  LogEvent& operator=(const LogEvent&) = delete;

  LogEvent& Str(std::string_view key, std::string_view value);
  LogEvent& Num(std::string_view key, int64_t value);
  LogEvent& Nums(std::string_view key, const std::vector<int64_t>& values);  // a JSON array
  LogEvent& Hex(std::string_view key, uint64_t value);                       // "0x..." string
  LogEvent& Guid(std::string_view key, const EFI_GUID& guid);
  LogEvent& Bool(std::string_view key, bool value);

 private:
  std::string line_;
};

}  // namespace hosted

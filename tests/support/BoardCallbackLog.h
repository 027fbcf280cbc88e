// The "board.callback" events of the running boot: what the board's form drivers were told, for
// tests that change a setting through any front end and check what its driver saw.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "uefi/HiiPackages.h"

namespace boardlog {

struct BoardCallback {
  std::string driver;
  int64_t action;
  int64_t value;  // -1: none logged
  bool operator==(const BoardCallback&) const = default;
};
void PrintTo(const BoardCallback& callback, std::ostream* out);

// The callbacks the event log holds for that question, in order.
std::vector<BoardCallback> BoardCallbacks(EFI_QUESTION_ID question);

}  // namespace boardlog

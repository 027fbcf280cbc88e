/*
 * Filters the event log's JSON lines down to the board callbacks of one question, in log order,
 * and prints them readably in gtest's failure messages.
 */
#include "tests/support/BoardCallbackLog.h"

#include "board/Json.h"
#include "platform/core/EventLog.h"

namespace boardlog {

void PrintTo(const BoardCallback& callback, std::ostream* out) {
  *out << "{" << callback.driver << ", action " << callback.action << ", value " << callback.value << "}";
}

std::vector<BoardCallback> BoardCallbacks(EFI_QUESTION_ID question) {
  std::vector<BoardCallback> found;
  for (const std::string& line : hosted::EventLog::Lines()) {
    board::json::Value event;
    std::string error;
    // A line that does not parse as JSON is skipped without failing the test.
    if (!board::json::Parse(line, &event, &error)) continue;
    const board::json::Value* kind = event.Find("kind");
    if (kind == nullptr || kind->string != "board.callback") continue;
    const board::json::Value* id = event.Find("question");
    if (id == nullptr || id->number != question) continue;
    const board::json::Value* driver = event.Find("driver");
    const board::json::Value* action = event.Find("action");
    const board::json::Value* value = event.Find("value");
    // A missing action or value becomes -1, so a logged -1 looks the same as none.
    found.push_back({driver ? driver->string : "", action ? action->number : -1, value ? value->number : -1});
  }
  return found;
}

}  // namespace boardlog

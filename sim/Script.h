// The simulator's input script: timed keys, checks of the screen and the event log, screenshots.
//
// The script runs on the platform's clock inside the boot: at every dispatch point it takes its
// next steps, feeds keys to the console's keyboard at their ticks, and tells the keyboard when it
// must wake waiting code again. One line is one command; `#` starts a comment. A script that runs
// out of lines ends the run as `quit` does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/console/Console.h"

namespace sim {

struct ScriptCommand {
  enum Kind {
    Wait,
    Key,
    Type,
    Mouse,
    Click,
    Wheel,
    Drag,
    UntilText,
    UntilEvent,
    ExpectText,
    Shot,
    Quit,
    Press,
    Release
  };
  Kind kind = Wait;
  unsigned line = 0;
  uint64_t ticks = 0;  // wait: how long; until: the timeout
  std::string text;    // the text to find, the event kind, the shot's name, or what `type` types
  std::vector<hosted::console::input::Key> keys;  // key: one; type: one per character
  uint32_t x = 0, y = 0;                          // mouse: the pointer's screen position; drag: the press
  uint32_t x2 = 0, y2 = 0;                        // drag: the release
};

// Reads a script. A bad line gives false with "line N: what is wrong" in error.
bool ParseScript(const std::string& source, std::vector<ScriptCommand>* commands, std::string* error);
bool LoadScript(const std::string& path, std::vector<ScriptCommand>* commands, std::string* error);
// One key of `key NAME`: a name (F1, ESC, SHIFT+TAB, CTRL+F2 ...), a modifier or lock key alone, or one character.
bool ParseKeyName(const std::string& name, hosted::console::input::Key* key);
// "500ms", "2s", "1.5s" in clock ticks.
bool ParseDuration(const std::string& text, uint64_t* ticks);

// What the script reads and writes, so that tests can give it a fake screen.
struct ScriptWorld {
  std::function<std::string()> screenText;  // the text grid
  // Whether a text found in screenText is also seen on the screen; null: finding it is enough.
  std::function<bool(const std::string& text)> textShown;
  std::function<const std::vector<std::string>&()> eventLines;  // this boot's event log
  std::function<bool(const std::string& name)> takeShot;        // NAME.png; null: shots are not kept
  std::function<void(const std::string& message)> note;         // a remark for the person running it
};
// The platform's text grid (a text counts once its cells show in the frame buffer) and event log,
// shots into shotsDir (none when it is empty), notes to stderr.
ScriptWorld PlatformWorld(const std::string& shotsDir);

class ScriptRunner {
 public:
  ScriptRunner(std::vector<ScriptCommand> commands, ScriptWorld world);
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // After PlatformStart of each boot: the runner takes its steps at every dispatch point from then on.
  EFI_STATUS BeginBoot();
  // After RunBoot returned, before PlatformStop: settles what the boot's last screen and event log
  // can decide. lastBoot: no boot follows, so every line left must be decided now.
  void EndBoot(const hosted::BootEnd& end, bool lastBoot);

  // The script ended the run: it quit, ran out of lines, or failed.
  bool Stopped() const { return stopped_; }
  bool Failed() const { return failed_; }
  const std::string& Message() const { return message_; }
  int ExitStatus() const { return failed_ ? 1 : 0; }

  // One round of steps at the current tick. Ends the boot (EndBoot) when the script quits or fails.
  void Step();

 private:
  bool CheckNow(const ScriptCommand& command);
  void Fail(const ScriptCommand& command, const std::string& what);
  void Stop();
  void UpdateWake();

  std::vector<ScriptCommand> commands_;
  ScriptWorld world_;
  size_t next_ = 0;         // the command that runs next
  uint64_t readyAt_ = 0;    // tick from which it may run
  bool clickHeld_ = false;  // a click's button is down: the line ends with its release
  bool waiting_ = false;    // an `until` is running: deadline_ and nextCheck_ hold
  uint64_t deadline_ = 0;
  uint64_t nextCheck_ = 0;
  size_t eventCursor_ = 0;  // the log lines an `until event` already looked at
  bool stopped_ = false;
  bool failed_ = false;
  bool inStep_ = false;
  std::string message_;
  bool stepping_ = false;  // the platform calls Step at its dispatch points
};

}  // namespace sim

/*
 * Boots the simulated firmware up to the requested number of times, taking each boot through
 * start, run, unload and report. RunMachine sets up the script and the window once, then brackets
 * each boot with PlatformStart and PlatformStop. Inside RunBoot, StartDriver installs the board
 * and calls the driver's entry point, and boot device selection follows if that returns. A
 * DriverStart record, filled in place because a boot can end in the middle of a call, carries the
 * outcome to StopDriver and the summary. Script position and wall clock carry over from one boot
 * to the next.
 */
#include "sim/Machine.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "EngineServices.h"
#include "board/Board.h"
#include "gfx/DrawObserver.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/console/DrawnTexts.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "sim/BootDeviceSelection.h"
#include "sim/DriverImage.h"
#include "sim/Script.h"
#include "sim/TestPage.h"
#include "sim/Window.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LoadedImage.h"

namespace sim {
namespace {

// Makes each prefix of the path in turn: "out/run1" makes "out", then "out/run1". A folder that
// already exists is no failure, and an empty path makes nothing and succeeds.
bool MakeDirs(const std::string& path) {
  std::string partial;
  for (size_t i = 0; i <= path.size(); ++i) {
    // The loop goes one step past the last character, so the final component is made without a
    // trailing slash; the slash that starts an absolute path finds partial empty and is skipped.
    if (i == path.size() || path[i] == '/') {
      if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (i < path.size()) partial += path[i];
  }
  return true;
}

// Relies on the log's exact spacing: the searched text is 9 characters long, so the value starts 9
// past the match.
std::string KindOf(const std::string& line) {
  size_t at = line.find("\"kind\": \"");
  if (at == std::string::npos) return "?";
  at += 9;
  return line.substr(at, line.find('"', at) - at);
}

// How a boot ended, as the summary says it.
std::string EndText(const hosted::BootEnd& end, const ScriptRunner* script) {
  switch (end.kind) {
    case hosted::BootEnd::Reset: return "reset (type " + std::to_string(static_cast<unsigned>(end.resetType)) + ")";
    case hosted::BootEnd::Handoff: return "handed off to " + end.detail;
    case hosted::BootEnd::Returned: break;
  }
  // A script that stops during a boot ends it with the kind Returned, so only Stopped() tells that
  // from a boot that ran to its end.
  if (script != nullptr && script->Stopped())
    return script->Failed() ? "a script check failed" : "the script ended the run";
  return "boot ended without a reset";
}

std::string Hex(EFI_STATUS status) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(status));
  return text;
}

// What happened to the driver in the boot, then how the boot ended.
void PrintSummary(unsigned boot, const hosted::BootEnd& end, const DriverStart& start, const ScriptRunner* script) {
  // The map keeps the kinds sorted by name, so the counts print in the same order from run to run.
  std::map<std::string, int> kinds;
  for (const std::string& line : hosted::EventLog::Lines()) ++kinds[KindOf(line)];
  const std::string ending = EndText(end, script);
  std::string line;
  if (start.returned) {
    line = "driver entry returned " + Hex(start.status) + "; " + ending;
  } else if (start.entered) {
    line = "the driver's entry point did not return: " + ending;
  } else if (end.kind == hosted::BootEnd::Returned && script != nullptr && script->Stopped()) {
    // Tested ahead of boardFound: a script that stops this early also leaves the start unfinished,
    // and the lines below would blame the board or the image.
    line = ending + " before the driver started";
  } else if (start.boardFound) {
    line = "the driver's image could not be made (" + Hex(start.status) + "); " + ending;
  } else {
    line = "the board was not installed; " + ending;
  }
  std::printf("boot %u: %s\n", boot, line.c_str());
  std::printf("  events:");
  for (const auto& [kind, count] : kinds) std::printf(" %s=%d", kind.c_str(), count);
  std::printf("\n");
}

}  // namespace

// For callers whose boot reaches the end of the call: if the boot ends inside it, the record is
// lost with the return value.
DriverStart StartDriver(const std::string& boardName) {
  DriverStart start;
  StartDriver(boardName, &start);
  return start;
}

void StartDriver(const std::string& boardName, DriverStart* start) {
  *start = DriverStart{};
  board::BoardInstance instance;
  start->boardFound = board::InstallBoard(boardName, &instance);
  if (!start->boardFound) return;
  EFI_HANDLE image = nullptr;
  EFI_STATUS status = CreateDriverImageHandle(instance.driverVolume, &image);
  // On failure start->image stays null, which later makes StopDriver return without looking for an
  // Unload.
  if (EFI_ERROR(status)) {
    hosted::LogEvent("image.load").Str("path", "fwsetup").Hex("status", status);
    start->status = status;
    return;
  }
  start->image = image;
  hosted::LogEvent("image.start").Str("path", "fwsetup");
  // Taken after the board and the image handle exist, so that their buffers belong to the baseline
  // and do not show up as the driver's in StopDriver.
  start->poolBeforeEntry = hosted::pool::LeakReport();
  // The texts the driver's graphics draw, for the scripts (the driver's teardown lets go).
  gfx::SetDrawObserver(hosted::console::drawn::Observer());
  // Set before the call, since a reset or hand-off inside the driver never gets to the line after
  // it.
  start->entered = true;
  start->status = FwsetupEntryPoint(image, hosted::SystemTable());
  start->returned = true;
  // Until the graphical setup exists, this board's setup entry shows the test page.
  if (board::InstalledBoard().SetupRunsTestPage() && !EFI_ERROR(start->status)) InstallTestPageSetup();
  hosted::LogEvent("image.exit").Str("path", "fwsetup").Hex("status", start->status);
}

EFI_STATUS StopDriver(const DriverStart& start) {
  if (start.image == nullptr) return EFI_UNSUPPORTED;
  EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
  if (EFI_ERROR(hosted::BootServices()->HandleProtocol(start.image, &gEfiLoadedImageProtocolGuid,
                                                       reinterpret_cast<VOID**>(&image))) ||
      image->Unload == nullptr) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS status = EFI_UNSUPPORTED;
  // Unload is driver code too, so it gets a RunBoot of its own. If the boot ends inside it, status
  // keeps EFI_UNSUPPORTED and the pool is not compared.
  hosted::RunBoot([&] { status = image->Unload(start.image); });
  hosted::LogEvent("image.unload").Str("path", "fwsetup").Hex("status", status);
  std::string report = hosted::pool::LeakReport();
  // The two reports are compared as text. A refused unload is left out, because a driver that
  // stays loaded still holds its memory.
  if (!EFI_ERROR(status) && report != start.poolBeforeEntry) {
    // Only a driver that got control back can have given its buffers back.
    hosted::LogEvent(start.endedInside ? "driver.held" : "driver.leak")
        .Str("before", start.poolBeforeEntry)
        .Str("after", report);
  }
  return status;
}

int RunMachine(const SimOptions& options) {
  if (!MakeDirs(options.stateDir)) {
    std::fprintf(stderr, "fwsetup-sim: cannot create the state folder %s\n", options.stateDir.c_str());
    return 2;
  }
  std::unique_ptr<ScriptRunner> script;
  if (!options.script.empty()) {
    std::vector<ScriptCommand> commands;
    std::string error;
    if (!LoadScript(options.script, &commands, &error)) {
      std::fprintf(stderr, "fwsetup-sim: %s\n", error.c_str());
      return 2;
    }
    if (!options.shotsDir.empty() && !MakeDirs(options.shotsDir)) {
      std::fprintf(stderr, "fwsetup-sim: cannot create the shots folder %s\n", options.shotsDir.c_str());
      return 2;
    }
    // One runner serves all boots, so a script goes on after a reset at the line it had reached.
    script = std::make_unique<ScriptRunner>(std::move(commands), PlatformWorld(options.shotsDir));
  }
  hosted::console::SelectStartResolution(options.width, options.height);
  std::unique_ptr<Window> window;
  if (options.window) {
    std::string error;
    window = Window::Open("fwsetup-sim", &error);
    if (!window) {
      std::fprintf(stderr, "fwsetup-sim: %s (without a display, run with --headless)\n", error.c_str());
      return 2;
    }
  }
  // The board's RTC runs on between boots: each boot starts where the last one's clock ended.
  int64_t wallClock =
      options.realClock ? static_cast<int64_t>(std::time(nullptr)) : hosted::PlatformOptions{}.wallClockStart;
  for (unsigned boot = 1; boot <= options.boots; ++boot) {
    hosted::PlatformOptions platform;
    platform.stateDir = options.stateDir;
    platform.realClock = options.realClock;
    platform.boot = boot;
    platform.wallClockStart = wallClock;
    platform.nics = options.nics;
    hosted::PlatformStart(platform);
    // Has to follow PlatformStart, because the runner hooks itself into the running platform's
    // events, and to precede RunBoot, so that the script is there from the first dispatch point.
    if (script && EFI_ERROR(script->BeginBoot())) {
      std::fprintf(stderr, "fwsetup-sim: the script cannot run in this boot\n");
      hosted::PlatformStop();
      return 2;
    }
    if (window) window->BeginBoot(boot);

    DriverStart start;
    // Filled as the start goes, so that the driver is unloaded even when the boot ended inside it.
    hosted::BootEnd end = hosted::RunBoot([&] {
      StartDriver(options.board, &start);
      // Only the return counts, not the status: boot device selection also follows a driver that
      // reported an error.
      if (start.returned) RunBootDeviceSelection();
    });
    if (!start.boardFound && !(script && script->Stopped())) {
      // The lookup is repeated for its error text. If it succeeds, the board exists but could not
      // be installed, and the message says that instead.
      board::BoardChoice chosen;
      std::string error;
      if (board::FindBoard(options.board, &chosen, &error)) error = "the board " + options.board + " was not installed";
      std::fprintf(stderr, "fwsetup-sim: %s\n", error.c_str());
      hosted::PlatformStop();
      return 2;
    }
    // Settled before the script's EndBoot, which fails the lines left over only when no boot
    // follows. With three boots allowed, a reset in boot 1 goes on and a reset in boot 3 is the
    // last.
    bool lastBoot = end.kind != hosted::BootEnd::Reset || boot == options.boots || (script && script->Stopped()) ||
                    (window && window->Closed());
    if (script) script->EndBoot(end, lastBoot);
    // Written before the driver's teardown can touch the screen. Each boot overwrites the file, so
    // the last boot's screen is the one that stays.
    hosted::console::WriteTextGrid(options.stateDir + "/screen.txt");
    if (window) window->EndBoot("boot " + std::to_string(boot) + ": " + EndText(end, script.get()));
    start.endedInside = end.kind != hosted::BootEnd::Returned || (script && script->Stopped());
    StopDriver(start);

    PrintSummary(boot, end, start, script.get());
    // The clock counts 10,000,000 ticks a second. The division drops the fraction and the added
    // second makes up for it: 25,300,000 ticks move the wall clock on by 3 seconds, so the next
    // boot never starts earlier than this one ended.
    wallClock += static_cast<int64_t>(hosted::clock::Now() / 10000000) + 1;
    hosted::PlatformStop();
    if (lastBoot) break;
  }
  std::printf("state: %s (variables.json, events.jsonl, screen.txt)\n", options.stateDir.c_str());
  // A person watching without a script closes the window when done.
  if (window && !window->Closed() && !script) window->Linger("the run ended");
  if (script && script->Failed()) {
    std::fprintf(stderr, "fwsetup-sim: %s\n", script->Message().c_str());
    return script->ExitStatus();
  }
  return 0;
}

}  // namespace sim

#include "fuzz/support/FuzzBoot.h"

#include <cstdio>
#include <cstdlib>

#include "EngineServices.h"
#include "driver/DriverEntry.h"
#include "driver/LayerWiring.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/variables/VariableStore.h"

namespace fuzzboot {
namespace {

std::function<void()>& Seed() {
  static std::function<void()> seed;
  return seed;
}

void StartPlatform() {
  // The smallest screen: no target draws on it, and the driver's teardown resets and clears the text
  // console after every input, which costs per cell.
  hosted::console::SelectStartResolution(640, 480);
  hosted::PlatformStart({});
  if (Seed()) Seed()();
}

// What the platform keeps of an input on the host heap (its variables, events and console calls) is
// given back before the input ends, and the variables are seeded again for the next: an input then
// frees as many host blocks as it allocates, and libFuzzer's leak check (a scan of the whole heap
// whenever an input ends with more allocations than frees) is left to inputs that really leak.
void ForgetInput() {
  hosted::variables::Reset();
  if (Seed()) Seed()();
  hosted::EventLog::Clear();
  hosted::console::ClearTextCalls();
}

}  // namespace

void SetStoreSeed(const std::function<void()>& seed) { Seed() = seed; }

void RunInput(const std::function<void()>& body) {
  if (!hosted::PlatformRunning()) StartPlatform();
  // Only the count is taken here: the report's text is built when the input leaves more behind.
  const size_t blocks = hosted::pool::LiveBlocks();

  EFI_SYSTEM_TABLE* st = hosted::SystemTable();
  EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
  PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
  // The floors wired as the driver's start wires them.
  ConnectLayers();
  hosted::BootEnd end = hosted::RunBoot(body);
  hosted::RunBoot([] { UnloadSetupEngine(nullptr); });

  if (const size_t after = hosted::pool::LiveBlocks(); after != blocks) {
    std::fprintf(stderr, "fuzz: the input left memory allocated (%zu live blocks before, %zu after)\n%s", blocks, after,
                 hosted::pool::LeakReport().c_str());
    std::abort();
  }
  // A reset or a hand-off ends the boot: the next input gets a new one.
  if (end.kind != hosted::BootEnd::Returned)
    hosted::PlatformStop();
  else
    ForgetInput();
}

void RunPlatformInput(const std::function<void()>& body) {
  if (!hosted::PlatformRunning()) StartPlatform();
  const size_t blocks = hosted::pool::LiveBlocks();
  hosted::BootEnd end = hosted::RunBoot(body);
  if (const size_t after = hosted::pool::LiveBlocks(); after != blocks) {
    std::fprintf(stderr, "fuzz: the input left memory allocated (%zu live blocks before, %zu after)\n%s", blocks, after,
                 hosted::pool::LeakReport().c_str());
    std::abort();
  }
  if (end.kind != hosted::BootEnd::Returned)
    hosted::PlatformStop();
  else
    ForgetInput();
}

}  // namespace fuzzboot

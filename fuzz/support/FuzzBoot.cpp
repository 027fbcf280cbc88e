#include "fuzz/support/FuzzBoot.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "EngineServices.h"
#include "driver/DriverEntry.h"
#include "driver/LayerWiring.h"
#include "platform/Platform.h"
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
  hosted::PlatformStart({});
  if (Seed()) Seed()();
}

}  // namespace

void SetStoreSeed(const std::function<void()>& seed) { Seed() = seed; }

void RunInput(const std::function<void()>& body) {
  if (!hosted::PlatformRunning()) StartPlatform();
  hosted::variables::Reset();
  if (Seed()) Seed()();
  hosted::EventLog::Clear();
  size_t blocks = hosted::pool::LiveBlocks();
  std::string before = hosted::pool::LeakReport();

  EFI_SYSTEM_TABLE* st = hosted::SystemTable();
  EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
  PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
  // The floors wired as the driver's start wires them.
  ConnectLayers();
  hosted::BootEnd end = hosted::RunBoot(body);
  hosted::RunBoot([] { UnloadSetupEngine(nullptr); });

  if (hosted::pool::LiveBlocks() != blocks) {
    std::fprintf(stderr, "fuzz: the input left memory allocated\nbefore:\n%safter:\n%s", before.c_str(),
                 hosted::pool::LeakReport().c_str());
    std::abort();
  }
  // A reset or a hand-off ends the boot: the next input gets a new one.
  if (end.kind != hosted::BootEnd::Returned) hosted::PlatformStop();
}

void RunPlatformInput(const std::function<void()>& body) {
  if (!hosted::PlatformRunning()) StartPlatform();
  hosted::EventLog::Clear();
  const size_t blocks = hosted::pool::LiveBlocks();
  hosted::BootEnd end = hosted::RunBoot(body);
  if (hosted::pool::LiveBlocks() != blocks) {
    std::fprintf(stderr, "fuzz: the input left memory allocated\n%s", hosted::pool::LeakReport().c_str());
    std::abort();
  }
  if (end.kind != hosted::BootEnd::Returned) hosted::PlatformStop();
}

}  // namespace fuzzboot

// The hosted machine the graphics benchmarks draw on, started once per process on the real clock,
// with the engine's and the platform's service tables pointing at it and the fallback typeface
// installed.
#pragma once

#include "EngineServices.h"
#include "gui/media/FontTable.h"
#include "platform/Platform.h"

namespace bench {

struct GraphicsMachine {
  GraphicsMachine() {
    hosted::PlatformOptions options;
    options.realClock = true;
    EFI_SYSTEM_TABLE* st = hosted::PlatformStart(options);
    EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
    PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
    ready = !EFI_ERROR(InstallFallbackTypeface());
  }
  bool ready = false;  // the typeface is there to draw text with
};

inline GraphicsMachine& TheGraphicsMachine() {
  static GraphicsMachine machine;
  return machine;
}

}  // namespace bench

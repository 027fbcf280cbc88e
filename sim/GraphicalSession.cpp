// Built without type information: it makes the runtime's classes, which carry none.
#include "sim/GraphicalSession.h"

#include "BoardPointer.h"
#include "EngineServices.h"
#include "boot/post/PostKeys.h"
#include "engine/base/BaseLib.h"
#include "gui/media/FontTable.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/CursorSink.h"
#include "gui/widget/LayoutAttributes.h"
#include "gui/widget/TextBox.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/ConsoleControl.h"
#include "uefi/Protocol/GraphicsOutput.h"

namespace sim {

namespace {

// The machine's timer tick: on the virtual clock time then flows in steps of at most a tick while
// the loop spins, as on a real machine, instead of leaping ahead of the runtime's own timers.
constexpr UINT64 kMachineTick = 50'000;  // 5 ms of 100 ns

}  // namespace

EFI_STATUS GraphicalSession::Open(const std::function<CControl*(CControl* root)>& MakeCursor) {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  // POST is over: its key timer no longer takes the keys.
  CloseHotKeyTimer();
  VOID* gopInterface = nullptr;
  VOID* pointerInterface = nullptr;
  if (EFI_ERROR(bs->LocateProtocol(const_cast<EFI_GUID*>(&gEfiGraphicsOutputProtocolGuid), nullptr, &gopInterface)) ||
      EFI_ERROR(bs->LocateProtocol(const_cast<EFI_GUID*>(&gBoardPointerProtocolGuid), nullptr, &pointerInterface)))
    return EFI_NOT_FOUND;
  auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(gopInterface);
  for (UINT32 mode = 0; mode < gop->Mode->MaxMode; ++mode) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    if (EFI_ERROR(gop->QueryMode(gop, mode, &size, &info))) continue;
    UINT32 w = info->HorizontalResolution;
    FreePoolAndClear(&info);
    if (w != 1024) continue;
    if (mode != gop->Mode->Mode) gop->SetMode(gop, mode);
    break;
  }
  VOID* control = nullptr;
  if (!EFI_ERROR(bs->LocateProtocol(const_cast<EFI_GUID*>(&gEfiConsoleControlProtocolGuid), nullptr, &control)))
    static_cast<EFI_CONSOLE_CONTROL_PROTOCOL*>(control)->SetMode(static_cast<EFI_CONSOLE_CONTROL_PROTOCOL*>(control),
                                                                 EfiConsoleControlScreenGraphics);
  width = INT32(gop->Mode->Info->HorizontalResolution);
  height = INT32(gop->Mode->Info->VerticalResolution);

  AttachScreenBuffer(gop);
  SetLayoutScaleForScreen(UINT32(width), UINT32(height));
  gScreenWidth = UINT32(width);
  gScreenHeight = UINT32(height);
  LoadInterfaceFonts();
  CEventManager* manager = GetEventManager();
  if (manager == nullptr) return EFI_OUT_OF_RESOURCES;
  manager->MainStop = 0;
  delete manager->PointerSource;
  manager->PointerSource = new CPointerSource(static_cast<BOARD_POINTER_PROTOCOL*>(pointerInterface));

  CDesktopWidget* desktop = GetDesktopWidget();
  if (desktop == nullptr) return EFI_OUT_OF_RESOURCES;
  if (desktop->Root == nullptr) {
    CControl* top = new CControl(nullptr);
    top->SetWidth(width);
    top->SetHeight(height);
    desktop->Root = top;
    desktop->ScreenWidth = UINT32(width);
    desktop->ScreenHeight = UINT32(height);
    CControl* pages = new CControl(top);
    pages->SetWidth(width);
    pages->SetHeight(height);
    pages->SetSink(desktop);
  }
  root = desktop->Root;
  layer = desktop->GetControl();
  auto* box = new CTextBox(root);
  tooltip = box->GetControl();
  box->Release();
  if (MakeCursor) {
    cursor = MakeCursor(root);
  } else {
    CEventSink* arrow = CreateCursorSink(root);
    if (arrow == nullptr) return EFI_OUT_OF_RESOURCES;
    cursor = arrow->GetControl();
    arrow->Release();
  }
  if (cursor == nullptr || !AttachCompositorRoot(root, cursor, tooltip)) return EFI_OUT_OF_RESOURCES;
  cursor->SetX(width / 2);
  cursor->SetY(height / 2);
  if (EFI_ERROR(PushInputRoot(layer))) return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(bs->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &tick_)) ||
      EFI_ERROR(bs->SetTimer(tick_, TimerPeriodic, kMachineTick)))
    return EFI_OUT_OF_RESOURCES;
  return EFI_SUCCESS;
}

void GraphicalSession::Close() {
  if (tick_ != nullptr) PlatformServices.BootServices->CloseEvent(tick_);
  tick_ = nullptr;
  if (layer != nullptr) {
    PopInputRoot(layer);
    while (layer->GetFirstChild() != nullptr) layer->RemoveChild(layer->GetFirstChild());
  }
  if (root != nullptr) {
    if (cursor != nullptr) root->RemoveChild(cursor);
    if (tooltip != nullptr) root->RemoveChild(tooltip);
  }
  cursor = tooltip = nullptr;
}

}  // namespace sim

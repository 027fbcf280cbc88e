// The wiring of the floors.
#include "driver/LayerWiring.h"

#include "boot/options/CachedOrders.h"
#include "boot/pages/DiskPasswords.h"
#include "boot/post/PostKeys.h"
#include "boot/post/PostScreen.h"
#include "driver/HookMembers.h"
#include "driver/KitPool.h"
#include "engine/hooks/HookList.h"
#include "engine/session/SessionSeams.h"
#include "engine/values/OrderVariables.h"
#include "setupapp/SetupSession.h"
#include "textui/DiskPasswordSeam.h"
#include "textui/TextApplication.h"
#include "textui/TextFrontEndStubs.h"
#include "textui/TextMessageBox.h"
#include "update/VolumeAccess.h"

namespace {

BOOLEAN TextApplicationRunning() { return TextApplicationInstance != nullptr; }

VOID PrepareConsoles() {
  if (ConsoleControl == nullptr) InitPostScreen();
}

VOID StopPostKeyTimer() { CloseHotKeyTimer(); }

}  // namespace

VOID ConnectLayers() {
  // The image decoders' pictures are the engine's pool buffers.
  gfx::SetPool(&EnginePool);
  HookTableInUse = &HookList;
  InstallCachedOrders();
  SessionSeams = {ShowModalMessageBox,        TextApplicationRunning, DestroyTextApplication, PrepareConsoles,
                  UpdateVersionStringsAtBoot, StopPostKeyTimer,       BuildVolumeListCounted, FreeVolumeList};
  DiskPasswordSeam = {CheckDiskPasswordControl, StoreDiskSecurityState};
  // The setup's entry and its graphics preparation are the graphical setup's.
  ConnectSetupApplication();
}

VOID DisconnectLayers() {
  ResetHookListState();
  ResetOrderVariables();
  ResetSessionSeams();
  ResetDiskPasswordSeam();
  gfx::ResetPoolState();
}

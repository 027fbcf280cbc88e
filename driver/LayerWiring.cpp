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
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementTree.h"
#include "setupapp/FlashUtilitySeam.h"
#include "setupapp/FunctionKeys.h"
#include "setupapp/GopBridge.h"
#include "setupapp/MessageBoxes.h"
#include "setupapp/NetworkFieldSeam.h"
#include "setupapp/SetupSession.h"
#include "textui/DiskPasswordSeam.h"
#include "textui/TextApplication.h"
#include "textui/TextFrontEndStubs.h"
#include "textui/TextMessageBox.h"
#include "update/FlashUtility.h"
#include "update/FlashUtilityPage.h"
#include "update/InternetUpdatePage.h"
#include "update/VolumeAccess.h"
#include "widgets/WidgetSeams.h"

namespace {

BOOLEAN TextApplicationRunning() { return TextApplicationInstance != nullptr; }

VOID PrepareConsoles() {
  if (ConsoleControl == nullptr) InitPostScreen();
}

VOID StopPostKeyTimer() { CloseHotKeyTimer(); }

BOOLEAN EFIAPI GopBridgeInstalled() { return !EFI_ERROR(InstallGopBridge()); }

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
  // The edit fields' drawing-component bridge, message box, page shown again and element roles.
  gWidgetSetupSeams = {GopBridgeInstalled,  StartGopBridge,         StopGopBridge,         GopBridgeHoldsPointer,
                       GopBridgeSwitchedOn, GopBridgeShown,         SetGopBridgeInputMode, RaiseGopBridgeSurface,
                       ShowMessageBoxIds,   ShowCurrentPageFocused, GetWidgetRecordSubKind};
  // The session's flash-update and recovery boot modes and EnterYvUpdate open the update's utility.
  FlashUtility = {RunFlashUtility, ReleaseFlashUtility};
  // The utility's dialogs, page lines and progress bar are the setup's message boxes and its page.
  FlashUtilityUi = FlashUtilityPageUi();
  // The internet update page's fields, as the setup's event handler commits them.
  NetworkFields = {StoreNetworkFieldText, StoreNetworkOctet};
  // The setup's dialogs, function keys and exit actions for the engine; the function keys for the
  // text front end too.
  ConnectSetupDialogs();
  TextFunctionKeys = {FunctionKeyTable, kFunctionKeyCount};
}

VOID DisconnectLayers() {
  ResetHookListState();
  ResetOrderVariables();
  ResetSessionSeams();
  ResetDiskPasswordSeam();
  ResetWidgetSetupSeams();
  ResetFlashUtilitySeam();
  ResetNetworkFieldSeam();
  TextFunctionKeys = {nullptr, 0};
  gfx::ResetPoolState();
}

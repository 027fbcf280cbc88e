#include "driver/DriverEntry.h"

#include "EngineServices.h"
#include "SetupDataLayout.h"
#include "boot/BoardHooks.h"
#include "boot/SetupBoardHooks.h"
#include "boot/options/BootFlow.h"
#include "boot/options/BootManager.h"
#include "boot/options/BootMenu.h"
#include "boot/options/BootOptions.h"
#include "boot/options/BootRows.h"
#include "boot/options/KeyOptions.h"
#include "boot/options/Launch.h"
#include "boot/options/LegacyOrder.h"
#include "boot/pages/DiskPasswords.h"
#include "boot/pages/DriverHealth.h"
#include "boot/pages/OrderPages.h"
#include "boot/post/LogoGraphics.h"
#include "boot/post/PostBoxes.h"
#include "boot/post/PostKeys.h"
#include "boot/post/PostManager.h"
#include "boot/post/PostScreen.h"
#include "driver/HookMembers.h"
#include "driver/LayerWiring.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/ConfigAccess.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"
#include "engine/hooks/HookDefaults.h"
#include "engine/hooks/HookList.h"
#include "engine/ifr/IfrExpression.h"
#include "engine/ifr/IfrParser.h"
#include "engine/ifr/InitialParse.h"
#include "engine/ifr/ParserVarstores.h"
#include "engine/ifr/ScopeIndex.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormValues.h"
#include "engine/model/FormsModel.h"
#include "engine/model/PackageNotify.h"
#include "engine/model/QuestionIndex.h"
#include "engine/model/SetupData.h"
#include "engine/session/Callbacks.h"
#include "engine/session/ExitActions.h"
#include "engine/session/FormBrowser.h"
#include "engine/session/FormsUi.h"
#include "engine/session/SetupUtility.h"
#include "engine/values/DefaultOrders.h"
#include "engine/values/VariableCache.h"
#include "gui/Runtime.h"
#include "gui/media/FilePort.h"
#include "gui/media/ImageCache.h"
#include "gui/widget/LayoutAttributes.h"
#include "setupapp/MessageBoxes.h"
#include "setupapp/PasswordDialog.h"
#include "setupapp/SaveResetDialog.h"
#include "setupapp/SetupSession.h"
#include "textui/TextApplication.h"
#include "textui/TextScreen.h"
#include "textui/TextUiState.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/FormBrowser2.h"
#include "uefi/Protocol/HiiDatabase.h"
#include "uefi/Protocol/HiiPackageList.h"
#include "uefi/Protocol/SimpleTextOut.h"
#include "update/FlashUtility.h"
#include "update/FlashUtilityPage.h"
#include "update/ImageSearch.h"
#include "update/InternetUpdate.h"
#include "update/InternetUpdatePage.h"
#include "update/VolumeAccess.h"
#include "update/net/NetRecords.h"
#include "update/net/PppoeClient.h"
#include "widgets/WidgetLibrary.h"

EFI_HANDLE PostManagerHandle;

// The text screen's title bar and status line show these strings of the driver's own package.
static constexpr UINT16 kTitleStringId = 3;
static constexpr UINT16 kVersionStringId = 4;

// The image's own strings (its package-list protocol) become DriverHiiHandle. A failure leaves the
// engine without its texts but does not stop the start.
static VOID RegisterDriverStrings(EFI_HANDLE ImageHandle) {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  EFI_HII_PACKAGE_LIST_HEADER* packageList = nullptr;
  EFI_STATUS status =
      bs->OpenProtocol(ImageHandle, &gEfiHiiPackageListProtocolGuid, reinterpret_cast<VOID**>(&packageList),
                       ImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return;
  EFI_HII_DATABASE_PROTOCOL* database = nullptr;
  status = bs->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID**>(&database));
  if (EFI_ERROR(status)) return;
  database->NewPackageList(database, packageList, nullptr, &DriverHiiHandle);
}

// The post manager on a new handle; only with it the driver's own Form Browser2 (in place of
// another driver's) and the boot-logo interface, whose results are not needed to go on.
static EFI_STATUS InstallEngineProtocols() {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  PostManagerHandle = nullptr;
  EFI_STATUS status =
      bs->InstallMultipleProtocolInterfaces(&PostManagerHandle, &gPostManagerProtocolGuid, &PostManager, nullptr);
  if (EFI_ERROR(status)) {
    PostManagerHandle = nullptr;
    return status;
  }
  UninstallForeignFormBrowser();
  bs->InstallMultipleProtocolInterfaces(&PostManagerHandle, &gEfiFormBrowser2ProtocolGuid, &FormBrowser2, nullptr);
  bs->InstallMultipleProtocolInterfaces(&PostManagerHandle, &gBootLogoProtocolGuid, &BootLogo, nullptr);
  return EFI_SUCCESS;
}

// What InstallEngineProtocols put on the handle, each on its own (an install that failed left it out).
static VOID UninstallEngineProtocols() {
  if (PostManagerHandle == nullptr || PlatformServices.BootServices == nullptr) return;
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  EFI_HANDLE handle = PostManagerHandle;
  bs->UninstallMultipleProtocolInterfaces(handle, &gBootLogoProtocolGuid, &BootLogo, nullptr);
  bs->UninstallMultipleProtocolInterfaces(handle, &gEfiFormBrowser2ProtocolGuid, &FormBrowser2, nullptr);
  bs->UninstallMultipleProtocolInterfaces(handle, &gPostManagerProtocolGuid, &PostManager, nullptr);
  PostManagerHandle = nullptr;
}

EFI_STATUS SetupEngineDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  PlatformServices.ImageHandle = ImageHandle;
  // The lower floors reach the higher ones through these from the first step on.
  ConnectLayers();

  // A set that the engine library already holds is kept; both sets end up on the same tables.
  if (EngineServices.SystemTable == nullptr) {
    EngineServices.SystemTable = SystemTable;
    EngineServices.BootServices = SystemTable->BootServices;
    EngineServices.RuntimeServices = SystemTable->RuntimeServices;
    EngineServices.ImageHandle = ImageHandle;
  }
  PlatformServices.SystemTable = EngineServices.SystemTable;
  PlatformServices.BootServices = EngineServices.BootServices;
  PlatformServices.RuntimeServices = EngineServices.RuntimeServices;

  RegisterDriverStrings(ImageHandle);

  EFI_STATUS status = LocateHiiProtocols();
  if (EFI_ERROR(status)) return status;

  if (EFI_ERROR(AllocateScreenBuffers())) return EFI_OUT_OF_RESOURCES;

  status = LoadSetupData(ImageHandle);
  if (EFI_ERROR(status)) return CleanupSetupEngine(status);
  status = ParseSetupDataHeader();
  if (EFI_ERROR(status)) return CleanupSetupEngine(status);

  // Whatever the build put there, the title and version line are the driver's own strings.
  if (ScreenStringsRecord* screen = SetupData.ScreenStrings) {
    if (screen->TitleStringId != kTitleStringId) screen->TitleStringId = kTitleStringId;
    if (screen->VersionStringId != kVersionStringId) screen->VersionStringId = kVersionStringId;
  }

  status = BuildVariableCache(&VariableCache, nullptr);
  if (EFI_ERROR(status)) return status;

  // The POST message area, the OS's boot-to-setup request and the post-key protocol.
  CallHookChain(HOOK_DRIVER_START, ResetPostAreaAndConsumeOsIndications);

  BootPhase = kBootPhaseStarted;
  InstallEngineProtocols();

  status = RegisterConsoleNotifications();
  if (EFI_ERROR(status)) {
    // Without its consoles the boot manager cannot run: its protocols go, the Form Browser2 with
    // them (the removal now finds the driver's own).
    if (PostManagerHandle != nullptr) {
      PlatformServices.BootServices->UninstallMultipleProtocolInterfaces(PostManagerHandle, &gPostManagerProtocolGuid,
                                                                         &PostManager, nullptr);
    }
    UninstallForeignFormBrowser();
  }
  return status;
}

// ---- teardown ------------------------------------------------------------------------------------

// Every global of the engine back to its load-time value. The forms model goes before the HII
// protocols it unregisters with, and the setup data after the tables that point into it.
static VOID ResetEngineState() {
  ResetFormBrowserState();
  ResetIfrParserState();
  ResetVariableCacheState();
  ResetDefaultOrdersState();
  ResetFormsModelState();
  FreeInitialParseState();
  FreeExpressionEngine();
  FreeVarStoreIdNodes();
  FreeQuestionIndex();
  FreeScopeIndex();
  FreeLanguageTable();
  ResetConditionsState();
  ResetConfigAccessState();
  ResetCallbackState();
  ResetFormValuesState();
  ResetFormsUiState();
  ResetHookDefaultsState();
  ResetExitActionState();
  ResetSetupUtilityState();
  ResetDiskPasswordState();
  ResetSetupBoardHookState();
  DisconnectLayers();
  ResetPackageNotifyState();
  ResetStatusCodeState();
  ResetSetupDataState();
  ResetHiiStringsState();
  ResetDriverState();
}

EFI_STATUS EFIAPI UnloadSetupEngine(EFI_HANDLE ImageHandle) {
  if (ImageHandle != PlatformServices.ImageHandle) return EFI_INVALID_PARAMETER;
  // No timer of the boot manager fires into the state being taken apart.
  if (PlatformServices.BootServices != nullptr) {
    CloseHotKeyTimer();
    CancelBootTimeout();
  }
  CleanupSetupEngine(EFI_SUCCESS);
  UninstallEngineProtocols();
  if (DriverHiiHandle != nullptr && HiiDatabaseProtocol != nullptr) {
    HiiDatabaseProtocol->RemovePackageList(HiiDatabaseProtocol, DriverHiiHandle);
  }
  // Later layers first: their state may point into the engine's. The update's first of all: its
  // teardown still unloads a flash driver it started and closes its reset timer.
  ResetFlashUtilityPageState();
  ResetFlashUtilityState();
  ResetImageSearchState();
  ResetVolumeAccessState();
  // The internet update first: it stops its PPPoE attempt and takes the interfaces off its handle.
  // Its page first: the page's widgets leave the control tree and the setup's data provider
  // forgets the fields' buffers that the flow's teardown frees.
  ResetInternetUpdatePageState();
  ResetInternetUpdateState();
  // The update's network stack: the PPPoE contexts (their children and timers) and the session
  // record first, then the other children go back to the platform's network, its records and
  // shared values to their load values.
  ResetPppoeState();
  ResetNetworkStackState();
  // The setup's dialogs, trees and backdrop leave before the control tree that holds their widgets.
  ResetSetupDialogState();
  ResetSetupSessionState();
  // The save & reset dialog's change log and lists, and the password dialog's check.
  ResetSaveResetDialogState();
  ResetPasswordDialogState();
  ResetFilePortState();
  ResetLayoutAttributeState();
  ResetGuiRuntimeState();
  // After the control tree: the widgets took their timer entries and animations with them.
  ResetWidgetLibraryState();
  // After the control tree, whose controls let go of their images.
  ResetImageCacheState();
  ResetPostKeysState();
  ResetPostScreenState();
  ResetBootFlowState();
  ResetBootManagerState();
  ResetPostManagerState();
  ResetLogoGraphicsState();
  ResetBoardHooksState();
  ResetPostBoxesState();
  ResetDriverHealthState();
  ResetBootMenuState();
  ResetKeyOptionState();
  ResetLaunchState();
  ResetOrderPageState();
  ResetBootOptionState();
  ResetBootRowsState();
  ResetTextUiState();
  ResetEngineState();
  return EFI_SUCCESS;
}

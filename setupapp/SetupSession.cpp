// Built without type information: it makes and calls the runtime's classes, which carry none.
#include "setupapp/SetupSession.h"

#include <cstring>

#include "BoardPointer.h"
#include "BoardProtocols.h"
#include "EngineServices.h"
#include "Hal.h"
#include "PostManagerProtocol.h"
#include "SetupGuids.h"
#include "boot/options/BootManager.h"
#include "boot/options/BootMenu.h"
#include "boot/options/BootOptions.h"
#include "boot/post/LogoGraphics.h"
#include "boot/post/PasswordPrompts.h"
#include "boot/post/PostKeys.h"
#include "boot/post/PostManager.h"
#include "boot/post/PostScreen.h"
#include "engine/base/BaseLib.h"
#include "engine/base/DriverState.h"
#include "engine/base/EventUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookDefaults.h"
#include "engine/hooks/HookList.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/session/Callbacks.h"
#include "engine/session/EngineCleanup.h"
#include "engine/session/FormsUi.h"
#include "engine/session/SetupUtility.h"
#include "engine/values/DefaultOrders.h"
#include "engine/values/VariableCache.h"
#include "gfx/Typeface.h"
#include "gui/media/FontTable.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/CursorSink.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/LayoutAttributes.h"
#include "gui/widget/TextBox.h"
#include "setupapp/AdvancedPage.h"
#include "setupapp/BoardInformation.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementData.h"
#include "setupapp/ElementEvents.h"
#include "setupapp/ElementTree.h"
#include "setupapp/Favorites.h"
#include "setupapp/FlashUtilitySeam.h"
#include "setupapp/FormElements.h"
#include "setupapp/GopBridge.h"
#include "setupapp/MessageBoxes.h"
#include "setupapp/PasswordDialog.h"
#include "setupapp/PopupDialogs.h"
#include "setupapp/SessionState.h"
#include "setupapp/StartPage.h"
#include "setupapp/YvMainPage.h"
#include "uefi/Guids.h"
#include "uefi/PiHob.h"
#include "uefi/Protocol/ConsoleControl.h"
#include "uefi/Protocol/GraphicsOutput.h"

// Both objects have static storage, so they start as zero bytes: pointers null, flags off. The
// null tests below rely on that, and ResetSetupSessionState brings the same state back with
// memset.
SetupSessionState SetupSession;
ItemSources SetupItemSources;

namespace {

// ---- the backdrop ----------------------------------------------------------------------------------

constexpr UINT32 kBackdropElementId = 0x1100;
// 786, not 768: the page reaches below the screen's bottom.
constexpr UINT32 kBackdropHeight = 786;

// The row's value is a byte field, so the number is copied into its first bytes and the empty
// braces leave the rest zero. On this little-endian platform 0xFF000000 is stored as 00 00 00 FF.
LayoutAttributeRow Row(UINT32 Id, UINT32 Value) {
  LayoutAttributeRow row = {kBackdropElementId, Id, {}};
  std::memcpy(row.Value, &Value, sizeof Value);
  return row;
}

// The backdrop's layout rows: the whole design, black behind the board's backdrop picture.
struct BackdropRows {
  LayoutAttributeRow Rows[9];
};
// Row carries only 32-bit numbers, so the picture row starts with an empty value and receives its
// GUID after the table is made.
BackdropRows MakeBackdropRows() {
  BackdropRows rows = {{Row(kAttrX, 0),
                        Row(kAttrY, 0),
                        Row(kAttrWidth, kLayoutDesignWidth),
                        Row(kAttrHeight, kBackdropHeight),
                        Row(kAttrBackgroundColour, 0xFF000000),
                        {kBackdropElementId, kAttrImageFileNormal, {}},
                        Row(0, 0),
                        {0, 0, {}},
                        {0, 0, {}}}};
  // Index 5 is the picture row, counted from zero after X, Y, width, height and colour. A row
  // inserted before it would shift it, and the GUID would then overwrite another attribute's
  // value.
  std::memcpy(rows.Rows[5].Value, &gSetupBackdropImageFileGuid, sizeof(EFI_GUID));
  return rows;
}

// The backdrop's node lives for the driver's run; each session gives it a fresh record.
UiElementNode gBackdrop = {};

constexpr UINT8 kBoardItemControlByte = 9;
// Counted from zero, so the byte exists only in a "Setup" variable of at least 452 bytes;
// SetupVariableAsksForYv tests the size before it reads.
constexpr UINTN kSetupYvModeByte = 451;
constexpr UINT16 kFormsUnreadableStringId = 0x02AC;
constexpr UINT16 kErrorTitleStringId = 0x0047;
constexpr UINT16 kBootMenuTitleStringId = 0x4E;
constexpr UINT16 kBootMenuHelpStringId = 0x52;
constexpr UINT16 kEnterSetupStringId = 0x53;
// Given to boot menu items that are disabled. They keep their slot in the popup's array, so a
// selection index still equals the boot item's index.
constexpr UINT16 kHiddenEntryStringId = 1;

// I/O port 0xCF9: the reset control register; bit 3 set means a full reset is armed.
constexpr UINT16 kResetControlPort = 0xCF9;
// Read back at the session's end to choose the kind of reset. The value written then, 0x0E,
// contains this bit too (0x08 + 0x06), so an armed full reset stays armed.
constexpr UINT8 kResetControlFull = 0x08;
constexpr UINT8 kResetControlCold = 0x0E;

// ---- the post-manager entries lent to the session --------------------------------------------------

EFI_STATUS EFIAPI NoProgressBar(UINT64 X, UINT64 Y, UINT64 Width, UINT64 Height, UINT64 StepCount) {
  // Success without drawing: a caller that sets up a progress bar through the protocol carries on,
  // and nothing is painted over the session's pages.
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI NoProgressBarPosition() { return EFI_SUCCESS; }

// Swaps five entries of the shared protocol in place, so whoever asks it for a message box, popup
// or progress display during the session reaches the session's functions. When the protocol is not
// found, EntriesLent stays 0 and there is nothing to return later.
VOID LendPostManagerEntries() {
  PostManagerProtocol* pm = nullptr;
  if (EFI_ERROR(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gPostManagerProtocolGuid), nullptr,
                                                              reinterpret_cast<VOID**>(&pm))) ||
      pm == nullptr)
    return;
  SetupSession.PostManager = pm;
  // The copy has to precede the assignments below. Lending twice without a return in between would
  // save the session's own functions as the engine's, and the originals would be lost.
  SetupSession.EngineEntries = *pm;
  pm->DisplayMessageBox = ShowMessageBoxText;
  pm->InitProgressBar = NoProgressBar;
  pm->SetProgressBarPosition = NoProgressBarPosition;
  pm->DisplayPopupMenu = ShowPopupSelection;
  pm->DisplayProgressBox = ProgressCallback;
  SetupSession.EntriesLent = 1;
}

// May be called at any time: the first call after a loan restores the entries and clears
// EntriesLent, and further calls do nothing. Both the end of the message loop and the driver's
// teardown call it.
VOID ReturnPostManagerEntries() {
  if (!SetupSession.EntriesLent || SetupSession.PostManager == nullptr) return;
  PostManagerProtocol* pm = SetupSession.PostManager;
  const PostManagerProtocol& engine = SetupSession.EngineEntries;
  // Only the five lent members are written back. Copying the whole saved structure would also undo
  // changes made to its other members while the session ran.
  pm->DisplayMessageBox = engine.DisplayMessageBox;
  pm->InitProgressBar = engine.InitProgressBar;
  pm->SetProgressBarPosition = engine.SetProgressBarPosition;
  pm->DisplayPopupMenu = engine.DisplayPopupMenu;
  pm->DisplayProgressBox = engine.DisplayProgressBox;
  SetupSession.EntriesLent = 0;
  SetupSession.PostManager = nullptr;
}

// ---- the fixed trees -------------------------------------------------------------------------------

struct FixedTree {
  SetupTree* Tree;
  EFI_STATUS (*Build)(UiElementNode** Nodes);
};

// The one list that building and freeing both walk, so a tree added here is covered by both. The
// entries point into SetupSession, which means the node arrays themselves live there and not in
// this table.
FixedTree* FixedTrees(UINTN* Count) {
  static FixedTree trees[] = {
      {&SetupSession.StartPage, BuildStartPage},
      {&SetupSession.ConfirmDialog, BuildConfirmDialog},
      {&SetupSession.BootPage, BuildBootPage},
      {&SetupSession.PasswordDialog, BuildPasswordDialog},
      {&SetupSession.BootPopupPage, BuildBootPopupPage},
      {&SetupSession.PopupListDialog, BuildPopupListDialog},
      {&SetupSession.ProgressDialog, BuildProgressDialog},
  };
  *Count = sizeof trees / sizeof trees[0];
  return trees;
}

// One tree that fails does not stop the others: its Nodes stays null, and the remaining trees are
// still built.
VOID BuildFixedTrees() {
  UINTN count = 0;
  FixedTree* trees = FixedTrees(&count);
  for (UINTN i = 0; i < count; ++i) {
    SetupTree* tree = trees[i].Tree;
    // A tree that still stands is kept. Building over it would lose the only pointer to its node
    // array.
    if (tree->Nodes != nullptr) continue;
    if (EFI_ERROR(trees[i].Build(&tree->Nodes)) || tree->Nodes == nullptr) {
      // Build may have failed after writing the pointer; null marks the tree as absent for
      // FreeFixedTrees and for the next build.
      tree->Nodes = nullptr;
      continue;
    }
    // Widgets come first, because binding then attaches the tree in which they stand.
    CreateElementWidgets(tree->Nodes);
    BindElementTree(tree->Nodes, kBindAttach);
  }
}

VOID FreeFixedTrees() {
  UINTN count = 0;
  FixedTree* trees = FixedTrees(&count);
  for (UINTN i = 0; i < count; ++i) {
    SetupTree* tree = trees[i].Tree;
    if (tree->Nodes == nullptr) continue;
    // The nodes lead to the widgets, so the widgets are released while the node array still
    // exists.
    ReleaseElementWidgets(tree->Nodes);
    FreePageTreeNodes(&tree->Nodes);
  }
}

// ---- the backdrop's record -------------------------------------------------------------------------

VOID FreeBackdropRecord() {
  // Works on a node that was never prepared as well as on a used one, so PrepareBackdrop can call
  // it first in every session. The widgets go before the record that belongs to the same node.
  ReleaseElementWidgets(&gBackdrop);
  if (UiDataRecord* record = ElementData(&gBackdrop)) {
    // The two buffers hang on the record and must be freed before it, since afterwards nothing
    // points to them.
    FreePoolAndClear(&record->Text);
    FreePoolAndClear(&record->Options);
    FreePoolAndClear(&record);
  }
  // Freeing cleared only the local pointer; the node's own pointer would still lead to freed
  // memory.
  gBackdrop.Data = nullptr;
  FreeLayoutAttributeList(&gBackdrop.Attributes);
}

// Starts each session from a clean node: what the previous session left is freed before the fields
// are set again. If the record cannot be allocated, Data stays null and BackdropRecord has nothing
// to give.
VOID PrepareBackdrop() {
  FreeBackdropRecord();
  gBackdrop.ElementKind = kElementPage;
  gBackdrop.ElementId = kBackdropElementId;
  // Escape on the backdrop ends the session: its events go to the handler.
  gBackdrop.HasHandler = 1;
  auto* record = static_cast<UiDataRecord*>(AllocateZeroedBuffer(sizeof(UiDataRecord)));
  if (record != nullptr) {
    record->Kind = kRecordItem;
    gBackdrop.Data = record;
  }
  gBackdrop.Widget = nullptr;
  BackdropRows rows = MakeBackdropRows();
  ApplyLayoutAttributes(&gBackdrop, rows.Rows);
}

// ---- small reads -----------------------------------------------------------------------------------

BOOLEAN ReadVariableBytes(const CHAR16* Name, const EFI_GUID* Guid, VOID* Buffer, UINTN Size) {
  // GetVariable takes the buffer size in and gives the variable's size back. A variable larger
  // than the buffer fails and gives FALSE; a shorter one succeeds and fills only the first bytes,
  // so callers zero their buffer beforehand to give the missing bytes a known value.
  UINTN size = Size;
  return !EFI_ERROR(PlatformServices.RuntimeServices->GetVariable(const_cast<CHAR16*>(Name),
                                                                  const_cast<EFI_GUID*>(Guid), nullptr, &size, Buffer));
}

// The hand-off block is the first entry of the HOB list, so the boot mode lies at a fixed offset
// from the list's start. Without a list the result is 0, the value of a boot with full
// configuration, and the session takes the ordinary path to the forms model.
EFI_BOOT_MODE HobBootMode() {
  const auto* hob = static_cast<const UINT8*>(FindConfigurationTable(&gEfiHobListGuid));
  if (hob == nullptr) return 0;
  EFI_BOOT_MODE mode = 0;
  std::memcpy(&mode, hob + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode), sizeof mode);
  return mode;
}

// The forms could not be made into pages: the user is told, and the session ends (the boot goes
// on), where the loop would otherwise run on the backdrop with nothing to leave it by.
VOID LeaveForUnreadableForms() {
  CHAR16* title = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kErrorTitleStringId, nullptr);
  CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kFormsUnreadableStringId, nullptr);
  ShowMessageBoxText(title, text, 1, nullptr);
  FreePoolAndClear(&title);
  FreePoolAndClear(&text);
  // RunGraphicalSetupSession enters the message loop after this returns, so the stop is asked for
  // through the manager's flag. OpenSessionDesktop clears that flag again for the next session.
  if (CEventManager* manager = GetEventManager()) manager->MainStop = 1;
}

// Makes a separate copy of every cached variable, so later edits in the cache can be compared with
// the values from the session's start. A snapshot that exists already is kept: taking it again
// would make edited values look like the original ones.
VOID TakeEntrySnapshot() {
  if (EntrySnapshot != nullptr || VariableCache == nullptr) return;
  const UINTN count = VariableSetCount(VariableCache);
  EntrySnapshot = AllocateVariableSet(count);
  if (EntrySnapshot == nullptr) return;
  for (UINTN i = 0; i < count; ++i) {
    const VariableCacheEntry& entry = VariableCache[i];
    // Indexes match those of VariableCache, so an entry that is empty or cannot be copied is
    // skipped in place and never closes the gap.
    if (entry.Buffer == nullptr || entry.Size == 0) continue;
    auto* copy = static_cast<UINT8*>(AllocateBuffer(static_cast<UINTN>(entry.Size)));
    if (copy == nullptr) continue;
    std::memcpy(copy, entry.Buffer, static_cast<UINTN>(entry.Size));
    EntrySnapshot[i].Buffer = copy;
    EntrySnapshot[i].Size = entry.Size;
  }
}

// Reads the engine's cached copy of "Setup", not the stored variable, so a value not yet saved
// counts. A missing protocol, a missing variable or one too short to hold the byte all mean no.
BOOLEAN SetupVariableAsksForYv() {
  SetupUtilityProtocol* utility = nullptr;
  if (EFI_ERROR(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gSetupUtilityProtocolGuid),
                                                              nullptr, reinterpret_cast<VOID**>(&utility))) ||
      utility == nullptr || utility->FindCachedVariable == nullptr)
    return FALSE;
  UINT8* bytes = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(utility->FindCachedVariable(u"Setup", &gSetupVariableGuid, &bytes, &size)) || bytes == nullptr)
    return FALSE;
  return size > kSetupYvModeByte && bytes[kSetupYvModeByte] != 0;
}

}  // namespace

// ---- the backdrop ----------------------------------------------------------------------------------

UiElementNode* BackdropPage() { return &gBackdrop; }
// The node's address stays the same for the driver's run, but PrepareBackdrop replaces the record,
// so this pointer must not be kept from one session to the next.
UiDataRecord* BackdropRecord() { return ElementData(&gBackdrop); }

VOID ShowBackdropPage() {
  ShowElementTree(&gBackdrop, nullptr);
  // The page shows its picture (the attribute set it): stretched to the page.
  if (CControl* control = ElementControl(&gBackdrop)) {
    // The control is looked up after ShowElementTree, and these settings are applied to it each
    // time the page is shown; Redraw then makes them visible.
    control->SetShowImage(1);
    control->SetHasContent(1);
    control->Redraw();
  }
}

// ---- devices and desktop ---------------------------------------------------------------------------

VOID SelectGopMode1024() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = SetupSession.Gop;
  if (gop == nullptr || gop->Mode == nullptr) return;
  // The loop has no upper bound of its own: QueryMode fails for a number past the last mode, and
  // that ends it.
  for (UINT32 mode = 0;; ++mode) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    if (EFI_ERROR(gop->QueryMode(gop, mode, &size, &info)) || info == nullptr) return;
    const UINT32 width = info->HorizontalResolution;
    // QueryMode allocates the information for each mode and the caller frees it, so the width is
    // copied out first.
    FreePoolAndClear(&info);
    if (width == 1024) {
      if (mode != gop->Mode->Mode) gop->SetMode(gop, mode);
      return;
    }
  }
}

// Order matters here: the mode is chosen first, then its resolution is read, and the layout scale,
// the screen buffer and the pointer's area all follow from that resolution. EFI_NOT_FOUND means
// that the graphics output or the board's pointer is missing, and no session starts.
EFI_STATUS OpenSessionDevices() {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  VOID* found = nullptr;
  if (EFI_ERROR(bs->LocateProtocol(const_cast<EFI_GUID*>(&gEfiGraphicsOutputProtocolGuid), nullptr, &found)) ||
      found == nullptr)
    return EFI_NOT_FOUND;
  SetupSession.Gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(found);
  SelectGopMode1024();
  // The text console draws no more into the frame buffer the session paints.
  VOID* control = nullptr;
  if (!EFI_ERROR(bs->LocateProtocol(const_cast<EFI_GUID*>(&gEfiConsoleControlProtocolGuid), nullptr, &control)) &&
      control != nullptr) {
    auto* console = static_cast<EFI_CONSOLE_CONTROL_PROTOCOL*>(control);
    console->SetMode(console, EfiConsoleControlScreenGraphics);
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = SetupSession.Gop;
  const UINT32 width = gop->Mode->Info->HorizontalResolution, height = gop->Mode->Info->VerticalResolution;
  SetupSession.ScreenWidth = width;
  SetupSession.ScreenHeight = height;
  gScreenWidth = width;
  gScreenHeight = height;
  // The design's 1024 x 768 scaled to the screen (exact ratios: 1.0 at 1024 x 768).
  SetLayoutScaleForScreen(width, height);
  AttachScreenBuffer(gop);

  CEventManager* manager = GetEventManager();
  found = nullptr;
  if (EFI_ERROR(bs->LocateProtocol(const_cast<EFI_GUID*>(&gBoardPointerProtocolGuid), nullptr, &found)) ||
      found == nullptr) {
    // Without the board's pointer device no setup is shown.
    SetupSession.Pointer = nullptr;
    if (manager != nullptr) {
      // A source from an earlier session would go on reading a device that is no longer found.
      delete manager->PointerSource;
      manager->PointerSource = nullptr;
    }
    return EFI_NOT_FOUND;
  }
  BOARD_POINTER_PROTOCOL* pointer = static_cast<BOARD_POINTER_PROTOCOL*>(found);
  SetupSession.Pointer = pointer;
  // The pointer reports positions within the screen, so its area must be the resolution chosen
  // above; a mode change after this would leave the two out of step.
  pointer->SetArea(pointer, 0, 0, static_cast<INT32>(width), static_cast<INT32>(height));
  pointer->SetMode(pointer, kPointerModeArea);
  pointer->SetDrawer(pointer, kPointerDrawnByCaller);
  if (manager == nullptr) return EFI_OUT_OF_RESOURCES;
  auto* source = new CPointerSource(pointer);
  if (source == nullptr) return EFI_OUT_OF_RESOURCES;
  // Where the pointer is now: the cursor moves only once it does.
  PointerStateRecord state = {};
  pointer->Poll(pointer, &state);
  INT32 x = 0, y = 0, z = 0;
  pointer->GetPosition(pointer, &x, &y, &z);
  source->LastX = x, source->LastY = y;
  pointer->GetButton(pointer, &source->LastButton);
  // The new source is complete before it replaces the old one, so an early return above leaves the
  // manager with the source it had.
  delete manager->PointerSource;
  manager->PointerSource = source;
  return EFI_SUCCESS;
}

// A failure can leave part of the desktop standing. The caller then runs CloseSessionDesktop,
// which accepts any mix of present and missing pieces.
EFI_STATUS OpenSessionDesktop() {
  const INT32 width = static_cast<INT32>(SetupSession.ScreenWidth),
              height = static_cast<INT32>(SetupSession.ScreenHeight);
  CDesktopWidget* desktop = GetDesktopWidget();
  CEventManager* manager = GetEventManager();
  if (desktop == nullptr || manager == nullptr) return EFI_OUT_OF_RESOURCES;
  // Clears a stop left by an earlier session, which would otherwise still be set when this
  // session's loop begins.
  manager->MainStop = 0;
  // The root and the page layer are made once and kept for the sessions that follow.
  if (desktop->Root == nullptr) {
    CControl* root = new CControl(nullptr);
    if (root == nullptr) return EFI_OUT_OF_RESOURCES;
    root->SetWidth(width);
    root->SetHeight(height);
    desktop->Root = root;
    CControl* layer = new CControl(root);
    if (layer == nullptr) return EFI_OUT_OF_RESOURCES;
    layer->SetWidth(width);
    layer->SetHeight(height);
    // Ties the layer to the desktop widget; desktop->GetControl() below returns this layer, in
    // later sessions too, when this block is skipped.
    layer->SetSink(desktop);
  }
  desktop->ScreenWidth = SetupSession.ScreenWidth;
  desktop->ScreenHeight = SetupSession.ScreenHeight;
  CControl* root = desktop->Root;
  CControl* layer = desktop->GetControl();
  auto* tooltip = new CTextBox(root);
  if (tooltip == nullptr) return EFI_OUT_OF_RESOURCES;
  // The session keeps the control and gives up its own reference to the sink. The control is
  // therefore fetched before Release; the cursor below is handled in the same way.
  SetupSession.Tooltip = tooltip->GetControl();
  tooltip->Release();
  CEventSink* cursor = CreateCursorSink(root);
  if (cursor == nullptr) return EFI_OUT_OF_RESOURCES;
  SetupSession.Cursor = cursor->GetControl();
  cursor->Release();
  if (!AttachCompositorRoot(root, SetupSession.Cursor, SetupSession.Tooltip)) return EFI_OUT_OF_RESOURCES;
  SetupSession.Cursor->SetX(width / 2);
  SetupSession.Cursor->SetY(height / 2);
  if (EFI_ERROR(PushInputRoot(layer))) return EFI_OUT_OF_RESOURCES;
  // Recorded only after the push succeeded, so CloseSessionDesktop pops only a layer that was
  // really pushed.
  SetupSession.PushedRoot = layer;
  return EFI_SUCCESS;
}

// Undoes what belongs to one session and leaves the root and page layer for the next. Each piece
// is tested for null, so it also serves after a half-finished OpenSessionDesktop.
VOID CloseSessionDesktop() {
  if (SetupSession.PushedRoot != nullptr) PopInputRoot(SetupSession.PushedRoot);
  SetupSession.PushedRoot = nullptr;
  CDesktopWidget* desktop = GetDesktopWidget();
  CControl* root = desktop != nullptr ? desktop->Root : nullptr;
  if (root != nullptr) {
    // A control is removed only while it is still a child of this root.
    if (SetupSession.Cursor != nullptr && SetupSession.Cursor->GetParent() == root)
      root->RemoveChild(SetupSession.Cursor);
    if (SetupSession.Tooltip != nullptr && SetupSession.Tooltip->GetParent() == root)
      root->RemoveChild(SetupSession.Tooltip);
  }
  SetupSession.Cursor = SetupSession.Tooltip = nullptr;
}

// ---- the entry -------------------------------------------------------------------------------------

EFI_STATUS EFIAPI EnterGraphicalSetup() {
  // The boot countdown is cancelled before its event is closed, so it cannot run out while the
  // user is in the setup.
  if (BootTimeoutEvent != nullptr) {
    PlatformServices.BootServices->SetTimer(BootTimeoutEvent, TimerCancel, 0);
    CloseEventAndClear(&BootTimeoutEvent);
  }
  // Set for exactly the time StartGraphicalSetup runs, failures included, because both statements
  // stand outside any condition.
  SetupSessionActive = 1;
  UpdateVersionStrings();
  EFI_STATUS status = StartGraphicalSetup(PlatformServices.ImageHandle, PlatformServices.SystemTable);
  SetupSessionActive = 0;
  return status;
}

// Opens the devices, runs the session and then takes it down in a fixed order: resource file,
// screen, session objects, glyph cache, engine, and a pending reset last. Once the devices are
// open the result is EFI_SUCCESS, even if the desktop could not be built.
EFI_STATUS StartGraphicalSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_STATUS status = OpenSessionDevices();
  if (EFI_ERROR(status)) return status == EFI_NOT_FOUND ? EFI_NOT_FOUND : status;

  VOID* resources = nullptr;
  SetupSession.Resources = nullptr;
  if (!EFI_ERROR(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gImageResourceProtocolGuid),
                                                               nullptr, &resources)) &&
      resources != nullptr) {
    SetupSession.Resources = static_cast<IMAGE_RESOURCE_PROTOCOL*>(resources);
    SetupSession.Resources->OpenFile(SetupSession.Resources, &gUiResourcesFileGuid);
  }

  RunGraphicalSetupSession();

  if (SetupSession.Resources != nullptr) {
    SetupSession.Resources->CloseFile(SetupSession.Resources, &gUiResourcesFileGuid);
    SetupSession.Resources = nullptr;
  }
  // The screen is cleared before anything else draws on it.
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = SetupSession.Gop;
  // Widened before the multiplication so that the product is not cut to 32 bits. At 1024 x 768
  // this gives 786,432 pixels and a buffer of 3,145,728 bytes; zero bytes are black pixels. If the
  // allocation fails, the clearing is skipped.
  const UINTN pixels = static_cast<UINTN>(SetupSession.ScreenWidth) * SetupSession.ScreenHeight;
  if (gop != nullptr && pixels != 0) {
    auto* black = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(AllocateZeroedBuffer(pixels * 4));
    if (black != nullptr) {
      gop->Blt(gop, black, EfiBltBufferToVideo, 0, 0, 0, 0, SetupSession.ScreenWidth, SetupSession.ScreenHeight,
               SetupSession.ScreenWidth * 4);
      FreePoolAndClear(&black);
    }
  }
  ReleaseSessionResources();
  gfx::PurgeGlyphCache();
  // Comes after ReleaseSessionResources because the advanced page stands on the model that is
  // cleaned up here. Clearing the flag makes the next session parse the forms and build its pages
  // anew.
  if (SetupSession.ModelInitialised) {
    CleanupSetupEngine(EFI_SUCCESS);
    SetupSession.ModelInitialised = 0;
  }
  SendStatusCode(EFI_PROGRESS_CODE, kStatusCodeSetupLeft);
  // The reset is left to the very end, so pages, engine and status code are finished before the
  // machine goes down. The hook chain is the last chance for other code to act.
  if (ResetPendingFlag) {
    CallHookChain(HOOK_BEFORE_SETUP_RESET, nullptr);
    if ((IoRead8(kResetControlPort) & kResetControlFull) != 0)
      IoWrite8(kResetControlPort, kResetControlCold);
    else
      PlatformServices.RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  }
  return EFI_SUCCESS;
}

// Sets up everything the pages need, then picks the first content: the boot menu if that phase was
// requested, then the flash utility or the forms model, and finally the message loop until the
// session is stopped.
VOID RunGraphicalSetupSession() {
  if (EFI_ERROR(OpenSessionDesktop())) {
    CloseSessionDesktop();
    return;
  }
  // The members the engine calls while pages stand.
  FormsUi.ShowElementTree = ShowElementTreeForEngine;
  FormsUi.ReleaseElementWidgets = ReleaseElementWidgets;
  FormsUi.FreePageTree = FreePageTree;
  // The forms model's pages are the advanced page's while the session stands.
  ConnectAdvancedPage();

  BuildFixedTrees();
  PrepareBackdrop();
  LoadUiResourcesFromFirmwareVolume();
  LendPostManagerEntries();

  if (BootPhase == kBootPhaseBootMenu) {
    SetupRequested = 0;
    RunGraphicalBootMenu();
    SetupRequested = 1;
  }
  BootPhase = kBootPhaseSetupRunning;
  const EFI_BOOT_MODE mode = HobBootMode();
  if (mode == BOOT_ON_FLASH_UPDATE || mode == BOOT_IN_RECOVERY_MODE) {
    // The flash utility's page stands over the backdrop, which stays when there is none, so that
    // the session can still be left.
    ShowBackdropPage();
    FlashUtility.RunFlashUtility(0, 0, 0);
  } else {
    InitGraphicalSetupModel();
  }
  // Starts at 0, so a variable that is missing or unreadable counts as no request; only the exact
  // value 1 starts the utility.
  UINT8 flash = 0;
  ReadVariableBytes(u"EnterYvUpdate", &gFlashUpdateRequestVariableGuid, &flash, sizeof flash);
  if (flash == 1) FlashUtility.RunFlashUtility(0, 0, 0);

  RunMessageLoop(GetEventManager());

  ReturnPostManagerEntries();
}

EFI_STATUS LoadUiResourcesFromFirmwareVolume() {
  // The board's three interface fonts in their order; a file no volume holds is left out.
  LoadInterfaceFonts();
  return EFI_SUCCESS;
}

VOID EFIAPI PrepareGraphicsModeOnce() {
  // The flag is set before the hook chain runs, so a handler that leads back here returns at once
  // instead of asking for the password again.
  if (SetupSession.GraphicsPrepared) return;
  SignalByProtocolInstall(&gSetupGraphicsPreparedGuid);
  SetupSession.GraphicsPrepared = 1;
  CallHookChain(HOOK_BEFORE_SETUP_ENTRY, PromptSetupPassword);
  // The mode is selected again after the hooks, for the two setup phases only; SelectGopMode1024
  // does nothing if the width is still right.
  if (BootPhase == kBootPhaseSetupRequested || BootPhase == kBootPhaseSetupRunning) SelectGopMode1024();
  SignalByProtocolInstall(&gSetupGraphicsPreparedGuid);
  SendStatusCode(EFI_PROGRESS_CODE, kStatusCodeSetupEntered);
}

// Builds the model when none stands, then opens the advanced page at its start form. Each failure
// before the pages exist tells the user and returns with ModelInitialised still 0, so the caller
// does not run the engine's cleanup for a model that never stood.
VOID InitGraphicalSetupModel() {
  UINT8 boardItems[kBoardItemControlSize] = {};
  // When the read fails the field keeps its earlier value; a variable shorter than ten bytes gives
  // 0 from the zeroed buffer.
  if (ReadVariableBytes(u"SIBoardItemControl", &gBoardItemControlVariableGuid, boardItems, sizeof boardItems))
    SetupSession.BoardItemControl = boardItems[kBoardItemControlByte];
  ShowBackdropPage();

  if (!SetupSession.ModelInitialised) {
    SetupRequested = 0;
    PrepareGraphicsModeOnce();
    if (EFI_ERROR(ParseAllFormPackages())) {
      LeaveForUnreadableForms();
      return;
    }
    RunCallbacksForAllControls(kCallbackSelectFormOpen);
    if (EFI_ERROR(LoadDefaultOrders())) {
      FreeStoredVariableImages();
      LeaveForUnreadableForms();
      return;
    }
    if (EFI_ERROR(BuildVariableCache(&VariableCache, StandardDefaults))) {
      FreeStoredVariableImages();
      LeaveForUnreadableForms();
      return;
    }
    RunCallbacksForAllControls(kCallbackSelectRetrieve);
    // Filled only while still empty, so a later initialisation cannot replace the first language
    // with one chosen in the setup. RestoreSessionLanguage compares against this copy.
    if (SetupSession.EntryLanguage[0] == 0 && SetupSession.EntryLanguage[1] == 0)
      std::memcpy(SetupSession.EntryLanguage, CurrentLanguageCache, sizeof SetupSession.EntryLanguage);
    FreeStoredVariableImages();
    CallHookChain(HOOK_PREPARE_SETUP_PAGES, ApplyPageVisibilityRules);
    CallHookChain(HOOK_SETUP_START, nullptr);
    // The two bytes are zeroed in the cache before the snapshot is taken, so this change is part
    // of the starting state and does not appear as an edit by the user.
    UINT32 resetFlag = 0;
    if (FindResetFlagVariable(&resetFlag) != nullptr) {
      UINT16 zero = 0;
      SetCachedValue(resetFlag, 0, sizeof zero, &zero);
    }
    // Placed after the retrieve callbacks and hooks, which may still adjust values, and before any
    // page lets the user change one.
    TakeEntrySnapshot();
    InitBoardInformation();
    BuildYvMainPage();
    BuildAdvancedPage();
    // The default favourites are set unless the variable was read and is non-zero. Missing or 0
    // gives the defaults; 1 leaves the favourites as they are.
    UINT8 deletedAll = 0;
    if (!ReadVariableBytes(u"CheckFavDelAll", &gFavoritesDeletedVariableGuid, &deletedAll, sizeof deletedAll) ||
        deletedAll == 0)
      SetDefaultFavorites();
    BuildMyFavoritePage();
  }

  // Every session: the advanced page at the start form.
  SetupSession.CurrentPage = SetupSession.AdvancedPage;
  SetupSession.CurrentRecord = ElementData(SetupSession.AdvancedPage);
  SetupSession.ModelInitialised = 1;
  SetupSession.CurrentForm = FindFormPageByFormId(kStartFormId);
  if (UiDataRecord* form = ElementData(SetupSession.CurrentForm)) SetupSession.CurrentPageKey = form->PageId;
  if (SetupSession.AdvancedPage != nullptr) ShowElementTree(SetupSession.AdvancedPage, nullptr);
  // Hides all forms first, then shows the start form alone; in the opposite order the start form
  // would be hidden too.
  HideAllFormPages();
  FocusTopMenuItem(kStartFormId);
  if (CControl* form = ElementControl(SetupSession.CurrentForm)) {
    form->SetVisible(1);
    form->BringToFront();
    if (CControl* first = form->FindFocusableForward(form->GetFirstChild())) SetKeyFocus(GetEventManager(), first);
  }
  SetupSession.BoardInfoPageId = kStartFormId;
  SetupSession.FirstRecord = SetupSession.CurrentRecord;
  // The start form is the advanced page's current form.
  AdvancedPage.CurrentFormPage = SetupSession.CurrentForm;
  if (UiDataRecord* form = ElementData(SetupSession.CurrentForm)) {
    AdvancedPage.CurrentFormId = form->FormId;
    AdvancedPage.CurrentPageId = form->PageId;
    CurrentPageId = form->PageId;
  }

  // Comes last, because the switch works from the advanced page that has just been made current.
  if (SetupVariableAsksForYv()) SwitchToYvMode(0);
}

// ---- the boot menu ---------------------------------------------------------------------------------

EFI_STATUS RunGraphicalBootMenu() {
  UINT32 width = 0, height = 0;
  if (SetupSession.Gop != nullptr && SetupSession.Gop->Mode != nullptr && SetupSession.Gop->Mode->Info != nullptr) {
    width = SetupSession.Gop->Mode->Info->HorizontalResolution;
    height = SetupSession.Gop->Mode->Info->VerticalResolution;
  }
  CaptureScreen(GetScreenBuffer());
  BuildBootNowList();
  EFI_STATUS status = BuildBootMenuEntries();
  BOARD_POINTER_PROTOCOL* pointer = SetupSession.Pointer;
  if (pointer != nullptr) {
    // The pointer is halted while the choice is handled. Afterwards its mode is set again before
    // it resumes, so it reports positions in the screen area as before.
    pointer->Pause(pointer);
    pointer->Stop(pointer);
  }
  CallHookChain(HOOK_BOOT_MENU_CHOICE, BootMenuChoiceHook);
  if (pointer != nullptr) {
    pointer->SetMode(pointer, kPointerModeArea);
    pointer->Resume(pointer);
  }
  if (SetupSession.Gop != nullptr) {
    SelectBestGopMode(width, height);
    RestoreScreen(GetScreenBuffer());
  }
  return status;
}

// Turns the boot items into popup entries and adds "enter setup" as the last one. With three items
// the array has four entries: selection 3 asks for setup, and selection 1 stores boot item 1 as
// the choice.
EFI_STATUS BuildBootMenuEntries() {
  const UINT16 n = CountBootMenuItems();
  ChosenBootMenuItem = 0;
  // The popup's entry count is 16-bit: n + 1 must fit.
  if (n == 0xFFFF) return EFI_SUCCESS;
  auto* items = static_cast<PopupMenuItem*>(AllocateZeroedBuffer((n + 1) * sizeof(PopupMenuItem)));
  if (items == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINT16 i = 0; i < n; ++i) {
    const CHAR16* name = GetBootMenuItemName(i, 1, FALSE);
    if (IsBootMenuItemDisabled(i, 1, FALSE, FALSE) != 0) {
      items[i].TextStringId = kHiddenEntryStringId;
    } else {
      items[i].TextStringId = NewStringInAllLanguages(DRIVER_HII_HANDLE_ALIAS, name != nullptr ? name : u"");
    }
  }
  items[n].TextStringId = kEnterSetupStringId;
  ShowBackdropPage();
  UINT16 selection = 0;
  EFI_STATUS status = ShowPopupSelection(DRIVER_HII_HANDLE_ALIAS, kBootMenuTitleStringId, kBootMenuHelpStringId, items,
                                         static_cast<UINT16>(n + 1), &selection);
  if (EFI_ERROR(status)) {
    // The bound is tested before the array is read below; a selection beyond the last entry
    // matches neither branch and leaves the choice at 0.
    ChosenBootMenuItem = 0;
  } else if (selection <= n && items[selection].TextStringId == kEnterSetupStringId) {
    SetupRequested = 1;
  } else if (selection < n) {
    ChosenBootMenuItem = selection;
  }
  FreePoolAndClear(&items);
  return status;
}

// ---- the release -----------------------------------------------------------------------------------

VOID ReleaseSessionResources() {
  if (SetupSession.Pointer != nullptr) SetupSession.Pointer->Stop(SetupSession.Pointer);
  ReleaseGopBridge();
  // The session's trees and the backdrop's widgets go with the desktop's cursor and tooltip; the
  // desktop's root and page layer stay for the next session of this boot.
  FlashUtility.ReleaseFlashUtility();
  ReleaseSetupDialogs();
  FreeFixedTrees();
  ReleaseElementWidgets(&gBackdrop);
  // The advanced page stands on the forms model, which the session's end cleans up.
  FreeAdvancedPage();
  CloseSessionDesktop();
  // The typefaces and streams go before the bytes they read (the table's own order).
  ResetFontTableState();
}

VOID RestoreSessionLanguage() {
  HideGopBridge();
  // The whole cache is compared, and the panes are refreshed only if the language really differs,
  // which spares a redraw when the user did not change it.
  if (std::memcmp(SetupSession.EntryLanguage, CurrentLanguageCache, sizeof SetupSession.EntryLanguage) != 0) {
    std::memcpy(CurrentLanguageCache, SetupSession.EntryLanguage, sizeof SetupSession.EntryLanguage);
    RefreshMainPanes();
  }
}

// ---- the driver --------------------------------------------------------------------------------------

VOID ConnectSetupApplication() {
  FormsUi.EnterGraphicalSetup = EnterGraphicalSetup;
  FormsUi.PrepareGraphicsModeOnce = PrepareGraphicsModeOnce;
}

// Everything that follows a pointer in SetupSession or gBackdrop runs before the memset calls;
// once these are zeroed, the trees, the record and the lent entries could no longer be found.
VOID ResetSetupSessionState() {
  // Before the control tree goes: the widgets leave with their controls.
  FreeAdvancedPage();
  FreeFixedTrees();
  FreeBackdropRecord();
  ReturnPostManagerEntries();
  // Byte for byte as loaded: the padding too.
  std::memset(&gBackdrop, 0, sizeof gBackdrop);
  std::memset(&SetupSession, 0, sizeof SetupSession);
  std::memset(&SetupItemSources, 0, sizeof SetupItemSources);
  ResetElementBindingState();
  ResetElementDataState();
  ResetFlashUtilitySeam();
  ResetAdvancedPageState();
  ResetFormElementsState();
  ResetElementEventState();
}

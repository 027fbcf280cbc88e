// What the graphical setup's session keeps between its parts: the screen, the fixed trees every
// page and dialog uses, the big pages of the forms model, the page shown now, and the page state
// that built-in items read. Every part reads and writes these; the driver's teardown resets them
// (ResetSetupSessionState, setupapp/SetupSession.h).
#pragma once

#include "BoardPointer.h"
#include "BoardProtocols.h"
#include "PostManagerProtocol.h"
#include "UiElementNode.h"
#include "engine/hii/HiiStrings.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/UefiBase.h"

class CControl;

// A tree the session builds from a static table: its node array and root.
struct SetupTree {
  UiElementNode* Nodes;  // the array of the table's nodes; Nodes[0] is the root
};

struct SetupSessionState {
  // ---- the screen and the devices
  UINT32 ScreenWidth;
  UINT32 ScreenHeight;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop;
  BOARD_POINTER_PROTOCOL* Pointer;  // null when the board has none
  IMAGE_RESOURCE_PROTOCOL* Resources;

  // ---- the post-manager entries the session lent (kept to put back)
  BOOLEAN EntriesLent;
  PostManagerProtocol* PostManager;
  PostManagerProtocol EngineEntries;

  // ---- the desktop's pieces of this session
  CControl* Cursor;
  CControl* Tooltip;
  CControl* PushedRoot;  // the page layer the session gave the input dispatcher; null when none

  // ---- the fixed trees, built at the session's start
  SetupTree StartPage;
  SetupTree ConfirmDialog;
  SetupTree BootPage;
  SetupTree PasswordDialog;
  SetupTree BootPopupPage;
  SetupTree PopupListDialog;
  SetupTree ProgressDialog;

  // ---- the pages of the forms model, built while the model is initialised
  UiElementNode* AdvancedPage;
  UiElementNode* YvMainPage;
  UiElementNode* FavoritesPage;
  UiElementNode* FanPage;

  // ---- what is shown
  UiElementNode* CurrentPage;
  UiElementNode* CurrentForm;
  UiDataRecord* CurrentRecord;
  UiDataRecord* FirstRecord;  // the session's first record
  UINT32 CurrentPageKey;
  // The page id the board-information texts follow.
  UINT32 BoardInfoPageId;

  // ---- the model
  BOOLEAN ModelInitialised;
  BOOLEAN GraphicsPrepared;
  // Byte 9 of "SIBoardItemControl"; unchanged when the variable cannot be read.
  UINT8 BoardItemControl;
  // The current language as the first model initialisation found it (the engine's language cache).
  CHAR8 EntryLanguage[CURRENT_LANGUAGE_CACHE_SIZE];

  // ---- flags of the event handler
  // Set after a language change: the next refresh shows every standing page again.
  BOOLEAN RefreshAll;
  // Set while a value change is being handled.
  BOOLEAN InsideValueChange;
};

extern SetupSessionState SetupSession;

// The page id of the board's hardware-monitor form, on which the pointer's activity holds back the
// periodic refresh of one-of, checkbox and string rows.
constexpr UINT32 kHardwareMonitorPageId = 0x271D;
// The start form of the advanced page.
constexpr UINT16 kStartFormId = 10004;

// ---- what built-in items read (each owned by the page that changes it) -----------------------------

struct ItemSources {
  // The date and time dialog's working time.
  EFI_TIME WorkingTime;
  // The edit box's text and its maximum length in characters.
  CHAR16* EditText;
  UINT16 EditMaximum;
  // The popup list's options.
  UINT16 PopupCount;
  UINT16* PopupStringIds;
  EFI_HII_HANDLE PopupHandle;
  // The start page's tile order.
  UINT16* LayoutOrder;
  UINT16 LayoutOrderCount;
  // The internet update page's two text fields and its sixteen address octets.
  CHAR16* NetworkField[2];
  UINT16 NetworkFieldMaximum[2];
  UINT16 Octets[16];
  // The search text.
  CHAR16* SearchText;
  UINT16 SearchMaximum;
  // The progress dialog's current percentage block and its size in bytes.
  VOID* ProgressBlock;
  UINT32 ProgressBlockSize;
  // The favourites navigation of the breadcrumb: on while the favourites page leads, with its depth.
  BOOLEAN FavoritesNavigation;
  UINT32 FavoritesDepth;
  UINT32 PathDepth;
};

extern ItemSources SetupItemSources;

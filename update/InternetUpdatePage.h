// The internet update's network page: a timed page of five sub-pages (connection type, PPPoE,
// fixed IP, newest file, failure) built from its static row table, of which one shows at a time;
// the sub-page switch with its key focus, the items hidden and shown and rebuilt by the flow, and
// the two PPPoE fields and the sixteen address octets committed into the flow's state.
#pragma once

#include "UiElementNode.h"
#include "uefi/UefiBase.h"

constexpr UINTN kNetPageRowCount = 74;

// Elements of the page besides the sub-pages and focus targets of update/InternetUpdate.h.
constexpr UINT32 kNetPageRoot = 702514;
constexpr UINT32 kNetFieldPassword = 702534;
constexpr UINT32 kNetLabelNewestName = 702581;
constexpr UINT32 kNetLabelDownloading = 702583;
constexpr UINT32 kNetLabelFailureFirst = 702587;
constexpr UINT32 kNetLabelFailureSecond = 702588;
// The flash page's internet button, whose text follows the link.
constexpr UINT32 kNetFlashInternetButton = 702478;
// Every element id is its row's item number plus this.
constexpr UINT32 kNetElementIdOffset = 2048;
// Each octet edit is two elements after the one before it (a "." label between).
constexpr UINT32 kNetOctetElementStep = 2;
// Characters a PPPoE field takes (its 512-byte buffer with the terminator).
constexpr UINT16 kNetFieldMostChars = 255;

class CNetDownloadCall;

struct NetworkPageState {
  UiElementNode* netRoot;  // the page's node array; its first node is the root
  // The newest file's "OK": the download runs once the event that took it has been delivered.
  CNetDownloadCall* downloadCall;
};

extern NetworkPageState NetPage;

// The page built anew from its table (an earlier one released first), its nodes at dirty level 4;
// the PPPoE fields and the octets are what the setup's data provider shows.
EFI_STATUS BuildNetworkPage();
// The node of an element of the page (the root included); null when the page is not built.
UiElementNode* NetPageElement(UINT32 ElementId);
// While the setup's session runs: the page shown with the "DHCP" row focused, the connection-type
// sub-page in front and the four others hidden.
VOID ShowNetworkPage();
// The network page hidden and the setup's current page shown again (when there is one).
VOID LeaveNetworkPage();
// The new sub-page's control shown and brought to the front, the key focus to Focus's widget, the
// previous sub-page's control hidden and sent behind.
VOID ShowNetSubPage(UINT32 Previous, UINT32 Page, UINT32 Focus);
VOID SetNetItemHidden(UINT32 ElementId);
VOID SetNetItemShown(UINT32 ElementId);
// The element's widgets made again from its data (dirty level 8).
VOID RebuildNetItem(UINT32 ElementId);
// The flash page's internet button made again from its string the next time the page shows (the
// flow changes the string when the link comes up or goes).
VOID RebuildFlashInternetButton();
// The "Downloading, please wait…" label shown, rebuilt and drawn by one modal pass.
VOID ShowDownloadingLabel();
// Enter given to the connection type's fields (the two PPPoE fields or the sixteen octets): each
// edit hands its text or value to the setup's event handler, which stores it through the seam.
VOID CommitNetworkFields(UINT64 ConnectionType);
// The seam's members (setupapp/NetworkFieldSeam.h).
EFI_STATUS EFIAPI StoreNetworkFieldText(UINT32 Role, const CHAR16* Text, UINTN Bytes);
EFI_STATUS EFIAPI StoreNetworkOctet(UINT32 Role, UINT16 Value);

// The driver's teardown: the page's widgets and nodes released, the data provider's fields
// forgotten. Before the flow's own teardown, which frees the fields' buffers.
VOID ResetInternetUpdatePageState();

// The internet update: the network stack switched on (or switched on and the machine reset into
// the flash utility), the link brought up through the stack's five interfaces (a DHCP cable link,
// PPPoE or a fixed address), the server's name resolved, the board's update index fetched and its
// newest version compared with the running one, the newest file downloaded, unpacked and copied to
// USB volumes, then flashed through the verified road of the flash utility. Every failure ends with
// one of five kinds (the two lines of the failure sub-page).
//
// The flow keeps which sub-page of the network page shows (currentNetSubPage) and writes the texts
// its labels take into the driver's strings; the page itself (update/InternetUpdatePage) shows,
// hides and switches its sub-pages while the setup's session runs, and its PPPoE fields and octets
// are committed into this state through the setup's field seam.
#pragma once

#include "PostManagerProtocol.h"
#include "uefi/UefiSpec.h"
#include "update/net/NetRecords.h"

// Connection types.
constexpr UINT64 kNetTypeDhcp = 1;
constexpr UINT64 kNetTypePppoe = 2;
constexpr UINT64 kNetTypeFixedIp = 3;

// Failure kinds: the link stage; a later stage (PPPoE discovery or session, DNS, HTTP set-up); the
// index; the download; no newer version.
constexpr UINTN kNetFailLink = 0;
constexpr UINTN kNetFailLater = 1;
constexpr UINTN kNetFailIndex = 2;
constexpr UINTN kNetFailDownload = 3;
constexpr UINTN kNetFailUpToDate = 4;

// Elements of the network page the flow switches between.
constexpr UINT32 kNetPageConnectionType = 702517;
constexpr UINT32 kNetRowDhcp = 702522;
constexpr UINT32 kNetPagePppoe = 702527;
constexpr UINT32 kNetFieldAccount = 702532;
constexpr UINT32 kNetPageFixedIp = 702537;
constexpr UINT32 kNetFieldFirstOctet = 702542;
constexpr UINT32 kNetPageNewestFile = 702577;
constexpr UINT32 kNetRowDownload = 702584;
constexpr UINT32 kNetPageFailure = 702586;
constexpr UINT32 kNetRowFailureOk = 702589;

// Strings of the driver's package the flow writes.
constexpr UINT16 kNetStringInternetButton = 0x255;
constexpr UINT16 kNetStringOnline = 0x256;
constexpr UINT16 kNetStringOffline = 0x257;
constexpr UINT16 kNetStringNewestName = 0x271;
constexpr UINT16 kNetStringFailureFirst = 0x274;
constexpr UINT16 kNetStringFailureSecond = 0x275;

constexpr UINTN kNetCredentialBytes = 512;  // each PPPoE field's buffer (256 characters)
constexpr UINTN kNetDownloadPathChars = 100;
constexpr UINTN kNetIndexPathBytes = 160;
constexpr UINT64 kNetBuiltInVersion = 1607;

// A list of handles one interface gave; released once.
struct NetHandleList {
  UINTN Count;
  EFI_HANDLE* Handles;
};

struct InternetUpdateState {
  UINT64 connectionType;    // the type being brought up
  UINT64 connectionChoice;  // 0 none, else the type marked on the connection-type sub-page
  UINT64 linkUp;            // 1 after a bring-up that ended with success
  UINT64 linkUpType;
  CHAR8* serverHostName;     // a pool copy of the chosen server's name
  const CHAR8* indexFolder;  // "/AM4/private/" (the upload-test server) or "/Z2/"
  CHAR16* pppoeAccount;      // kNetCredentialBytes each, filled from the page's PPPoE fields
  CHAR16* pppoePassword;
  UINT16 octets[16];  // IP address, subnet mask, default gateway, DNS server
  UINT8 handleIndex;  // 0, or 1 for the second try
  EFI_IPv4_ADDRESS stationAddress;
  EFI_IPv4_ADDRESS subnetMask;
  EFI_IPv4_ADDRESS gateway;
  EFI_IPv4_ADDRESS dnsServer;
  NetLinkConfig link;
  UINT64 dnsRetryCount;
  HttpConnection* httpConnection;  // also in tarqhttp and tarqdownload, whose teardown frees it
  DnsConnection* dnsConnection;
  CHAR16* downloadPath;  // kNetDownloadPathChars
  UINT32 currentNetSubPage;
  UINT32 focusElement;  // the element the last sub-page switch focused
  EFI_HANDLE interfaceHandle;
  NetHandleList cableHandles, pppoeHandles, dnsHandles, httpHandles;
  PppoeContext* pppoeContext;
  PppoeConfig* pppoeConfig;
  UINTN failures;  // ShowNetUpdateFailure calls of the run
  UINTN lastFailureKind;
  // The download's progress box.
  BOOLEAN progressOpen;
  UINT64 progressPercent;
  CHAR16* progressTitle;
  CHAR16* progressMessage;
  PostManagerProtocol* postManager;
  EFI_EVENT progressTimer;
  VOID* progressBox;
  LegendKey progressKey;
};

extern InternetUpdateState NetUpdate;

// The flash page's internet button: the stack on, the server chosen, the PPPoE buffers, the
// connection-type sub-page; an index check at once while a link of an earlier try is up. 0.
EFI_STATUS EFIAPI RunInternetUpdate();
// TRUE when the stack is on. Otherwise asks; Yes switches it on in "NetworkStackVar" and "Setup",
// asks for the flash utility at the next start and resets the machine. A variable that cannot be
// read is never written: FALSE.
BOOLEAN EnsureNetworkStackEnabled();
// The five interfaces on the flow's handle (made once), their handles written, each opened.
VOID InstallNetworkProtocols();
// The link, DNS and HTTP stages for connectionType; a failure shows its kind (but a fixed address's
// failed lookup, which is returned for the second handle).
EFI_STATUS BringUpNetworkLink();
EFI_STATUS CheckOnlineIndex();
// The "OK" of the newest-file sub-page: download, unzip and USB copies under the progress box,
// then the verified flash (the flash utility's questions and messages) and the reset.
EFI_STATUS DownloadAndFlash();
VOID ShowNetUpdateFailure(UINTN Kind);
EFI_STATUS OnConnectionParamsEntered();
// The connection-type sub-page's rows: a first activation marks a row, a second one acts.
EFI_STATUS OnDhcpChosen();
EFI_STATUS OnPppoeChosen();
EFI_STATUS OnFixedIpChosen();
EFI_STATUS OnConnectionTypeNext();
EFI_STATUS OnNetBack();
EFI_STATUS OnNetFailureOk();
VOID SwitchNetSubPage(UINT32 Page, UINT32 Focus);
// The string's text in every language of the driver's package, taken as it is.
VOID SetNetItemText(UINT16 StringId, const CHAR16* Text);
// The same with the current-language text of another string of the package.
VOID SetNetItemFromString(UINT16 TargetStringId, UINT16 SourceStringId);
EFI_STATUS ShowDownloadProgress(BOOLEAN Open, const CHAR16* Title, const CHAR16* Message);
VOID EFIAPI DownloadProgressTimer(EFI_EVENT Event, VOID* Context);

// The driver's teardown: the progress timer closed, the PPPoE attempt stopped and its secrets
// wiped, the interfaces closed and taken off the flow's handle, every buffer and list freed, the
// state back to its load value. Runs before the network stack's own teardown.
VOID ResetInternetUpdateState();

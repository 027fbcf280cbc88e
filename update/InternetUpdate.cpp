// The internet update (see InternetUpdate.h).
#include "update/InternetUpdate.h"

#include <cstring>

#include "BoardNetworkSettings.h"
#include "EngineServices.h"
#include "FlashProtocol.h"
#include "SetupGuids.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "setupapp/MessageBoxes.h"
#include "uefi/Guids.h"
#include "update/FlashUtility.h"
#include "update/ImageSearch.h"
#include "update/InternetUpdatePage.h"
#include "update/net/DnsResolver.h"
#include "update/net/HttpClient.h"
#include "update/net/NetLog.h"
#include "update/net/PppRecords.h"
#include "update/net/PppoeClient.h"
#include "update/net/UpdateIndex.h"

// Drives the BIOS update over the network from the setup pages. RunInternetUpdate prepares the
// server name, the buffers and the page; the connection handlers then install the network
// protocols and call BringUpNetworkLink, which runs a link stage, DNS and HTTP in that order.
// CheckOnlineIndex compares the server's newest entry with the running version, and
// DownloadAndFlash fetches the image, has its flash driver checked, asks the user and flashes. The
// stages share their state through this one record. Most failures end in ShowNetUpdateFailure,
// which also takes the link down for the later kinds, and ResetInternetUpdateState gives
// everything back.
InternetUpdateState NetUpdate;

namespace {

// "FTMActiveFlag": 1 (or missing) selects the upload-test server.
constexpr EFI_GUID kFtmActiveFlagGuid = {0x4034591C, 0x48EA, 0x4CDC, {0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2}};
// The folder constants carry a slash at both ends, because CheckOnlineIndex joins the path parts
// with nothing between them.
constexpr CHAR8 kTestFolder[] = "/AM4/private/";
constexpr CHAR8 kReleaseFolder[] = "/Z2/";
constexpr CHAR8 kIndexPathStart[] = "/pub/TARQ/mb/idx";
constexpr CHAR8 kIndexBoard[] = "KESTO-K720-BASE";
constexpr CHAR8 kIndexSuffix[] = ".idx";

constexpr UINTN kNetworkStackVarSize = 8;
// ReadVariable accepts this exact size alone, so it must follow the layout of the Setup variable,
// as must the two byte positions below.
constexpr UINTN kSetupVarSize = 455;
constexpr UINTN kSetupNetworkSwitchByte = 438;
constexpr UINTN kSetupNetworkModeByte = 444;
constexpr UINT8 kSetupNetworkModeOn = 6;
constexpr UINT16 kStackQuestionTitle = 0x27C;
constexpr UINT16 kStackQuestionText = 0x27D;

constexpr UINT64 kProgressPeriod = 1000000;  // 0.1 s in 100 ns units
constexpr UINTN kMostInfoTextChars = 100;

constexpr CHAR16 kFlashTitle[] = u"YvFlash";
constexpr CHAR16 kNotUefiBios[] = u"Selected file is not a UEFI BIOS!";
constexpr CHAR16 kNotProperBios[] = u"Selected file is not a proper BIOS!";
constexpr CHAR16 kUntrustedDriver[] = u"The flash driver of the selected file is not signed by a trusted key!";
constexpr CHAR16 kUpdateQuestion[] = u"Do you really want to update BIOS?";
constexpr CHAR16 kUpdateFailedTitle[] = u"BIOS update failed!";
constexpr CHAR16 kUpdatingFailed[] = u"Updating failed!";
constexpr CHAR16 kProgressTitle[] = u"TARQ Network";
constexpr CHAR16 kProgressMessage[] = u"Downloading file from the internet...";

// The two lines of each failure kind.
struct FailureLines {
  const CHAR16* First;
  const CHAR16* Second;
};
// Also the text for a kind that ShowNetUpdateFailure does not single out.
constexpr FailureLines kConnectionFailed = {u"Connection Failed.",
                                            u"Please check your network connection and try again."};
constexpr FailureLines kFileNotFound = {u"File not found!",
                                        u"Server connection failed.\r\nPlease check your connection and try again."};
// Being up to date uses the failure sub-page too, though CheckOnlineIndex returns EFI_SUCCESS for
// it.
constexpr FailureLines kUpToDate = {u":)", u"BIOS version is already up to date!"};

EFI_BOOT_SERVICES* Bs() { return PlatformServices.BootServices; }
EFI_RUNTIME_SERVICES* Rt() { return PlatformServices.RuntimeServices; }

EFI_IPv4_ADDRESS Address(UINT8 A, UINT8 B, UINT8 C, UINT8 D) {
  EFI_IPv4_ADDRESS a;
  a.Addr[0] = A, a.Addr[1] = B, a.Addr[2] = C, a.Addr[3] = D;
  return a;
}

// Null when the board's settings protocol is not installed. The record belongs to whoever
// installed it and is not freed here.
const BOARD_NETWORK_SETTINGS* Settings() {
  VOID* found = nullptr;
  if (EFI_ERROR(Bs()->LocateProtocol(const_cast<EFI_GUID*>(&gBoardNetworkSettingsGuid), nullptr, &found)))
    return nullptr;
  return static_cast<const BOARD_NETWORK_SETTINGS*>(found);
}

EFI_IPv4_ADDRESS PublicResolver() {
  const BOARD_NETWORK_SETTINGS* s = Settings();
  return s == nullptr ? EFI_IPv4_ADDRESS{} : Address(s->Resolver[0], s->Resolver[1], s->Resolver[2], s->Resolver[3]);
}

VOID ReleaseList(NetHandleList* List) {
  FreePoolAndClear(&List->Handles);
  List->Count = 0;
}
VOID ReleaseLists() {
  ReleaseList(&NetUpdate.cableHandles);
  ReleaseList(&NetUpdate.pppoeHandles);
  ReleaseList(&NetUpdate.dnsHandles);
  ReleaseList(&NetUpdate.httpHandles);
}
// A fresh list in place of the one an earlier stage left.
EFI_STATUS ListHandles(NetHandleList* List, EFI_STATUS Status) {
  // By now the device call has filled the list through its pointers. On failure both fields are
  // cleared, so that ReleaseList does not free a stale pointer.
  if (EFI_ERROR(Status)) {
    List->Handles = nullptr;
    List->Count = 0;
  }
  return Status;
}
// The link stage that worked left its device number in handleIndex, and DNS and HTTP pick the
// device with the same number. Null when their list is shorter than that.
EFI_HANDLE Chosen(const NetHandleList& List) {
  return NetUpdate.handleIndex < List.Count ? List.Handles[NetUpdate.handleIndex] : nullptr;
}

// The PPPoE attempt's end: the client stopped (idle again, its discovery buffers freed) and its
// managed-network instance reset (a stopped context is never used again), then the configuration
// that held the credentials wiped and freed.
VOID EndPppoeAttempt() {
  // With no context and no configuration this does nothing, so it can be called before the first
  // attempt and again after the last.
  if (NetUpdate.pppoeContext != nullptr) {
    tarqpppoe.PPPOE_Stop(&tarqpppoe, NetUpdate.pppoeContext);
    if (NetUpdate.pppoeContext->Mnp != nullptr)
      NetUpdate.pppoeContext->Mnp->Configure(NetUpdate.pppoeContext->Mnp, nullptr);
  }
  NetUpdate.pppoeContext = nullptr;
  if (NetUpdate.pppoeConfig != nullptr) {
    // The three buffers go before the wipe, which would erase the pointers to them.
    FreePoolAndClear(&NetUpdate.pppoeConfig->ServiceName);
    FreePoolAndClear(&NetUpdate.pppoeConfig->AcName);
    FreePoolAndClear(&NetUpdate.pppoeConfig->AcCookie);
    SecureZeroMem(NetUpdate.pppoeConfig, sizeof(PppoeConfig));
    FreePoolAndClear(&NetUpdate.pppoeConfig);
  }
}

VOID FreeFixedRoute() {
  FreePoolAndClear(&NetUpdate.link.Routes);
  NetUpdate.link.RouteCount = 0;
}

// The fields of the network page are committed by the page's event handler; the flow reads them.
VOID FormatOctets(UINTN First, CHAR16* Text, UINTN Chars) {
  // The octets lie in one flat array, four to an address, so First is 0, 4, 8 or 12.
  const UINT16* o = NetUpdate.octets + First;
  FormatWideString(Text, Chars, u"%d.%d.%d.%d", static_cast<UINT64>(o[0]), static_cast<UINT64>(o[1]),
                   static_cast<UINT64>(o[2]), static_cast<UINT64>(o[3]));
}

// ---- link stages ----

EFI_STATUS CableStage() {
  NetHandleList* list = &NetUpdate.cableHandles;
  ReleaseList(list);
  EFI_STATUS status = ListHandles(list, tarqcable.DeviceHandle(&tarqcable, &list->Count, &list->Handles));
  if (EFI_ERROR(status)) {
    ShowNetUpdateFailure(kNetFailLink);
    return status;
  }
  // The routes are freed first because the assignment below overwrites the pointer to them. The
  // retry further down does the same.
  FreePoolAndClear(&NetUpdate.link.Routes);
  NetUpdate.link = NetLinkConfig{};
  NetUpdate.handleIndex = 0;
  status = tarqcable.Start(&tarqcable, list->Handles[0], &NetUpdate.link);
  // The second device is tried only when there are exactly two. handleIndex moves with it, so that
  // DNS and HTTP use the device that got the address.
  if (EFI_ERROR(status) && list->Count == 2) {
    NetUpdate.handleIndex = 1;
    FreePoolAndClear(&NetUpdate.link.Routes);
    NetUpdate.link = NetLinkConfig{};
    status = tarqcable.Start(&tarqcable, list->Handles[1], &NetUpdate.link);
  }
  if (EFI_ERROR(status)) ShowNetUpdateFailure(kNetFailLink);
  return status;
}

// Tries one device, or both when there are exactly two. An attempt fills in the credentials, then
// runs init, discovery and session; a failed step ends that attempt, and a single message is shown
// after the last one.
EFI_STATUS PppoeStage() {
  NetHandleList* list = &NetUpdate.pppoeHandles;
  ReleaseList(list);
  EFI_STATUS status = ListHandles(list, tarqpppoe.DeviceHandle(&tarqpppoe, &list->Count, &list->Handles));
  if (EFI_ERROR(status)) {
    ShowNetUpdateFailure(kNetFailLink);
    return status;
  }
  const UINT8 tries = list->Count == 2 ? 2 : 1;
  // Follows the latest failure and decides how much ShowNetUpdateFailure takes down.
  UINTN kind = kNetFailLink;
  for (UINT8 attempt = 0; attempt < tries; ++attempt) {
    NetUpdate.handleIndex = attempt;
    // Clears away the attempt before this one, so that its context and configuration are not lost
    // when the pointers are set anew.
    EndPppoeAttempt();
    NetUpdate.pppoeConfig = static_cast<PppoeConfig*>(AllocateZeroedBuffer(sizeof(PppoeConfig)));
    if (NetUpdate.pppoeConfig == nullptr) {
      status = EFI_OUT_OF_RESOURCES;
      kind = kNetFailLink;
      // Leaves the loop instead of trying the next device, which would not cure a lack of memory;
      // refused credentials below end it for the same reason.
      break;
    }
    // A text the record cannot hold (over 40 characters, or a character 8 bits cannot carry) is
    // refused, never cut or narrowed into another one.
    status = FillPppoeCredentials(NetUpdate.pppoeConfig, NetUpdate.pppoeAccount, NetUpdate.pppoePassword);
    if (EFI_ERROR(status)) {
      NetLog(u"PPPoE account or password refused: %r", static_cast<UINT64>(status));
      kind = kNetFailLink;
      break;
    }
    status = tarqpppoe.PPPOEInit(&tarqpppoe, list->Handles[attempt], &NetUpdate.pppoeContext, NetUpdate.pppoeConfig);
    // The link record holds its own copies of the credentials now.
    SecureZeroMem(NetUpdate.pppoeConfig->Login_Name, sizeof NetUpdate.pppoeConfig->Login_Name);
    SecureZeroMem(NetUpdate.pppoeConfig->Login_Password, sizeof NetUpdate.pppoeConfig->Login_Password);
    if (EFI_ERROR(status)) {
      // A context from a failed init is forgotten, so that EndPppoeAttempt does not stop it.
      NetUpdate.pppoeContext = nullptr;
      kind = kNetFailLink;
      continue;
    }
    status = tarqpppoe.Discovery(&tarqpppoe, NetUpdate.pppoeContext);
    if (EFI_ERROR(status)) {
      // The attempt's end resets its managed-network instance.
      kind = attempt == 1 ? kNetFailLater : kNetFailLink;
      continue;
    }
    UINT8 local[4] = {};
    UINT8 dns[4] = {};
    status = tarqpppoe.Session(&tarqpppoe, NetUpdate.pppoeContext, local, dns);
    if (EFI_ERROR(status)) {
      kind = kNetFailLater;
      continue;
    }
    // DnsStage and HttpStage take the station address from this record, and DnsStage asks the
    // server stored in dnsServer first.
    std::memcpy(LinkAddressRecord.LocalAddress.Addr, local, 4);
    std::memcpy(NetUpdate.dnsServer.Addr, dns, 4);
    // The context and its configuration stay in place while the link is in use; EndPppoeAttempt
    // ends them later.
    return status;
  }
  // The failed attempt's client is stopped here; a later failure kind finds it idle.
  EndPppoeAttempt();
  ShowNetUpdateFailure(kind);
  return status;
}

EFI_STATUS FixedIpStage() {
  CHAR16 text[20];
  // The order must match the octet fields of the page: station 0 to 3, mask 4 to 7, gateway 8 to
  // 11, DNS server 12 to 15.
  EFI_IPv4_ADDRESS* targets[4] = {&NetUpdate.stationAddress, &NetUpdate.subnetMask, &NetUpdate.gateway,
                                  &NetUpdate.dnsServer};
  for (UINTN i = 0; i < 4; ++i) {
    // With i = 2 this formats octets 8 to 11, the gateway, as dotted text for the parser below.
    FormatOctets(i * 4, text, sizeof text / sizeof text[0]);
    tarqhttp.ParseDottedQuad(text, targets[i]->Addr);
  }
  return EFI_SUCCESS;
}

// ---- DNS and HTTP stages ----

EFI_STATUS DnsStage() {
  // Picks the addresses for the connection type, then asks for the server name, with up to two
  // more tries on a timeout. The link stage must have run, since it supplies the station address.
  NetHandleList* list = &NetUpdate.dnsHandles;
  ReleaseList(list);
  EFI_STATUS status = ListHandles(list, tarqdns.DNSDeviceHandle(&tarqdns, &list->Count, &list->Handles));
  if (EFI_ERROR(status) || Chosen(*list) == nullptr) {
    // Undoes the opening made in InstallNetworkProtocols, so it names the same agent and
    // controller.
    Bs()->CloseProtocol(NetUpdate.interfaceHandle, const_cast<EFI_GUID*>(&gTarqDnsProtocolGuid),
                        PlatformServices.ImageHandle, NetUpdate.interfaceHandle);
    ShowNetUpdateFailure(kNetFailLater);
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  }
  const EFI_HANDLE device = Chosen(*list);

  EFI_IPv4_ADDRESS station{}, mask{};
  NetLinkConfig* link = &NetUpdate.link;
  switch (NetUpdate.connectionType) {
    case kNetTypeDhcp:
      // DHCP asks the board's resolver from the start; the other two types first use the server
      // that the session or the user gave.
      NetUpdate.dnsServer = PublicResolver();
      station = NetUpdate.link.StationAddress;
      mask = NetUpdate.link.SubnetMask;
      break;
    case kNetTypePppoe:
      station = LinkAddressRecord.LocalAddress;
      // A PPPoE link is point to point, so the mask covers the single local address. The null link
      // passes no cable configuration to the connect call.
      mask = Address(255, 255, 255, 255);
      link = nullptr;
      break;
    default: {
      // Frees the route of an earlier try before its pointer is replaced; the fixed-address flow
      // can come here twice.
      FreeFixedRoute();
      // Zeroed, and then only the gateway is set, so the route's other fields stay 0.
      auto* route = static_cast<NET_ROUTE*>(AllocateZeroedBuffer(sizeof(NET_ROUTE)));
      if (route == nullptr) {
        ShowNetUpdateFailure(kNetFailLater);
        return EFI_OUT_OF_RESOURCES;
      }
      route->GatewayAddress = NetUpdate.gateway;
      // The typed addresses go into the record that DHCP would have filled, so the connect calls
      // below take both types alike.
      NetUpdate.link.StationAddress = NetUpdate.stationAddress;
      NetUpdate.link.SubnetMask = NetUpdate.subnetMask;
      NetUpdate.link.RouteCount = 1;
      NetUpdate.link.Routes = route;
      station = NetUpdate.stationAddress;
      mask = NetUpdate.subnetMask;
      break;
    }
  }
  DnsServerAddress = NetUpdate.dnsServer;
  DnsStationAddress = station;

  NetUpdate.dnsRetryCount = 0;
  for (;;) {
    // A retry starts from a fresh connection, so the one that timed out is freed first.
    FreeDnsConnection(&NetUpdate.dnsConnection);
    status = tarqdns.DNSInit(&tarqdns, &NetUpdate.dnsConnection, &mask);
    if (!EFI_ERROR(status)) status = tarqdns.DNSConnect(&tarqdns, device, link, NetUpdate.dnsConnection);
    // Failing to set up or connect is final; the retries are for a query that timed out.
    if (EFI_ERROR(status)) {
      ShowNetUpdateFailure(kNetFailLater);
      return status;
    }
    status = tarqdns.GetIPbyName(&tarqdns, NetUpdate.dnsConnection, NetUpdate.serverHostName);
    // The count goes 0, 1, 2, so there are at most three queries: the first to the chosen server,
    // the other two to the board's resolver. A third timeout leaves the loop as an error.
    if (status == EFI_TIMEOUT && NetUpdate.dnsRetryCount < 2) {
      DnsServerAddress = PublicResolver();
      NetUpdate.dnsRetryCount++;
      continue;
    }
    break;
  }
  if (EFI_ERROR(status)) {
    // A fixed address tries the second handle without a message first.
    if (NetUpdate.connectionType != kNetTypeFixedIp) ShowNetUpdateFailure(kNetFailLater);
    return status;
  }
  return EFI_SUCCESS;
}

// Connects to the server over the device and address that the earlier stages settled on, and marks
// the link as up. It relies on DnsStage having run first.
EFI_STATUS HttpStage() {
  NetHandleList* list = &NetUpdate.httpHandles;
  ReleaseList(list);
  EFI_STATUS status = ListHandles(list, tarqhttp.DeviceHandle(&tarqhttp, &list->Count, &list->Handles));
  if (EFI_ERROR(status) || Chosen(*list) == nullptr) {
    ShowNetUpdateFailure(kNetFailLater);
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  }
  EFI_IPv4_ADDRESS station{}, mask{};
  NetLinkConfig* link = &NetUpdate.link;
  if (NetUpdate.connectionType == kNetTypePppoe) {
    station = LinkAddressRecord.LocalAddress;
    tarqhttp.ParseDottedQuad(u"255.255.255.255", mask.Addr);
    // As in DnsStage, PPPoE has no cable configuration to pass on.
    link = nullptr;
  } else if (NetUpdate.connectionType == kNetTypeDhcp) {
    station = NetUpdate.link.StationAddress;
    mask = NetUpdate.link.SubnetMask;
  } else {
    station = NetUpdate.stationAddress;
    mask = NetUpdate.subnetMask;
  }
  // The connection of an earlier try goes (its transport is closed when the new one connects).
  if (tarqhttp.Connection != nullptr) {
    // Three pointers name this one connection. It is freed through the first and the other two are
    // cleared, so that none is left dangling.
    FreeHttpConnection(&tarqhttp.Connection);
    tarqdownload.Connection = nullptr;
    NetUpdate.httpConnection = nullptr;
  }
  status = tarqhttp.HTTPInit(&tarqhttp, &NetUpdate.httpConnection, &station, &mask);
  if (EFI_ERROR(status)) {
    ShowNetUpdateFailure(kNetFailLater);
    return status;
  }
  // Stored at once so that the teardown frees it whatever happens next.
  tarqhttp.Connection = tarqdownload.Connection = NetUpdate.httpConnection;
  // On failure the connection is not freed here: tarqhttp holds it, and the next try or the
  // teardown releases it.
  status = tarqhttp.HTTPConnect(&tarqhttp, Chosen(*list), link, NetUpdate.httpConnection);
  if (EFI_ERROR(status)) {
    ShowNetUpdateFailure(kNetFailLater);
    return status;
  }
  // A warning status passes the error test above but does not count as a link that is up.
  if (status == EFI_SUCCESS) {
    NetUpdate.linkUp = 1;
    // Remembered on its own because connectionType changes when the user picks another type while
    // this link is still up.
    NetUpdate.linkUpType = NetUpdate.connectionType;
  }
  return status;
}

// The connection-type sub-page as the flow starts and after each outcome.
VOID ShowConnectionTypePage() {
  // Clears the pending choice, so the next click on a type selects it again and does not confirm
  // it.
  NetUpdate.connectionChoice = 0;
  NetUpdate.currentNetSubPage = kNetPageConnectionType;
  NetUpdate.focusElement = kNetRowDhcp;
  ShowNetworkPage();
}

// The version the running firmware carries: "%a%a" of its two parts as a decimal number.
UINT64 BuiltInVersion() {
  // The digits of both parts run together: "12" and "3" give 1, 12, 123. A part ends at its first
  // character that is not a digit. The index version must be built the same way for the comparison
  // to hold.
  UINT64 value = 0;
  for (const CHAR8* parts[2] = {kRunningVersionMajor, kRunningVersionMinor}; const CHAR8* p : parts)
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<UINT64>(*p - '0');
  return value;
}

// The driver's info block holds pointers to its texts at fixed offsets. The pointer is copied out
// with memcpy, and a missing one becomes "", so the result can go straight to %a.
const CHAR8* InfoText(const FlashProtocol* Flash, UINTN Offset) {
  const CHAR8* text = nullptr;
  if (Flash != nullptr && Flash->Info != nullptr)
    std::memcpy(&text, static_cast<const UINT8*>(Flash->Info) + Offset, sizeof text);
  return text == nullptr ? "" : text;
}

UINTN WideLength(const CHAR16* Text) {
  UINTN n = 0;
  while (Text[n] != 0) ++n;
  return n;
}

// The downloaded image is the HTTP connection's buffer (a later download or the teardown frees
// it): released through the connection, never beside it.
VOID ReleaseDownloadedImage() {
  if (HttpConnection* c = tarqdownload.Connection) {
    FreePoolAndClear(&c->RomBuffer);
    // Cleared with the buffer, so that no size is left that describes freed memory.
    c->RomSize = 0;
  }
}

// Reads a whole variable of exactly Size bytes; FALSE (nothing kept) otherwise.
BOOLEAN ReadVariable(const CHAR16* Name, const EFI_GUID& Guid, UINT8* Data, UINTN Size, UINT32* Attributes) {
  // GetVariable overwrites this with the stored size. A 4-byte variable read into 8 bytes succeeds
  // with size 4 and is refused by the comparison below; a larger one fails in the call itself.
  UINTN size = Size;
  EFI_STATUS status =
      Rt()->GetVariable(const_cast<CHAR16*>(Name), const_cast<EFI_GUID*>(&Guid), Attributes, &size, Data);
  return !EFI_ERROR(status) && size == Size;
}

}  // namespace

// ---- entry ---------------------------------------------------------------------------------------

EFI_STATUS EFIAPI RunInternetUpdate() {
  // Every way out returns EFI_SUCCESS: a flow that cannot start just leaves the page unopened.
  if (!EnsureNetworkStackEnabled()) return EFI_SUCCESS;
  UINT8 flag = 0;
  UINTN size = sizeof flag;
  // A flag that is missing, or too large for one byte, makes the call fail and so selects the test
  // server; a value other than 1 selects the release server.
  const BOOLEAN testServer =
      EFI_ERROR(Rt()->GetVariable(const_cast<CHAR16*>(u"FTMActiveFlag"), const_cast<EFI_GUID*>(&kFtmActiveFlagGuid),
                                  nullptr, &size, &flag)) ||
      flag == 1;
  const BOARD_NETWORK_SETTINGS* settings = Settings();
  // Read afresh on each entry, since the flag may have changed; the old copy goes first.
  FreePoolAndClear(&NetUpdate.serverHostName);
  if (settings != nullptr)
    NetUpdate.serverHostName = DuplicateAsciiString(testServer ? settings->TestHost : settings->UpdateHost);
  NetUpdate.indexFolder = testServer ? kTestFolder : kReleaseFolder;
  // The text buffers are allocated once and kept for later entries, so a repeated visit neither
  // leaks them nor loses what was typed.
  if (NetUpdate.pppoeAccount == nullptr)
    NetUpdate.pppoeAccount = static_cast<CHAR16*>(AllocateZeroedBuffer(kNetCredentialBytes));
  if (NetUpdate.pppoePassword == nullptr)
    NetUpdate.pppoePassword = static_cast<CHAR16*>(AllocateZeroedBuffer(kNetCredentialBytes));
  if (NetUpdate.downloadPath == nullptr)
    NetUpdate.downloadPath = static_cast<CHAR16*>(AllocateZeroedBuffer(kNetDownloadPathChars * sizeof(CHAR16)));
  if (NetUpdate.serverHostName == nullptr || NetUpdate.pppoeAccount == nullptr || NetUpdate.pppoePassword == nullptr ||
      NetUpdate.downloadPath == nullptr)
    return EFI_SUCCESS;
  if (EFI_ERROR(BuildNetworkPage())) return EFI_SUCCESS;
  ShowConnectionTypePage();
  // A link left up by an earlier visit is used again: the index is checked at once, without asking
  // for the connection type.
  if (NetUpdate.linkUp == 1) CheckOnlineIndex();
  return EFI_SUCCESS;
}

// TRUE only when the stack is on in this boot. If the user agrees to turn it on, the change is
// written and the machine restarts, so the flow does not go on from here.
BOOLEAN EnsureNetworkStackEnabled() {
  UINT8 stack[kNetworkStackVarSize] = {};
  UINT8* setup = static_cast<UINT8*>(AllocateZeroedBuffer(kSetupVarSize));
  if (setup == nullptr) return FALSE;
  UINT32 stackAttributes = 0, setupAttributes = 0;
  BOOLEAN on = FALSE;
  if (!ReadVariable(u"NetworkStackVar", gNetworkStackVariableGuid, stack, sizeof stack, &stackAttributes) ||
      !ReadVariable(u"Setup", gSetupVariableGuid, setup, kSetupVarSize, &setupAttributes)) {
    // Nothing is written back with attributes that were never read: the flow does not start.
    NetLog(u"NetworkStackVar or Setup cannot be read");
  } else if (stack[0] == 1 &&
             (setup[kSetupNetworkSwitchByte] != 1 || setup[kSetupNetworkModeByte] == kSetupNetworkModeOn)) {
    // The mode byte matters only while the switch byte is 1; with another switch value, stack[0]
    // == 1 is enough.
    on = TRUE;
  } else if (ShowMessageBoxIds(kStackQuestionTitle, kStackQuestionText, kBoxYesNo) == 0) {
    // Both variables were read whole and are written back whole, so the bytes that are not touched
    // here keep their values.
    stack[0] = 1;
    setup[kSetupNetworkModeByte] = kSetupNetworkModeOn;
    // The attributes must be the ones just read: UEFI refuses to set an existing variable with
    // different ones.
    Rt()->SetVariable(const_cast<CHAR16*>(u"NetworkStackVar"), const_cast<EFI_GUID*>(&gNetworkStackVariableGuid),
                      stackAttributes, sizeof stack, stack);
    Rt()->SetVariable(const_cast<CHAR16*>(u"Setup"), const_cast<EFI_GUID*>(&gSetupVariableGuid), setupAttributes,
                      kSetupVarSize, setup);
    // Non-volatile, so the request survives the cold reset below.
    UINT8 request = 1;
    Rt()->SetVariable(const_cast<CHAR16*>(u"EnterYvUpdate"), const_cast<EFI_GUID*>(&gFlashUpdateRequestVariableGuid),
                      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof request, &request);
    FreePoolAndClear(&setup);
    Rt()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    // ResetSystem does not normally return; if it does, the caller still must not start the flow.
    return FALSE;
  }
  FreePoolAndClear(&setup);
  return on;
}

VOID InstallNetworkProtocols() {
  // While interfaceHandle is null the firmware creates a handle and stores it there.
  // ResetInternetUpdateState must uninstall the same five GUID and table pairs from it.
  EFI_BOOT_SERVICES* bs = Bs();
  bs->InstallMultipleProtocolInterfaces(&NetUpdate.interfaceHandle, &gTarqDnsProtocolGuid, &tarqdns,
                                        &gTarqHttpProtocolGuid, &tarqhttp, &gTarqPppoeProtocolGuid, &tarqpppoe,
                                        &gTarqCableProtocolGuid, &tarqcable, &gTarqDownloadProtocolGuid, &tarqdownload,
                                        nullptr);
  const EFI_HANDLE image = PlatformServices.ImageHandle;
  tarqpppoe.ImageHandle = tarqhttp.ImageHandle = tarqdns.ImageHandle = tarqcable.ImageHandle = image;
  // Filled in after the installation, because the handle has its value only then.
  tarqpppoe.InterfaceHandle = tarqhttp.InterfaceHandle = tarqdns.InterfaceHandle = NetUpdate.interfaceHandle;
  const EFI_GUID* order[5] = {&gTarqCableProtocolGuid, &gTarqPppoeProtocolGuid, &gTarqDnsProtocolGuid,
                              &gTarqHttpProtocolGuid, &gTarqDownloadProtocolGuid};
  for (const EFI_GUID* guid : order) {
    VOID* opened = nullptr;
    // Opened with this image as agent and the handle itself as controller. Closing an opening
    // takes the same pair, as DnsStage and ResetInternetUpdateState do.
    bs->OpenProtocol(NetUpdate.interfaceHandle, const_cast<EFI_GUID*>(guid), &opened, image, NetUpdate.interfaceHandle,
                     EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
}

// The order is fixed by what the stages hand on: the link gives the station address, DNS finds the
// server and HTTP connects to it. The first error ends the chain.
EFI_STATUS BringUpNetworkLink() {
  EFI_STATUS status = EFI_SUCCESS;
  switch (NetUpdate.connectionType) {
    case kNetTypeDhcp: status = CableStage(); break;
    case kNetTypePppoe: status = PppoeStage(); break;
    case kNetTypeFixedIp: status = FixedIpStage(); break;
    // An unknown type returns without a message and leaves the network untouched.
    default: return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(status)) return status;
  status = DnsStage();
  if (EFI_ERROR(status)) return status;
  return HttpStage();
}

// Fetches the index for this board and offers its newest file when that is newer than the running
// version. It needs the HTTP connection that HttpStage made.
EFI_STATUS CheckOnlineIndex() {
  CHAR8 path[kNetIndexPathBytes] = {};
  const CHAR8* parts[4] = {kIndexPathStart, NetUpdate.indexFolder != nullptr ? NetUpdate.indexFolder : kTestFolder,
                           kIndexBoard, kIndexSuffix};
  UINTN at = 0;
  // Stops one byte short of the end; the array started as zeros, so the text stays terminated
  // however long the parts are.
  for (const CHAR8* part : parts)
    for (; *part != 0 && at + 1 < sizeof path; ++part) path[at++] = *part;
  EFI_STATUS status = tarqhttp.GET_Idx(&tarqhttp, NetUpdate.httpConnection, NetUpdate.serverHostName, path);
  if (EFI_ERROR(status) || NetUpdate.httpConnection == nullptr || NetUpdate.httpConnection->IndexTable == nullptr) {
    ShowNetUpdateFailure(kNetFailIndex);
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  }
  // Fetching the index proves that the link works, so the button says online before the versions
  // are compared.
  SetNetItemFromString(kNetStringInternetButton, kNetStringOnline);
  RebuildFlashInternetButton();
  // The first entry is taken as the newest, so the table must be in that order.
  const IndexEntry& newest = NetUpdate.httpConnection->IndexTable[0];
  // Not an error: the link stays up, since this kind does not take it down.
  if (newest.Version <= BuiltInVersion() || newest.ROMPath == nullptr || newest.Name == nullptr) {
    ShowNetUpdateFailure(kNetFailUpToDate);
    return EFI_SUCCESS;
  }
  SecureZeroMem(NetUpdate.downloadPath, kNetDownloadPathChars * sizeof(CHAR16));
  // A path that does not fit is not offered cut short (it would name another file).
  if (FormatWideString(NetUpdate.downloadPath, kNetDownloadPathChars, u"%s/%s", newest.ROMPath, newest.Name) < 0 ||
      WideLength(newest.ROMPath) + 1 + WideLength(newest.Name) >= kNetDownloadPathChars) {
    // An empty path makes DownloadAndFlash stop with EFI_NOT_READY, so a cut name cannot be
    // downloaded later.
    SecureZeroMem(NetUpdate.downloadPath, kNetDownloadPathChars * sizeof(CHAR16));
    ShowNetUpdateFailure(kNetFailIndex);
    return EFI_BUFFER_TOO_SMALL;
  }
  // The string is changed before the item is rebuilt, because the rebuild is what puts the new
  // text on the page.
  SetNetItemText(kNetStringNewestName, newest.Name);
  RebuildNetItem(kNetLabelNewestName);
  // Goes through the connection-type page first, so that the switch below has a known previous
  // sub-page.
  ShowConnectionTypePage();
  SwitchNetSubPage(kNetPageNewestFile, kNetRowDownload);
  SetNetItemHidden(kNetLabelDownloading);
  return EFI_SUCCESS;
}

EFI_STATUS DownloadAndFlash() {
  // The path is set by CheckOnlineIndex; without an offer from it there is nothing to download.
  if (NetUpdate.downloadPath == nullptr || NetUpdate.downloadPath[0] == 0) return EFI_NOT_READY;
  ShowDownloadingLabel();
  // Zeroed and one longer than the wide path, so the copy ends in a zero byte whatever its length.
  CHAR8 path[kNetDownloadPathChars + 1] = {};
  for (UINTN i = 0; i < kNetDownloadPathChars && NetUpdate.downloadPath[i] != 0; ++i) {
    // The request needs forward slashes, so a backslash from the index is turned round.
    const CHAR16 c = NetUpdate.downloadPath[i] == u'\\' ? u'/' : NetUpdate.downloadPath[i];
    // The path came from the server's index: a character 8 bits cannot carry is not narrowed into
    // another one.
    if (c > 0x7F) {
      ShowNetUpdateFailure(kNetFailDownload);
      return EFI_INVALID_PARAMETER;
    }
    path[i] = static_cast<CHAR8>(c);
  }
  VOID* image = nullptr;
  UINTN size = 0;
  ShowDownloadProgress(TRUE, kProgressTitle, kProgressMessage);
  EFI_STATUS status = tarqdownload.Download_File(&tarqdownload, NetUpdate.serverHostName, path, 1, 1, &image, &size);
  // Closed before the status is looked at, so the box and its timer are gone on failure as well as
  // on success.
  ShowDownloadProgress(FALSE, kProgressTitle, kProgressMessage);
  if (EFI_ERROR(status) || image == nullptr) {
    ShowNetUpdateFailure(kNetFailDownload);
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  }

  // The flash utility's verified road: the driver the image carries runs only when the platform's
  // image policy trusts it, and it must accept the image.
  const UINT8* rom = static_cast<const UINT8*>(image);
  FlashProtocol* flash = nullptr;
  // The driver comes out of the downloaded image, so that image and the search buffers must both
  // stay in place until flashing is over.
  status = PrepareFlashDriver(rom, size, &flash);
  if (EFI_ERROR(status)) {
    // The text for errors not singled out below, such as a driver that does not accept the image.
    const CHAR16* text = kNotProperBios;
    if (status == EFI_SECURITY_VIOLATION || status == EFI_ACCESS_DENIED)
      text = kUntrustedDriver;
    else if (status == EFI_NOT_FOUND || status == EFI_VOLUME_CORRUPTED || status == EFI_LOAD_ERROR)
      text = kNotUefiBios;
    FlashUtilityUi.ShowMessage(kFlashTitle, text);
    // From here on neither rom nor flash may be used, as what they rely on is released.
    FreeImageSearchBuffers();
    ReleaseDownloadedImage();
    return status;
  }
  FlashUtilityUi.ShowNewImageInfo(InfoText(flash, kFlashInfoModel), InfoText(flash, kFlashInfoVersionMajor),
                                  InfoText(flash, kFlashInfoVersionMinor), InfoText(flash, kFlashInfoBuildDate));
  CHAR16 question[kMostInfoTextChars + 1];
  // The output is limited to 100 characters and a terminator, whatever the length of the driver's
  // texts.
  FormatWideString(question, kMostInfoTextChars + 1, u"%s\n%s\n  Model: %a\n  Ver. %a%a\n  Date: %a",
                   u"Download successfully!", u"BIOS information:", InfoText(flash, kFlashInfoModel),
                   InfoText(flash, kFlashInfoVersionMajor), InfoText(flash, kFlashInfoVersionMinor),
                   InfoText(flash, kFlashInfoBuildDate));
  // Saying no releases the same buffers as a failure, and no flash call has been made by then.
  if (!FlashUtilityUi.AskYesNo(kUpdateQuestion, question)) {
    FreeImageSearchBuffers();
    ReleaseDownloadedImage();
    return EFI_ABORTED;
  }
  CHAR16* error = nullptr;
  // rom points into the HTTP connection's buffer, which is why the release waits until this
  // returns.
  status = FlashImage(rom, &error);
  FreeImageSearchBuffers();
  ReleaseDownloadedImage();
  if (EFI_ERROR(status)) {
    FlashUtilityUi.ShowMessage(kUpdateFailedTitle, error != nullptr ? error : kUpdatingFailed);
    // The error text is an allocation of its own, so it outlives the two releases above and is
    // freed after it was shown.
    FreePoolAndClear(&error);
    return status;
  }
  RunResetSequence(TRUE);
  return EFI_SUCCESS;
}

// The common end of a failed step: sets the two message lines, takes down the link where the kind
// asks for it and puts the failure sub-page on screen.
VOID ShowNetUpdateFailure(UINTN Kind) {
  FailureLines lines = kConnectionFailed;
  if (Kind == kNetFailIndex || Kind == kNetFailDownload) lines = kFileNotFound;
  if (Kind == kNetFailUpToDate) lines = kUpToDate;
  // Both strings are set before their labels are rebuilt, or the page would show the lines of the
  // previous failure.
  SetNetItemText(kNetStringFailureFirst, lines.First);
  SetNetItemText(kNetStringFailureSecond, lines.Second);
  RebuildNetItem(kNetLabelFailureFirst);
  RebuildNetItem(kNetLabelFailureSecond);
  // Lets OnConnectionParamsEntered tell whether a stage has already shown a message.
  NetUpdate.failures++;
  NetUpdate.lastFailureKind = Kind;
  // For these kinds the link had been brought up at least in part. The plain link kind has little
  // to undo, and being up to date leaves a link that can still be used.
  if (Kind == kNetFailLater || Kind == kNetFailIndex || Kind == kNetFailDownload) {
    // While a link is up its own type counts: the user may have chosen PPPoE meanwhile, but a DHCP
    // link still has to be stopped as DHCP.
    const UINT64 type = NetUpdate.linkUp == 1 ? NetUpdate.linkUpType : NetUpdate.connectionType;
    if (type == kNetTypeDhcp) tarqcable.Stop(&tarqcable);
    if (type == kNetTypePppoe) EndPppoeAttempt();
    ReleaseLists();
    // The button changes to offline only if it could have said online; a first attempt that failed
    // leaves it alone.
    if (NetUpdate.linkUp == 1) {
      SetNetItemFromString(kNetStringInternetButton, kNetStringOffline);
      RebuildFlashInternetButton();
      // Keeps the next RunInternetUpdate from going straight to the index over a link that is
      // gone.
      NetUpdate.linkUp = 0;
    }
  }
  // Resets the choice and makes the connection-type page the previous one, which the switch below
  // passes on.
  ShowConnectionTypePage();
  SwitchNetSubPage(kNetPageFailure, kNetRowFailureOk);
}

EFI_STATUS OnConnectionParamsEntered() {
  // The fields' texts and octets are committed before the link uses them.
  CommitNetworkFields(NetUpdate.connectionType);
  // PppoeStage goes through the devices itself, so one call is enough here.
  if (NetUpdate.connectionType == kNetTypePppoe) {
    InstallNetworkProtocols();
    EFI_STATUS status = BringUpNetworkLink();
    return EFI_ERROR(status) ? status : CheckOnlineIndex();
  }
  // DHCP has no parameters to enter and starts from OnDhcpChosen.
  if (NetUpdate.connectionType != kNetTypeFixedIp) return EFI_SUCCESS;
  InstallNetworkProtocols();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = Bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gEfiIp4ConfigProtocolGuid), nullptr,
                                               &count, &handles);
  if (EFI_ERROR(status)) {
    NetLog(u"Locate Handle Buffer support Ip4 Config = %r\n", static_cast<UINT64>(status));
    return status;
  }
  // The handles themselves are not needed; their count decides whether there is a second device to
  // try.
  FreePoolAndClear(&handles);
  // Compared after the tries: if it was 3 and HttpStage showed a failure, the counter is 4 and no
  // second message appears.
  const UINTN before = NetUpdate.failures;
  NetUpdate.handleIndex = 0;
  status = BringUpNetworkLink();
  // Runs all the stages again with device 1, since a fixed address is not proven to work before
  // DNS has answered.
  if (EFI_ERROR(status) && count == 2) {
    NetUpdate.handleIndex = 1;
    status = BringUpNetworkLink();
  }
  if (!EFI_ERROR(status)) return CheckOnlineIndex();
  // A stage that already showed its failure is not shown again.
  if (NetUpdate.failures == before) ShowNetUpdateFailure(kNetFailLink);
  return status;
}

// Needs two calls: the first marks the type as chosen, the second confirms it and starts the link.
// Choosing another type in between makes the next call here a first one again.
EFI_STATUS OnDhcpChosen() {
  if (NetUpdate.connectionChoice != kNetTypeDhcp) {
    NetUpdate.connectionChoice = kNetTypeDhcp;
    return EFI_SUCCESS;
  }
  NetUpdate.connectionChoice = 0;
  NetUpdate.connectionType = kNetTypeDhcp;
  InstallNetworkProtocols();
  EFI_STATUS status = BringUpNetworkLink();
  return EFI_ERROR(status) ? status : CheckOnlineIndex();
}

// Uses the same two steps as DHCP, but confirming opens the account page; the link starts later,
// in OnConnectionParamsEntered.
EFI_STATUS OnPppoeChosen() {
  if (NetUpdate.connectionChoice != kNetTypePppoe) {
    NetUpdate.connectionChoice = kNetTypePppoe;
    return EFI_SUCCESS;
  }
  NetUpdate.connectionChoice = 0;
  NetUpdate.connectionType = kNetTypePppoe;
  SwitchNetSubPage(kNetPagePppoe, kNetFieldAccount);
  return EFI_SUCCESS;
}

// Confirming opens the address fields, and OnConnectionParamsEntered reads the type set here once
// they are filled in.
EFI_STATUS OnFixedIpChosen() {
  if (NetUpdate.connectionChoice != kNetTypeFixedIp) {
    NetUpdate.connectionChoice = kNetTypeFixedIp;
    return EFI_SUCCESS;
  }
  NetUpdate.connectionChoice = 0;
  NetUpdate.connectionType = kNetTypeFixedIp;
  SwitchNetSubPage(kNetPageFixedIp, kNetFieldFirstOctet);
  return EFI_SUCCESS;
}

// The choice already equals the handler's own type, so the handler takes its confirming branch at
// once. With no choice nothing happens.
EFI_STATUS OnConnectionTypeNext() {
  switch (NetUpdate.connectionChoice) {
    case kNetTypeDhcp: return OnDhcpChosen();
    case kNetTypePppoe: return OnPppoeChosen();
    case kNetTypeFixedIp: return OnFixedIpChosen();
    default: return EFI_SUCCESS;
  }
}

EFI_STATUS OnNetBack() {
  SwitchNetSubPage(kNetPageConnectionType, kNetRowDhcp);
  return EFI_SUCCESS;
}

// The sub-page is set without drawing it, because the whole network page is left right after.
EFI_STATUS OnNetFailureOk() {
  NetUpdate.currentNetSubPage = kNetPageConnectionType;
  LeaveNetworkPage();
  return EFI_SUCCESS;
}

// The old sub-page is saved before it is overwritten, since the page code gets both.
VOID SwitchNetSubPage(UINT32 Page, UINT32 Focus) {
  const UINT32 previous = NetUpdate.currentNetSubPage;
  NetUpdate.currentNetSubPage = Page;
  NetUpdate.focusElement = Focus;
  ShowNetSubPage(previous, Page, Focus);
}

VOID SetNetItemText(UINT16 StringId, const CHAR16* Text) {
  if (DriverHiiHandle == nullptr || Text == nullptr) return;
  VOID* found = nullptr;
  if (EFI_ERROR(Bs()->LocateProtocol(const_cast<EFI_GUID*>(&gEfiHiiStringProtocolGuid), nullptr, &found)) ||
      found == nullptr)
    return;
  auto* strings = static_cast<EFI_HII_STRING_PROTOCOL*>(found);
  // Every language the package carries, whether or not the setup's language table is built yet.
  CHAR8* languages = GetSupportedLanguages(DriverHiiHandle);
  if (languages == nullptr) return;
  // Cuts the list in place: with "en-US;fr-FR" the semicolon becomes a terminator, "en-US" is set,
  // and the walk goes on at "fr-FR". At the last entry it moves onto the final zero and stops.
  for (CHAR8* entry = languages; *entry != 0;) {
    CHAR8* end = entry;
    while (*end != 0 && *end != ';') ++end;
    // Kept because the next line overwrites it, and it alone tells whether another entry follows.
    const CHAR8 separator = *end;
    *end = 0;
    // An empty entry, as between two semicolons, is passed over.
    if (end != entry) strings->SetString(strings, DriverHiiHandle, StringId, entry, const_cast<CHAR16*>(Text), nullptr);
    entry = separator == 0 ? end : end + 1;
  }
  FreePoolAndClear(&languages);
}

VOID SetNetItemFromString(UINT16 TargetStringId, UINT16 SourceStringId) {
  if (DriverHiiHandle == nullptr) return;
  CHAR16* text = GetStringInCurrentLanguage(DriverHiiHandle, SourceStringId, nullptr);
  // A source string that is not found gives null, which SetNetItemText ignores, so the target
  // keeps its old text.
  SetNetItemText(TargetStringId, text);
  FreePoolAndClear(&text);
}

EFI_STATUS ShowDownloadProgress(BOOLEAN Open, const CHAR16* Title, const CHAR16* Message) {
  // Opening an open box or closing a closed one is refused, so a second timer cannot replace the
  // first.
  if (Open == NetUpdate.progressOpen) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES* bs = Bs();
  if (Open) {
    VOID* found = nullptr;
    EFI_STATUS status = bs->LocateProtocol(const_cast<EFI_GUID*>(&gPostManagerProtocolGuid), nullptr, &found);
    // progressOpen stays FALSE, so the matching close is refused too. DownloadAndFlash looks at
    // neither status and downloads without a box.
    if (EFI_ERROR(status)) return status;
    NetUpdate.postManager = static_cast<PostManagerProtocol*>(found);
    NetUpdate.progressTitle = const_cast<CHAR16*>(Title);
    NetUpdate.progressMessage = const_cast<CHAR16*>(Message);
    NetUpdate.progressBox = nullptr;
    NetUpdate.progressKey = LegendKey{};
    if (NetUpdate.postManager->DisplayProgressBox != nullptr)
      NetUpdate.postManager->DisplayProgressBox(kProgressBoxOpen, NetUpdate.progressTitle, NetUpdate.progressMessage,
                                                nullptr, 0, &NetUpdate.progressBox, &NetUpdate.progressKey);
    status = bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DownloadProgressTimer, &NetUpdate,
                             &NetUpdate.progressTimer);
    // Without a timer the box still opens but is not updated.
    if (!EFI_ERROR(status)) bs->SetTimer(NetUpdate.progressTimer, TimerPeriodic, kProgressPeriod);
    NetUpdate.progressPercent = 0;
    NetUpdate.progressOpen = TRUE;
    return EFI_SUCCESS;
  }
  // The timer goes before the box does, so that a late tick cannot draw into a closed one.
  if (NetUpdate.progressTimer != nullptr) {
    bs->SetTimer(NetUpdate.progressTimer, TimerCancel, 0);
    bs->CloseEvent(NetUpdate.progressTimer);
    NetUpdate.progressTimer = nullptr;
  }
  if (NetUpdate.postManager != nullptr && NetUpdate.postManager->DisplayProgressBox != nullptr)
    NetUpdate.postManager->DisplayProgressBox(kProgressBoxClose, NetUpdate.progressTitle, NetUpdate.progressMessage,
                                              nullptr, 0, &NetUpdate.progressBox, &NetUpdate.progressKey);
  NetUpdate.progressOpen = FALSE;
  return EFI_SUCCESS;
}

// Runs as a timer callback while Download_File is still working, and takes its figures from the
// download protocol.
VOID EFIAPI DownloadProgressTimer(EFI_EVENT, VOID*) {
  UINT64 total = 0, received = 0;
  tarqdownload.GetDownloadProgress(&tarqdownload, &total, &received);
  // The total is 0 until the size is known; the test avoids a division by zero and keeps the last
  // figure. 5 MiB of 20 MiB gives 25.
  if (total != 0) NetUpdate.progressPercent = received * 100 / total;
  if (NetUpdate.postManager != nullptr && NetUpdate.postManager->DisplayProgressBox != nullptr)
    NetUpdate.postManager->DisplayProgressBox(kProgressBoxUpdate, NetUpdate.progressTitle, NetUpdate.progressMessage,
                                              nullptr, NetUpdate.progressPercent, &NetUpdate.progressBox,
                                              &NetUpdate.progressKey);
}

VOID ResetInternetUpdateState() {
  EFI_BOOT_SERVICES* bs = Bs();
  // Without boot services nothing can be freed or closed, and only the record is cleared.
  if (bs != nullptr) {
    // First of all, because the timer's callback reads the state that is taken apart below.
    if (NetUpdate.progressTimer != nullptr) {
      bs->SetTimer(NetUpdate.progressTimer, TimerCancel, 0);
      bs->CloseEvent(NetUpdate.progressTimer);
    }
    // The client is stopped while its protocol is still installed.
    EndPppoeAttempt();
    if (NetUpdate.interfaceHandle != nullptr) {
      const EFI_HANDLE image = PlatformServices.ImageHandle;
      const EFI_GUID* guids[5] = {&gTarqCableProtocolGuid, &gTarqPppoeProtocolGuid, &gTarqDnsProtocolGuid,
                                  &gTarqHttpProtocolGuid, &gTarqDownloadProtocolGuid};
      // The openings are closed before the uninstall, which can fail while an interface is still
      // held open by a driver.
      for (const EFI_GUID* guid : guids)
        bs->CloseProtocol(NetUpdate.interfaceHandle, const_cast<EFI_GUID*>(guid), image, NetUpdate.interfaceHandle);
      // The pairs must be the ones that InstallNetworkProtocols installed, or the firmware refuses
      // the call.
      bs->UninstallMultipleProtocolInterfaces(NetUpdate.interfaceHandle, &gTarqDnsProtocolGuid, &tarqdns,
                                              &gTarqHttpProtocolGuid, &tarqhttp, &gTarqPppoeProtocolGuid, &tarqpppoe,
                                              &gTarqCableProtocolGuid, &tarqcable, &gTarqDownloadProtocolGuid,
                                              &tarqdownload, nullptr);
    }
    FreeDnsConnection(&NetUpdate.dnsConnection);
    ReleaseLists();
    FreePoolAndClear(&NetUpdate.link.Routes);
    FreePoolAndClear(&NetUpdate.serverHostName);
    // Wiped before being freed, because the pool does not clear memory and the account and
    // password would stay readable in it.
    if (NetUpdate.pppoeAccount != nullptr) SecureZeroMem(NetUpdate.pppoeAccount, kNetCredentialBytes);
    if (NetUpdate.pppoePassword != nullptr) SecureZeroMem(NetUpdate.pppoePassword, kNetCredentialBytes);
    FreePoolAndClear(&NetUpdate.pppoeAccount);
    FreePoolAndClear(&NetUpdate.pppoePassword);
    FreePoolAndClear(&NetUpdate.downloadPath);
  }
  // The HTTP connection is tarqhttp's and tarqdownload's: the network stack's teardown frees it.
  NetUpdate = InternetUpdateState{};
}

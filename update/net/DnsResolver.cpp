/*
 * Resolves a host name to an IPv4 address with one DNS query over UDP. DNSInit allocates a
 * connection and a transport and makes that transport the current one; DNSConnect then opens and
 * configures its UDP child, and only after that can the two lookup calls send a query and wait for
 * the reply. Lookups work on the current transport, whichever connection is passed, and leave the
 * address in LinkAddressRecord.RemoteIP. Replaced transports stay chained until
 * ResetDnsResolverState frees them.
 */
#include "update/net/DnsResolver.h"

#include "BoardNetworkSettings.h"
#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "uefi/Guids.h"

// Head of a chain linked through Older. Only the head can have an open child, since DNSInit closes
// the one it replaces.
UdpTransport* CurrentUdpTransport;
EFI_HANDLE CurrentNetDevice;

namespace {

// Set by the wait timer's notify; a wait that finds it set ends with EFI_TIMEOUT.
volatile UINT8 UdpTimeoutFlag;

EFI_BOOT_SERVICES* Bs() { return PlatformServices.BootServices; }

// The notifies only raise a flag that ends a polling loop; the outcome itself is read from the
// token's Status.
VOID EFIAPI OnUdpTransmitDone(EFI_EVENT, VOID* Context) { static_cast<UdpTransport*>(Context)->TransmitDone = 1; }
VOID EFIAPI OnUdpReceiveDone(EFI_EVENT, VOID* Context) { static_cast<UdpTransport*>(Context)->ReceiveDone = 1; }
VOID EFIAPI OnUdpTimeout(EFI_EVENT, VOID*) { UdpTimeoutFlag = 1; }

BOOLEAN SameAddress(const EFI_IPv4_ADDRESS& a, const EFI_IPv4_ADDRESS& b) {
  return a.Addr[0] == b.Addr[0] && a.Addr[1] == b.Addr[1] && a.Addr[2] == b.Addr[2] && a.Addr[3] == b.Addr[3];
}

// ChildOpen is set only once the protocol is open, so CloseUdp4Child may rely on Udp and Child
// whenever it is true. A child that can't be opened is therefore destroyed right here.
EFI_STATUS OpenUdp4Child(UdpTransport* t, EFI_HANDLE Device) {
  EFI_STATUS status = Bs()->HandleProtocol(Device, const_cast<EFI_GUID*>(&gEfiUdp4ServiceBindingProtocolGuid),
                                           reinterpret_cast<VOID**>(&t->ServiceBinding));
  if (EFI_ERROR(status)) return status;
  t->Child = nullptr;
  status = t->ServiceBinding->CreateChild(t->ServiceBinding, &t->Child);
  if (EFI_ERROR(status)) return status;
  status = Bs()->OpenProtocol(t->Child, const_cast<EFI_GUID*>(&gEfiUdp4ProtocolGuid), reinterpret_cast<VOID**>(&t->Udp),
                              t->ImageHandle, t->Child, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) {
    t->ServiceBinding->DestroyChild(t->ServiceBinding, t->Child);
    t->Child = nullptr;
    return status;
  }
  t->ChildOpen = TRUE;
  return EFI_SUCCESS;
}

// Clearing the fields makes a second call harmless and lets InitializeUdpInstanceData store new
// events without losing old ones.
VOID CloseEvents(UdpTransport* t) {
  if (t->TransmitToken.Event != nullptr) Bs()->CloseEvent(t->TransmitToken.Event);
  if (t->ReceiveToken.Event != nullptr) Bs()->CloseEvent(t->ReceiveToken.Event);
  t->TransmitToken.Event = nullptr;
  t->ReceiveToken.Event = nullptr;
}

// Gives the child back (its tokens are cancelled with it) and closes the events.
VOID CloseUdp4Child(UdpTransport* t) {
  if (t->ChildOpen) {
    t->Udp->Configure(t->Udp, nullptr);
    Bs()->CloseProtocol(t->Child, const_cast<EFI_GUID*>(&gEfiUdp4ProtocolGuid), t->ImageHandle, t->Child);
    t->ServiceBinding->DestroyChild(t->ServiceBinding, t->Child);
    t->ChildOpen = FALSE;
    t->Child = nullptr;
    t->Udp = nullptr;
  }
  // Done even without an open child, and after Configure(nullptr), so that no pending token still
  // refers to the events.
  CloseEvents(t);
}

// Creates both token events with the transport as their context, so the record must outlive them.
// The buffer is allocated once and kept across reconnects; on failure the buffer and whichever
// events were made are released.
EFI_STATUS InitializeUdpInstanceData(UdpTransport* t) {
  EFI_STATUS status = Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, t->TransmitNotify, t, &t->TransmitToken.Event);
  if (!EFI_ERROR(status))
    status = Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, t->ReceiveNotify, t, &t->ReceiveToken.Event);
  if (!EFI_ERROR(status) && t->PresetReceive.FragmentTable[0].FragmentBuffer == nullptr) {
    t->PresetReceive.FragmentTable[0].FragmentBuffer = AllocateZeroedBuffer(kDnsReceiveBufferBytes);
    if (t->PresetReceive.FragmentTable[0].FragmentBuffer == nullptr) status = EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(status)) {
    FreePoolAndClear(&t->PresetReceive.FragmentTable[0].FragmentBuffer);
    CloseEvents(t);
    return status;
  }
  t->PresetReceive.FragmentCount = 1;
  t->PresetReceive.FragmentTable[0].FragmentLength = kDnsReceiveBufferBytes;
  t->PresetReceive.DataLength = kDnsReceiveBufferBytes;
  t->ReceiveToken.Status = EFI_NOT_READY;
  return EFI_SUCCESS;
}

// The configuration record is allocated on the first connect and reused later. StationPort stays
// 0, which lets the driver choose a local port; DNSConnect reads the choice back.
EFI_STATUS ConfigureUdp4(DnsConnection* c, UdpTransport* t) {
  if (c->Configuration == nullptr)
    c->Configuration = static_cast<EFI_UDP4_CONFIG_DATA*>(AllocateZeroedBuffer(sizeof(EFI_UDP4_CONFIG_DATA)));
  if (c->Configuration == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_UDP4_CONFIG_DATA* config = c->Configuration;
  *config = EFI_UDP4_CONFIG_DATA{};
  // Only the server's datagrams are wanted: no broadcasts.
  config->AcceptBroadcast = FALSE;
  config->AllowDuplicatePort = TRUE;
  config->TimeToLive = 64;
  config->StationAddress = t->StationAddress;
  config->SubnetMask = t->SubnetMask;
  config->RemoteAddress = t->ServerAddress;
  config->RemotePort = t->RemotePort;
  t->Session->SourceAddress = t->StationAddress;
  t->Session->DestinationAddress = t->ServerAddress;
  t->Session->DestinationPort = t->RemotePort;
  return t->Udp->Configure(t->Udp, config);
}

EFI_STATUS AddDnsRoutes(UdpTransport* t, const NetLinkConfig* Link) {
  for (UINT32 i = 0; i < Link->RouteCount && Link->Routes != nullptr; ++i) {
    NET_ROUTE route = Link->Routes[i];
    if (SameAddress(route.GatewayAddress, EFI_IPv4_ADDRESS{})) continue;
    EFI_STATUS status = t->Udp->Routes(t->Udp, FALSE, &route.SubnetAddress, &route.SubnetMask, &route.GatewayAddress);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

// A 10-s timer whose notify sets UdpTimeoutFlag; null when it cannot be made.
EFI_EVENT StartWaitTimer() {
  EFI_EVENT timer = nullptr;
  // Cleared before the timer exists, so that an earlier expiry can't end the new wait at once. The
  // flag is shared by all waits, hence only one may run at a time: UDPTransmit stops its timer
  // before UDPReceive starts another.
  UdpTimeoutFlag = 0;
  if (EFI_ERROR(Bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnUdpTimeout, nullptr, &timer)))
    return nullptr;
  if (EFI_ERROR(Bs()->SetTimer(timer, TimerPeriodic, kDnsWaitTime))) {
    Bs()->CloseEvent(timer);
    return nullptr;
  }
  return timer;
}

// The timer is cancelled and closed before the flag is cleared; the other way round, a late notify
// could set it again.
VOID StopWaitTimer(EFI_EVENT timer) {
  Bs()->SetTimer(timer, TimerCancel, 0);
  Bs()->CloseEvent(timer);
  UdpTimeoutFlag = 0;
}

// Sends one datagram and polls until it has left or the timer ends. The token points at the
// caller's Data, which lies in Resolve's stack frame, so each exit with the token still pending
// cancels it first.
EFI_STATUS UDPTransmit(const UINT8* Data, UdpTransport* t, UINTN Length) {
  t->TransmitData.UdpSessionData = t->Session;
  // Without an explicit gateway the driver picks the way from the routes added in DNSConnect.
  t->TransmitData.GatewayAddress = nullptr;
  t->TransmitData.DataLength = static_cast<UINT32>(Length);
  t->TransmitData.FragmentCount = 1;
  t->TransmitData.FragmentTable[0].FragmentLength = static_cast<UINT32>(Length);
  t->TransmitData.FragmentTable[0].FragmentBuffer = const_cast<UINT8*>(Data);
  t->TransmitToken.Packet.TxData = &t->TransmitData;
  t->TransmitToken.Status = EFI_NOT_READY;
  t->TransmitDone = 0;
  EFI_STATUS status = t->Udp->Transmit(t->Udp, &t->TransmitToken);
  if (EFI_ERROR(status)) return status;
  EFI_EVENT timer = StartWaitTimer();
  if (timer == nullptr) {
    t->Udp->Cancel(t->Udp, &t->TransmitToken);
    return EFI_OUT_OF_RESOURCES;
  }
  status = EFI_SUCCESS;
  while (t->TransmitToken.Status == EFI_NOT_READY && t->TransmitDone == 0) {
    if (UdpTimeoutFlag != 0) {
      status = EFI_TIMEOUT;
      break;
    }
    t->Udp->Poll(t->Udp);
  }
  StopWaitTimer(timer);
  // The local status carries the timeout, because StopWaitTimer has already reset the flag.
  if (status == EFI_TIMEOUT) {
    t->Udp->Cancel(t->Udp, &t->TransmitToken);
    return status;
  }
  t->TransmitDone = 0;
  return t->TransmitToken.Status;
}

// Waits for the server's reply to Query until the timer ends, ignoring foreign datagrams.
EFI_STATUS UDPReceive(UdpTransport* t, const UINT8* Query, UINTN QueryLength, EFI_IPv4_ADDRESS* Address) {
  // One timer covers the whole loop, so foreign datagrams can't stretch the wait beyond its limit.
  EFI_EVENT timer = StartWaitTimer();
  if (timer == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS result = EFI_TIMEOUT;
  for (;;) {
    // The token is re-armed before each Receive, since it may complete before that call returns.
    t->ReceiveToken.Status = EFI_NOT_READY;
    t->ReceiveToken.Packet.RxData = nullptr;
    t->ReceiveDone = 0;
    EFI_STATUS status = t->Udp->Receive(t->Udp, &t->ReceiveToken);
    if (EFI_ERROR(status)) {
      result = status;
      break;
    }
    while (t->ReceiveToken.Status == EFI_NOT_READY && t->ReceiveDone == 0 && UdpTimeoutFlag == 0) t->Udp->Poll(t->Udp);
    // The token's status decides, not the timeout flag, so a reply that arrives just as the time
    // runs out is still examined.
    if (t->ReceiveToken.Status == EFI_NOT_READY) {
      // The wait ended first: the posted token must not complete into a stale record later.
      t->Udp->Cancel(t->Udp, &t->ReceiveToken);
      result = EFI_TIMEOUT;
      break;
    }
    t->ReceiveDone = 0;
    if (EFI_ERROR(t->ReceiveToken.Status)) {
      result = t->ReceiveToken.Status;
      break;
    }
    EFI_UDP4_RECEIVE_DATA* rx = t->ReceiveToken.Packet.RxData;
    DnsReplyVerdict verdict = kDnsReplyForeign;
    if (rx != nullptr && rx->FragmentCount >= 1 && rx->FragmentTable[0].FragmentBuffer != nullptr &&
        SameAddress(rx->UdpSession.SourceAddress, t->ServerAddress) && rx->UdpSession.SourcePort == t->RemotePort) {
      // Only the first fragment is parsed, and never past its end: with a fragment of 100 bytes in
      // a datagram of 300, length is 100.
      UINTN length =
          rx->FragmentTable[0].FragmentLength < rx->DataLength ? rx->FragmentTable[0].FragmentLength : rx->DataLength;
      verdict = CheckDnsReply(Query, QueryLength, static_cast<const UINT8*>(rx->FragmentTable[0].FragmentBuffer),
                              length, Address);
    }
    // The received data belongs to the driver, and this signal gives it back. It must come after
    // CheckDnsReply, which has copied the address by then, and before the loop posts the next
    // Receive.
    if (rx != nullptr && rx->RecycleSignal != nullptr) Bs()->SignalEvent(rx->RecycleSignal);
    if (verdict == kDnsReplyForeign) continue;
    result = verdict == kDnsReplyAnswer ? EFI_SUCCESS : EFI_NOT_FOUND;
    break;
  }
  StopWaitTimer(timer);
  return result;
}

// Skips a name at Reply[*At]: labels up to a zero byte or a compression pointer.
BOOLEAN SkipName(const UINT8* Reply, UINTN Length, UINTN* At) {
  // Works on a copy, so *At moves only on success. For the bytes 3 'w' 'w' 'w' 0 at offset 12, the
  // label leads to 16 and the zero there gives 17. A compression pointer ends the name after its
  // two bytes and is not followed, so it can't cause a loop.
  UINTN at = *At;
  for (UINTN labels = 0; labels < 128; ++labels) {
    if (at >= Length) return FALSE;
    UINT8 byte = Reply[at];
    if (byte == 0) {
      *At = at + 1;
      return TRUE;
    }
    if ((byte & 0xC0) == 0xC0) {
      if (at + 2 > Length) return FALSE;
      *At = at + 2;
      return TRUE;
    }
    // The top bits 01 and 10 mark neither a plain label nor a pointer.
    if ((byte & 0xC0) != 0) return FALSE;
    at += 1 + byte;
  }
  return FALSE;
}

// Network byte order: the bytes 0x01 0x02 give 0x0102, which is 258. The caller makes sure that
// both bytes exist.
UINT16 Word(const UINT8* p) { return static_cast<UINT16>(p[0] << 8 | p[1]); }

// Runs one lookup from query to stored address. The query buffer must stay unchanged until
// UDPReceive returns, because the reply is compared with it. RemoteIP is written on success only,
// so after a failure it still holds its earlier value.
EFI_STATUS Resolve(DnsConnection* Connection, const CHAR8* HostName) {
  UdpTransport* t = CurrentUdpTransport;
  if (Connection == nullptr || HostName == nullptr) return EFI_INVALID_PARAMETER;
  if (t == nullptr || !t->ChildOpen) return EFI_NOT_STARTED;
  UINT8 query[kDnsQueryBytes];
  Connection->TransactionId = NetRandom16();
  UINTN length = BuildDnsQuery(HostName, Connection->TransactionId, query);
  if (length == 0) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = UDPTransmit(query, t, length);
  if (EFI_ERROR(status)) return status;
  EFI_IPv4_ADDRESS address{};
  status = UDPReceive(t, query, length, &address);
  if (!EFI_ERROR(status)) LinkAddressRecord.RemoteIP = address;
  return status;
}

}  // namespace

// Writes header, name and question into Query, which must hold kDnsQueryBytes, and returns the
// length or 0. "a.bc" becomes 1 'a' 2 'b' 'c' 0, so the query takes 12 + 6 + 4 = 22 bytes. An
// empty name or label gives 0, and so does a trailing dot, which leaves an empty last label.
UINTN BuildDnsQuery(const CHAR8* HostName, UINT16 Id, UINT8* Query) {
  // The identifier comes high byte first; 0x01 in the flags asks for recursion, and the question
  // count is 1.
  const UINT8 header[12] = {static_cast<UINT8>(Id >> 8), static_cast<UINT8>(Id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  for (UINTN i = 0; i < 12; ++i) Query[i] = header[i];
  UINTN at = 12;
  UINTN start = 0;
  for (;;) {
    UINTN end = start;
    while (HostName[end] != 0 && HostName[end] != '.') ++end;
    UINTN label = end - start;
    // Reserves the length byte, the label, the closing zero and the four bytes of type and class,
    // so the writes below need no check of their own.
    if (label == 0 || label > kDnsMaxLabel || at + 1 + label + 1 + 4 > kDnsQueryBytes) return 0;
    Query[at++] = static_cast<UINT8>(label);
    for (UINTN i = start; i < end; ++i) {
      CHAR8 c = HostName[i];
      // Bytes from 0x80 up are refused whether CHAR8 is signed or not: they are either negative or
      // above '~'.
      if (c <= ' ' || c > '~') return 0;
      Query[at++] = static_cast<UINT8>(c);
    }
    if (HostName[end] == 0) break;
    start = end + 1;
  }
  Query[at++] = 0;
  const UINT8 tail[4] = {0, 1, 0, 1};  // type A, class IN
  for (UINTN i = 0; i < 4; ++i) Query[at++] = tail[i];
  return at;
}

// Foreign tells UDPReceive to keep waiting, while the other two verdicts end the wait. Address is
// written only together with kDnsReplyAnswer.
DnsReplyVerdict CheckDnsReply(const UINT8* Query, UINTN QueryLength, const UINT8* Reply, UINTN Length,
                              EFI_IPv4_ADDRESS* Address) {
  // 12 header bytes, at least the name's closing zero, and 4 bytes of type and class make 17, so
  // nameLength below can't wrap.
  if (Length < 12 || QueryLength < 17) return kDnsReplyForeign;
  if (Reply[0] != Query[0] || Reply[1] != Query[1]) return kDnsReplyForeign;  // another transaction
  if ((Reply[2] & 0x80) == 0) return kDnsReplyForeign;                        // a query, no reply
  if (Reply[4] != Query[4] || Reply[5] != Query[5]) return kDnsReplyForeign;
  // The question: the query's name, type and class, byte for byte.
  UINTN nameLength = QueryLength - 12 - 4;
  // nameLength includes the closing zero: a query of 22 bytes gives 6, and the reply must have at
  // least 22 bytes too.
  if (Length < 12 + nameLength + 4) return kDnsReplyForeign;
  for (UINTN i = 0; i < nameLength; ++i)
    if (Reply[12 + i] != Query[12 + i]) return kDnsReplyForeign;
  if ((Reply[3] & 0x80) == 0) return kDnsReplyRefused;  // recursion not available
  UINTN at = 12 + nameLength;
  if (Reply[at + 1] != 1 && Reply[at + 3] != 1) return kDnsReplyRefused;  // neither type A nor class IN
  at += 4;
  UINTN answers = Word(Reply + 6);
  // The first IPv4 address record wins. Others, such as an alias placed before it, are stepped
  // over by their data length.
  for (UINTN n = 0; n < answers; ++n) {
    // The ten bytes after the name are type, class, time to live and data length. SkipName and the
    // checks here keep at no greater than Length, so the unsigned subtractions can't wrap.
    if (!SkipName(Reply, Length, &at) || Length - at < 10) return kDnsReplyRefused;
    UINT16 type = Word(Reply + at);
    UINT16 klass = Word(Reply + at + 2);
    UINTN rdlength = Word(Reply + at + 8);
    at += 10;
    if (Length - at < rdlength) return kDnsReplyRefused;
    if (type == 1 && klass == 1 && rdlength == 4) {
      for (UINTN i = 0; i < 4; ++i) Address->Addr[i] = Reply[at + i];
      return kDnsReplyAnswer;
    }
    at += rdlength;
  }
  return kDnsReplyRefused;
}

// The handle buffer comes from LocateHandleBuffer, so the caller frees it from the pool.
EFI_STATUS EFIAPI DNSDeviceHandle(TARQ_DNS_PROTOCOL* This, UINTN* Count, EFI_HANDLE** Handles) {
  return Bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gEfiUdp4ServiceBindingProtocolGuid), nullptr,
                                  Count, Handles);
}

// The three records are allocated before any shared state changes, so running out of memory leaves
// the current transport in place. Station and server addresses are copied now; a later change to
// the globals does not reach this transport.
EFI_STATUS EFIAPI DNSInit(TARQ_DNS_PROTOCOL* This, DnsConnection** Connection, const EFI_IPv4_ADDRESS* SubnetMask) {
  if (This == nullptr || Connection == nullptr || SubnetMask == nullptr) return EFI_INVALID_PARAMETER;
  DnsConnection* c = static_cast<DnsConnection*>(AllocateZeroedBuffer(sizeof(DnsConnection)));
  UdpTransport* t = static_cast<UdpTransport*>(AllocateZeroedBuffer(sizeof(UdpTransport)));
  EFI_UDP4_SESSION_DATA* session =
      static_cast<EFI_UDP4_SESSION_DATA*>(AllocateZeroedBuffer(sizeof(EFI_UDP4_SESSION_DATA)));
  if (c == nullptr || t == nullptr || session == nullptr) {
    FreePoolAndClear(&c);
    FreePoolAndClear(&t);
    FreePoolAndClear(&session);
    return EFI_OUT_OF_RESOURCES;
  }
  t->TransmitNotify = OnUdpTransmitDone;
  t->ReceiveNotify = OnUdpReceiveDone;
  t->RemotePort = kDnsPort;
  t->StationAddress = DnsStationAddress;
  t->SubnetMask = *SubnetMask;
  t->ServerAddress = DnsServerAddress;
  t->Session = session;
  t->ImageHandle = This->ImageHandle;
  // The transport before this one stops here: its child and events go, its memory with the rest.
  if (CurrentUdpTransport != nullptr) CloseUdp4Child(CurrentUdpTransport);
  // The replaced transport stays reachable through the chain, because an older connection may
  // still point at it.
  t->Older = CurrentUdpTransport;
  CurrentUdpTransport = t;
  c->Transport = t;
  c->ImageHandle = This->ImageHandle;
  c->InterfaceHandle = This->InterfaceHandle;
  *Connection = c;
  return EFI_SUCCESS;
}

// Can be called again to move to another device, as an open child is closed first. Link is kept by
// pointer in the connection, not copied, and may be null, in which case no routes are added.
EFI_STATUS EFIAPI DNSConnect(TARQ_DNS_PROTOCOL* This, EFI_HANDLE Device, NetLinkConfig* Link,
                             DnsConnection* Connection) {
  if (Device == nullptr || Connection == nullptr) return EFI_INVALID_PARAMETER;
  UdpTransport* t = CurrentUdpTransport;
  if (t == nullptr) return EFI_NOT_STARTED;
  Connection->Link = Link;
  CurrentNetDevice = Device;
  if (t->ChildOpen) CloseUdp4Child(t);
  EFI_STATUS status = OpenUdp4Child(t, Device);
  if (EFI_ERROR(status)) return status;
  status = InitializeUdpInstanceData(t);
  if (EFI_ERROR(status)) {
    CloseUdp4Child(t);
    return status;
  }
  status = ConfigureUdp4(Connection, t);
  if (EFI_ERROR(status)) return status;
  // Routes can only be added to a configured instance, so this follows ConfigureUdp4.
  if (Link != nullptr) {
    status = AddDnsRoutes(t, Link);
    if (EFI_ERROR(status)) return status;
  }
  // Reads back the settings in force, now with the local port the driver chose, so that the
  // session data names the real source port.
  status = t->Udp->GetModeData(t->Udp, Connection->Configuration, nullptr, nullptr, nullptr);
  if (EFI_ERROR(status)) return status;
  t->Session->SourcePort = Connection->Configuration->StationPort;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetIPbyName(TARQ_DNS_PROTOCOL* This, DnsConnection* Connection, const CHAR8* HostName) {
  return Resolve(Connection, HostName);
}

// Looks up the host name held in the board's settings. Without that protocol the result is
// EFI_NOT_FOUND, the same code as for a reply without an address.
EFI_STATUS EFIAPI DNS_GetIdxIPbyName(TARQ_DNS_PROTOCOL* This, DnsConnection* Connection) {
  BOARD_NETWORK_SETTINGS* settings = nullptr;
  EFI_STATUS status = Bs()->LocateProtocol(const_cast<EFI_GUID*>(&gBoardNetworkSettingsGuid), nullptr,
                                           reinterpret_cast<VOID**>(&settings));
  if (EFI_ERROR(status) || settings == nullptr) return EFI_NOT_FOUND;
  CHAR8 name[kBoardHostNameBytes];
  for (UINTN i = 0; i < kBoardHostNameBytes; ++i) name[i] = settings->DnsName[i];
  // Ends the copy in every case: a name that fills the whole field loses its last character.
  name[kBoardHostNameBytes - 1] = 0;
  return Resolve(Connection, name);
}

// Frees the connection and its configuration but not its transport, which belongs to the chain
// behind CurrentUdpTransport.
VOID FreeDnsConnection(DnsConnection** Connection) {
  if (*Connection == nullptr) return;
  FreePoolAndClear(&(*Connection)->Configuration);
  FreePoolAndClear(Connection);
}

// Walks the chain from the newest transport, reading Older before the record is freed. Each child
// and its events are closed before the memory they refer to goes. Connections are left to their
// owner, and their Transport pointers are invalid afterwards.
VOID ResetDnsResolverState() {
  UdpTransport* t = CurrentUdpTransport;
  while (t != nullptr) {
    UdpTransport* older = t->Older;
    CloseUdp4Child(t);
    FreePoolAndClear(&t->PresetReceive.FragmentTable[0].FragmentBuffer);
    FreePoolAndClear(&t->Session);
    FreePoolAndClear(&t);
    t = older;
  }
  CurrentUdpTransport = nullptr;
  CurrentNetDevice = nullptr;
  UdpTimeoutFlag = 0;
}

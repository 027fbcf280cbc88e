/*
 * Runs a small HTTP/1.1 client on the platform's TCPv4 service: one connection at a time, GET
 * requests, and replies with status 200 and a Content-Length. HTTPInit makes the transport,
 * HTTPConnect opens and configures its TCP child, HTTP_GET sends, HTTP_RecieveFile reads the
 * reply, and HTTPDisconnect closes; they must run in that order, with RemoteIP resolved before
 * HTTPConnect. The calls share CurrentTcpTransport, the newest transport, while HttpConnection
 * keeps the buffers and results. Each asynchronous TCP call posts a token whose notify sets a
 * flag, and WaitFor polls until that flag or a timer ends the wait.
 */
#include "update/net/HttpClient.h"

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "uefi/Guids.h"
#include "update/net/DnsResolver.h"

// Head of a list linked through Older. Only the head is used for traffic; the older ones wait,
// already closed, for ResetHttpClientState to free them.
TcpTransport* CurrentTcpTransport;

namespace {

// Set by the timer's notify and shared by all waits, so two waits must not overlap. It is volatile
// because the polling loop reads it while a notify changes it.
volatile UINT8 TcpTimeoutFlag;

EFI_BOOT_SERVICES* Bs() { return PlatformServices.BootServices; }

VOID EFIAPI OnConnectDone(EFI_EVENT, VOID* Context) { static_cast<TcpTransport*>(Context)->ConnectDone = 1; }
VOID EFIAPI OnTransmitDone(EFI_EVENT, VOID* Context) { static_cast<TcpTransport*>(Context)->TransmitDone = 1; }
VOID EFIAPI OnReceiveDone(EFI_EVENT, VOID* Context) { static_cast<TcpTransport*>(Context)->ReceiveDone = 1; }
VOID EFIAPI OnCloseDone(EFI_EVENT, VOID* Context) { static_cast<TcpTransport*>(Context)->CloseDone = 1; }
VOID EFIAPI OnTcpTimeout(EFI_EVENT, VOID*) { TcpTimeoutFlag = 1; }

BOOLEAN IsZero(const EFI_IPv4_ADDRESS& a) { return (a.Addr[0] | a.Addr[1] | a.Addr[2] | a.Addr[3]) == 0; }

CHAR8 Lower(CHAR8 c) { return c >= 'A' && c <= 'Z' ? static_cast<CHAR8>(c + 32) : c; }

// Polls until *Flag is set by the token's notify or the wait time passes (the token is then
// cancelled): the token's status, or EFI_TIMEOUT.
EFI_STATUS WaitFor(TcpTransport* t, volatile UINT8* Flag, EFI_TCP4_COMPLETION_TOKEN* Token) {
  EFI_EVENT timer = nullptr;
  TcpTimeoutFlag = 0;
  // The timer's notify runs at TPL_CALLBACK, as do those of the tokens, so the caller must be
  // below that level or neither flag would get set and the loop would not end.
  if (EFI_ERROR(Bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTcpTimeout, nullptr, &timer)))
    return EFI_OUT_OF_RESOURCES;
  Bs()->SetTimer(timer, TimerRelative, kTcpWaitTime);
  while (*Flag == 0 && TcpTimeoutFlag == 0) t->Tcp->Poll(t->Tcp);
  Bs()->SetTimer(timer, TimerCancel, 0);
  Bs()->CloseEvent(timer);
  // The token's flag decides, not the timer's: an operation that completes just as the time runs
  // out still counts as done.
  if (*Flag == 0) {
    TcpTimeoutFlag = 0;
    // Cancelling signals the token's event, whose notify sets the flag again; it is therefore
    // cleared after the call, so that the next wait does not start with a stale 1.
    t->Tcp->Cancel(t->Tcp, Token);
    *Flag = 0;
    return EFI_TIMEOUT;
  }
  TcpTimeoutFlag = 0;
  *Flag = 0;
  return Token->Status;
}

EFI_STATUS OpenTcp4Child(TcpTransport* t) {
  EFI_STATUS status = Bs()->HandleProtocol(CurrentNetDevice, const_cast<EFI_GUID*>(&gEfiTcp4ServiceBindingProtocolGuid),
                                           reinterpret_cast<VOID**>(&t->ServiceBinding));
  if (EFI_ERROR(status)) return status;
  t->Child = nullptr;
  status = t->ServiceBinding->CreateChild(t->ServiceBinding, &t->Child);
  if (EFI_ERROR(status)) return status;
  status = Bs()->OpenProtocol(t->Child, const_cast<EFI_GUID*>(&gEfiTcp4ProtocolGuid), reinterpret_cast<VOID**>(&t->Tcp),
                              t->ImageHandle, t->Child, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) {
    // The child exists by now but ChildOpen is not set, so CloseTcp4Child would leave it alone; it
    // has to be destroyed here.
    t->ServiceBinding->DestroyChild(t->ServiceBinding, t->Child);
    t->Child = nullptr;
    return status;
  }
  t->ChildOpen = TRUE;
  return EFI_SUCCESS;
}

VOID CloseEvents(TcpTransport* t) {
  EFI_EVENT* events[] = {&t->ConnectToken.CompletionToken.Event, &t->TransmitToken.CompletionToken.Event,
                         &t->ReceiveToken.CompletionToken.Event, &t->CloseToken.CompletionToken.Event};
  for (EFI_EVENT* event : events) {
    // Clearing each pointer lets this run again on a transport already closed, or on one where
    // only some of the events were created.
    if (*event != nullptr) Bs()->CloseEvent(*event);
    *event = nullptr;
  }
}

// Gives the child back: a connection still open is reset, its tokens cancelled.
VOID CloseTcp4Child(TcpTransport* t) {
  if (t->ChildOpen) {
    // Configuring with null resets the instance and must come first: it ends the pending tokens
    // while their events still exist. The protocol is then closed with the same agent and
    // controller as in OpenTcp4Child, before the child is destroyed.
    t->Tcp->Configure(t->Tcp, nullptr);
    Bs()->CloseProtocol(t->Child, const_cast<EFI_GUID*>(&gEfiTcp4ProtocolGuid), t->ImageHandle, t->Child);
    t->ServiceBinding->DestroyChild(t->ServiceBinding, t->Child);
    t->ChildOpen = FALSE;
    t->Child = nullptr;
    t->Tcp = nullptr;
  }
  // Outside the test on purpose: the events go even when no child is open.
  CloseEvents(t);
}

EFI_STATUS InitializeInstanceData(TcpTransport* t) {
  struct {
    EFI_EVENT_NOTIFY notify;
    EFI_EVENT* event;
  } events[] = {{t->ConnectNotify, &t->ConnectToken.CompletionToken.Event},
                {t->TransmitNotify, &t->TransmitToken.CompletionToken.Event},
                {t->ReceiveNotify, &t->ReceiveToken.CompletionToken.Event},
                {t->CloseNotify, &t->CloseToken.CompletionToken.Event}};
  EFI_STATUS status = EFI_SUCCESS;
  for (auto& e : events) {
    status = Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, e.notify, t, e.event);
    if (EFI_ERROR(status)) break;
  }
  // The events are made anew for each connect, since CloseTcp4Child closed them, but a receive
  // buffer from an earlier connect is kept. Its extra byte is for the terminator ReceiveOnce
  // writes after a full segment.
  if (!EFI_ERROR(status) && t->ReceiveBuffer == nullptr) {
    t->ReceiveBuffer = static_cast<UINT8*>(AllocateZeroedBuffer(kTcpReceiveBytes + 1));
    if (t->ReceiveBuffer == nullptr) status = EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(status)) {
    FreePoolAndClear(&t->ReceiveBuffer);
    CloseEvents(t);
    return status;
  }
  t->TransmitData.Push = TRUE;
  t->TransmitData.Urgent = FALSE;
  t->ReceiveData.FragmentCount = 1;
  t->ReceiveData.DataLength = kTcpReceiveBytes;
  t->ReceiveData.FragmentTable[0] = {kTcpReceiveBytes, t->ReceiveBuffer};
  t->ReceiveToken.CompletionToken.Status = EFI_NOT_READY;
  t->CloseToken.AbortOnClose = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS ConfigureTcp4(HttpConnection* c, TcpTransport* t) {
  // Both blocks belong to the connection and are reused when it connects again; FreeHttpConnection
  // releases them.
  if (c->Configuration == nullptr)
    c->Configuration = static_cast<EFI_TCP4_CONFIG_DATA*>(AllocateZeroedBuffer(sizeof(EFI_TCP4_CONFIG_DATA)));
  if (c->Option == nullptr) c->Option = static_cast<EFI_TCP4_OPTION*>(AllocateZeroedBuffer(sizeof(EFI_TCP4_OPTION)));
  if (c->Configuration == nullptr || c->Option == nullptr) return EFI_OUT_OF_RESOURCES;
  // The initialiser below is positional, so its values must stay in the field order of
  // EFI_TCP4_OPTION.
  EFI_TCP4_OPTION* o = c->Option;
  *o = EFI_TCP4_OPTION{65535, 65535, 5, 15, 12, 2, 1, 6, 7200, 30, TRUE, FALSE, FALSE, FALSE, FALSE};
  EFI_TCP4_CONFIG_DATA* config = c->Configuration;
  *config = EFI_TCP4_CONFIG_DATA{};
  config->TimeToLive = 128;
  config->AccessPoint.UseDefaultAddress = FALSE;
  config->AccessPoint.StationAddress = t->StationAddress;
  config->AccessPoint.SubnetMask = t->SubnetMask;
  // The peer is whatever address the name lookup left in the shared link record, read at this
  // moment; a later lookup does not move an open connection.
  config->AccessPoint.RemoteAddress = LinkAddressRecord.RemoteIP;
  config->AccessPoint.RemotePort = t->RemotePort;
  // Active means this side opens the connection, which Connect requires. The station port stays 0
  // from the clearing above, which leaves the choice of a local port to the TCP driver.
  config->AccessPoint.ActiveFlag = TRUE;
  config->ControlOption = o;
  return t->Tcp->Configure(t->Tcp, config);
}

EFI_STATUS AddHttpRoutes(TcpTransport* t, const NetLinkConfig* Link) {
  for (UINT32 i = 0; i < Link->RouteCount && Link->Routes != nullptr; ++i) {
    NET_ROUTE route = Link->Routes[i];
    // A route without a gateway describes a directly attached subnet and needs no entry here.
    if (IsZero(route.GatewayAddress)) continue;
    EFI_STATUS status = t->Tcp->Routes(t->Tcp, FALSE, &route.SubnetAddress, &route.SubnetMask, &route.GatewayAddress);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HttpTransmit(const CHAR8* Request, UINTN Length, TcpTransport* t) {
  t->TransmitData.DataLength = static_cast<UINT32>(Length);
  t->TransmitData.FragmentCount = 1;
  t->TransmitData.FragmentTable[0] = {static_cast<UINT32>(Length), const_cast<CHAR8*>(Request)};
  t->TransmitToken.Packet.TxData = &t->TransmitData;
  t->TransmitToken.CompletionToken.Status = EFI_NOT_READY;
  // Cleared before the token is posted: the notify may run as soon as Transmit has accepted it,
  // and a later clear would lose that completion.
  t->TransmitDone = 0;
  EFI_STATUS status = t->Tcp->Transmit(t->Tcp, &t->TransmitToken);
  if (EFI_ERROR(status)) return status;
  // The request buffer is the caller's: the send must be done before it goes.
  return WaitFor(t, &t->TransmitDone, &t->TransmitToken.CompletionToken);
}

// Posts a receive and waits for it: the bytes in *Received.
EFI_STATUS ReceiveOnce(TcpTransport* t, UINTN* Received) {
  // The driver overwrites the length and fragment fields with what arrived, so they are set to the
  // full buffer again for each receive. Without this a short segment would shrink all the receives
  // after it.
  t->ReceiveData.DataLength = kTcpReceiveBytes;
  t->ReceiveData.FragmentCount = 1;
  t->ReceiveData.FragmentTable[0] = {kTcpReceiveBytes, t->ReceiveBuffer};
  t->ReceiveToken.Packet.RxData = &t->ReceiveData;
  t->ReceiveToken.CompletionToken.Status = EFI_NOT_READY;
  t->ReceiveDone = 0;
  EFI_STATUS status = t->Tcp->Receive(t->Tcp, &t->ReceiveToken);
  if (EFI_ERROR(status)) return status;
  status = WaitFor(t, &t->ReceiveDone, &t->ReceiveToken.CompletionToken);
  if (EFI_ERROR(status)) return status;
  UINTN n = t->ReceiveData.DataLength;
  if (n > kTcpReceiveBytes) n = kTcpReceiveBytes;
  // The terminator has room even when n equals kTcpReceiveBytes, because the buffer was allocated
  // one byte larger.
  t->ReceiveBuffer[n] = 0;
  *Received = n;
  return EFI_SUCCESS;
}

BOOLEAN HostCharacter(CHAR8 c) {
  // No colon is accepted, so a host with a port is refused. Spaces and line breaks are refused
  // too, which keeps the Host line of the request in one piece.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

BOOLEAN PathCharacter(CHAR8 c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return TRUE;
  const CHAR8 allowed[] = "-._~!$&'()*+,;=:@/";
  for (const CHAR8* p = allowed; *p != 0; ++p)
    if (*p == c) return TRUE;
  return FALSE;
}

BOOLEAN HexDigit(CHAR8 c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Appends Text to Request at *At; FALSE when it does not fit with the terminator.
BOOLEAN Put(CHAR8* Request, UINTN Size, UINTN* At, const CHAR8* Text) {
  for (; *Text != 0; ++Text) {
    // One byte is held back for the terminator: a Size of 8 takes seven characters. Text that does
    // not fit may already be partly appended, so the caller has to drop the whole request.
    if (*At + 1 >= Size) return FALSE;
    Request[(*At)++] = *Text;
  }
  return TRUE;
}

UINTN FindBytes(const CHAR8* Text, UINTN Length, const CHAR8* Pattern, UINTN PatternLength) {
  // Length is the answer for "not found", also when the pattern is longer than the text. Adding on
  // the left avoids a subtraction that would wrap in that case.
  for (UINTN at = 0; at + PatternLength <= Length; ++at) {
    UINTN i = 0;
    while (i < PatternLength && Text[at + i] == Pattern[i]) ++i;
    if (i == PatternLength) return at;
  }
  return Length;
}

}  // namespace

UINTN GetResponseCode(const CHAR8* Reply, UINTN Length) {
  UINTN at = FindBytes(Reply, Length, "HTTP/", 5);
  // Twelve bytes reach just past the code: in "HTTP/1.1 404" the digits stand at offsets 9 to 11
  // and give 404. The offsets rely on a version of three characters and one space.
  if (at == Length || Length - at < 12) return 0;
  UINTN code = 0;
  for (UINTN i = 9; i < 12; ++i) {
    CHAR8 c = Reply[at + i];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + static_cast<UINTN>(c - '0');
  }
  return code;
}

BOOLEAN ParseHttpHead(const CHAR8* Reply, UINTN Length, HttpHead* Head, BOOLEAN* Complete) {
  *Complete = FALSE;
  UINTN end = FindBytes(Reply, Length, "\r\n\r\n", 4);
  // FALSE with *Complete still FALSE means that more bytes are needed; FALSE with *Complete TRUE
  // means a finished but unusable head. HTTP_RecieveFile reads on in the first case and gives up
  // in the second.
  if (end == Length) return FALSE;
  *Complete = TRUE;
  Head->HeaderLength = end + 4;
  Head->ContentLength = -1;
  // The search covers just the first five bytes, so the result is 0 only when the reply itself
  // starts with the protocol name.
  if (Length < 12 || FindBytes(Reply, 5, "HTTP/", 5) != 0) return FALSE;
  Head->StatusCode = GetResponseCode(Reply, end);
  if (Head->StatusCode == 0) return FALSE;
  // The header lines after the status line.
  UINTN line = FindBytes(Reply, end, "\r\n", 2);
  while (line < end) {
    // Here line stands on a CR LF. The searches stop at end, which lies before the blank line, so
    // the step of two cannot pass it.
    line += 2;
    UINTN lineEnd = line + FindBytes(Reply + line, end - line, "\r\n", 2);
    const CHAR8 name[] = "content-length";
    UINTN i = 0;
    while (i < 14 && line + i < lineEnd && Lower(Reply[line + i]) == name[i]) ++i;
    if (i == 14 && line + 14 < lineEnd && Reply[line + 14] == ':') {
      UINTN at = line + 15;
      while (at < lineEnd && (Reply[at] == ' ' || Reply[at] == '\t')) ++at;
      UINTN digits = at;
      INT64 value = 0;
      while (at < lineEnd && Reply[at] >= '0' && Reply[at] <= '9') {
        // The bound is tested before the multiplication: from at most 2^50 the next value is about
        // 1.1e16, well inside an INT64, however many digits follow.
        if (value > (static_cast<INT64>(1) << 50)) return FALSE;
        value = value * 10 + (Reply[at] - '0');
        ++at;
      }
      while (at < lineEnd && (Reply[at] == ' ' || Reply[at] == '\t')) ++at;
      // No digits at all, or something after them such as "12, 12" or "12x", makes the whole head
      // invalid.
      if (at == digits || at != lineEnd) return FALSE;
      // A repeated header is accepted when it names the same length; two different lengths leave
      // the end of the body undecided. The -1 set above marks that none was seen.
      if (Head->ContentLength >= 0 && Head->ContentLength != value) return FALSE;
      Head->ContentLength = value;
    }
    line = lineEnd;
  }
  return TRUE;
}

UINTN BuildHttpRequest(const CHAR8* Host, const CHAR8* Path, CHAR8* Request, UINTN Size) {
  if (Host == nullptr || Path == nullptr || Host[0] == 0 || Path[0] == 0) return 0;
  for (const CHAR8* h = Host; *h != 0; ++h)
    if (!HostCharacter(*h)) return 0;
  UINTN at = 0;
  if (!Put(Request, Size, &at, "GET ")) return 0;
  const CHAR8 hex[] = "0123456789ABCDEF";
  for (const UINT8* p = reinterpret_cast<const UINT8*>(Path); *p != 0; ++p) {
    UINT8 c = *p;
    if (c <= ' ' || c == 0x7F) return 0;
    // An escape already in the path goes through unchanged: "%41" stays "%41", while a lone "%"
    // becomes "%25". The tests stop at the first mismatch, so p[2] is not read when p[1] is the
    // terminator.
    BOOLEAN escape = c == '%' && HexDigit(static_cast<CHAR8>(p[1])) && HexDigit(static_cast<CHAR8>(p[2]));
    if (PathCharacter(static_cast<CHAR8>(c)) || escape) {
      CHAR8 one[2] = {static_cast<CHAR8>(c), 0};
      if (!Put(Request, Size, &at, one)) return 0;
    } else {
      // The two hex digits are the byte's halves: a double quote, 0x22, becomes "%22". Bytes of
      // 0x80 and up take this path too, as does "?", which becomes "%3F".
      CHAR8 three[4] = {'%', hex[c >> 4], hex[c & 15], 0};
      if (!Put(Request, Size, &at, three)) return 0;
    }
  }
  if (!Put(Request, Size, &at, " HTTP/1.1\r\nAccept: */*\r\nHost: ") || !Put(Request, Size, &at, Host) ||
      !Put(Request, Size, &at, "\r\nConnection: Keep-Alive\r\n\r\n"))
    return 0;
  Request[at] = 0;
  return at;
}

EFI_STATUS EFIAPI HttpDeviceHandle(TARQ_HTTP_PROTOCOL* This, UINTN* Count, EFI_HANDLE** Handles) {
  // LocateHandleBuffer allocates the array; the caller has to free it.
  return Bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gEfiTcp4ServiceBindingProtocolGuid), nullptr,
                                  Count, Handles);
}

EFI_STATUS EFIAPI ParseDottedQuad(const CHAR16* Text, UINT8* Address) {
  // The status is EFI_SUCCESS on every path. Text that is no address shows only in Address keeping
  // its old bytes, so a caller that must know has to preset them.
  if (Text == nullptr) return EFI_SUCCESS;
  CHAR8 narrow[128];
  UINTN n = 0;
  for (; n < 127 && Text[n] != 0; ++n) narrow[n] = static_cast<CHAR8>(Text[n]);
  narrow[n] = 0;
  UINTN at = 0;
  while (narrow[at] == ' ' || narrow[at] == '\t' || narrow[at] == '\n' || narrow[at] == '\r') ++at;
  UINT8 bytes[4];
  for (UINTN part = 0; part < 4; ++part) {
    if (part > 0) {
      if (narrow[at] != '.') return EFI_SUCCESS;
      ++at;
    }
    if (narrow[at] < '0' || narrow[at] > '9') return EFI_SUCCESS;
    UINTN value = 0;
    while (narrow[at] >= '0' && narrow[at] <= '9') {
      value = value * 10 + static_cast<UINTN>(narrow[at++] - '0');
      if (value > 255) return EFI_SUCCESS;
    }
    bytes[part] = static_cast<UINT8>(value);
  }
  CHAR8 after = narrow[at];
  if (after != 0 && after != ' ' && after != '\t' && after != '\n' && after != '\r') return EFI_SUCCESS;
  // The bytes are stored only now, after all four parts and the character behind them have passed,
  // so Address is not left half changed.
  if (Address != nullptr)
    for (UINTN i = 0; i < 4; ++i) Address[i] = bytes[i];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HTTPInit(TARQ_HTTP_PROTOCOL* This, HttpConnection** Connection,
                           const EFI_IPv4_ADDRESS* StationAddress, const EFI_IPv4_ADDRESS* SubnetMask) {
  if (This == nullptr || Connection == nullptr || StationAddress == nullptr || SubnetMask == nullptr)
    return EFI_INVALID_PARAMETER;
  HttpConnection* c = static_cast<HttpConnection*>(AllocateZeroedBuffer(sizeof(HttpConnection)));
  TcpTransport* t = static_cast<TcpTransport*>(AllocateZeroedBuffer(sizeof(TcpTransport)));
  if (c == nullptr || t == nullptr) {
    FreePoolAndClear(&c);
    FreePoolAndClear(&t);
    return EFI_OUT_OF_RESOURCES;
  }
  t->ConnectNotify = OnConnectDone;
  t->TransmitNotify = OnTransmitDone;
  t->ReceiveNotify = OnReceiveDone;
  t->CloseNotify = OnCloseDone;
  t->RemotePort = 80;
  t->StationAddress = *StationAddress;
  t->SubnetMask = *SubnetMask;
  t->ImageHandle = This->ImageHandle;
  // The connection before this one ends here; its memory goes with the rest at the teardown.
  if (CurrentTcpTransport != nullptr) CloseTcp4Child(CurrentTcpTransport);
  // The older transport is kept in the list instead of being freed, because the HttpConnection
  // made with it still points to it.
  t->Older = CurrentTcpTransport;
  CurrentTcpTransport = t;
  c->Transport = t;
  c->ImageHandle = This->ImageHandle;
  c->InterfaceHandle = This->InterfaceHandle;
  *Connection = c;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HTTPConnect(TARQ_HTTP_PROTOCOL* This, EFI_HANDLE Device, NetLinkConfig* Link,
                              HttpConnection* Connection) {
  if (Device == nullptr || Connection == nullptr) return EFI_INVALID_PARAMETER;
  TcpTransport* t = CurrentTcpTransport;
  if (t == nullptr) return EFI_NOT_STARTED;
  Connection->Link = Link;
  CurrentNetDevice = Device;
  // A second connect starts from a fresh child; the events and tokens of the first are gone before
  // InitializeInstanceData creates new ones.
  if (t->ChildOpen) CloseTcp4Child(t);
  EFI_STATUS status = OpenTcp4Child(t);
  if (EFI_ERROR(status)) return status;
  status = InitializeInstanceData(t);
  if (EFI_ERROR(status)) {
    CloseTcp4Child(t);
    return status;
  }
  // The order is fixed by the TCP protocol: routes can be added only to a configured instance, and
  // they must be there before Connect needs them to reach a server outside the subnet.
  status = ConfigureTcp4(Connection, t);
  if (EFI_ERROR(status)) return status;
  if (Link != nullptr) {
    status = AddHttpRoutes(t, Link);
    if (EFI_ERROR(status)) return status;
  }
  t->ConnectToken.CompletionToken.Status = EFI_NOT_READY;
  t->ConnectDone = 0;
  status = t->Tcp->Connect(t->Tcp, &t->ConnectToken);
  if (EFI_ERROR(status)) return status;
  return WaitFor(t, &t->ConnectDone, &t->ConnectToken.CompletionToken);
}

EFI_STATUS HTTP_GET(HttpConnection* Connection, const CHAR8* Host, const CHAR8* Path) {
  TcpTransport* t = CurrentTcpTransport;
  if (t == nullptr || !t->ChildOpen) return kHttpFailed;
  CHAR8* request = static_cast<CHAR8*>(AllocateBuffer(kHttpRequestBytes));
  if (request == nullptr) return kHttpFailed;
  UINTN length = BuildHttpRequest(Host, Path, request, kHttpRequestBytes);
  // HttpTransmit waits for the send to end, which is why the buffer can be freed on the next line.
  EFI_STATUS status = length == 0 ? kHttpFailed : HttpTransmit(request, length, t);
  FreePoolAndClear(&request);
  return EFI_ERROR(status) ? kHttpFailed : EFI_SUCCESS;
}

EFI_STATUS HTTP_RecieveFile(HttpConnection* Connection, TcpTransport* t, UINT8** Body, UINTN* BodySize) {
  *Body = nullptr;
  *BodySize = 0;
  if (t == nullptr || !t->ChildOpen) return kHttpFailed;
  CHAR8* head = static_cast<CHAR8*>(AllocateBuffer(kHttpHeaderLimit));
  if (head == nullptr) return kHttpFailed;
  UINTN headLength = 0;
  HttpHead parsed{};
  EFI_STATUS status = EFI_SUCCESS;
  UINT8* body = nullptr;
  UINTN capacity = 0, size = 0;
  UINT64 contentLength = 0;
  // The header block, over as many segments as it comes in.
  for (;;) {
    UINTN received = 0;
    status = ReceiveOnce(t, &received);
    if (EFI_ERROR(status)) break;
    UINTN take = received;
    // The head buffer takes what fits, but the segment stays whole in ReceiveBuffer, so body bytes
    // cut off here are still available below.
    if (take > kHttpHeaderLimit - headLength) take = kHttpHeaderLimit - headLength;
    for (UINTN i = 0; i < take; ++i) head[headLength + i] = static_cast<CHAR8>(t->ReceiveBuffer[i]);
    UINTN before = headLength;
    headLength += take;
    BOOLEAN complete = FALSE;
    BOOLEAN valid = ParseHttpHead(head, headLength, &parsed, &complete);
    if (!complete) {
      // A full buffer without the blank line ends the attempt; otherwise the loop would go on with
      // no room to add anything.
      if (headLength == kHttpHeaderLimit) status = kHttpFailed;
      if (EFI_ERROR(status)) break;
      continue;
    }
    if (!valid || parsed.StatusCode != 200 || parsed.ContentLength < 0 ||
        static_cast<UINT64>(parsed.ContentLength) > kHttpBodyLimit) {
      status = kHttpFailed;
      break;
    }
    contentLength = static_cast<UINT64>(parsed.ContentLength);
    DownloadTotalSize = contentLength;
    // The body bytes of this segment: those after the header block, then the rest of the segment.
    UINTN first = parsed.HeaderLength - before;
    // If 1000 head bytes came earlier and the head is 1100 long, the body starts at byte 100 of
    // this segment. The first allocation is at most 64 KiB, so a large announced length costs no
    // memory until its bytes arrive.
    capacity = contentLength < 65536 ? static_cast<UINTN>(contentLength) : 65536;
    body = static_cast<UINT8*>(AllocateBuffer(capacity == 0 ? 1 : capacity));
    if (body == nullptr) {
      status = kHttpFailed;
      break;
    }
    UINTN chunk = received - first;
    // Bytes beyond the announced length are dropped, here and in the loop below; they would
    // otherwise overrun the buffer.
    if (chunk > contentLength) chunk = static_cast<UINTN>(contentLength);
    for (UINTN i = 0; i < chunk; ++i) body[i] = t->ReceiveBuffer[first + i];
    size = chunk;
    break;
  }
  FreePoolAndClear(&head);
  while (!EFI_ERROR(status) && size < contentLength) {
    DownloadReceivedSize = size;
    UINTN received = 0;
    status = ReceiveOnce(t, &received);
    if (EFI_ERROR(status)) break;
    UINTN chunk = received;
    if (chunk > contentLength - size) chunk = static_cast<UINTN>(contentLength - size);
    if (size + chunk > capacity) {
      // Doubling, so that a body costs a linear number of copies.
      UINTN grown = capacity * 2;
      // Doubling is raised to what this chunk needs and then cut to the announced length. For a
      // body of 100000 bytes the capacity goes from 65536 to 100000, not to 131072.
      if (grown < size + chunk) grown = size + chunk;
      if (grown > contentLength) grown = static_cast<UINTN>(contentLength);
      UINT8* bigger = static_cast<UINT8*>(ReallocateBuffer(body, capacity, grown));
      if (bigger == nullptr) {
        status = kHttpFailed;
        break;
      }
      body = bigger;
      capacity = grown;
    }
    for (UINTN i = 0; i < chunk; ++i) body[size + i] = t->ReceiveBuffer[i];
    size += chunk;
  }
  // Both counters are zeroed on success and on failure, so that GetDownloadProgress does not go on
  // showing a transfer that has ended.
  DownloadTotalSize = 0;
  DownloadReceivedSize = 0;
  if (EFI_ERROR(status)) {
    FreePoolAndClear(&body);
    // A connection closed by the peer and a timeout keep their own status, so that callers can
    // tell them apart; other failures become kHttpFailed.
    return status == EFI_CONNECTION_FIN || status == EFI_TIMEOUT ? status : kHttpFailed;
  }
  *Body = body;
  *BodySize = size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GET_Idx(TARQ_HTTP_PROTOCOL* This, HttpConnection* Connection, const CHAR8* Host, const CHAR8* Path) {
  if (Connection == nullptr || Host == nullptr || Path == nullptr) return EFI_INVALID_PARAMETER;
  UINTN n = 0;
  while (Path[n] != 0) ++n;
  if (n >= kHttpPathBytes) return kHttpFailed;
  if (EFI_ERROR(HTTP_GET(Connection, Host, Path))) return kHttpFailed;
  UINT8* body = nullptr;
  UINTN size = 0;
  EFI_STATUS status = HTTP_RecieveFile(Connection, CurrentTcpTransport, &body, &size);
  if (EFI_ERROR(status)) return status;
  // The old table goes only after a complete new reply, so a failed request leaves the previous
  // index usable.
  FreeIndexTable(&Connection->IndexTable);
  AnalyzeIdx(reinterpret_cast<const CHAR8*>(body), size, &Connection->IndexTable, &Connection->IndexEntryCount);
  // The text is freed right after the parse, so the table may not hold pointers into it.
  FreePoolAndClear(&body);
  return Connection->IndexTable == nullptr ? EFI_OUT_OF_RESOURCES : status;
}

EFI_STATUS EFIAPI HTTPDisconnect(TARQ_HTTP_PROTOCOL* This, HttpConnection* Connection) {
  TcpTransport* t = CurrentTcpTransport;
  if (t == nullptr || !t->ChildOpen) return EFI_NOT_STARTED;
  t->CloseToken.AbortOnClose = FALSE;
  t->CloseToken.CompletionToken.Status = EFI_NOT_READY;
  t->CloseDone = 0;
  EFI_STATUS status = t->Tcp->Close(t->Tcp, &t->CloseToken);
  // On a failed or timed-out close the child stays open; the next HTTPConnect or HTTPInit, or the
  // teardown, then resets it.
  if (EFI_ERROR(status)) return status;
  status = WaitFor(t, &t->CloseDone, &t->CloseToken.CompletionToken);
  if (EFI_ERROR(status)) return status;
  CloseTcp4Child(t);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetDownloadProgress(TARQ_DOWNLOAD_PROTOCOL* This, UINT64* Total, UINT64* Received) {
  if (Total != nullptr) *Total = DownloadTotalSize;
  if (Received != nullptr) *Received = DownloadReceivedSize;
  return EFI_SUCCESS;
}

VOID FreeHttpConnection(HttpConnection** Connection) {
  // The transport is not freed here: it belongs to the list that ResetHttpClientState walks.
  HttpConnection* c = *Connection;
  if (c == nullptr) return;
  FreePoolAndClear(&c->RomBuffer);
  FreePoolAndClear(&c->ZipBuffer);
  FreeIndexTable(&c->IndexTable);
  FreePoolAndClear(&c->Configuration);
  FreePoolAndClear(&c->Option);
  FreePoolAndClear(Connection);
}

VOID ResetHttpClientState() {
  TcpTransport* t = CurrentTcpTransport;
  while (t != nullptr) {
    // The link is read before the transport that holds it is freed.
    TcpTransport* older = t->Older;
    CloseTcp4Child(t);
    FreePoolAndClear(&t->ReceiveBuffer);
    FreePoolAndClear(&t);
    t = older;
  }
  CurrentTcpTransport = nullptr;
  TcpTimeoutFlag = 0;
}

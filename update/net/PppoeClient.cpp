/*
 * Runs a PPPoE client over a Managed Network (MNP) child: it finds a concentrator, opens a
 * session, carries PPP frames and closes the session again. The calls go PPPOEInit, Discovery,
 * PPPOE_Stop, with ResetPppoeState freeing what is left. Discovery only starts the exchange and
 * then spins; the receive event and the timer, both at TPL_CALLBACK, move State and ErrorCode
 * forward. A received packet passes from OnMnpReceive through PppoeReceiveFrame, which rebuilds it
 * as one contiguous frame, to the discovery or session handler. Outgoing frames are built with
 * their full Ethernet header and handed to PPPOE_Send_Frame, which owns them from then on.
 */
#include "update/net/PppoeClient.h"

#include <cstring>

#include "EngineServices.h"
#include "Hal.h"
#include "TarqPppoeData.h"
#include "engine/base/BaseLib.h"
#include "uefi/Guids.h"
#include "update/net/NetLog.h"
#include "update/net/PppAuth.h"
#include "update/net/PppLink.h"

namespace {

constexpr UINT64 kTimerPeriod = 5000000;  // 0.5 s in 100 ns units
// Counted in timer ticks without an accepted answer. The first PADI is followed by five more, and
// the sixth tick gives up. The timer has been running since PPPOEInit, so its first tick may come
// early, and the limit falls between 2.5 and 3 seconds after the first send.
constexpr UINT32 kResends = 5;
constexpr UINT8 kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr UINT8 kServiceName[4] = {'B', 'I', 'O', 'S'};

// Every context of the run, newest first; the PPPoE data record once installed.
PppoeContext* gContexts = nullptr;
// Set only when InstallPppoeDataProtocol installed the record itself. A record found already
// installed is filled in but not remembered here, so PPPOE_Stop and ResetPppoeState leave it
// alone.
TarqPppoeData* gPppoeData = nullptr;
EFI_HANDLE gPppoeDataHandle = nullptr;

EFI_BOOT_SERVICES* Bs() { return PlatformServices.BootServices; }

// A frame sent and not yet completed: the token, its transmit data and the frame.
struct SendRecord {
  // The event in this token is what releases the record: OnFrameSent gets the record as its
  // context. The record must therefore stay in pool until the transmit completes.
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx;
  UINT8* Frame;
  UINTN Size;
  PppoeContext* Context;
};

// LENGTH at offset 18 counts only what follows the 20 header bytes (14 Ethernet, 6 PPPoE): a
// LENGTH of 16 gives a frame of 36 bytes. At least 20 bytes must be present before this is called.
UINTN FrameSize(const UINT8* Frame) { return ReadBe16(Frame + 18) + kPppoeHeaderSize; }

// Releases everything a send holds, both from the completion event and from the failure paths of
// PPPOE_Send_Frame. The event may be null if it was never created. UEFI allows an event to be
// closed from its own notification function.
VOID FreeSendRecord(SendRecord* Record) {
  // Frames may carry the PAP password: nothing of them stays in pool.
  SecureZeroMem(Record->Frame, Record->Size);
  FreePoolAndClear(&Record->Frame);
  if (Record->Token.Event != nullptr) Bs()->CloseEvent(Record->Token.Event);
  FreePoolAndClear(&Record);
}

VOID EFIAPI OnFrameSent(EFI_EVENT, VOID* Context) { FreeSendRecord(static_cast<SendRecord*>(Context)); }

BOOLEAN SameBytes(const UINT8* A, const UINT8* B, UINTN Length) { return CompareBytes(A, B, Length) == 0; }

// A discovery frame with room for TagRoom bytes of tags.
UINT8* NewDiscoveryFrame(PppoeContext* Context, const UINT8* Destination, UINT8 Code, UINT16 SessionId, UINTN TagRoom) {
  // The zeroed buffer leaves LENGTH at 0, and AppendPppoeTag reads and raises it with each tag.
  // TagRoom must cover all the tags the caller will add, including 4 bytes of type and length for
  // each.
  UINT8* frame = static_cast<UINT8*>(AllocateZeroedBuffer(kPppoeHeaderSize + TagRoom));
  if (frame == nullptr) {
    NetLog(u"EFI OUT OF RESOURCES");
    return nullptr;
  }
  for (UINTN i = 0; i < 6; ++i) {
    frame[i] = Destination[i];
    frame[6 + i] = Context->Peer->ClientMac[i];
  }
  WriteBe16(frame + 12, kEtherTypeDiscovery);
  frame[14] = kPppoeVersionType;
  frame[15] = Code;
  // The session id is copied without a byte swap, here and wherever it is received, compared or
  // sent. It stays in wire order throughout, so the two ends agree without any conversion.
  memcpy(frame + 16, &SessionId, 2);
  return frame;
}

// Adds a tag at the end given by LENGTH and moves that end on. The check is against the protocol's
// limit, not the buffer's size, which the caller has to get right. In a PADI with the 4-byte
// service name, LENGTH goes from 0 to 8 and, after Host-Uniq, to 16.
EFI_STATUS AppendPppoeTag(UINT8* Frame, UINT16 Type, const VOID* Value, UINT16 Length) {
  const UINT16 length = ReadBe16(Frame + 18);
  if (static_cast<UINTN>(length) + 4 + Length > kPppoeMaxTags) return EFI_ABORTED;
  UINT8* at = Frame + kPppoeHeaderSize + length;
  WriteBe16(at, Type);
  WriteBe16(at + 2, Length);
  if (Length != 0) memcpy(at + 4, Value, Length);
  WriteBe16(Frame + 18, static_cast<UINT16>(length + 4 + Length));
  return EFI_SUCCESS;
}

// Writes the low byte first, so counter 1 becomes 01 00 00 00. The concentrator returns the bytes
// unchanged, so the order matters only in that sending and HostUniqMatches both use this function.
VOID HostUniqBytes(UINT32 Counter, UINT8* Bytes) {
  for (UINTN i = 0; i < 4; ++i) Bytes[i] = static_cast<UINT8>(Counter >> (8 * i));  // the counter as stored
}

VOID SendPADI(PppoeContext* Context) {
  PppoeConfig* config = Context->Config;
  // Room for two tags: 4 + name length for Service-Name and 4 + 4 for Host-Uniq. With a 4-byte
  // name that is 16 bytes. The Service-Name tag is sent even when empty, which in PPPoE asks for
  // any service.
  UINT8* frame = NewDiscoveryFrame(Context, kBroadcast, kCodePadi, 0, 8 + config->ServiceNameLength + 4);
  if (frame == nullptr) return;
  // Each send, including a resend, takes a new value. An answer to an earlier frame then no longer
  // matches and is dropped, so only the latest request can be answered.
  Context->HostUniq += 1;
  UINT8 uniq[4];
  HostUniqBytes(Context->HostUniq, uniq);
  AppendPppoeTag(frame, kTagServiceName, config->ServiceName, static_cast<UINT16>(config->ServiceNameLength));
  AppendPppoeTag(frame, kTagHostUniq, uniq, 4);
  PPPOE_Send_Frame(Context, nullptr, frame);
}

VOID SendPADR(PppoeContext* Context) {
  PppoeConfig* config = Context->Config;
  // The room is 4 + name length, 8 for Host-Uniq and 4 + cookie length. It covers the case where
  // every tag is present; tags left out do not count, because LENGTH grows only with what is
  // appended.
  UINT8* frame = NewDiscoveryFrame(Context, Context->Peer->ServerMac, kCodePadr, 0,
                                   12 + config->ServiceNameLength + 4 + config->AcCookieLength);
  if (frame == nullptr) return;
  Context->HostUniq += 1;
  UINT8 uniq[4];
  HostUniqBytes(Context->HostUniq, uniq);
  if (config->ServiceNameLength != 0)
    AppendPppoeTag(frame, kTagServiceName, config->ServiceName, static_cast<UINT16>(config->ServiceNameLength));
  AppendPppoeTag(frame, kTagHostUniq, uniq, 4);
  // The test is on the pointer, not the length: an empty cookie that was offered is sent back as
  // an empty tag. CopyTagValue keeps the pointer non-null for that case.
  if (config->AcCookie != nullptr)
    AppendPppoeTag(frame, kTagAcCookie, config->AcCookie, static_cast<UINT16>(config->AcCookieLength));
  PPPOE_Send_Frame(Context, nullptr, frame);
}

// Needs the ServerMac and SessionId of the open session in Peer. A PADT carries no tags here, so
// the frame is the bare 20-byte header.
VOID SendPADT(PppoeContext* Context) {
  UINT8* frame = NewDiscoveryFrame(Context, Context->Peer->ServerMac, kCodePadt, Context->Peer->SessionId, 0);
  if (frame != nullptr) PPPOE_Send_Frame(Context, nullptr, frame);
}

// ---- tags ------------------------------------------------------------------------------------------

// A walk over the tags of a validated discovery frame.
struct TagWalk {
  const UINT8* At;
  const UINT8* End;
  UINT16 Type;
  UINT16 Length;
  const UINT8* Value;
};

// Steps to the next tag and returns FALSE at End-Of-List or when fewer than 4 bytes are left. It
// does not test that the value fits, so TagsValid must have accepted the frame first. At is moved
// past the value already: a Length of 4 advances it by 8.
BOOLEAN NextPppoeTag(TagWalk* Walk) {
  if (Walk->End - Walk->At < 4) return FALSE;
  Walk->Type = ReadBe16(Walk->At);
  Walk->Length = ReadBe16(Walk->At + 2);
  if (Walk->Type == kTagEndOfList) return FALSE;
  Walk->Value = Walk->At + 4;
  Walk->At += 4 + static_cast<UINTN>(Walk->Length);
  return TRUE;
}

TagWalk FirstPppoeTag(const UINT8* Frame) {
  TagWalk walk = {Frame + kPppoeHeaderSize, Frame + kPppoeHeaderSize + ReadBe16(Frame + 18), 0, 0, nullptr};
  return walk;
}

// Each tag needs 4 bytes and must fit; End-Of-List must have length 0 and ends the walk.
BOOLEAN TagsValid(const UINT8* Frame) {
  const UINT8* at = Frame + kPppoeHeaderSize;
  const UINT8* end = at + ReadBe16(Frame + 18);
  while (at < end) {
    if (end - at < 4) return FALSE;
    const UINT16 type = ReadBe16(at);
    const UINT16 length = ReadBe16(at + 2);
    // Whatever follows End-Of-List is not examined, and NextPppoeTag stops at the same place, so
    // those bytes are not read by the walk either.
    if (type == kTagEndOfList) return length == 0;
    // At least 4 bytes remain here, so the subtraction cannot go negative. With 10 bytes left, a
    // value of 6 fits and one of 7 is refused.
    if (static_cast<UINTN>(end - at - 4) < length) return FALSE;
    at += 4 + static_cast<UINTN>(length);
  }
  return TRUE;
}

BOOLEAN HostUniqMatches(const PppoeContext* Context, const UINT8* Value) {
  UINT8 expected[4];
  HostUniqBytes(Context->HostUniq, expected);
  return SameBytes(Value, expected, 4);
}

// An empty value still gets a one-byte buffer. A non-null pointer in the configuration means that
// the tag was seen, and that must hold for a length of 0 too. The copy is needed because Value
// points into a frame that is soon freed.
EFI_STATUS CopyTagValue(const UINT8* Value, UINT16 Length, UINT8** Copy, UINT32* CopyLength) {
  *Copy = static_cast<UINT8*>(AllocateZeroedBuffer(Length == 0 ? 1 : Length));
  if (*Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  if (Length != 0) memcpy(*Copy, Value, Length);
  *CopyLength = Length;
  return EFI_SUCCESS;
}

VOID FreeDiscoveryFrame(PppoeContext* Context) { FreePoolAndClear(&Context->LastDiscoveryFrame); }

// Takes an offer in two steps: the walk only collects, then the checks decide. Until all checks
// pass nothing in the configuration or Peer changes, so a refused PADO leaves the state at
// kPppoePadiSent and the timer goes on resending. If a tag is repeated, the last AC-Name, cookie
// or Host-Uniq counts, while one matching Service-Name is enough.
VOID HandlePADO(PppoeContext* Context) {
  const UINT8* frame = Context->LastDiscoveryFrame;
  PppoeConfig* config = Context->Config;
  BOOLEAN serviceMatched = FALSE, haveHostUniq = FALSE, errorTag = FALSE, uniqMatches = FALSE;
  const UINT8* acName = nullptr;
  UINT16 acNameLength = 0;
  const UINT8* acCookie = nullptr;
  UINT16 acCookieLength = 0;
  TagWalk walk = FirstPppoeTag(frame);
  while (NextPppoeTag(&walk)) {
    switch (walk.Type) {
      case kTagServiceName:
        if (walk.Length == config->ServiceNameLength &&
            (walk.Length == 0 || SameBytes(walk.Value, config->ServiceName, walk.Length)))
          serviceMatched = TRUE;
        break;
      case kTagAcName: acName = walk.Value, acNameLength = walk.Length; break;
      case kTagAcCookie: acCookie = walk.Value, acCookieLength = walk.Length; break;
      case kTagHostUniq:
        if (walk.Length != 4) {
          NetLog(u"Host-Uniq tag has wrong length: %x", static_cast<UINT64>(walk.Length));
          return;
        }
        haveHostUniq = TRUE;
        uniqMatches = HostUniqMatches(Context, walk.Value);
        break;
      case kTagServiceNameError:
      case kTagAcSystemError:
      case kTagGenericError: errorTag = TRUE; break;
      default: break;
    }
  }
  if (!haveHostUniq) return NetLog(u"HaveHostUniq = 0");
  if (acName == nullptr) return NetLog(u"ACName == NULL");
  if (errorTag) return NetLog(u"ERROR Type");
  if (!uniqMatches) return NetLog(u"wrong Host-Uniq");
  if (!serviceMatched) return NetLog(u"Service-Name mismatch");
  // A name already in the configuration binds discovery to that concentrator, and other offers are
  // dropped. Without one, the first acceptable offer supplies it below.
  if (config->AcName != nullptr &&
      (config->AcNameLength != acNameLength || !SameBytes(config->AcName, acName, acNameLength)))
    return NetLog(u"AC Name different with earlier record");
  // A cookie already held must come back identical; an offer that lacks it is refused as well.
  // When none is held, the cookie remains optional.
  if (config->AcCookie != nullptr && (acCookie == nullptr || config->AcCookieLength != acCookieLength ||
                                      !SameBytes(config->AcCookie, acCookie, acCookieLength)))
    return NetLog(u"AC Cookie different with earlier record");
  if (config->AcName == nullptr &&
      EFI_ERROR(CopyTagValue(acName, acNameLength, &config->AcName, &config->AcNameLength)))
    return NetLog(u"EFI OUT OF RESOURCES");
  if (config->AcCookie == nullptr && acCookie != nullptr &&
      EFI_ERROR(CopyTagValue(acCookie, acCookieLength, &config->AcCookie, &config->AcCookieLength)))
    return NetLog(u"EFI OUT OF RESOURCES");
  // The source address of the offer becomes the address for the PADR, and later PADS, PADT and
  // session frames are checked against it. It must be read before the frame is freed, as must
  // acName and acCookie, which point into the same buffer.
  for (UINTN i = 0; i < 6; ++i) Context->Peer->ServerMac[i] = frame[6 + i];
  FreeDiscoveryFrame(Context);
  // The state changes before the PADR goes out because HandlePADS is reached only in
  // kPppoePadrSent. The count restarts so that the PADR gets its own five resends.
  Context->State = kPppoePadrSent;
  config->SendCount = 0;
  SendPADR(Context);
}

// Accepts the session or refuses it. Dropped answers leave the state at kPppoePadrSent, so the
// PADR is sent again by the timer. Only a Service-Name that differs from the requested one ends
// the attempt at once.
VOID HandlePADS(PppoeContext* Context) {
  const UINT8* frame = Context->LastDiscoveryFrame;
  PppoeConfig* config = Context->Config;
  UINT16 sessionId;
  memcpy(&sessionId, frame + 16, 2);
  const UINT8* service = nullptr;
  UINT16 serviceLength = 0;
  BOOLEAN haveService = FALSE, haveHostUniq = FALSE, uniqMatches = FALSE, errorTag = FALSE;
  TagWalk walk = FirstPppoeTag(frame);
  while (NextPppoeTag(&walk)) {
    switch (walk.Type) {
      case kTagServiceName:
        haveService = TRUE;
        service = walk.Value, serviceLength = walk.Length;
        break;
      case kTagHostUniq:
        if (walk.Length != 4) {
          NetLog(u"Host-Uniq tag has wrong length: %x", static_cast<UINT64>(walk.Length));
          return;
        }
        haveHostUniq = TRUE;
        uniqMatches = HostUniqMatches(Context, walk.Value);
        break;
      case kTagServiceNameError:
      case kTagAcSystemError:
      case kTagGenericError: errorTag = TRUE; break;
      default: break;
    }
  }
  if (!haveHostUniq || !haveService) return NetLog(u"PADS without Host-Uniq or Service-Name");
  if (!uniqMatches) return NetLog(u"wrong Host-Uniq");
  if (errorTag) return NetLog(u"ErrorType: PADS error tag");
  // A session id of 0 is the concentrator's refusal (RFC 2516).
  if (sessionId == 0) return NetLog(u"PADS with 0 session id");
  if (config->ServiceNameLength != 0 &&
      (serviceLength != config->ServiceNameLength || !SameBytes(service, config->ServiceName, serviceLength))) {
    // The PADT ends the session the concentrator has just opened: it carries that session's id.
    Context->Peer->SessionId = sessionId;
    // PPPOETerminate sends a PADT only in the session state, so that state is set here just to
    // have one sent. PPPOETerminate then sets kPppoeIdle, and the error code set in between is
    // what makes the Discovery loop return.
    Context->State = kPppoeSession;
    FreeDiscoveryFrame(Context);
    Context->ErrorCode = kPppoeErrorDiscovery;
    PPPOETerminate(Context);
    return;
  }
  // The id is in place before the state becomes kPppoeSession, since ReceiveSessionPacket compares
  // incoming frames with it as soon as that state holds.
  Context->Peer->SessionId = sessionId;
  FreeDiscoveryFrame(Context);
  Context->State = kPppoeSession;
  Context->Link->Phase = kPhaseLcp;
  Context->Link->StartFlag = 1;
  // From here the MNP child must also deliver session frames, which the discovery filter kept out.
  // A failure is only logged, and the state stays at kPppoeSession.
  EFI_STATUS status = ConfigureMnpEtherType(Context, kEtherTypeSession);
  if (EFI_ERROR(status)) NetLog(u"Change Session Mode = %r", static_cast<UINT64>(status));
  LcpData* lcp = static_cast<LcpData*>(FindPppProtocol(Context->Link, kPhaseLcp)->Data);
  lcp->State = kStateReqSent;
}

// Checks go from the outside in: first that the header is there, then that LENGTH lies within
// Size, then that each tag fits. Only after that may the handlers walk the tags. Each code is then
// accepted only in the one state that expects it.
VOID ReceiveDiscoveryPacket(PppoeContext* Context, UINTN Size) {
  const UINT8* frame = Context->LastDiscoveryFrame;
  if (Size < kPppoeHeaderSize) return NetLog(u"Receive Discovery Packet Size Error");
  if (frame[14] != kPppoeVersionType || Size < FrameSize(frame)) return NetLog(u"Packet is Invalid");
  if (!TagsValid(frame)) return NetLog(u"Tags is Invalid");
  NetLogFrame(u"PPPoE discovery in:", frame, Size);
  const UINT8 code = frame[15];
  UINT16 sessionId;
  memcpy(&sessionId, frame + 16, 2);
  const BOOLEAN broadcast = SameBytes(frame, kBroadcast, 6);
  switch (code) {
    case kCodePado:
      if (sessionId != 0) return NetLog(u"PADO with nonzero session id");
      if (broadcast) return NetLog(u"PADO Destion is broadcast address");
      if (Context->State != kPppoePadiSent) return NetLog(u"State Error: %d", static_cast<UINT64>(Context->State));
      // The resend count starts again only for a PADO that is taken: answers that are dropped must
      // not keep the discovery going for ever.
      return HandlePADO(Context);
    case kCodePads:
      if (broadcast) return NetLog(u"PADO Destion is broadcast address");
      if (Context->State != kPppoePadrSent) return NetLog(u"State Error: %d", static_cast<UINT64>(Context->State));
      // Only the concentrator the PADR went to may answer it.
      if (!SameBytes(frame + 6, Context->Peer->ServerMac, 6)) return NetLog(u"Packet not from expected server");
      return HandlePADS(Context);
    case kCodePadt:
      if (broadcast) return NetLog(u"PADT Destion is broadcast address");
      if (sessionId == 0) return NetLog(u"PADT with 0 session id");
      if (Context->State != kPppoeSession) return NetLog(u"State Error: %d", static_cast<UINT64>(Context->State));
      if (!SameBytes(frame + 6, Context->Peer->ServerMac, 6)) return NetLog(u"Packet not from expected server");
      if (sessionId == Context->Peer->SessionId) {
        // This state differs from kPppoeIdle on purpose: a later PPPOETerminate still frees the
        // names and the cookie, but sends no PADT for a session the peer has already closed. A
        // PADT with another session id changes nothing.
        Context->State = kPppoeEndedByPeer;
        Context->ErrorCode = kPppoeErrorDiscovery;
        NetLog(u"PADT: the session ended");
      }
      return;
    default: NetLog(u"PPPOE Debug Message: unkown packet code 0x%x", static_cast<UINT64>(code));
  }
}

// Passes a frame to PPP only if it has code 0, belongs to the current session and travels from the
// known concentrator to this client's own address. The frame is valid just for the duration of the
// call, as PppoeReceiveFrame wipes and frees it afterwards.
VOID ReceiveSessionPacket(PppoeContext* Context, UINT8* Frame, UINTN Size) {
  if (Size < kPppoeHeaderSize || Frame[14] != kPppoeVersionType || Size < FrameSize(Frame))
    return NetLog(u"Packet is Invalid");
  if (Frame[15] != 0) return NetLog(u"Session stage packet with non-0 code");
  UINT16 sessionId;
  memcpy(&sessionId, Frame + 16, 2);
  if (Context->State != kPppoeSession || sessionId != Context->Peer->SessionId)
    return NetLog(u"Session id is no match");
  if (!SameBytes(Frame + 6, Context->Peer->ServerMac, 6)) return NetLog(u"Packet not from expected server");
  if (!SameBytes(Frame, Context->Peer->ClientMac, 6)) return NetLog(u"Packet is not directly for us");
  Context->SessionFrames += 1;
  // IPv4 is the relay's: its frames (a download's thousands) are not dumped.
  const BOOLEAN ip = Size >= 22 && (Frame[20] == 0x21 || ReadBe16(Frame + 20) == kPppProtocolIp);
  if (!ip) NetLogFrame(u"PPPoE session in:", Frame, Size);
  DispatchPppPacket(Context->Link, Frame);
}

// Completion of the one posted receive. The same record and token are used again for the next
// packet, so a single packet is handled at a time.
VOID EFIAPI OnMnpReceive(EFI_EVENT, VOID* Context) {
  auto* record = static_cast<PppoeReceiveRecord*>(Context);
  PppoeContext* context = record->Context;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token = &record->Token;
  context->CurrentToken = token;
  EFI_MANAGED_NETWORK_RECEIVE_DATA* rx = token->Packet.RxData;
  if (EFI_ERROR(token->Status) || rx == nullptr) {
    NetLog(u"Mnp error, Status=%r.", static_cast<UINT64>(token->Status));
    return;
  }
  // PppoeReceiveFrame copies the packet. The receive data belongs to MNP and may be reused once
  // RecycleEvent is signalled, so the signal has to come after this call.
  PppoeReceiveFrame(context, static_cast<const UINT8*>(rx->DestinationAddress),
                    static_cast<const UINT8*>(rx->SourceAddress), rx->ProtocolType,
                    static_cast<const UINT8*>(rx->PacketData), rx->DataLength);
  Bs()->SignalEvent(rx->RecycleEvent);
  // PPPOE_Stop may have run in between: only a live record is posted again.
  if (context->Receive != record) return;
  token->Status = EFI_NOT_READY;
  token->Packet.RxData = nullptr;
  EFI_STATUS status = context->Mnp->Receive(context->Mnp, token);
  if (EFI_ERROR(status)) NetLog(u"Mnp Receive = %r", static_cast<UINT64>(status));
}

// Runs every half second from PPPOEInit until PPPOE_Stop or FreeContext. During discovery it
// resends or gives up, in a session it counts ticks and watches the PPP states, and in other
// states it does nothing.
VOID EFIAPI PppoeTimerCallback(EFI_EVENT, VOID* Context) {
  auto* context = static_cast<PppoeContext*>(Context);
  PppoeConfig* config = context->Config;
  switch (context->State) {
    case kPppoePadiSent:
    case kPppoePadrSent:
      if (config->SendCount < kResends) {
        config->SendCount += 1;
        if (context->State == kPppoePadiSent)
          SendPADI(context);
        else
          SendPADR(context);
      } else {
        // The error code is what the Discovery loop waits for. PPPOETerminate leaves the state at
        // kPppoeIdle, so later ticks send nothing more.
        context->ErrorCode = kPppoeErrorDiscovery;
        PPPOETerminate(context);
      }
      break;
    case kPppoeSession: {
      context->WaitTicks = context->WaitTicks + 1;
      // Both lookups are used without a null test: the link must have its LCP and IPCP entries
      // before the state can become kPppoeSession. PPPOEInit sets up the PPP environment before it
      // starts the timer.
      const UINT16 lcp = static_cast<LcpData*>(FindPppProtocol(context->Link, kPhaseLcp)->Data)->State;
      const UINT8 ipcp = static_cast<IpcpData*>(FindPppProtocol(context->Link, kPhaseIpcp)->Data)->State;
      if (lcp >= kStateStarting && lcp <= kStateStopped) context->ErrorCode = kPppoeErrorLcp;
      // Tested after LCP, so when both states lie in the range the IPCP code is the one that
      // remains.
      if (ipcp >= kStateStarting && ipcp <= kStateStopped) context->ErrorCode = kPppoeErrorIpcp;
      break;
    }
    default: break;
  }
}

// Closes the children, events and buffers of a context and frees it; the configuration is the
// caller's and is not touched.
VOID FreeContext(PppoeContext* Context) {
  EFI_BOOT_SERVICES* bs = Bs();
  // Cancelling a token signals its event. At TPL_CALLBACK that notification cannot run before the
  // event is closed, so OnMnpReceive does not see a freed record. The timer callback is held off
  // in the same way.
  const EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  // Members are tested one by one because PPPOEInit calls this after a failure at any stage, with
  // the rest of the zeroed context still null. The context is not taken out of gContexts here:
  // PPPOEInit calls before linking it, ResetPppoeState after unlinking it.
  if (Context->Timer != nullptr) {
    bs->SetTimer(Context->Timer, TimerCancel, 0);
    bs->CloseEvent(Context->Timer);
    Context->Timer = nullptr;
  }
  if (Context->Receive != nullptr) {
    PppoeReceiveRecord* record = Context->Receive;
    Context->Receive = nullptr;
    if (Context->Mnp != nullptr) Context->Mnp->Cancel(Context->Mnp, &record->Token);
    bs->CloseEvent(record->Token.Event);
    FreePoolAndClear(&record);
  }
  if (Context->Mnp != nullptr) Context->Mnp->Configure(Context->Mnp, nullptr);
  if (Context->MnpChild != nullptr) {
    // The protocol was opened BY_DRIVER, and that opening is closed before the child is destroyed.
    // The IPv4 child below follows the same order.
    bs->CloseProtocol(Context->MnpChild, const_cast<EFI_GUID*>(&gEfiManagedNetworkProtocolGuid), Context->ImageHandle,
                      Context->Device);
    if (Context->MnpServiceBinding != nullptr)
      Context->MnpServiceBinding->DestroyChild(Context->MnpServiceBinding, Context->MnpChild);
  }
  if (Context->Ip4Child != nullptr) {
    bs->CloseProtocol(Context->Ip4Child, const_cast<EFI_GUID*>(&gEfiIp4ProtocolGuid), Context->ImageHandle,
                      Context->Device);
    if (Context->Ip4ServiceBinding != nullptr)
      Context->Ip4ServiceBinding->DestroyChild(Context->Ip4ServiceBinding, Context->Ip4Child);
  }
  bs->RestoreTPL(old);
  if (Context->Link != nullptr) FreePppEnvironment(Context->Link);
  FreePoolAndClear(&Context->Link);
  FreePoolAndClear(&Context->Peer);
  FreePoolAndClear(&Context->LastDiscoveryFrame);
  FreePoolAndClear(&Context);
}

// Creates the MNP and IPv4 children on the device and fills in the context as it goes. On an error
// it returns at once and undoes nothing; the caller passes the partly filled context to
// FreeContext.
EFI_STATUS InitPppoeEnvironment(PppoeContext* Context, EFI_HANDLE Device) {
  EFI_BOOT_SERVICES* bs = Bs();
  EFI_STATUS status = bs->HandleProtocol(Device, const_cast<EFI_GUID*>(&gEfiManagedNetworkServiceBindingProtocolGuid),
                                         reinterpret_cast<VOID**>(&Context->MnpServiceBinding));
  if (EFI_ERROR(status)) return status;
  status = Context->MnpServiceBinding->CreateChild(Context->MnpServiceBinding, &Context->MnpChild);
  if (EFI_ERROR(status)) return status;
  status = bs->OpenProtocol(Context->MnpChild, const_cast<EFI_GUID*>(&gEfiManagedNetworkProtocolGuid),
                            reinterpret_cast<VOID**>(&Context->Mnp), Context->ImageHandle, Device,
                            EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  status = bs->HandleProtocol(Device, const_cast<EFI_GUID*>(&gEfiIp4ServiceBindingProtocolGuid),
                              reinterpret_cast<VOID**>(&Context->Ip4ServiceBinding));
  if (EFI_ERROR(status)) return status;
  status = Context->Ip4ServiceBinding->CreateChild(Context->Ip4ServiceBinding, &Context->Ip4Child);
  if (EFI_ERROR(status)) return status;
  status = bs->OpenProtocol(Context->Ip4Child, const_cast<EFI_GUID*>(&gEfiIp4ProtocolGuid), &Context->Ip4,
                            Context->ImageHandle, Device, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  status = ConfigureMnpEtherType(Context, kEtherTypeDiscovery);
  if (EFI_ERROR(status)) return status;
  // MNP reports EFI_NOT_STARTED for a child that is not configured, so this comes after Configure.
  // SnpMode later supplies the client's address and the media header size.
  return Context->Mnp->GetModeData(Context->Mnp, nullptr, &Context->SnpMode);
}

// Returns the length, or kPppoeNameChars + 1 when no terminator is found within the limit. The
// caller sees that value as too long. Text must have kPppoeNameChars + 1 readable bytes.
UINTN NarrowLength(const UINT8* Text) {
  UINTN n = 0;
  while (n <= kPppoeNameChars && Text[n] != 0) ++n;
  return n;
}

}  // namespace

EFI_STATUS EFIAPI PppoeDeviceHandle(TARQ_PPPOE_PROTOCOL*, UINTN* Count, EFI_HANDLE** Handles) {
  return Bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gEfiManagedNetworkServiceBindingProtocolGuid),
                                  nullptr, Count, Handles);
}

// Rebuilds the whole MNP configuration, so fields not set here are zero. Used for both directions:
// to the session type after a PADS and back to discovery in PPPOE_Stop.
EFI_STATUS ConfigureMnpEtherType(PppoeContext* Context, UINT16 EtherType) {
  EFI_MANAGED_NETWORK_CONFIG_DATA* c = &Context->MnpConfig;
  *c = {};
  // In the session the PADT still comes as a discovery frame: the child takes every type and the
  // receive path keeps the two of PPPoE.
  c->ProtocolTypeFilter = EtherType == kEtherTypeSession ? 0 : EtherType;
  c->EnableUnicastReceive = TRUE;
  c->EnableBroadcastReceive = TRUE;
  c->FlushQueuesOnReset = TRUE;
  return Context->Mnp->Configure(Context->Mnp, c);
}

// Both texts are checked in full before either is written, so a refused pair leaves the
// configuration as it was. Characters are narrowed to one byte: 0x00E9 is stored as E9, while
// 0x0142 is refused. A text of exactly kPppoeNameChars characters is accepted, so each field needs
// one more byte for the terminator.
EFI_STATUS FillPppoeCredentials(PppoeConfig* Config, const CHAR16* Account, const CHAR16* Password) {
  if (Config == nullptr || Account == nullptr || Password == nullptr) return EFI_INVALID_PARAMETER;
  const CHAR16* texts[2] = {Account, Password};
  for (const CHAR16* text : texts) {
    UINTN n = 0;
    for (; text[n] != 0; ++n)
      if (n >= kPppoeNameChars || text[n] > 0xFF) return EFI_INVALID_PARAMETER;
  }
  UINT8* fields[2] = {Config->Login_Name, Config->Login_Password};
  for (UINTN f = 0; f < 2; ++f) {
    UINTN n = 0;
    for (; texts[f][n] != 0; ++n) fields[f][n] = static_cast<UINT8>(texts[f][n]);
    fields[f][n] = 0;
  }
  return EFI_SUCCESS;
}

// Builds a context for one attempt. The context keeps a pointer to Config, which stays the
// caller's and must outlive it. On failure the context is freed and *Context is not written.
EFI_STATUS EFIAPI PPPOEInit(TARQ_PPPOE_PROTOCOL* This, EFI_HANDLE Device, PppoeContext** Context, PppoeConfig* Config) {
  if (Device == nullptr || Context == nullptr || Config == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN accountLength = NarrowLength(Config->Login_Name);
  const UINTN passwordLength = NarrowLength(Config->Login_Password);
  if (accountLength > kPppoeNameChars || passwordLength > kPppoeNameChars) return EFI_INVALID_PARAMETER;
  auto* context = static_cast<PppoeContext*>(AllocateZeroedBuffer(sizeof(PppoeContext)));
  if (context == nullptr) return EFI_OUT_OF_RESOURCES;
  context->ImageHandle = This != nullptr ? This->ImageHandle : nullptr;
  context->Device = Device;
  EFI_STATUS status = InitPppoeEnvironment(context, Device);
  if (EFI_ERROR(status)) {
    NetLog(u"PPPOEInit: %r", static_cast<UINT64>(status));
    FreeContext(context);
    return status;
  }
  // Config may be coming back from an earlier attempt, so an old name is freed first. ServiceName
  // must therefore be null or a pool buffer on entry.
  FreePoolAndClear(&Config->ServiceName);
  Config->ServiceName = static_cast<UINT8*>(AllocateBuffer(sizeof kServiceName));
  if (Config->ServiceName == nullptr) {
    FreeContext(context);
    return EFI_OUT_OF_RESOURCES;
  }
  memcpy(Config->ServiceName, kServiceName, sizeof kServiceName);
  Config->ServiceNameLength = sizeof kServiceName;
  // An Ethernet payload of 1500 bytes less 6 for the PPPoE header and 2 for the PPP protocol
  // field.
  Config->Mru = 1492;
  Config->AccmSwitch = 0;
  Config->LcpRequestLength = 14;
  Config->MruSwitch = 1;
  Config->AccountLength = static_cast<UINT8>(accountLength);
  Config->PasswordLength = static_cast<UINT8>(passwordLength);
  Config->SendCount = 0;
  context->Config = Config;
  NetLog(u"PPPoE account: %a", Config->Login_Name);
  context->Peer = static_cast<PppoePeerRecord*>(AllocateZeroedBuffer(sizeof(PppoePeerRecord)));
  context->Link = static_cast<PppLinkRecord*>(AllocateZeroedBuffer(sizeof(PppLinkRecord)));
  if (context->Peer == nullptr || context->Link == nullptr) {
    FreeContext(context);
    return EFI_OUT_OF_RESOURCES;
  }
  memcpy(context->Peer->ClientMac, context->SnpMode.CurrentAddress.Addr, 6);
  context->State = kPppoeIdle;
  context->HostUniq = 0;
  context->Link->Role = 1;
  context->Link->StartFlag = 0;
  context->Link->Peer = context->Peer;
  context->Link->Context = context;
  status = InitPppEnvironment(This, context, Config);
  if (EFI_ERROR(status)) {
    FreeContext(context);
    return status;
  }
  context->TimerFunction = PppoeTimerCallback;
  // Started after the configuration, Peer and Link are in place, as the callback uses them through
  // the context. The state is kPppoeIdle at this point, so ticks before Discovery have no effect.
  status = Bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PppoeTimerCallback, context, &context->Timer);
  if (!EFI_ERROR(status)) status = Bs()->SetTimer(context->Timer, TimerPeriodic, kTimerPeriod);
  if (EFI_ERROR(status)) {
    FreeContext(context);
    return status;
  }
  // Linked only once nothing can fail any more. The error paths above can then free the context
  // without searching the list.
  context->Next = gContexts;
  gContexts = context;
  *Context = context;
  return EFI_SUCCESS;
}

// Sends the PADI, posts the receive and waits until the callbacks reach the session or report a
// discovery error. The caller must run below TPL_CALLBACK: at that level or above neither callback
// could run and the loop would not end.
EFI_STATUS EFIAPI Discovery(TARQ_PPPOE_PROTOCOL*, PppoeContext* Context) {
  if (Context == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS result = EFI_SUCCESS;
  // Set before the PADI is sent, because a PADO arriving in any other state is dropped.
  Context->State = kPppoePadiSent;
  Context->Config->SendCount = 0;
  SendPADI(Context);
  if (Context->Receive != nullptr) {
    // A receive that is already posted is kept and not doubled. Reaching the session then returns
    // EFI_ALREADY_STARTED in place of EFI_SUCCESS.
    result = EFI_ALREADY_STARTED;
  } else {
    auto* record = static_cast<PppoeReceiveRecord*>(AllocateZeroedBuffer(sizeof(PppoeReceiveRecord)));
    if (record == nullptr) return EFI_OUT_OF_RESOURCES;
    record->Context = Context;
    EFI_STATUS status = Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnMnpReceive, record, &record->Token.Event);
    if (EFI_ERROR(status)) {
      FreePoolAndClear(&record);
      return status;
    }
    record->Token.Status = EFI_NOT_READY;
    // OnMnpReceive posts its token again only while this field points to its record, so it is set
    // before the receive is handed to MNP and cleared again if that fails.
    Context->Receive = record;
    status = Context->Mnp->Receive(Context->Mnp, &record->Token);
    if (EFI_ERROR(status)) {
      Context->Receive = nullptr;
      Bs()->CloseEvent(record->Token.Event);
      FreePoolAndClear(&record);
      return status;
    }
  }
  for (;;) {
    if (Context->State == kPppoeSession) return result;
    if (Context->ErrorCode == kPppoeErrorDiscovery) {
      NetLog(u"Discovery fail");
      return EFI_UNSUPPORTED;
    }
    CpuPause();
  }
}

// Ends the attempt but keeps the context, its children and its buffers, which ResetPppoeState
// frees. The returned status is that of the filter change alone; the remaining steps are done
// whatever it is.
EFI_STATUS EFIAPI PPPOE_Stop(TARQ_PPPOE_PROTOCOL*, PppoeContext* Context) {
  if (Context == nullptr) return EFI_INVALID_PARAMETER;
  if (gPppoeData != nullptr) gPppoeData->Connected = 0;
  EFI_STATUS status = ConfigureMnpEtherType(Context, kEtherTypeDiscovery);
  if (EFI_ERROR(status)) NetLog(u"Change Discovery Mode = %r", static_cast<UINT64>(status));
  // Comes before the receive and the timer are removed, while MNP is still configured, so that a
  // PADT can go out if the session is open. The frame is released later by its own completion
  // event.
  PPPOETerminate(Context);
  EFI_BOOT_SERVICES* bs = Bs();
  // As in FreeContext, the raised level keeps the cancelled token's notification from running
  // between Cancel and CloseEvent, after which the record can be freed.
  const EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  if (Context->Receive != nullptr) {
    PppoeReceiveRecord* record = Context->Receive;
    Context->Receive = nullptr;
    Context->Mnp->Cancel(Context->Mnp, &record->Token);
    bs->CloseEvent(record->Token.Event);
    FreePoolAndClear(&record);
  }
  if (Context->Timer != nullptr) {
    bs->SetTimer(Context->Timer, TimerCancel, 0);
    bs->CloseEvent(Context->Timer);
    Context->Timer = nullptr;
  }
  bs->RestoreTPL(old);
  // The attempt is over: the secrets it used go.
  WipePppSecrets(Context->Link);
  return status;
}

// Brings any active state back to idle and frees what discovery stored in the configuration. In
// the idle state it only logs, so a second call sends no second PADT. Pointers and lengths are
// cleared together, because the tag code reads them as pairs.
VOID PPPOETerminate(PppoeContext* Context) {
  if (Context->State == kPppoeIdle) {
    NetLog(u"PPPOE Current State is IDLE");
    return;
  }
  if (Context->State == kPppoeSession) SendPADT(Context);
  Context->State = kPppoeIdle;
  PppoeConfig* config = Context->Config;
  FreePoolAndClear(&config->AcName);
  FreePoolAndClear(&config->ServiceName);
  FreePoolAndClear(&config->AcCookie);
  config->AcNameLength = config->ServiceNameLength = config->AcCookieLength = 0;
}

// Takes ownership of Frame whatever the result: on success OnFrameSent wipes and frees it, on
// failure it is done before returning. The caller must not use the frame afterwards, and it must
// be a pool buffer with LENGTH already final.
EFI_STATUS PPPOE_Send_Frame(PppoeContext* Context, VOID*, UINT8* Frame) {
  if (Frame == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN size = FrameSize(Frame);
  auto* record = static_cast<SendRecord*>(AllocateZeroedBuffer(sizeof(SendRecord)));
  if (record == nullptr) {
    SecureZeroMem(Frame, size);
    FreePoolAndClear(&Frame);
    return EFI_OUT_OF_RESOURCES;
  }
  record->Frame = Frame;
  record->Size = size;
  record->Context = Context;
  NetLogFrame(u"PPPoE out:", Frame, size);
  EFI_STATUS status = Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnFrameSent, record, &record->Token.Event);
  if (EFI_ERROR(status)) {
    // CreateEvent failed, so the field is set to null to keep FreeSendRecord from closing an event
    // that does not exist.
    record->Token.Event = nullptr;
    FreeSendRecord(record);
    return status;
  }
  const UINT32 header = Context->SnpMode.MediaHeaderSize != 0 ? Context->SnpMode.MediaHeaderSize : 14;
  // A nonzero HeaderLength tells MNP that the frame already holds its media header, so the address
  // fields of the transmit data can stay null. Header and data must add up to the one fragment: a
  // 36-byte frame is given as 14 + 22.
  record->Tx.HeaderLength = static_cast<UINT16>(header);
  record->Tx.DataLength = static_cast<UINT32>(size - header);
  record->Tx.FragmentCount = 1;
  record->Tx.FragmentTable[0].FragmentLength = static_cast<UINT32>(size);
  record->Tx.FragmentTable[0].FragmentBuffer = Frame;
  record->Token.Status = EFI_NOT_READY;
  record->Token.Packet.TxData = &record->Tx;
  status = Context->Mnp->Transmit(Context->Mnp, &record->Token);
  if (EFI_ERROR(status)) {
    NetLog(u"Mnp Transmit Fail");
    FreeSendRecord(record);
  }
  return status;
}

// Returns a zeroed frame with everything filled in except the payload, which the caller writes
// from offset 22. Returns null when memory runs out or LENGTH would not fit in 16 bits.
UINT8* BuildSessionFrame(PppLinkRecord* Link, VOID*, UINTN PayloadLength, UINT16 Protocol) {
  if (PayloadLength + 2 > 0xFFFF) return nullptr;
  UINT8* frame = static_cast<UINT8*>(AllocateZeroedBuffer(kPppoeHeaderSize + 2 + PayloadLength));
  if (frame == nullptr) {
    NetLog(u"EFI OUT OF RESOURCES");
    return nullptr;
  }
  for (UINTN i = 0; i < 6; ++i) {
    frame[i] = Link->Peer->ServerMac[i];
    frame[6 + i] = Link->Peer->ClientMac[i];
  }
  WriteBe16(frame + 12, kEtherTypeSession);
  frame[14] = kPppoeVersionType;
  frame[15] = 0;
  memcpy(frame + 16, &Link->Peer->SessionId, 2);
  // LENGTH includes the two protocol bytes: a payload of 10 gives LENGTH 12 and a frame of 32
  // bytes.
  WriteBe16(frame + 18, static_cast<UINT16>(PayloadLength + 2));
  WriteBe16(frame + 20, Protocol);
  return frame;
}

// MNP hands over the addresses, the type and the data separately, and the handlers want them at
// fixed offsets of one buffer. Data begins at the PPPoE header, so its LENGTH is at offset 4.
// Types other than the two of PPPoE are ignored without a log entry.
VOID PppoeReceiveFrame(PppoeContext* Context, const UINT8* Destination, const UINT8* Source, UINT16 EtherType,
                       const UINT8* Data, UINTN DataLength) {
  if (EtherType != kEtherTypeDiscovery && EtherType != kEtherTypeSession) return;
  if (Destination == nullptr || Source == nullptr || Data == nullptr || DataLength < 6) {
    NetLog(u"Receive Discovery Packet Size Error");
    return;
  }
  // LENGTH says how much follows; never more than the device delivered.
  const UINTN length = ReadBe16(Data + 4);
  if (length + 6 > DataLength) {
    NetLog(u"Packet is Invalid: LENGTH %d beyond the data", static_cast<UINT64>(length));
    return;
  }
  // Sized by LENGTH, not by DataLength, which drops Ethernet padding: 46 bytes delivered with
  // LENGTH 16 give a frame of 36.
  const UINTN size = length + kPppoeHeaderSize;
  UINT8* frame = static_cast<UINT8*>(AllocateBuffer(size));
  if (frame == nullptr) return;
  memcpy(frame, Destination, 6);
  memcpy(frame + 6, Source, 6);
  WriteBe16(frame + 12, EtherType);
  memcpy(frame + 14, Data, 6 + length);
  if (EtherType == kEtherTypeDiscovery) {
    // The context owns the latest discovery frame. An accepted one is freed by its handler, while
    // a refused one stays until the next arrives here or the context is freed.
    FreePoolAndClear(&Context->LastDiscoveryFrame);
    Context->LastDiscoveryFrame = frame;
    ReceiveDiscoveryPacket(Context, size);
  } else {
    ReceiveSessionPacket(Context, frame, size);
    SecureZeroMem(frame, size);
    FreePoolAndClear(&frame);
  }
}

// Publishes the session's addresses, id and header values for users of the data protocol. An
// existing record is overwritten in place, so a second call updates it and does not install
// another. The values are copies, so the call belongs after the PADS has filled in Peer.
EFI_STATUS InstallPppoeDataProtocol(PppoeContext* Context) {
  EFI_BOOT_SERVICES* bs = Bs();
  VOID* found = nullptr;
  EFI_STATUS status = bs->LocateProtocol(const_cast<EFI_GUID*>(&gTarqPppoeDataGuid), nullptr, &found);
  if (status == EFI_NOT_FOUND) {
    auto* record = static_cast<TarqPppoeData*>(AllocateZeroedBuffer(sizeof(TarqPppoeData)));
    if (record == nullptr) return EFI_OUT_OF_RESOURCES;
    EFI_HANDLE handle = Context->ImageHandle;
    status =
        bs->InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&gTarqPppoeDataGuid), EFI_NATIVE_INTERFACE, record);
    if (EFI_ERROR(status)) {
      NetLog(u"TarqPppoeData InstallProtocolInterface Status=%r", static_cast<UINT64>(status));
      FreePoolAndClear(&record);
      return status;
    }
    gPppoeData = record;
    // InstallProtocolInterface creates a handle when ImageHandle is null, so the handle it returns
    // is the one needed for removing the record later.
    gPppoeDataHandle = handle;
    found = record;
  } else if (EFI_ERROR(status)) {
    return status;
  }
  auto* data = static_cast<TarqPppoeData*>(found);
  memcpy(data->ClientMac, Context->Peer->ClientMac, 6);
  memcpy(data->ServerMac, Context->Peer->ServerMac, 6);
  data->EtherType = kEtherTypeSession;
  data->VersionType = kPppoeVersionType;
  data->Code = 0;
  data->SessionId = Context->Peer->SessionId;
  data->PppProtocol = kPppProtocolIp;
  // Set after the other fields, so the record is not marked connected while it still holds old
  // values.
  data->Connected = 1;
  return EFI_SUCCESS;
}

// Frees every linked context and then the data record. Without boot services nothing can be
// released, so the pointers are just dropped.
VOID ResetPppoeState() {
  if (PlatformServices.BootServices != nullptr) {
    while (gContexts != nullptr) {
      PppoeContext* context = gContexts;
      // Read before FreeContext releases the memory that holds Next.
      gContexts = context->Next;
      FreeContext(context);
    }
    if (gPppoeData != nullptr) {
      // The record is uninstalled before its memory is freed, so a protocol lookup cannot return a
      // pointer to freed pool.
      PlatformServices.BootServices->UninstallProtocolInterface(gPppoeDataHandle,
                                                                const_cast<EFI_GUID*>(&gTarqPppoeDataGuid), gPppoeData);
      FreePoolAndClear(&gPppoeData);
    }
  }
  gContexts = nullptr;
  gPppoeData = nullptr;
  gPppoeDataHandle = nullptr;
  ResetPppLinkState();
}

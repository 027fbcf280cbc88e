/*
 * Negotiates the PPP side of a PPPoE session: LCP first, then the authentication the peer asks
 * for, then IPCP, which yields the local address and a DNS server. Session drives the phases and
 * polls, while DispatchPppPacket feeds received frames to state tables whose handlers change the
 * states Session waits for. TakeHeader checks LCP and IPCP packets and stores their header in the
 * LCP record, from which the answers are built, so that header holds only until the next packet.
 * InitPppEnvironment must have succeeded first, because the lookups count on all four protocol
 * records being in the list.
 */
#include "update/net/PppLink.h"

#include <cstring>

#include "EngineServices.h"
#include "Hal.h"
#include "engine/base/BaseLib.h"
#include "uefi/Protocol/Rng.h"
#include "update/net/NetLog.h"
#include "update/net/PppAuth.h"
#include "update/net/PppoeClient.h"

// Set from the authentication option of the peer's LCP request and read by SessionSteps once LCP
// is open. It stays kAuthNone when the peer sends no such option, and the link then goes straight
// to IPCP.
UINT8 PppAuthenticationSelector = kAuthNone;
// Shared by the LCP, IPCP and PAP requests, which add 1 before use, so consecutive requests differ
// whatever their protocol. It wraps from 255 to 0.
UINT8 PppIdentifierCounter = 0;

namespace {

constexpr UINT8 kConfigureRequest = 1;
constexpr UINT8 kConfigureAck = 2;
constexpr UINT8 kConfigureNak = 3;
constexpr UINT8 kConfigureReject = 4;
constexpr UINT8 kTerminateRequest = 5;
constexpr UINT8 kTerminateAck = 6;
constexpr UINT8 kCodeReject = 7;
constexpr UINT8 kProtocolReject = 8;
constexpr UINT8 kEchoRequest = 9;
constexpr UINT8 kEchoReply = 10;
constexpr UINT8 kDiscardRequest = 11;

// LCP and IPCP number their options separately, which is why 3 means authentication in the one and
// the IP address in the other. An option must therefore be read by the check of its own protocol.
constexpr UINT8 kOptionMru = 1;
constexpr UINT8 kOptionAccm = 2;
constexpr UINT8 kOptionAuthentication = 3;
constexpr UINT8 kOptionMagic = 5;
constexpr UINT8 kOptionIpAddress = 3;
constexpr UINT8 kOptionPrimaryDns = 129;
constexpr UINT8 kOptionSecondaryDns = 131;

// Every wait of Session ends: a phase that does not finish in this many ticks of the PPPoE timer
// (0.5 s each) fails with the phase's error code.
constexpr UINT32 kPhaseTicks = 20;

EFI_BOOT_SERVICES* Bs() { return PlatformServices.BootServices; }

UINT32 ReadBe32(const UINT8* At) {
  return static_cast<UINT32>(At[0]) << 24 | static_cast<UINT32>(At[1]) << 16 | static_cast<UINT32>(At[2]) << 8 | At[3];
}
VOID WriteBe32(UINT8* At, UINT32 Value) {
  for (UINTN i = 0; i < 4; ++i) At[i] = static_cast<UINT8>(Value >> (24 - 8 * i));
}

LcpData* LcpOf(PppLinkRecord* Link) { return static_cast<LcpData*>(FindPppProtocol(Link, kPhaseLcp)->Data); }
IpcpData* IpcpOf(PppLinkRecord* Link) { return static_cast<IpcpData*>(FindPppProtocol(Link, kPhaseIpcp)->Data); }

// The PPP packet of a session frame: code at 22, identifier 23, length 24, data 26.
UINT8* Packet(UINT8* Frame) { return Frame + 22; }
// LENGTH must be at least 2 here, or the unsigned subtraction wraps to a huge room; TakeHeader and
// DispatchPppPacket test that first. A LENGTH of 20 leaves 18 bytes for the packet.
UINTN PacketRoom(const UINT8* Frame) { return ReadBe16(Frame + 18) - 2u; }  // LENGTH less the protocol

// A packet of the received protocol: a new frame with code, identifier and length, Room bytes of
// payload after the protocol.
UINT8* NewPacket(PppLinkRecord* Link, UINT16 Protocol, UINTN Room, UINT8 Code, UINT8 Identifier, UINTN Length) {
  // Room sizes the frame while Length fills the packet's own field, so padding may follow the
  // packet. Room has to be at least 4 for the header written here.
  UINT8* frame = BuildSessionFrame(Link, nullptr, Room, Protocol);
  if (frame == nullptr) return nullptr;
  UINT8* p = Packet(frame);
  p[0] = Code;
  p[1] = Identifier;
  WriteBe16(p + 2, static_cast<UINT16>(Length));
  return frame;
}

EFI_STATUS Send(PppLinkRecord* Link, UINT8* Frame) {
  if (Frame == nullptr) return EFI_OUT_OF_RESOURCES;
  return PPPOE_Send_Frame(Link->Context, nullptr, Frame);
}

// Adds an option to a Nak or Reject buffer, never past its size.
VOID AddToBuffer(LcpData* Lcp, BOOLEAN Nak, const UINT8* Option, UINTN Length) {
  UINT8* buffer = Nak ? Lcp->NakBuffer : Lcp->RejectBuffer;
  UINT16* used = Nak ? &Lcp->NakLength : &Lcp->RejectLength;
  // The 4 bytes are the header that the Nak or Reject puts before the options. With an MRU of 1492
  // a buffer takes at most 1488 option bytes.
  if (buffer == nullptr || *used + Length + 4 > Lcp->Mru) return;
  memcpy(buffer + *used, Option, Length);
  *used = static_cast<UINT16>(*used + Length);
  Lcp->Flags |= Nak ? kLcpNakPending : kLcpRejectPending;
}

// Options of a checked packet (Interpret made sure they are well formed).
struct OptionWalk {
  const UINT8* At;
  const UINT8* End;
};
BOOLEAN NextOption(OptionWalk* Walk, const UINT8** Option) {
  // Fewer than 2 bytes cannot hold a type and a length, so the walk ends. The step below moves
  // forward by the option's own length, which works because OptionsWellFormed refused lengths
  // under 2.
  if (Walk->End - Walk->At < 2) return FALSE;
  *Option = Walk->At;
  Walk->At += Walk->At[1];
  return TRUE;
}
OptionWalk Options(UINT8* Frame) {
  UINT8* p = Packet(Frame);
  // The packet's Length field bounds the walk, not the frame, so padding after the packet is never
  // taken for options.
  return OptionWalk{p + 4, p + ReadBe16(p + 2)};
}

// A walk that stops on an option shorter than 2 bytes or running past the packet.
BOOLEAN OptionsWellFormed(const UINT8* Data, UINTN Length) {
  UINTN at = 0;
  while (at < Length) {
    // A length byte of 0 would keep the walk on the same option for ever, and one beyond the rest
    // would read past the packet. In 10 bytes, options of length 4 and 6 pass, while 4 and 7 fail
    // because only 6 bytes are left. An empty list passes.
    if (Length - at < 2 || Data[at + 1] < 2 || Data[at + 1] > Length - at) return FALSE;
    at += Data[at + 1];
  }
  return TRUE;
}

// Keeps the identifier and options of a request about to go out, for AnswersRequest to compare
// with the reply. An option list longer than Options is recorded with length 0.
VOID RecordRequest(PppLastRequest* Last, const UINT8* Packet) {
  const UINTN length = ReadBe16(Packet + 2) - 4u;
  Last->Sent = 1;
  Last->Identifier = Packet[1];
  Last->Length = static_cast<UINT8>(length <= sizeof Last->Options ? length : 0);
  memcpy(Last->Options, Packet + 4, Last->Length);
}

// An Ack, Nak or Reject answers the last request: its identifier; an Ack holds exactly the
// options sent, a Reject only options that were sent (RFC 1661, 5.2 to 5.4).
BOOLEAN AnswersRequest(const PppLastRequest* Last, const UINT8* Packet) {
  const UINT8 code = Packet[0];
  // Other codes are not replies to a Configure-Request and pass unexamined. Ack, Nak and Reject
  // are refused as long as no request has been recorded.
  if (code != kConfigureAck && code != kConfigureNak && code != kConfigureReject) return TRUE;
  if (!Last->Sent || Packet[1] != Last->Identifier) return FALSE;
  const UINTN length = ReadBe16(Packet + 2) - 4u;
  const UINT8* options = Packet + 4;
  if (code == kConfigureAck) return length == Last->Length && memcmp(options, Last->Options, length) == 0;
  if (code == kConfigureReject) {
    // Each rejected option must equal a sent one in length, type and value. Lengths are compared
    // first, so memcmp stays inside both options. The outer steps end exactly at the packet's end
    // because TakeHeader has already checked the list.
    for (UINTN at = 0; at < length; at += options[at + 1]) {
      BOOLEAN sent = FALSE;
      for (UINTN k = 0; k < Last->Length && !sent; k += Last->Options[k + 1])
        sent = Last->Options[k + 1] == options[at + 1] && memcmp(Last->Options + k, options + at, options[at + 1]) == 0;
      if (!sent) return FALSE;
    }
  }
  return TRUE;
}

// ---- LCP state handlers ------------------------------------------------------------------------------

VOID Count(LcpData* Lcp) { Lcp->Discarded = static_cast<UINT16>(Lcp->Discarded + 1); }

// Codes 8 to 11 and the unknown ones, alike in states 6 to 8.
VOID LcpCommon(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame, UINT8 Code) {
  switch (Code) {
    case kEchoRequest: LCP_Send_Echo_Reply(Link, Lcp, Frame); break;
    case kDiscardRequest: Count(Lcp); break;
    default: LCP_Send_Code_Reject(Link, Lcp, Frame); break;  // Protocol-Reject, Echo-Reply, unknown
  }
}

// While closing, negotiation packets are counted and get no answer. A Terminate-Ack confirms the
// close, and a Code-Reject ends it too.
VOID LCP_Closing_State(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame) {
  switch (Packet(Frame)[0]) {
    case kConfigureRequest:
    case kConfigureAck:
    case kConfigureNak:
    case kConfigureReject:
    case kEchoRequest:
    case kDiscardRequest: Count(Lcp); break;
    case kTerminateRequest: LCP_Send_Terminate_Ack(Link, Lcp, Frame); break;
    case kTerminateAck:
    case kCodeReject: Lcp->State = kStateClosed; break;
    default: LCP_Send_Code_Reject(Link, Lcp, Frame); break;
  }
}

VOID LCP_Stopping_State(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame) {
  switch (Packet(Frame)[0]) {
    case kConfigureRequest:
    case kConfigureAck:
    case kConfigureNak:
    case kConfigureReject:
    case kEchoRequest:
    case kDiscardRequest: Count(Lcp); break;
    case kTerminateRequest:
      // The state moves only when the acknowledgement went out; after a failed send a repeated
      // request is handled here again.
      if (!EFI_ERROR(LCP_Send_Terminate_Ack(Link, Lcp, Frame))) Lcp->State = kStateStarting;
      break;
    case kTerminateAck:
    case kCodeReject: Lcp->State = kStateStopped; break;
    default: LCP_Send_Code_Reject(Link, Lcp, Frame); break;
  }
}

// Opened needs both directions: the peer's Ack for our request and our Ack for the peer's, in
// either order. From here an acceptable request leads to Ack-Sent and a received Ack to Ack-Rcvd;
// the missing half then leads to Opened.
VOID LCP_Req_Sent_State(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame) {
  const UINT8 code = Packet(Frame)[0];
  switch (code) {
    case kConfigureRequest:
      if (LCP_Configure_Req_Check(Link, Lcp, Frame) == EFI_SUCCESS) Lcp->State = kStateAckSent;
      break;
    case kConfigureAck: Lcp->State = kStateAckRcvd; break;
    case kConfigureNak:
      // A Nak is answered with a new request (as in Ack-Sent), also when it named no loop.
      if (LCP_Configure_Nak_Check(Link, Lcp, Frame) != EFI_UNSUPPORTED) LCP_Send_Config_Req(Link, Lcp, Frame);
      break;
    case kConfigureReject: LCP_Configure_Reject_Check(Link, Lcp, Frame); break;
    case kTerminateRequest: LCP_Send_Terminate_Ack(Link, Lcp, Frame); break;
    case kTerminateAck: break;
    case kCodeReject: Lcp->State = kStateStopped; break;
    default: LcpCommon(Link, Lcp, Frame, code); break;
  }
}

// Our request is already acknowledged, so an acceptable request from the peer completes the
// handshake. A second Ack or a Reject puts that acknowledgement in doubt: a new request goes out
// and the state falls back to Req-Sent.
VOID LCP_Ack_Rcvd_State(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame) {
  const UINT8 code = Packet(Frame)[0];
  switch (code) {
    case kConfigureRequest:
      if (LCP_Configure_Req_Check(Link, Lcp, Frame) == EFI_SUCCESS) Lcp->State = kStateOpened;
      break;
    case kConfigureAck:
      LCP_Send_Config_Req(Link, Lcp, Frame);
      Lcp->State = kStateReqSent;
      break;
    case kConfigureNak:
      if (LCP_Configure_Nak_Check(Link, Lcp, Frame) == EFI_UNSUPPORTED) break;
      LCP_Send_Config_Req(Link, Lcp, Frame);
      Lcp->State = kStateReqSent;
      break;
    case kConfigureReject:
      LCP_Configure_Reject_Check(Link, Lcp, Frame);
      LCP_Send_Config_Req(Link, Lcp, Frame);
      Lcp->State = kStateReqSent;
      break;
    case kTerminateRequest:
      if (!EFI_ERROR(LCP_Send_Terminate_Ack(Link, Lcp, Frame))) Lcp->State = kStateReqSent;
      break;
    case kTerminateAck: Lcp->State = kStateReqSent; break;
    case kCodeReject: Lcp->State = kStateStopped; break;
    default: LcpCommon(Link, Lcp, Frame, code); break;
  }
}

VOID LCP_Ack_Sent_State(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame) {
  const UINT8 code = Packet(Frame)[0];
  switch (code) {
    case kConfigureRequest:
      // A repeated request that passes is acknowledged again and the state stays. One that fails
      // replaces the earlier Ack with a Nak or Reject, so the peer's half of the handshake is open
      // again.
      if (LCP_Configure_Req_Check(Link, Lcp, Frame) != EFI_SUCCESS) Lcp->State = kStateReqSent;
      break;
    case kConfigureAck: Lcp->State = kStateOpened; break;
    case kConfigureNak:
      if (LCP_Configure_Nak_Check(Link, Lcp, Frame) != EFI_UNSUPPORTED) LCP_Send_Config_Req(Link, Lcp, Frame);
      break;
    case kConfigureReject: LCP_Configure_Reject_Check(Link, Lcp, Frame); break;
    case kTerminateRequest:
      if (!EFI_ERROR(LCP_Send_Terminate_Ack(Link, Lcp, Frame))) Lcp->State = kStateReqSent;
      break;
    case kTerminateAck: break;
    case kCodeReject: Lcp->State = kStateStopped; break;
    default: LcpCommon(Link, Lcp, Frame, code); break;
  }
}

VOID LCP_Opened_State(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame) {
  const UINT8 code = Packet(Frame)[0];
  switch (code) {
    case kConfigureRequest:
      // Our own request goes first; if it cannot be sent, the peer's stays unanswered and the link
      // remains Opened. Otherwise the link leaves Opened either way, to Ack-Sent or Req-Sent by
      // the result of the check.
      if (EFI_ERROR(LCP_Send_Config_Req(Link, Lcp, Frame))) break;
      Lcp->State = LCP_Configure_Req_Check(Link, Lcp, Frame) == EFI_SUCCESS ? kStateAckSent : kStateReqSent;
      break;
    case kConfigureAck:
      if (!EFI_ERROR(LCP_Send_Config_Req(Link, Lcp, Frame))) Lcp->State = kStateReqSent;
      break;
    case kConfigureNak:
      if (LCP_Configure_Nak_Check(Link, Lcp, Frame) != EFI_SUCCESS) break;
      if (!EFI_ERROR(LCP_Send_Config_Req(Link, Lcp, Frame))) Lcp->State = kStateReqSent;
      break;
    case kConfigureReject:
      LCP_Configure_Reject_Check(Link, Lcp, Frame);
      if (!EFI_ERROR(LCP_Send_Config_Req(Link, Lcp, Frame))) Lcp->State = kStateReqSent;
      break;
    case kTerminateRequest:
      // Set before the acknowledgement, so the link stops counting as open even if the send fails.
      Lcp->State = kStateStopping;
      LCP_Send_Terminate_Ack(Link, Lcp, Frame);
      break;
    case kTerminateAck:
      if (!EFI_ERROR(LCP_Send_Config_Req(Link, Lcp, Frame))) Lcp->State = kStateReqSent;
      break;
    case kCodeReject:
      if (!EFI_ERROR(LCP_Send_Terminate_Req(Link, Lcp, Frame))) Lcp->State = kStateStopping;
      break;
    case kEchoRequest: LCP_Send_Echo_Reply(Link, Lcp, Frame); break;
    case kEchoReply: break;
    case kDiscardRequest: Count(Lcp); break;
    default: LCP_Send_Code_Reject(Link, Lcp, Frame); break;
  }
}

// ---- IPCP state handlers -----------------------------------------------------------------------------

// Gives up IPCP: IPCP and LCP Stopped (the PPPoE timer then reports IPCP failed).
VOID GiveUp(PppLinkRecord* Link, IpcpData* Ipcp) {
  Ipcp->State = kStateStopped;
  LcpOf(Link)->State = kStateStopped;
}

VOID NCP_IP_Stopping_State(PppLinkRecord* Link, PppProtocolRecord* Record, UINT8* Frame) {
  IpcpData* ipcp = static_cast<IpcpData*>(Record->Data);
  switch (Packet(Frame)[0]) {
    case kConfigureRequest:
    case kConfigureAck:
    case kConfigureNak:
    case kEchoReply: Count(Record->Lcp); break;
    case kConfigureReject:
      if (NCP_IP_Configure_Reject_Check(Link, Record, Frame) != EFI_UNSUPPORTED) GiveUp(Link, ipcp);
      break;
    case kTerminateRequest:
      LCP_Send_Terminate_Ack(Link, Record->Lcp, Frame);
      ipcp->State = kStateStarting;
      Record->Lcp->State = kStateStarting;
      break;
    case kTerminateAck: GiveUp(Link, ipcp); break;
    default: LCP_Send_Code_Reject(Link, Record->Lcp, Frame); break;
  }
}

// A Reject of options other than the address: the next request goes without them.
VOID RejectedOptions(PppLinkRecord* Link, PppProtocolRecord* Record, UINT8* Frame, UINT8 NextState) {
  IpcpData* ipcp = static_cast<IpcpData*>(Record->Data);
  // A rejected address cannot be left out of the next request, so IPCP is given up. Rejected DNS
  // options have been switched off by the check, and the request that follows is shorter;
  // NextState is entered only if it was sent.
  if (NCP_IP_Configure_Reject_Check(Link, Record, Frame) == EFI_UNSUPPORTED) return GiveUp(Link, ipcp);
  if (!EFI_ERROR(NCP_IP_Send_Config_Req(Link, Record, Frame))) ipcp->State = NextState;
}

// The handshake is the same as in LCP, but the answers use the header and buffers of the LCP
// record through Record->Lcp. The Terminate-Ack and Code-Reject senders are shared and take their
// protocol from that header.
VOID NCP_IP_Req_Sent_State(PppLinkRecord* Link, PppProtocolRecord* Record, UINT8* Frame) {
  IpcpData* ipcp = static_cast<IpcpData*>(Record->Data);
  switch (Packet(Frame)[0]) {
    case kConfigureRequest:
      if (NCP_Configure_Req_Check(Link, Record, Frame) == EFI_SUCCESS) ipcp->State = kStateAckSent;
      break;
    case kConfigureAck: ipcp->State = kStateAckRcvd; break;
    case kConfigureNak:
      if (NCP_Configure_Nak_Check(Link, Record, Frame) == EFI_SUCCESS) NCP_IP_Send_Config_Req(Link, Record, Frame);
      break;
    case kConfigureReject: RejectedOptions(Link, Record, Frame, kStateReqSent); break;
    case kTerminateRequest: LCP_Send_Terminate_Ack(Link, Record->Lcp, Frame); break;
    case kTerminateAck: break;
    default: LCP_Send_Code_Reject(Link, Record->Lcp, Frame); break;
  }
}

// After a CHAP Success IPCP starts in this state before any IPCP request of ours was sent, so the
// peer's first acceptable request leads to Opened at once. SessionSteps allows for this.
VOID NCP_IP_Ack_Rcvd_State(PppLinkRecord* Link, PppProtocolRecord* Record, UINT8* Frame) {
  IpcpData* ipcp = static_cast<IpcpData*>(Record->Data);
  switch (Packet(Frame)[0]) {
    case kConfigureRequest:
      if (NCP_Configure_Req_Check(Link, Record, Frame) == EFI_SUCCESS) ipcp->State = kStateOpened;
      break;
    case kConfigureAck:
      if (!EFI_ERROR(NCP_IP_Send_Config_Req(Link, Record, Frame))) ipcp->State = kStateReqSent;
      break;
    case kConfigureNak:
      if (NCP_Configure_Nak_Check(Link, Record, Frame) != EFI_SUCCESS) break;
      if (!EFI_ERROR(NCP_IP_Send_Config_Req(Link, Record, Frame))) ipcp->State = kStateReqSent;
      break;
    case kConfigureReject: RejectedOptions(Link, Record, Frame, kStateReqSent); break;
    case kTerminateRequest:
      LCP_Send_Terminate_Ack(Link, Record->Lcp, Frame);
      ipcp->State = kStateReqSent;
      break;
    case kTerminateAck: ipcp->State = kStateReqSent; break;
    default: LCP_Send_Code_Reject(Link, Record->Lcp, Frame); break;
  }
}

VOID NCP_IP_Ack_Sent_State(PppLinkRecord* Link, PppProtocolRecord* Record, UINT8* Frame) {
  IpcpData* ipcp = static_cast<IpcpData*>(Record->Data);
  switch (Packet(Frame)[0]) {
    // The peer's half is done here and only the Ack to our request is awaited. A new request that
    // is not acknowledged undoes that half, hence the return to Req-Sent.
    case kConfigureRequest:
      if (NCP_Configure_Req_Check(Link, Record, Frame) != EFI_SUCCESS) ipcp->State = kStateReqSent;
      break;
    case kConfigureAck: ipcp->State = kStateOpened; break;
    case kConfigureNak:
      if (NCP_Configure_Nak_Check(Link, Record, Frame) != EFI_UNSUPPORTED) NCP_IP_Send_Config_Req(Link, Record, Frame);
      break;
    case kConfigureReject: RejectedOptions(Link, Record, Frame, kStateAckSent); break;
    case kTerminateRequest:
      LCP_Send_Terminate_Ack(Link, Record->Lcp, Frame);
      ipcp->State = kStateReqSent;
      break;
    case kTerminateAck: break;
    default: LCP_Send_Code_Reject(Link, Record->Lcp, Frame); break;
  }
}

VOID NCP_IP_Opened_State(PppLinkRecord* Link, PppProtocolRecord* Record, UINT8* Frame) {
  IpcpData* ipcp = static_cast<IpcpData*>(Record->Data);
  switch (Packet(Frame)[0]) {
    case kConfigureRequest:
      if (NCP_IP_Send_Config_Req(Link, Record, Frame) == EFI_OUT_OF_RESOURCES) break;
      ipcp->State = NCP_Configure_Req_Check(Link, Record, Frame) == EFI_SUCCESS ? kStateAckSent : kStateReqSent;
      break;
    case kConfigureAck:
      if (!EFI_ERROR(NCP_IP_Send_Config_Req(Link, Record, Frame))) ipcp->State = kStateReqSent;
      break;
    case kConfigureNak:
      if (NCP_Configure_Nak_Check(Link, Record, Frame) == EFI_OUT_OF_RESOURCES) break;
      if (!EFI_ERROR(NCP_IP_Send_Config_Req(Link, Record, Frame))) ipcp->State = kStateReqSent;
      break;
    case kConfigureReject:
      // A rejected address option ends the whole link through LCP. Rejected DNS options only clear
      // their switches, and IPCP stays Opened.
      if (NCP_IP_Configure_Reject_Check(Link, Record, Frame) == EFI_UNSUPPORTED &&
          !EFI_ERROR(LCP_Send_Terminate_Req(Link, Record->Lcp, Frame)))
        Record->Lcp->State = kStateStopping;
      break;
    case kTerminateRequest:
      ipcp->State = kStateStopping;
      LCP_Send_Terminate_Ack(Link, Record->Lcp, Frame);
      break;
    case kTerminateAck:
      if (!EFI_ERROR(NCP_IP_Send_Config_Req(Link, Record, Frame))) ipcp->State = kStateReqSent;
      break;
    default: LCP_Send_Code_Reject(Link, Record->Lcp, Frame); break;
  }
}

// Pairs a state with the handler for packets received in it; a null handler drops the packet
// without an answer.
struct LcpDispatchRow {
  UINT8 State;
  VOID (*Handler)(PppLinkRecord*, LcpData*, UINT8*);
};
struct IpcpDispatchRow {
  UINT8 State;
  VOID (*Handler)(PppLinkRecord*, PppProtocolRecord*, UINT8*);
};

// The 0xFF row has to stay last, as the search stops on it and not on the array's size. A state
// without a row is treated like one with a null handler.
constexpr LcpDispatchRow LcpDispatchTable[] = {
    {kStateStarting, nullptr},
    {kStateStopped, nullptr},
    {kStateClosed, nullptr},
    {kStateClosing, LCP_Closing_State},
    {kStateStopping, LCP_Stopping_State},
    {kStateReqSent, LCP_Req_Sent_State},
    {kStateAckRcvd, LCP_Ack_Rcvd_State},
    {kStateAckSent, LCP_Ack_Sent_State},
    {kStateOpened, LCP_Opened_State},
    {0xFF, nullptr},
};
// Initial and Starting have no handler, so an IPCP request from the peer gets no answer until
// authentication, or its absence, has moved the state on.
constexpr IpcpDispatchRow IpcpDispatchTable[] = {
    {kStateInitial, nullptr},
    {kStateStarting, nullptr},
    {kStateClosed, nullptr},
    {kStateStopped, nullptr},
    {kStateClosing, nullptr},
    {kStateStopping, NCP_IP_Stopping_State},
    {kStateReqSent, NCP_IP_Req_Sent_State},
    {kStateAckRcvd, NCP_IP_Ack_Rcvd_State},
    {kStateAckSent, NCP_IP_Ack_Sent_State},
    {kStateOpened, NCP_IP_Opened_State},
    {0xFF, nullptr},
};

// Stores the received header; FALSE (counted) for a packet that is not well formed: a length
// below 4 or beyond the frame, an option list that does not walk, an answer to no request of ours.
BOOLEAN TakeHeader(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame, const PppLastRequest* Last) {
  // PacketRoom needs a LENGTH of 2 or more, and fewer than 4 bytes cannot hold a header. A LENGTH
  // of 16 gives room 14, so packet lengths from 4 to 14 pass.
  const UINTN room = ReadBe16(Frame + 18) < 2 ? 0 : PacketRoom(Frame);
  UINT8* p = Packet(Frame);
  const UINTN length = room >= 4 ? ReadBe16(p + 2) : 0;
  BOOLEAN ok = room >= 4 && length >= 4 && length <= room;
  const UINT8 code = ok ? p[0] : 0;
  // The option list has to be checked before AnswersRequest, which steps through a Reject by the
  // length bytes found in it.
  if (ok && code >= kConfigureRequest && code <= kConfigureReject) ok = OptionsWellFormed(p + 4, length - 4);
  if (ok) ok = AnswersRequest(Last, p);
  if (!ok) {
    Count(Lcp);
    NetLog(u"PPP packet discarded (protocol 0x%x)", static_cast<UINT64>(Link->LastProtocol));
    return FALSE;
  }
  // The answers take protocol, identifier and length from here, for IPCP packets as well as for
  // LCP.
  Lcp->ReceivedProtocol = Link->LastProtocol;
  Lcp->ReceivedIdentifier = p[1];
  Lcp->ReceivedLength = static_cast<UINT16>(length);
  return TRUE;
}

// A copy of the received packet's data (after its 4-byte header) into a new packet.
VOID CopyReceivedData(UINT8* To, const UINT8* Frame, UINTN Length) {
  if (Length > 4) memcpy(Packet(To) + 4, Frame + 26, Length - 4);
}

}  // namespace

// Takes 4 bytes from the platform's random-number protocol. If that is absent, fails or yields 0,
// the value comes from the clock, and a last 0 becomes 1, so the result is never 0.
UINT32 PppRandom32() {
  VOID* found = nullptr;
  if (Bs() != nullptr &&
      !EFI_ERROR(Bs()->LocateProtocol(const_cast<EFI_GUID*>(&gEfiRngProtocolGuid), nullptr, &found)) &&
      found != nullptr) {
    auto* rng = static_cast<EFI_RNG_PROTOCOL*>(found);
    UINT8 bytes[4] = {};
    if (!EFI_ERROR(rng->GetRNG(rng, nullptr, sizeof bytes, bytes))) {
      UINT32 value = ReadBe32(bytes);
      SecureZeroMem(bytes, sizeof bytes);
      if (value != 0) return value;
    }
  }
  UINT32 value = RandomFromTime();
  return value != 0 ? value : 1;  // a magic number of 0 would mean none
}

// Walks the circular list until it is back at the head and finds each record by subtracting the
// offset of its embedded Link. Returns null when no record has the type.
PppProtocolRecord* FindPppProtocol(PppLinkRecord* Link, UINT16 Type) {
  for (PppListEntry* e = Link->Protocols.Forward; e != nullptr && e != &Link->Protocols; e = e->Forward) {
    auto* record =
        reinterpret_cast<PppProtocolRecord*>(reinterpret_cast<UINT8*>(e) - offsetof(PppProtocolRecord, Link));
    if (record->Type == Type) return record;
  }
  return nullptr;
}

// Builds the four protocol records and fills them from the configuration. After a failed
// allocation the records already linked stay in the list, where FreePppEnvironment finds them.
EFI_STATUS InitPppEnvironment(TARQ_PPPOE_PROTOCOL*, PppoeContext* Context, PppoeConfig* Config) {
  PppLinkRecord* link = Context->Link;
  link->Protocols.Forward = link->Protocols.Back = &link->Protocols;
  // A new link asks again: the authentication of an earlier link does not carry over.
  PppAuthenticationSelector = kAuthNone;
  static constexpr UINT32 kSignatures[4] = {0x50434C50 /* PLCP */, 0x50415050 /* PPAP */, 0x50414843 /* CHAP */,
                                            0x50435049 /* IPCP */};
  static constexpr UINTN kSizes[4] = {sizeof(LcpData), sizeof(PapData), sizeof(ChapData), sizeof(IpcpData)};
  LcpData* lcp = nullptr;
  // The type less 1 indexes both tables, so their order must follow the phase numbers from
  // kPhaseLcp to kPhaseIpcp. LCP comes first because every record, its own included, stores the
  // pointer to the LCP data.
  for (UINT16 type = kPhaseLcp; type <= kPhaseIpcp; ++type) {
    auto* record = static_cast<PppProtocolRecord*>(AllocateZeroedBuffer(sizeof(PppProtocolRecord)));
    VOID* data = record != nullptr ? AllocateZeroedBuffer(kSizes[type - 1]) : nullptr;
    // A record is linked only once its data exists, so whoever finds a record can use Data at
    // once.
    if (data == nullptr) {
      FreePoolAndClear(&record);
      return EFI_OUT_OF_RESOURCES;
    }
    record->Signature = kSignatures[type - 1];
    record->Type = type;
    record->Data = data;
    if (type == kPhaseLcp) lcp = static_cast<LcpData*>(data);
    record->Lcp = lcp;
    record->Link.Forward = &link->Protocols;
    record->Link.Back = link->Protocols.Back;
    link->Protocols.Back->Forward = &record->Link;
    link->Protocols.Back = &record->Link;
  }
  lcp->PfcSwitch = 0;
  lcp->AcfcSwitch = 0;
  lcp->AccmSwitch = Config->AccmSwitch;
  lcp->MruSwitch = Config->MruSwitch;
  // This length has to agree with the options LCP_Send_Config_Req writes: 4 header bytes, 4 for
  // the MRU if switched on and 6 for the magic number, hence 14 with both and 10 without the MRU.
  lcp->RequestLength = Config->LcpRequestLength;
  lcp->SendProtocol = Config->CurrentProtocol;
  // 1492 is Ethernet's 1500 bytes less 6 for the PPPoE header and 2 for the PPP protocol (RFC
  // 2516). The value also sizes both buffers below, which is the bound AddToBuffer keeps.
  lcp->Mru = Config->Mru != 0 ? Config->Mru : 1492;
  lcp->NakBuffer = static_cast<UINT8*>(AllocateZeroedBuffer(lcp->Mru));
  lcp->RejectBuffer = static_cast<UINT8*>(AllocateZeroedBuffer(lcp->Mru));
  if (lcp->NakBuffer == nullptr || lcp->RejectBuffer == nullptr) return EFI_OUT_OF_RESOURCES;
  // One magic number for the whole link, from the platform's random source.
  lcp->MagicNumber = PppRandom32();
  lcp->PreferredAuthentication = kPppProtocolPap;
  auto* pap = static_cast<PapData*>(FindPppProtocol(link, kPhasePap)->Data);
  // The same account and password go into the PAP and the CHAP record, because the peer chooses
  // between the two only later, during LCP.
  pap->PeerIdLength = Config->AccountLength;
  pap->PasswordLength = Config->PasswordLength;
  memcpy(pap->PeerId, Config->Login_Name, Config->AccountLength);
  memcpy(pap->Password, Config->Login_Password, Config->PasswordLength);
  auto* chap = static_cast<ChapData*>(FindPppProtocol(link, kPhaseChap)->Data);
  chap->NameLength = Config->AccountLength;
  chap->SecretLength = Config->PasswordLength;
  memcpy(chap->Name, Config->Login_Name, Config->AccountLength);
  memcpy(chap->Secret, Config->Login_Password, Config->PasswordLength);
  IpcpData* ipcp = IpcpOf(link);
  memcpy(ipcp->RequestedAddress, Config->RequestedAddress, 4);
  // The first IPCP request carries this address; a peer that wants another one sends it in a Nak,
  // and NCP_Configure_Nak_Check stores it here.
  memcpy(ipcp->LocalAddress, Config->RequestedAddress, 4);
  memcpy(ipcp->PrimaryDns, Config->PrimaryDns, 4);
  memcpy(ipcp->SecondaryDns, Config->SecondaryDns, 4);
  ipcp->WantPrimaryDns = 1;
  ipcp->WantSecondaryDns = 1;
  return EFI_SUCCESS;
}

VOID FreePppEnvironment(PppLinkRecord* Link) {
  // The secrets are wiped while the records can still be found, before their memory is given back.
  WipePppSecrets(Link);
  PppListEntry* head = &Link->Protocols;
  PppListEntry* e = head->Forward;
  while (e != nullptr && e != head) {
    // Read before the record is freed, since the link lies inside it.
    PppListEntry* next = e->Forward;
    auto* record =
        reinterpret_cast<PppProtocolRecord*>(reinterpret_cast<UINT8*>(e) - offsetof(PppProtocolRecord, Link));
    if (record->Type == kPhaseLcp) {
      auto* lcp = static_cast<LcpData*>(record->Data);
      // Only the LCP data points to these two buffers, so they have to go before it does.
      FreePoolAndClear(&lcp->NakBuffer);
      FreePoolAndClear(&lcp->RejectBuffer);
    }
    FreePoolAndClear(&record->Data);
    FreePoolAndClear(&record);
    e = next;
  }
  // Leaves an empty list in place of stale pointers: a second call frees nothing and
  // FindPppProtocol returns null.
  head->Forward = head->Back = head;
}

VOID ResetPppLinkState() {
  PppAuthenticationSelector = kAuthNone;
  PppIdentifierCounter = 0;
}

// ---- dispatch ---------------------------------------------------------------------------------------

VOID DispatchPppPacket(PppLinkRecord* Link, UINT8* Frame) {
  // The protocol field takes 2 bytes. With a smaller LENGTH there is none, and PacketRoom in the
  // reject path below would wrap.
  if (ReadBe16(Frame + 18) < 2) return;
  const UINT16 protocol = ReadBe16(Frame + 20);
  // A first byte of 0x21 is IP with its protocol field compressed to one byte; uncompressed it
  // reads 0x0021.
  if (Frame[20] == 0x21 || protocol == kPppProtocolIp) {
    Link->LastProtocol = kPppProtocolIp;  // IP is the platform's relay's, not the link's
    return;
  }
  switch (protocol) {
    case kPppProtocolIpcp: Link->LastProtocol = protocol; return PPP_NCP_IP_Interpret(Link, Frame);
    case kPppProtocolLcp: Link->LastProtocol = protocol; return PPP_LCP_Interpret(Link, Frame);
    case kPppProtocolPap: Link->LastProtocol = protocol; return PPP_PAP_Interpret(Link, Frame);
    case kPppProtocolChap: Link->LastProtocol = protocol; return PPP_CHAP_Interpret(Link, Frame);
    default: LCP_Send_Protocol_Reject(Link, LcpOf(Link), Frame); return;
  }
}

VOID PPP_LCP_Interpret(PppLinkRecord* Link, UINT8* Frame) {
  LcpData* lcp = LcpOf(Link);
  // The header is stored before the handler runs, because the handler's answers are built from it.
  // LCP replies are matched against the last LCP request, IPCP replies against IPCP's own.
  if (!TakeHeader(Link, lcp, Frame, &lcp->LastRequest)) return;
  for (const LcpDispatchRow* row = LcpDispatchTable; row->State != 0xFF; ++row) {
    if (row->State != lcp->State) continue;
    if (row->Handler != nullptr) row->Handler(Link, lcp, Frame);
    return;
  }
}

VOID PPP_NCP_IP_Interpret(PppLinkRecord* Link, UINT8* Frame) {
  PppProtocolRecord* record = FindPppProtocol(Link, kPhaseIpcp);
  IpcpData* ipcp = static_cast<IpcpData*>(record->Data);
  if (!TakeHeader(Link, record->Lcp, Frame, &ipcp->LastRequest)) return;
  for (const IpcpDispatchRow* row = IpcpDispatchTable; row->State != 0xFF; ++row) {
    if (row->State != ipcp->State) continue;
    if (row->Handler != nullptr) row->Handler(Link, record, Frame);
    return;
  }
}

// ---- senders ----------------------------------------------------------------------------------------

EFI_STATUS LCP_Send_Config_Req(PppLinkRecord* Link, LcpData* Lcp, UINT8*) {
  const UINTN room = Lcp->RequestLength < 4 ? 4 : Lcp->RequestLength;
  PppIdentifierCounter = static_cast<UINT8>(PppIdentifierCounter + 1);
  UINT8* frame = NewPacket(Link, Lcp->SendProtocol, room, kConfigureRequest, PppIdentifierCounter, Lcp->RequestLength);
  if (frame == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT8* at = Packet(frame) + 4;
  UINTN written = 0;
  if (Lcp->MruSwitch && written + 4 <= room - 4) {
    at[0] = kOptionMru, at[1] = 4;
    WriteBe16(at + 2, Lcp->Mru);
    written += 4;
  }
  if (Lcp->MagicNumber != 0 && written + 6 <= room - 4) {
    at[written] = kOptionMagic, at[written + 1] = 6;
    WriteBe32(at + written + 2, Lcp->MagicNumber);
    written += 6;
  }
  // The Length field was written from RequestLength beforehand, so the options must fill it
  // exactly. With the MRU on, a RequestLength of 10 leaves 6 option bytes: the MRU takes 4, the
  // magic number no longer fits, and 8 differs from 10, so nothing is sent.
  if (4 + written != Lcp->RequestLength) {
    FreePoolAndClear(&frame);
    return EFI_INVALID_PARAMETER;
  }
  // Recorded before the send, since the peer's answer may be handled inside it.
  RecordRequest(&Lcp->LastRequest, Packet(frame));
  return Send(Link, frame);
}

EFI_STATUS LCP_Send_Ack(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame) {
  UINT8* frame = NewPacket(Link, Lcp->ReceivedProtocol, Lcp->ReceivedLength, kConfigureAck, Lcp->ReceivedIdentifier,
                           Lcp->ReceivedLength);
  if (frame == nullptr) return EFI_OUT_OF_RESOURCES;
  // An Ack repeats the peer's options unchanged and in order; the peer compares them with what it
  // sent (RFC 1661).
  CopyReceivedData(frame, Frame, Lcp->ReceivedLength);
  return Send(Link, frame);
}

EFI_STATUS LCP_Send_Nack(PppLinkRecord* Link, LcpData* Lcp, UINT8*) {
  // The calling check has filled the buffer with whole options and sets its length back to 0 after
  // this send.
  const UINTN length = Lcp->NakLength + 4u;
  UINT8* frame = NewPacket(Link, Lcp->ReceivedProtocol, length, kConfigureNak, Lcp->ReceivedIdentifier, length);
  if (frame == nullptr) return EFI_OUT_OF_RESOURCES;
  memcpy(Packet(frame) + 4, Lcp->NakBuffer, Lcp->NakLength);
  return Send(Link, frame);
}

EFI_STATUS LCP_Send_Reject(PppLinkRecord* Link, LcpData* Lcp, UINT8*) {
  const UINTN length = Lcp->RejectLength + 4u;
  UINT8* frame = NewPacket(Link, Lcp->ReceivedProtocol, length, kConfigureReject, Lcp->ReceivedIdentifier, length);
  if (frame == nullptr) return EFI_OUT_OF_RESOURCES;
  memcpy(Packet(frame) + 4, Lcp->RejectBuffer, Lcp->RejectLength);
  return Send(Link, frame);
}

EFI_STATUS LCP_Send_Terminate_Req(PppLinkRecord* Link, LcpData* Lcp, UINT8*) {
  PppIdentifierCounter = static_cast<UINT8>(PppIdentifierCounter + 1);
  const UINTN room = Lcp->RequestLength < 4 ? 4 : Lcp->RequestLength;
  // The packet is a bare header of length 4; any further room is padding.
  return Send(Link, NewPacket(Link, Lcp->SendProtocol, room, kTerminateRequest, PppIdentifierCounter, 4));
}

EFI_STATUS LCP_Send_Terminate_Ack(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame) {
  // The phase follows the protocol being terminated, because CheckPppOutput chooses by it what to
  // send.
  Link->Phase = Lcp->ReceivedProtocol == kPppProtocolIpcp ? kPhaseIpcp : kPhaseLcp;
  UINT8* frame = NewPacket(Link, Lcp->ReceivedProtocol, Lcp->ReceivedLength, kTerminateAck, Lcp->ReceivedIdentifier,
                           Lcp->ReceivedLength);
  if (frame == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyReceivedData(frame, Frame, Lcp->ReceivedLength);
  return Send(Link, frame);
}

EFI_STATUS LCP_Send_Code_Reject(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame) {
  Link->Phase = Lcp->ReceivedProtocol == kPppProtocolIpcp ? kPhaseIpcp : kPhaseLcp;
  // The rejected packet follows the header, cut to the MRU.
  UINTN copied = Lcp->ReceivedLength;
  // With an MRU of 1492 at most 1488 bytes of the rejected packet are copied, leaving 4 for the
  // new header.
  if (copied + 4 > Lcp->Mru) copied = Lcp->Mru - 4u;
  UINT8* frame = NewPacket(Link, Lcp->ReceivedProtocol, copied + 4, kCodeReject, Lcp->ReceivedIdentifier, copied + 4);
  if (frame == nullptr) return EFI_OUT_OF_RESOURCES;
  memcpy(Packet(frame) + 4, Packet(Frame), copied);
  return Send(Link, frame);
}

EFI_STATUS LCP_Send_Protocol_Reject(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame) {
  // The rejected protocol and its packet, never more than the frame holds nor than the MRU.
  const UINTN room = PacketRoom(Frame);
  // A packet with a whole header is cut to its own Length, which drops padding; the room then
  // limits a Length that claims too much. An MRU of 1492 leaves 1486 bytes after 4 of header and 2
  // of protocol.
  UINTN copied = room >= 4 ? ReadBe16(Packet(Frame) + 2) : room;
  if (copied > room) copied = room;
  if (copied + 6 > Lcp->Mru) copied = Lcp->Mru - 6u;
  PppIdentifierCounter = static_cast<UINT8>(PppIdentifierCounter + 1);
  const UINT8 identifier = room >= 2 ? Packet(Frame)[1] : PppIdentifierCounter;
  UINT8* frame = NewPacket(Link, kPppProtocolLcp, copied + 6, kProtocolReject, identifier, copied + 6);
  if (frame == nullptr) return EFI_OUT_OF_RESOURCES;
  memcpy(Packet(frame) + 4, Frame + 20, 2);
  memcpy(Packet(frame) + 6, Packet(Frame), copied);
  return Send(Link, frame);
}

EFI_STATUS LCP_Send_Echo_Reply(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame) {
  if (Lcp->ReceivedLength < 8) {  // no room for the magic number: not a valid Echo-Request
    Count(Lcp);
    return EFI_INVALID_PARAMETER;
  }
  UINT8* frame = NewPacket(Link, Lcp->ReceivedProtocol, Lcp->ReceivedLength, kEchoReply, Lcp->ReceivedIdentifier,
                           Lcp->ReceivedLength);
  if (frame == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyReceivedData(frame, Frame, Lcp->ReceivedLength);
  // The copy brought the peer's magic number along; the reply has to carry ours in its place.
  WriteBe32(Packet(frame) + 4, Lcp->MagicNumber);
  return Send(Link, frame);
}

EFI_STATUS NCP_IP_Send_Config_Req(PppLinkRecord* Link, PppProtocolRecord* Ipcp, UINT8*) {
  LcpData* lcp = Ipcp->Lcp;
  IpcpData* ipcp = static_cast<IpcpData*>(Ipcp->Data);
  // Header 4 and address option 6, plus 6 for each DNS option still wanted: 22 with both, 16 with
  // one, 10 with none.
  const UINTN length = 4 + 6 + (ipcp->WantPrimaryDns ? 6 : 0) + (ipcp->WantSecondaryDns ? 6 : 0);
  const UINTN room = lcp->RequestLength > length ? lcp->RequestLength : length;
  PppIdentifierCounter = static_cast<UINT8>(PppIdentifierCounter + 1);
  UINT8* frame = NewPacket(Link, lcp->SendProtocol, room, kConfigureRequest, PppIdentifierCounter, length);
  if (frame == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT8* at = Packet(frame) + 4;
  const struct {
    BOOLEAN Wanted;
    UINT8 Type;
    const UINT8* Value;
  } options[3] = {{TRUE, kOptionIpAddress, ipcp->LocalAddress},
                  {ipcp->WantPrimaryDns != 0, kOptionPrimaryDns, ipcp->PrimaryDns},
                  {ipcp->WantSecondaryDns != 0, kOptionSecondaryDns, ipcp->SecondaryDns}};
  for (const auto& option : options) {
    if (!option.Wanted) continue;
    at[0] = option.Type, at[1] = 6;
    memcpy(at + 2, option.Value, 4);
    at += 6;
  }
  RecordRequest(&ipcp->LastRequest, Packet(frame));
  return Send(Link, frame);
}

// ---- checks -----------------------------------------------------------------------------------------

EFI_STATUS LCP_Configure_Req_Check(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame) {
  Lcp->Flags = 0;
  Lcp->NakLength = Lcp->RejectLength = 0;
  OptionWalk walk = Options(Frame);
  const UINT8* o = nullptr;
  while (NextOption(&walk, &o)) {
    const UINT8 length = o[1];
    switch (o[0]) {
      case kOptionMru:
        if (length == 4)
          Lcp->PeerMru = ReadBe16(o + 2);
        else
          AddToBuffer(Lcp, FALSE, o, length);
        break;
      case kOptionAccm: break;
      case kOptionAuthentication: {
        // An option too short for a protocol number counts as protocol 0 and so ends in the last
        // branch, which proposes PAP.
        const UINT16 protocol = length >= 4 ? ReadBe16(o + 2) : 0;
        // CHAP with MD5 is the five bytes 3, 5, 0xC2, 0x23, 5: type, length, protocol 0xC223 and
        // algorithm.
        if (protocol == kPppProtocolChap && length == 5 && o[4] == 5) {
          PppAuthenticationSelector = kAuthChap;
        } else if (protocol == kPppProtocolChap) {
          // CHAP with another algorithm than MD5: propose MD5.
          static constexpr UINT8 kChapMd5[5] = {kOptionAuthentication, 5, 0xC2, 0x23, 5};
          AddToBuffer(Lcp, TRUE, kChapMd5, sizeof kChapMd5);
        } else if (protocol == kPppProtocolPap && length == 4) {
          PppAuthenticationSelector = kAuthPap;
        } else {
          static constexpr UINT8 kPap[4] = {kOptionAuthentication, 4, 0xC0, 0x23};
          AddToBuffer(Lcp, TRUE, kPap, sizeof kPap);
        }
        break;
      }
      case kOptionMagic:
        if (length != 6) {
          AddToBuffer(Lcp, FALSE, o, length);
        } else if (ReadBe32(o + 2) == Lcp->MagicNumber) {
          // Our own magic number coming back suggests a looped line, so the Nak proposes a fresh
          // random one (RFC 1661).
          UINT8 nak[6] = {kOptionMagic, 6};
          WriteBe32(nak + 2, PppRandom32());
          AddToBuffer(Lcp, TRUE, nak, sizeof nak);
        }
        break;
      case 7:
      case 8:
      case 9: break;
      default: AddToBuffer(Lcp, FALSE, o, length); break;
    }
  }
  // A pending Nak goes out alone, even if options wait in the Reject buffer; both lengths start at
  // 0 again with the next request.
  if (Lcp->Flags & kLcpNakPending) {
    LCP_Send_Nack(Link, Lcp, Frame);
    Lcp->NakLength = 0;
    return EFI_UNSUPPORTED;
  }
  if (Lcp->Flags & kLcpRejectPending) {
    LCP_Send_Reject(Link, Lcp, Frame);
    Lcp->RejectLength = 0;
    return EFI_UNSUPPORTED;
  }
  LCP_Send_Ack(Link, Lcp, Frame);
  return EFI_SUCCESS;
}

// Looks in the peer's Nak for the magic number this side already uses. EFI_SUCCESS means there was
// none and the state handler may send a new request; EFI_UNSUPPORTED means a Nak with a fresh
// number was sent from here instead, and the handlers send no request.
EFI_STATUS LCP_Configure_Nak_Check(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame) {
  Lcp->Flags = 0;
  Lcp->NakLength = 0;
  OptionWalk walk = Options(Frame);
  const UINT8* o = nullptr;
  while (NextOption(&walk, &o)) {
    if (o[0] == kOptionMagic && o[1] == 6 && ReadBe32(o + 2) == Lcp->MagicNumber) {
      UINT8 nak[6] = {kOptionMagic, 6};
      WriteBe32(nak + 2, PppRandom32());
      AddToBuffer(Lcp, TRUE, nak, sizeof nak);
    }
  }
  if (!(Lcp->Flags & kLcpNakPending)) return EFI_SUCCESS;
  LCP_Send_Nack(Link, Lcp, Frame);
  Lcp->NakLength = 0;
  return EFI_UNSUPPORTED;
}

EFI_STATUS LCP_Configure_Reject_Check(PppLinkRecord*, LcpData* Lcp, UINT8*) {
  Lcp->Flags = 0;
  return EFI_SUCCESS;
}

// Takes the peer's address and any DNS address that is not zero into the IPCP record, and
// acknowledges the request if nothing else was in it. Other options, one of a length other than 6
// and a DNS option of four zero bytes are collected and returned in a Reject. An address option of
// zero is counted but does not prevent the Ack.
EFI_STATUS NCP_Configure_Req_Check(PppLinkRecord* Link, PppProtocolRecord* Ipcp, UINT8* Frame) {
  LcpData* lcp = Ipcp->Lcp;
  IpcpData* ipcp = static_cast<IpcpData*>(Ipcp->Data);
  ipcp->Flags = 0;
  lcp->Flags = 0;
  lcp->NakLength = lcp->RejectLength = 0;
  OptionWalk walk = Options(Frame);
  const UINT8* o = nullptr;
  while (NextOption(&walk, &o)) {
    const BOOLEAN address = o[1] == 6;
    const BOOLEAN zero = address && ReadBe32(o + 2) == 0;
    if (o[0] == kOptionIpAddress && address) {
      // The sender's own address (RFC 1332): the remote end of the link.
      if (zero)
        Count(lcp);
      else
        memcpy(ipcp->RemoteAddress, o + 2, 4);
    } else if ((o[0] == kOptionPrimaryDns || o[0] == kOptionSecondaryDns) && address && !zero) {
      memcpy(o[0] == kOptionPrimaryDns ? ipcp->PrimaryDns : ipcp->SecondaryDns, o + 2, 4);
    } else {
      AddToBuffer(lcp, FALSE, o, o[1]);
      ipcp->Flags |= kIpcpRejectPending;
    }
  }
  if (ipcp->Flags & kIpcpRejectPending) {
    LCP_Send_Reject(Link, lcp, Frame);
    lcp->RejectLength = 0;
    return EFI_UNSUPPORTED;
  }
  LCP_Send_Ack(Link, lcp, Frame);
  return EFI_SUCCESS;
}

// A Nak is how the peer assigns values: a request with address 0 comes back with the address to
// use. The value overwrites the one in the record, so the next request repeats it and can be
// acknowledged. Unknown options, or ones not 6 bytes long, go back in a Reject and EFI_UNSUPPORTED
// is returned.
EFI_STATUS NCP_Configure_Nak_Check(PppLinkRecord* Link, PppProtocolRecord* Ipcp, UINT8* Frame) {
  LcpData* lcp = Ipcp->Lcp;
  IpcpData* ipcp = static_cast<IpcpData*>(Ipcp->Data);
  lcp->Flags = 0;
  lcp->RejectLength = 0;
  OptionWalk walk = Options(Frame);
  const UINT8* o = nullptr;
  while (NextOption(&walk, &o)) {
    UINT8* into = nullptr;
    if (o[1] == 6) {
      if (o[0] == kOptionIpAddress) into = ipcp->LocalAddress;
      if (o[0] == kOptionPrimaryDns) into = ipcp->PrimaryDns;
      if (o[0] == kOptionSecondaryDns) into = ipcp->SecondaryDns;
    }
    if (into != nullptr)
      memcpy(into, o + 2, 4);
    else
      AddToBuffer(lcp, FALSE, o, o[1]);
  }
  if (!(lcp->Flags & kLcpRejectPending)) return EFI_SUCCESS;
  LCP_Send_Reject(Link, lcp, Frame);
  lcp->RejectLength = 0;
  return EFI_UNSUPPORTED;
}

EFI_STATUS NCP_IP_Configure_Reject_Check(PppLinkRecord*, PppProtocolRecord* Ipcp, UINT8* Frame) {
  IpcpData* ipcp = static_cast<IpcpData*>(Ipcp->Data);
  OptionWalk walk = Options(Frame);
  const UINT8* o = nullptr;
  EFI_STATUS result = EFI_SUCCESS;
  // The walk goes on after a rejected address, so DNS switches named later in the packet are
  // cleared too. With one DNS option rejected, the next request shrinks from 22 to 16 bytes.
  while (NextOption(&walk, &o)) {
    if (o[0] == kOptionIpAddress) result = EFI_UNSUPPORTED;
    if (o[0] == kOptionPrimaryDns) ipcp->WantPrimaryDns = 0;
    if (o[0] == kOptionSecondaryDns) ipcp->WantSecondaryDns = 0;
  }
  return result;
}

// ---- output and Session -----------------------------------------------------------------------------

EFI_STATUS LcpOutput(PppLinkRecord* Link, UINTN Action) {
  LcpData* lcp = LcpOf(Link);
  if (Action == 1) return LCP_Send_Config_Req(Link, lcp, nullptr);
  if (Action == 5) return LCP_Send_Terminate_Req(Link, lcp, nullptr);
  return EFI_INVALID_PARAMETER;
}

// Sends the packet that opens the current phase. Action matters in the LCP phase only, where 0
// stands for a Configure-Request; CHAP sends nothing because the peer challenges first. The phases
// after LCP are refused unless LCP is Opened.
EFI_STATUS CheckPppOutput(PppLinkRecord* Link, UINTN Action) {
  LcpData* lcp = LcpOf(Link);
  const BOOLEAN opened = lcp->State == kStateOpened;
  switch (Link->Phase) {
    case kPhaseLcp: {
      EFI_STATUS status = EFI_SUCCESS;
      if (lcp->State == kStateClosed || opened) status = LcpOutput(Link, Action == 0 ? 1 : Action);
      if (Link->StartFlag == 1) status = LcpOutput(Link, Action == 0 ? 1 : Action);
      return status;
    }
    case kPhasePap: {
      if (!opened) return EFI_INVALID_PARAMETER;
      // Set before the send: the answer may be handled within it.
      PppProtocolRecord* pap = FindPppProtocol(Link, kPhasePap);
      static_cast<PapData*>(pap->Data)->State = kPapRequestSent;
      return PAP_Send_Authenticate(Link, pap);
    }
    case kPhaseChap: return opened ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    case kPhaseIpcp:
      return opened ? NCP_IP_Send_Config_Req(Link, FindPppProtocol(Link, kPhaseIpcp), nullptr) : EFI_INVALID_PARAMETER;
    default: return EFI_INVALID_PARAMETER;
  }
}

namespace {

// One pass of a wait: the delay port, as the link's loops read it, and a pause.
VOID WaitPass() {
  for (UINTN i = 0; i < 10; ++i) IoRead8(0xEB);
  CpuPause();
}

// The status a phase's failure ends Session with, by the error code.
EFI_STATUS StatusOfError(UINT16 ErrorCode) {
  switch (ErrorCode) {
    case kPppoeErrorDiscovery: return EFI_ABORTED;  // the concentrator ended the session (PADT)
    case kPppoeErrorPap:
    case kPppoeErrorChap: return EFI_INVALID_PARAMETER;
    default: return EFI_UNSUPPORTED;
  }
}

// Waits until Reached; any error code ends it, and so does a phase that runs past its ticks
// (the phase's error code is set then).
template <typename Condition>
EFI_STATUS WaitFor(PppoeContext* Context, UINT16 TimeoutError, const CHAR16* What, Condition Reached) {
  // The count starts at 0 for every wait and is advanced outside this loop, by the PPPoE timer.
  // Each wait thus has its own 20 ticks, 10 s at 0.5 s each.
  Context->WaitTicks = 0;
  for (;;) {
    // Tested first, so a goal just reached wins over an error or the timeout. A condition may set
    // ErrorCode itself, and the test below sees that in the same pass.
    if (Reached()) return EFI_SUCCESS;
    if (Context->ErrorCode != kPppoeErrorNone || Context->State != kPppoeSession) {
      // A context that left the session state without an error code is reported as a discovery
      // error, which StatusOfError turns into EFI_ABORTED.
      if (Context->ErrorCode == kPppoeErrorNone) Context->ErrorCode = kPppoeErrorDiscovery;
      NetLog(u"%s: error code %d", What, static_cast<UINT64>(Context->ErrorCode));
      return StatusOfError(Context->ErrorCode);
    }
    if (Context->WaitTicks >= kPhaseTicks) {
      Context->ErrorCode = TimeoutError;
      NetLog(u"%s: no answer", What);
      return EFI_TIMEOUT;
    }
    WaitPass();
  }
}

// Runs the phases strictly in order, as each depends on the state the one before has reached. The
// received packets do the work during the waits; this function sets the phase, sends its first
// request and watches the states. The first failing wait ends it with that wait's status.
EFI_STATUS SessionSteps(PppoeContext* Context, UINT8* LocalAddress, UINT8* DnsServer) {
  PppLinkRecord* link = Context->Link;
  PppoeConfig* config = Context->Config;
  LcpData* lcp = LcpOf(link);
  IpcpData* ipcp = IpcpOf(link);
  PppProtocolRecord* papRecord = FindPppProtocol(link, kPhasePap);
  auto* pap = static_cast<PapData*>(papRecord->Data);
  auto* chap = static_cast<ChapData*>(FindPppProtocol(link, kPhaseChap)->Data);

  // Requests are built with SendProtocol, so it has to name LCP before the first one and is
  // switched to IPCP only when that request is due.
  config->CurrentProtocol = lcp->SendProtocol = kPppProtocolLcp;
  CheckPppOutput(link, 1);
  EFI_STATUS status = WaitFor(Context, kPppoeErrorLcp, u"LCP_FAIL", [&] { return lcp->State == kStateOpened; });
  if (EFI_ERROR(status)) return status;

  switch (PppAuthenticationSelector) {
    case kAuthChap:
      config->CurrentProtocol = kPppProtocolChap;
      // Nothing is sent here: the peer opens with a Challenge, which PPP_CHAP_Interpret answers
      // while this code waits.
      link->Phase = kPhaseChap;
      status = WaitFor(Context, kPppoeErrorChap, u"CHAP_FAIL", [&] {
        if (chap->State == kChapFailureReceived) Context->ErrorCode = kPppoeErrorChap;
        // Success puts IPCP in Ack-Rcvd; the peer's request may already have moved it on.
        return ipcp->State >= kStateAckRcvd;
      });
      if (EFI_ERROR(status)) return status;
      link->Phase = kPhaseIpcp;
      status = WaitFor(Context, kPppoeErrorIpcp, u"IPCP_FAIL", [&] { return ipcp->State == kStateOpened; });
      if (EFI_ERROR(status)) return status;
      // Opened came from the peer's request alone, without one of ours. Ack-Sent is the real
      // position, the peer's request acknowledged and ours still due, so the Ack to the request
      // sent below leads to Opened again.
      ipcp->State = kStateAckSent;
      break;
    case kAuthPap:
      config->CurrentProtocol = kPppProtocolPap;
      pap->Protocol = kPppProtocolPap;
      pap->RequestLength = static_cast<UINT16>(config->AccountLength + config->PasswordLength + 6);
      link->Phase = kPhasePap;
      CheckPppOutput(link, 0);
      // The PAP Ack only moves IPCP to Req-Sent. Ack-Sent follows when the peer's own IPCP request
      // has been acknowledged, so this wait covers both steps.
      status = WaitFor(Context, kPppoeErrorPap, u"PAP_FAIL", [&] {
        if (pap->State == kPapNakReceived) Context->ErrorCode = kPppoeErrorPap;
        return ipcp->State >= kStateAckSent;
      });
      if (EFI_ERROR(status)) return status;
      break;
    default:
      // The peer asked for no authentication: IPCP starts at once.
      ipcp->State = kStateReqSent;
      break;
  }

  config->CurrentProtocol = lcp->SendProtocol = kPppProtocolIpcp;
  // NCP_IP_Send_Config_Req takes this as the least size of its frame; with both DNS options it is
  // 10 + 6 + 6 = 22.
  lcp->RequestLength = static_cast<UINT16>(10 + (ipcp->WantPrimaryDns ? 6 : 0) + (ipcp->WantSecondaryDns ? 6 : 0));
  link->Phase = kPhaseIpcp;
  CheckPppOutput(link, 0);
  status = WaitFor(Context, kPppoeErrorIpcp, u"IPCP_FAIL", [&] { return ipcp->State == kStateOpened; });
  if (EFI_ERROR(status)) return status;
  // Written only once IPCP is open, so a failed negotiation leaves the caller's buffers as they
  // were.
  memcpy(LocalAddress, ipcp->LocalAddress, 4);
  memcpy(DnsServer, ipcp->PrimaryDns, 4);
  return InstallPppoeDataProtocol(Context);
}

}  // namespace

EFI_STATUS EFIAPI Session(TARQ_PPPOE_PROTOCOL*, PppoeContext* Context, UINT8* LocalAddress, UINT8* DnsServer) {
  if (Context == nullptr || LocalAddress == nullptr || DnsServer == nullptr) return EFI_INVALID_PARAMETER;
  // Discovery has to have brought the context into the session state. This early return wipes
  // nothing, so the secrets are still there for a later call.
  if (Context->State != kPppoeSession) return EFI_NOT_READY;
  EFI_STATUS status = SessionSteps(Context, LocalAddress, DnsServer);
  // A failed attempt keeps no secret; an open link keeps only the CHAP secret for a new Challenge.
  WipePppSecrets(Context->Link, EFI_ERROR(status) ? TRUE : FALSE);
  return status;
}

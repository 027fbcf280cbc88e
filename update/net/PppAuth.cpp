/*
 * Proves the account to the peer: it sends the PAP request or the CHAP response and turns the
 * peer's verdict into state that Session polls. A positive verdict is not kept in the PAP or CHAP
 * record but moves the IPCP state on, while a refusal sets the state of the record itself. PAP
 * starts from this side through PAP_Send_Authenticate; CHAP waits for a Challenge, which
 * PPP_CHAP_Interpret checks and answers. Both secrets stay in the protocol records until
 * WipePppSecrets clears them.
 */
#include "update/net/PppAuth.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "update/net/Md5.h"
#include "update/net/NetLog.h"
#include "update/net/PppLink.h"
#include "update/net/PppoeClient.h"

namespace {

constexpr UINT8 kPapRequest = 1;
constexpr UINT8 kPapAck = 2;
constexpr UINT8 kPapNak = 3;
constexpr UINT8 kChapChallenge = 1;
constexpr UINT8 kChapResponse = 2;
constexpr UINT8 kChapSuccess = 3;
constexpr UINT8 kChapFailure = 4;
constexpr UINT8 kDigestSize = 16;

// The PPP packet of a validated session frame and its length; 0 when its Length field is below 4
// or beyond the frame.
UINTN PacketLength(const UINT8* Frame) {
  // LENGTH counts the 2 protocol bytes too, so 6 is the least that holds a protocol and a 4-byte
  // header. With LENGTH 20 a packet length from 4 to 18 is accepted; a larger one would reach past
  // the payload.
  const UINTN payload = ReadBe16(Frame + 18);
  if (payload < 6) return 0;
  const UINTN length = ReadBe16(Frame + 24);
  return length >= 4 && length <= payload - 2 ? length : 0;
}

template <typename T>
T* DataOf(PppLinkRecord* Link, UINT16 Type) {
  return static_cast<T*>(FindPppProtocol(Link, Type)->Data);
}

}  // namespace

EFI_STATUS PAP_Send_Authenticate(PppLinkRecord* Link, PppProtocolRecord* Pap) {
  auto* pap = static_cast<PapData*>(Pap->Data);
  // Four header bytes and one length byte before each of the two strings: an 8-byte account and a
  // 10-byte password give 24.
  const UINTN length = 6u + pap->PeerIdLength + pap->PasswordLength;
  const UINTN room = pap->RequestLength > length ? pap->RequestLength : length;
  UINT8* frame = BuildSessionFrame(Link, nullptr, room, pap->Protocol != 0 ? pap->Protocol : kPppProtocolPap);
  if (frame == nullptr) return EFI_OUT_OF_RESOURCES;
  PppIdentifierCounter = static_cast<UINT8>(PppIdentifierCounter + 1);
  UINT8* p = frame + 22;
  p[0] = kPapRequest;
  p[1] = PppIdentifierCounter;
  WriteBe16(p + 2, static_cast<UINT16>(length));
  p[4] = pap->PeerIdLength;
  memcpy(p + 5, pap->PeerId, pap->PeerIdLength);
  p[5 + pap->PeerIdLength] = pap->PasswordLength;
  memcpy(p + 6 + pap->PeerIdLength, pap->Password, pap->PasswordLength);
  // Kept before the send, because the Ack or Nak may be handled inside it and is matched against
  // this identifier.
  pap->Identifier = PppIdentifierCounter;
  // The frame is wiped when sent (PPPOE_Send_Frame).
  return PPPOE_Send_Frame(Link->Context, nullptr, frame);
}

VOID PPP_PAP_Interpret(PppLinkRecord* Link, UINT8* Frame) {
  if (PacketLength(Frame) == 0) return;
  auto* pap = DataOf<PapData>(Link, kPhasePap);
  const UINT8 code = Frame[22];
  // An answer carries the identifier of the request it answers (RFC 1334); a request from the
  // concentrator is not answered: the link is never the authenticator.
  if ((code != kPapAck && code != kPapNak) || pap->State != kPapRequestSent || Frame[23] != pap->Identifier) {
    NetLog(u"PAP packet ignored (code %d)", static_cast<UINT64>(code));
    return;
  }
  if (code == kPapAck)
    DataOf<IpcpData>(Link, kPhaseIpcp)->State = kStateReqSent;
  else
    pap->State = kPapNakReceived;
}

VOID PPP_CHAP_Interpret(PppLinkRecord* Link, UINT8* Frame) {
  if (DataOf<LcpData>(Link, kPhaseLcp)->State != kStateOpened) return;
  const UINTN length = PacketLength(Frame);
  if (length == 0) return;
  auto* chap = DataOf<ChapData>(Link, kPhaseChap);
  switch (Frame[22]) {
    case kChapChallenge:
      // The value must lie inside the packet.
      if (length < 5 || Frame[26] == 0 || 5u + Frame[26] > length) {
        NetLog(u"CHAP Challenge malformed");
        return;
      }
      CHAP_Send_Response(Link, Frame);
      return;
    case kChapSuccess:
      if (chap->Responded && Frame[23] == chap->ResponseIdentifier)
        DataOf<IpcpData>(Link, kPhaseIpcp)->State = kStateAckRcvd;
      return;
    case kChapFailure:
      if (chap->Responded && Frame[23] == chap->ResponseIdentifier) chap->State = kChapFailureReceived;
      return;
    default: return;  // a Response: the link never challenges
  }
}

EFI_STATUS CHAP_Send_Response(PppLinkRecord* Link, UINT8* Frame) {
  auto* chap = DataOf<ChapData>(Link, kPhaseChap);
  const UINT8 identifier = Frame[23];
  const UINT8 valueSize = Frame[26];
  // RFC 1994 hashes the identifier, the secret and the challenge value in that order. The buffer
  // holds the secret in clear, so it is wiped before it is freed.
  const UINTN inputSize = 1u + chap->SecretLength + valueSize;
  auto* input = static_cast<UINT8*>(AllocateBuffer(inputSize));
  if (input == nullptr) return EFI_OUT_OF_RESOURCES;
  input[0] = identifier;
  memcpy(input + 1, chap->Secret, chap->SecretLength);
  memcpy(input + 1 + chap->SecretLength, Frame + 27, valueSize);
  UINT8 digest[kDigestSize];
  Md5Digest(input, inputSize, digest);
  SecureZeroMem(input, inputSize);
  FreePoolAndClear(&input);
  // 4 header bytes, 1 value-size byte and 16 digest bytes make 21; the name fills the rest.
  const UINTN length = chap->NameLength + 21u;
  UINT8* frame = BuildSessionFrame(Link, nullptr, length, kPppProtocolChap);
  if (frame == nullptr) {
    SecureZeroMem(digest, sizeof digest);
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8* p = frame + 22;
  p[0] = kChapResponse;
  p[1] = identifier;
  WriteBe16(p + 2, static_cast<UINT16>(length));
  p[4] = kDigestSize;
  memcpy(p + 5, digest, kDigestSize);
  memcpy(p + 21, chap->Name, chap->NameLength);
  SecureZeroMem(digest, sizeof digest);
  // Set before the send, so that a Success or Failure handled within it finds them; without
  // Responded, PPP_CHAP_Interpret ignores either verdict.
  chap->ResponseIdentifier = identifier;
  chap->Responded = 1;
  return PPPOE_Send_Frame(Link->Context, nullptr, frame);
}

VOID WipePppSecrets(PppLinkRecord* Link, BOOLEAN Chap) {
  // A list head that was never initialised has a null Forward; no record exists then, so there is
  // nothing to wipe.
  if (Link == nullptr || Link->Protocols.Forward == nullptr) return;
  if (PppProtocolRecord* record = FindPppProtocol(Link, kPhasePap)) {
    auto* pap = static_cast<PapData*>(record->Data);
    SecureZeroMem(pap->Password, sizeof pap->Password);
  }
  if (!Chap) return;
  if (PppProtocolRecord* record = FindPppProtocol(Link, kPhaseChap)) {
    auto* chap = static_cast<ChapData*>(record->Data);
    SecureZeroMem(chap->Secret, sizeof chap->Secret);
  }
}

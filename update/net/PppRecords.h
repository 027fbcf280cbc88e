// The records of the PPPoE client and its PPP link: the caller's configuration, the client
// context with its peer and receive records, the link record with one protocol record per PPP
// protocol (LCP, PAP, CHAP, IPCP) and their data. PppoeClient, PppLink and PppAuth work on them.
#pragma once

#include "uefi/Protocol/ManagedNetwork.h"
#include "uefi/Protocol/ServiceBinding.h"
#include "uefi/UefiSpec.h"

// ---- PPPoE -----------------------------------------------------------------------------------------

constexpr UINT16 kEtherTypeDiscovery = 0x8863;
constexpr UINT16 kEtherTypeSession = 0x8864;
constexpr UINT8 kPppoeVersionType = 0x11;
constexpr UINT8 kCodePadi = 0x09;
constexpr UINT8 kCodePado = 0x07;
constexpr UINT8 kCodePadr = 0x19;
constexpr UINT8 kCodePads = 0x65;
constexpr UINT8 kCodePadt = 0xA7;
constexpr UINT16 kTagEndOfList = 0x0000;
constexpr UINT16 kTagServiceName = 0x0101;
constexpr UINT16 kTagAcName = 0x0102;
constexpr UINT16 kTagHostUniq = 0x0103;
constexpr UINT16 kTagAcCookie = 0x0104;
constexpr UINT16 kTagServiceNameError = 0x0201;
constexpr UINT16 kTagAcSystemError = 0x0202;
constexpr UINT16 kTagGenericError = 0x0203;
constexpr UINTN kPppoeHeaderSize = 20;  // Ethernet header and PPPoE header
constexpr UINTN kPppoeMaxTags = 1484;   // bytes of tags in one payload
constexpr UINTN kPppoeNameChars = 40;   // account and password, without the terminator

constexpr UINT16 kPppProtocolIp = 0x0021;
constexpr UINT16 kPppProtocolIpcp = 0x8021;
constexpr UINT16 kPppProtocolLcp = 0xC021;
constexpr UINT16 kPppProtocolPap = 0xC023;
constexpr UINT16 kPppProtocolChap = 0xC223;

// PPPoE states and error codes.
constexpr UINT16 kPppoeIdle = 0;
constexpr UINT16 kPppoePadiSent = 1;
constexpr UINT16 kPppoePadrSent = 2;
constexpr UINT16 kPppoeSession = 3;
constexpr UINT16 kPppoeEndedByPeer = 4;
constexpr UINT16 kPppoeErrorNone = 0;
constexpr UINT16 kPppoeErrorDiscovery = 1;
constexpr UINT16 kPppoeErrorLcp = 2;
constexpr UINT16 kPppoeErrorPap = 3;
constexpr UINT16 kPppoeErrorChap = 4;
constexpr UINT16 kPppoeErrorIpcp = 5;

// The caller's record: the update flow allocates it zeroed, writes the account and password and
// hands it to PPPOEInit, which fills the rest; it stays the caller's.
struct PppoeConfig {
  UINT8* ServiceName;  // 4 bytes "BIOS", no terminator; PPPOEInit's
  UINT32 ServiceNameLength;
  UINT8* AcName;  // copy of the accepted PADO's
  UINT32 AcNameLength;
  UINT8* AcCookie;
  UINT32 AcCookieLength;
  UINT32 SendCount;  // PADI or PADR sends since the stage began
  UINT16 Reserved1;
  UINT16 CurrentProtocol;  // of the phase Session runs
  UINT16 Reserved2;
  UINT16 LcpRequestLength;  // 14
  UINT16 Mru;               // 1492
  UINT16 Reserved3;
  UINT8 AccmSwitch;  // 0
  UINT8 MruSwitch;   // 1
  UINT8 AccountLength;
  UINT8 PasswordLength;
  UINT8 Login_Name[kPppoeNameChars + 1];  // 8-bit, zero-terminated
  UINT8 Login_Password[kPppoeNameChars + 1];
  UINT8 RequestedAddress[4];  // zero: none
  UINT8 PrimaryDns[4];
  UINT8 SecondaryDns[4];
  UINT8 Reserved4[2];
};
static_assert(offsetof(PppoeConfig, SendCount) == 44);
static_assert(offsetof(PppoeConfig, CurrentProtocol) == 50);
static_assert(offsetof(PppoeConfig, LcpRequestLength) == 54);
static_assert(offsetof(PppoeConfig, AccmSwitch) == 60);
static_assert(offsetof(PppoeConfig, Login_Name) == 64);
static_assert(offsetof(PppoeConfig, Login_Password) == 105);
static_assert(offsetof(PppoeConfig, RequestedAddress) == 146);
static_assert(offsetof(PppoeConfig, SecondaryDns) == 154);
static_assert(sizeof(PppoeConfig) == 160);

struct PppoePeerRecord {
  UINT8 ServerMac[6];
  UINT8 Unused1[26];
  UINT8 ClientMac[6];
  UINT8 Unused2[26];
  UINT16 SessionId;  // network byte order, as carried
};
static_assert(offsetof(PppoePeerRecord, ClientMac) == 32);
static_assert(offsetof(PppoePeerRecord, SessionId) == 64);

struct PppoeContext;
struct PppLinkRecord;

struct PppoeReceiveRecord {
  VOID (*Function)(PppoeContext* Context, UINT8* Frame, UINTN Size);
  PppoeContext* Context;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token;
};

struct PppoeContext {
  EFI_SERVICE_BINDING_PROTOCOL* MnpServiceBinding;
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp;
  EFI_SERVICE_BINDING_PROTOCOL* Ip4ServiceBinding;
  VOID* Ip4;
  EFI_SIMPLE_NETWORK_MODE SnpMode;
  EFI_HANDLE Ip4Child;
  EFI_HANDLE MnpChild;
  EFI_HANDLE ImageHandle;
  EFI_MANAGED_NETWORK_CONFIG_DATA MnpConfig;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN* CurrentToken;
  PppoeReceiveRecord* Receive;
  EFI_EVENT Timer;
  // Written by the notify functions, read by the busy loops of Discovery and Session.
  volatile UINT16 State;
  volatile UINT16 ErrorCode;
  UINT32 HostUniq;
  UINT32 SessionFrames;
  PppoePeerRecord* Peer;
  UINT8* LastDiscoveryFrame;
  PppLinkRecord* Link;
  PppoeConfig* Config;
  EFI_EVENT_NOTIFY TimerFunction;
  // The client's own: the device, the ticks the waited-for phase has run (every wait ends), the
  // next context of the run (the driver's teardown frees them all).
  EFI_HANDLE Device;
  volatile UINT32 WaitTicks;
  PppoeContext* Next;
};

// ---- PPP ---------------------------------------------------------------------------------------------

constexpr UINT16 kPhaseLcp = 1;
constexpr UINT16 kPhasePap = 2;
constexpr UINT16 kPhaseChap = 3;
constexpr UINT16 kPhaseIpcp = 4;

// RFC 1661 states.
constexpr UINT8 kStateInitial = 0;
constexpr UINT8 kStateStarting = 1;
constexpr UINT8 kStateClosed = 2;
constexpr UINT8 kStateStopped = 3;
constexpr UINT8 kStateClosing = 4;
constexpr UINT8 kStateStopping = 5;
constexpr UINT8 kStateReqSent = 6;
constexpr UINT8 kStateAckRcvd = 7;
constexpr UINT8 kStateAckSent = 8;
constexpr UINT8 kStateOpened = 9;

constexpr UINT8 kAuthNone = 0;
constexpr UINT8 kAuthChap = 1;
constexpr UINT8 kAuthPap = 2;

struct PppListEntry {
  PppListEntry* Forward;
  PppListEntry* Back;
};

struct LcpData;

// The last Configure-Request of LCP or IPCP: its identifier and options.
struct PppLastRequest {
  UINT8 Sent;
  UINT8 Identifier;
  UINT8 Length;
  UINT8 Options[29];
};

struct PppProtocolRecord {
  UINT32 Signature;  // 'PLCP', 'PPAP', 'CHAP', 'IPCP'
  PppListEntry Link;
  UINT16 Type;  // kPhaseLcp ... kPhaseIpcp
  VOID* Data;
  LcpData* Lcp;
};

struct PppLinkRecord {
  volatile UINT16 Phase;
  UINT16 StartFlag;
  UINT16 Role;  // 1: client
  UINT16 LastProtocol;
  PppListEntry Protocols;
  PppoePeerRecord* Peer;
  PppoeContext* Context;
};
static_assert(sizeof(PppLinkRecord) == 40);

constexpr UINT8 kLcpRejectPending = 1;
constexpr UINT8 kLcpNakPending = 2;

struct LcpData {
  UINT8 Flags;
  UINT8 Reserved1;
  volatile UINT16 State;
  UINT16 Reserved2;
  UINT16 Mru;
  UINT16 NakLength;
  UINT16 RejectLength;
  UINT16 Reserved3;
  UINT16 Discarded;
  UINT16 SendProtocol;
  UINT16 RequestLength;
  UINT16 PeerMru;
  UINT16 ReceivedProtocol;
  UINT16 ReceivedLength;
  UINT8 ReceivedIdentifier;
  UINT8 Reserved4;
  UINT32 MagicNumber;
  UINT32 Accm;
  UINT16 Reserved5;
  UINT16 PreferredAuthentication;
  UINT8 PfcSwitch;
  UINT8 AcfcSwitch;
  UINT8 AccmSwitch;
  UINT8 MruSwitch;
  UINT8 Reserved6[20];
  UINT8* NakBuffer;            // MRU bytes
  UINT8* RejectBuffer;         // MRU bytes
  PppLastRequest LastRequest;  // the link's own: what an Ack, Nak or Reject must answer
};

constexpr UINT8 kIpcpRejectPending = 1;

struct IpcpData {
  UINT8 Flags;
  UINT8 WantPrimaryDns;
  UINT8 WantSecondaryDns;
  volatile UINT8 State;
  UINT8 LocalAddress[4];
  UINT8 RequestedAddress[4];
  UINT8 PrimaryDns[4];
  UINT8 SecondaryDns[4];
  // The peer's own address from its IP-Address option (RFC 1332: the sender's address).
  UINT8 RemoteAddress[4];
  PppLastRequest LastRequest;
};

constexpr UINT8 kPapRequestSent = 1;
constexpr UINT8 kPapNakReceived = 3;
constexpr UINT16 kChapFailureReceived = 4;

// The Peer-ID and password fields hold the 40 characters an account and password may have.
struct PapData {
  UINT16 Reserved1;
  volatile UINT8 State;
  UINT8 PeerIdLength;
  UINT8 PasswordLength;
  UINT8 Identifier;  // of the request sent, which the answer must carry
  UINT16 RequestLength;
  UINT16 Protocol;
  UINT8 PeerId[kPppoeNameChars + 1];
  UINT8 Password[kPppoeNameChars + 1];
};

struct ChapData {
  UINT16 Reserved;
  volatile UINT16 State;
  UINT16 NameLength;
  UINT16 SecretLength;
  UINT8 Name[kPppoeNameChars + 1];
  UINT8 Secret[kPppoeNameChars + 1];
  // The identifier of the last Response, which Success and Failure must carry.
  UINT8 ResponseIdentifier;
  UINT8 Responded;
};

// The shared values of the link: the authentication the peer asked for, the identifier counter.
extern UINT8 PppAuthenticationSelector;
extern UINT8 PppIdentifierCounter;

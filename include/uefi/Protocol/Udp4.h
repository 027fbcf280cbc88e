// UDPv4: datagram children of an interface.
#pragma once

#include "uefi/Protocol/Ip4.h"
#include "uefi/UefiSpec.h"

// Lays out the binary interface for sending and receiving UDPv4 datagrams through one configured
// instance. Configure takes the addresses, ports and filters; Transmit and Receive then queue a
// completion token, whose Event and Status report the result. A transmit token points at the
// caller's description of the datagram, while a completed receive token points at one supplied by
// the driver, which must be given back through its RecycleSignal. The assertions fix the layout
// both sides rely on, so members can't be moved or resized.
struct EFI_UDP4_CONFIG_DATA {
  BOOLEAN AcceptBroadcast;
  BOOLEAN AcceptPromiscuous;
  BOOLEAN AcceptAnyPort;
  BOOLEAN AllowDuplicatePort;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
  UINT32 ReceiveTimeout;   // microseconds; 0: none
  UINT32 TransmitTimeout;  // microseconds; 0: none
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 StationPort;  // 0: the driver picks one
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
};
static_assert(offsetof(EFI_UDP4_CONFIG_DATA, ReceiveTimeout) == 8);
// The 1-byte flag at 16 is followed directly by the byte-aligned address. Two addresses then end
// at 25, and the port is padded to 26.
static_assert(offsetof(EFI_UDP4_CONFIG_DATA, StationAddress) == 17);
static_assert(offsetof(EFI_UDP4_CONFIG_DATA, StationPort) == 26);
static_assert(offsetof(EFI_UDP4_CONFIG_DATA, RemoteAddress) == 28);
static_assert(sizeof(EFI_UDP4_CONFIG_DATA) == 36);

// Both address and port pairs pack without padding: 4 + 2 + 4 + 2 = 12 bytes.
struct EFI_UDP4_SESSION_DATA {
  EFI_IPv4_ADDRESS SourceAddress;
  UINT16 SourcePort;
  EFI_IPv4_ADDRESS DestinationAddress;
  UINT16 DestinationPort;
};
static_assert(offsetof(EFI_UDP4_SESSION_DATA, DestinationAddress) == 6);
static_assert(sizeof(EFI_UDP4_SESSION_DATA) == 12);

struct EFI_UDP4_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID* FragmentBuffer;
};

// Until RecycleSignal is signalled the fragments may be read in place; afterwards neither they nor
// this structure may be touched.
struct EFI_UDP4_RECEIVE_DATA {
  EFI_TIME TimeStamp;
  EFI_EVENT RecycleSignal;  // the receiver signals it when done with the datagram
  EFI_UDP4_SESSION_DATA UdpSession;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_UDP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(offsetof(EFI_UDP4_RECEIVE_DATA, UdpSession) == 24);
static_assert(offsetof(EFI_UDP4_RECEIVE_DATA, DataLength) == 36);
// The two counts end at 44, and the pointer inside each fragment entry forces the table to 48.
static_assert(offsetof(EFI_UDP4_RECEIVE_DATA, FragmentTable) == 48);

struct EFI_UDP4_TRANSMIT_DATA {
  EFI_UDP4_SESSION_DATA* UdpSessionData;  // null: the configured remote
  EFI_IPv4_ADDRESS* GatewayAddress;
  UINT32 DataLength;
  UINT32 FragmentCount;
  // The first of FragmentCount entries: a datagram in two pieces needs 24 + 2 * 16 = 56 bytes.
  EFI_UDP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(offsetof(EFI_UDP4_TRANSMIT_DATA, FragmentTable) == 24);

// Serves both directions: the caller fills TxData before Transmit, while Receive leaves RxData to
// be filled on completion.
struct EFI_UDP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_UDP4_RECEIVE_DATA* RxData;
    EFI_UDP4_TRANSMIT_DATA* TxData;
  } Packet;
};

struct EFI_UDP4_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_UDP4_GET_MODE_DATA)(IN EFI_UDP4_PROTOCOL* This, OUT EFI_UDP4_CONFIG_DATA* Udp4ConfigData,
                                                   OUT EFI_IP4_MODE_DATA* Ip4ModeData,
                                                   OUT EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                                   OUT EFI_SIMPLE_NETWORK_MODE* SnpModeData);
typedef EFI_STATUS(EFIAPI* EFI_UDP4_CONFIGURE)(IN EFI_UDP4_PROTOCOL* This, IN EFI_UDP4_CONFIG_DATA* UdpConfigData);
typedef EFI_STATUS(EFIAPI* EFI_UDP4_GROUPS)(IN EFI_UDP4_PROTOCOL* This, IN BOOLEAN JoinFlag,
                                            IN EFI_IPv4_ADDRESS* MulticastAddress);
typedef EFI_STATUS(EFIAPI* EFI_UDP4_ROUTES)(IN EFI_UDP4_PROTOCOL* This, IN BOOLEAN DeleteRoute,
                                            IN EFI_IPv4_ADDRESS* SubnetAddress, IN EFI_IPv4_ADDRESS* SubnetMask,
                                            IN EFI_IPv4_ADDRESS* GatewayAddress);
typedef EFI_STATUS(EFIAPI* EFI_UDP4_TRANSMIT)(IN EFI_UDP4_PROTOCOL* This, IN EFI_UDP4_COMPLETION_TOKEN* Token);
typedef EFI_STATUS(EFIAPI* EFI_UDP4_RECEIVE)(IN EFI_UDP4_PROTOCOL* This, IN EFI_UDP4_COMPLETION_TOKEN* Token);
// Unlike its TCP counterpart, this takes the whole token, since UDP has only one token type.
typedef EFI_STATUS(EFIAPI* EFI_UDP4_CANCEL)(IN EFI_UDP4_PROTOCOL* This, IN EFI_UDP4_COMPLETION_TOKEN* Token);
typedef EFI_STATUS(EFIAPI* EFI_UDP4_POLL)(IN EFI_UDP4_PROTOCOL* This);

// Eight pointers whose order is fixed by the interface; each is called with the table's own
// address as This.
struct EFI_UDP4_PROTOCOL {
  EFI_UDP4_GET_MODE_DATA GetModeData;
  EFI_UDP4_CONFIGURE Configure;
  EFI_UDP4_GROUPS Groups;
  EFI_UDP4_ROUTES Routes;
  EFI_UDP4_TRANSMIT Transmit;
  EFI_UDP4_RECEIVE Receive;
  EFI_UDP4_CANCEL Cancel;
  EFI_UDP4_POLL Poll;
};
static_assert(sizeof(EFI_UDP4_PROTOCOL) == 64);

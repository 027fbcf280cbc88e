// Managed network: raw frames of one interface shared by many children, each receiving the frames
// its filter lets through.
#pragma once

#include "uefi/Protocol/SimpleNetwork.h"
#include "uefi/UefiSpec.h"

// Settings a child passes to Configure and gets back from GetModeData. The members take 17 bytes
// and round up to 20 because the UINT32 members need 4-byte alignment.
struct EFI_MANAGED_NETWORK_CONFIG_DATA {
  UINT32 ReceivedQueueTimeoutValue;  // microseconds a received frame waits for a token; 0: no limit
  UINT32 TransmitQueueTimeoutValue;
  UINT16 ProtocolTypeFilter;  // EtherType; 0: every type
  BOOLEAN EnableUnicastReceive;
  BOOLEAN EnableMulticastReceive;
  BOOLEAN EnableBroadcastReceive;
  BOOLEAN EnablePromiscuousReceive;
  BOOLEAN FlushQueuesOnReset;
  BOOLEAN EnableReceiveTimestamps;
  BOOLEAN DisableBackgroundPolling;
};
static_assert(offsetof(EFI_MANAGED_NETWORK_CONFIG_DATA, ProtocolTypeFilter) == 8);
static_assert(sizeof(EFI_MANAGED_NETWORK_CONFIG_DATA) == 20);

// A received frame described in place: the pointers lead into memory the network driver owns, so
// they must not be used after RecycleEvent is signalled. A receiver that does not signal it keeps
// that buffer from being reused.
struct EFI_MANAGED_NETWORK_RECEIVE_DATA {
  EFI_TIME Timestamp;
  EFI_EVENT RecycleEvent;  // the receiver signals it when done with the frame
  UINT32 PacketLength;
  UINT32 HeaderLength;
  UINT32 AddressLength;
  UINT32 DataLength;
  BOOLEAN BroadcastFlag;
  BOOLEAN MulticastFlag;
  BOOLEAN PromiscuousFlag;
  UINT16 ProtocolType;
  VOID* DestinationAddress;
  VOID* SourceAddress;
  VOID* MediaHeader;
  VOID* PacketData;  // after the media header
};
static_assert(offsetof(EFI_MANAGED_NETWORK_RECEIVE_DATA, RecycleEvent) == 16);
static_assert(offsetof(EFI_MANAGED_NETWORK_RECEIVE_DATA, ProtocolType) == 44);
static_assert(offsetof(EFI_MANAGED_NETWORK_RECEIVE_DATA, DestinationAddress) == 48);
static_assert(sizeof(EFI_MANAGED_NETWORK_RECEIVE_DATA) == 80);

struct EFI_MANAGED_NETWORK_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID* FragmentBuffer;
};

struct EFI_MANAGED_NETWORK_TRANSMIT_DATA {
  // Null: the first fragment begins with the media header, HeaderLength bytes long.
  EFI_MAC_ADDRESS* DestinationAddress;
  EFI_MAC_ADDRESS* SourceAddress;
  UINT16 ProtocolType;
  UINT32 DataLength;  // the bytes after the media header
  UINT16 HeaderLength;
  UINT16 FragmentCount;
  // Stands for FragmentCount entries of 16 bytes, so the record needs 32 + 16 * FragmentCount
  // bytes. Three fragments need 80, which is 32 more than sizeof gives. The fragment lengths must
  // add up to HeaderLength plus DataLength: a 14-byte header with 100 bytes of data needs
  // fragments totalling 114.
  EFI_MANAGED_NETWORK_FRAGMENT_DATA FragmentTable[1];
};
static_assert(offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, DataLength) == 20);
static_assert(offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, FragmentCount) == 26);
static_assert(offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, FragmentTable) == 32);

// Handed to Transmit or Receive and completed later. The token, and for a send the transmit data
// and its fragments, must stay in place until Event is signalled; Status then tells the outcome.
struct EFI_MANAGED_NETWORK_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  // Receive fills RxData on completion, while the caller sets TxData before Transmit.
  union {
    EFI_MANAGED_NETWORK_RECEIVE_DATA* RxData;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA* TxData;
  } Packet;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_COMPLETION_TOKEN) == 24);

struct EFI_MANAGED_NETWORK_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_MANAGED_NETWORK_GET_MODE_DATA)(IN EFI_MANAGED_NETWORK_PROTOCOL* This,
                                                              OUT EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                                              OUT EFI_SIMPLE_NETWORK_MODE* SnpModeData);
// A null MnpConfigData resets the child, dropping its settings and its pending tokens.
typedef EFI_STATUS(EFIAPI* EFI_MANAGED_NETWORK_CONFIGURE)(IN EFI_MANAGED_NETWORK_PROTOCOL* This,
                                                          IN EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData);
// Ipv6Flag decides whether the 4 bytes of v4 or the 16 bytes of v6 are read from IpAddress.
typedef EFI_STATUS(EFIAPI* EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC)(IN EFI_MANAGED_NETWORK_PROTOCOL* This,
                                                                IN BOOLEAN Ipv6Flag, IN EFI_IP_ADDRESS* IpAddress,
                                                                OUT EFI_MAC_ADDRESS* MacAddress);
// A false JoinFlag with a null MacAddress leaves every group joined so far.
typedef EFI_STATUS(EFIAPI* EFI_MANAGED_NETWORK_GROUPS)(IN EFI_MANAGED_NETWORK_PROTOCOL* This, IN BOOLEAN JoinFlag,
                                                       IN EFI_MAC_ADDRESS* MacAddress);
typedef EFI_STATUS(EFIAPI* EFI_MANAGED_NETWORK_TRANSMIT)(IN EFI_MANAGED_NETWORK_PROTOCOL* This,
                                                         IN EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token);
typedef EFI_STATUS(EFIAPI* EFI_MANAGED_NETWORK_RECEIVE)(IN EFI_MANAGED_NETWORK_PROTOCOL* This,
                                                        IN EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token);
// A null Token cancels all pending transmits and receives of the child.
typedef EFI_STATUS(EFIAPI* EFI_MANAGED_NETWORK_CANCEL)(IN EFI_MANAGED_NETWORK_PROTOCOL* This,
                                                       IN EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token);
// Moves frames without waiting for the driver's background timer, which matters when a caller
// spins on a token or has set DisableBackgroundPolling.
typedef EFI_STATUS(EFIAPI* EFI_MANAGED_NETWORK_POLL)(IN EFI_MANAGED_NETWORK_PROTOCOL* This);

struct EFI_MANAGED_NETWORK_PROTOCOL {
  EFI_MANAGED_NETWORK_GET_MODE_DATA GetModeData;
  EFI_MANAGED_NETWORK_CONFIGURE Configure;
  EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC McastIpToMac;
  EFI_MANAGED_NETWORK_GROUPS Groups;
  EFI_MANAGED_NETWORK_TRANSMIT Transmit;
  EFI_MANAGED_NETWORK_RECEIVE Receive;
  EFI_MANAGED_NETWORK_CANCEL Cancel;
  EFI_MANAGED_NETWORK_POLL Poll;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_PROTOCOL) == 64);

// IPv4: the network layer's children, and the old IPv4 configuration protocol.
#pragma once

#include "uefi/Protocol/ManagedNetwork.h"
#include "uefi/UefiSpec.h"

// Describes two interfaces that work side by side. A child of EFI_IP4_PROTOCOL is set up with
// Configure, given routes and groups, and then moves packets through completion tokens, with Poll
// helping them along and GetModeData reporting the result. EFI_IP4_CONFIG_PROTOCOL instead obtains
// an address for the whole interface, which a child can adopt through UseDefaultAddress rather
// than bring its own.
struct EFI_IP4_CONFIG_DATA {
  UINT8 DefaultProtocol;
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptBroadcast;
  BOOLEAN AcceptPromiscuous;
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
  BOOLEAN RawData;
  // Both timeouts are in microseconds, and 0 means packets are not dropped for age.
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
};
// The address follows six one-byte fields directly, so it is not 4-byte aligned and should not be
// read through a UINT32 pointer.
static_assert(offsetof(EFI_IP4_CONFIG_DATA, StationAddress) == 6);
// The byte fields end at 18; two bytes of padding bring the first UINT32 to 20.
static_assert(offsetof(EFI_IP4_CONFIG_DATA, ReceiveTimeout) == 20);
static_assert(sizeof(EFI_IP4_CONFIG_DATA) == 28);

struct EFI_IP4_ROUTE_TABLE {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;
};
static_assert(sizeof(EFI_IP4_ROUTE_TABLE) == 12);

struct EFI_IP4_ICMP_TYPE {
  UINT8 Type;
  UINT8 Code;
};

// The three tables are allocated by GetModeData and belong to the caller, who frees each one that
// is not null.
struct EFI_IP4_MODE_DATA {
  BOOLEAN IsStarted;
  UINT32 MaxPacketSize;
  EFI_IP4_CONFIG_DATA ConfigData;
  BOOLEAN IsConfigured;
  UINT32 GroupCount;
  EFI_IPv4_ADDRESS* GroupTable;
  UINT32 RouteCount;
  EFI_IP4_ROUTE_TABLE* RouteTable;
  UINT32 IcmpTypeCount;
  EFI_IP4_ICMP_TYPE* IcmpTypeList;
};
static_assert(offsetof(EFI_IP4_MODE_DATA, ConfigData) == 8);
static_assert(offsetof(EFI_IP4_MODE_DATA, GroupTable) == 48);
static_assert(sizeof(EFI_IP4_MODE_DATA) == 88);

struct EFI_IP4_PROTOCOL;
struct EFI_IP4_COMPLETION_TOKEN;

typedef EFI_STATUS(EFIAPI* EFI_IP4_GET_MODE_DATA)(IN EFI_IP4_PROTOCOL* This, OUT EFI_IP4_MODE_DATA* Ip4ModeData,
                                                  OUT EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                                  OUT EFI_SIMPLE_NETWORK_MODE* SnpModeData);
// A null IpConfigData resets the child, which must be configured again before it can carry
// traffic.
typedef EFI_STATUS(EFIAPI* EFI_IP4_CONFIGURE)(IN EFI_IP4_PROTOCOL* This, IN EFI_IP4_CONFIG_DATA* IpConfigData);
// With JoinFlag FALSE, a null GroupAddress leaves every joined group.
typedef EFI_STATUS(EFIAPI* EFI_IP4_GROUPS)(IN EFI_IP4_PROTOCOL* This, IN BOOLEAN JoinFlag,
                                           IN EFI_IPv4_ADDRESS* GroupAddress);
typedef EFI_STATUS(EFIAPI* EFI_IP4_ROUTES)(IN EFI_IP4_PROTOCOL* This, IN BOOLEAN DeleteRoute,
                                           IN EFI_IPv4_ADDRESS* SubnetAddress, IN EFI_IPv4_ADDRESS* SubnetMask,
                                           IN EFI_IPv4_ADDRESS* GatewayAddress);
// Success means only that the token was queued. It and the buffers it points at must stay valid
// until its event is signalled.
typedef EFI_STATUS(EFIAPI* EFI_IP4_TRANSMIT)(IN EFI_IP4_PROTOCOL* This, IN EFI_IP4_COMPLETION_TOKEN* Token);
typedef EFI_STATUS(EFIAPI* EFI_IP4_RECEIVE)(IN EFI_IP4_PROTOCOL* This, IN EFI_IP4_COMPLETION_TOKEN* Token);
// A null Token cancels all pending transmits and receives of this child.
typedef EFI_STATUS(EFIAPI* EFI_IP4_CANCEL)(IN EFI_IP4_PROTOCOL* This, IN EFI_IP4_COMPLETION_TOKEN* Token);
typedef EFI_STATUS(EFIAPI* EFI_IP4_POLL)(IN EFI_IP4_PROTOCOL* This);

struct EFI_IP4_PROTOCOL {
  EFI_IP4_GET_MODE_DATA GetModeData;
  EFI_IP4_CONFIGURE Configure;
  EFI_IP4_GROUPS Groups;
  EFI_IP4_ROUTES Routes;
  EFI_IP4_TRANSMIT Transmit;
  EFI_IP4_RECEIVE Receive;
  EFI_IP4_CANCEL Cancel;
  EFI_IP4_POLL Poll;
};
static_assert(sizeof(EFI_IP4_PROTOCOL) == 64);

// The old configuration protocol of an interface: Start configures it (by DHCP), signalling
// DoneEvent when that ends; GetData tells the address, mask and routes it has.
struct EFI_IP4_IPCONFIG_DATA {
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  // Number of entries in RouteTable, not bytes.
  UINT32 RouteTableSize;
  EFI_IP4_ROUTE_TABLE* RouteTable;
};
static_assert(offsetof(EFI_IP4_IPCONFIG_DATA, RouteTable) == 16);

struct EFI_IP4_CONFIG_PROTOCOL;

// A second Start without a Stop fails with EFI_ALREADY_STARTED. ReconfigEvent is signalled later,
// when the settings need renewing.
typedef EFI_STATUS(EFIAPI* EFI_IP4_CONFIG_START)(IN EFI_IP4_CONFIG_PROTOCOL* This, IN EFI_EVENT DoneEvent,
                                                 IN EFI_EVENT ReconfigEvent);
typedef EFI_STATUS(EFIAPI* EFI_IP4_CONFIG_STOP)(IN EFI_IP4_CONFIG_PROTOCOL* This);
// Returns EFI_NOT_READY until configuration has ended, so call it after DoneEvent. A short buffer
// yields the required byte count in IpConfigDataSize.
typedef EFI_STATUS(EFIAPI* EFI_IP4_CONFIG_GET_DATA)(IN EFI_IP4_CONFIG_PROTOCOL* This, IN OUT UINTN* IpConfigDataSize,
                                                    OUT EFI_IP4_IPCONFIG_DATA* IpConfigData);

struct EFI_IP4_CONFIG_PROTOCOL {
  EFI_IP4_CONFIG_START Start;
  EFI_IP4_CONFIG_STOP Stop;
  EFI_IP4_CONFIG_GET_DATA GetData;
};

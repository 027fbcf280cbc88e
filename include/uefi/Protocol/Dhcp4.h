// DHCPv4: the client that leases an address for an interface.
#pragma once

#include "uefi/Protocol/SimpleNetwork.h"
#include "uefi/UefiSpec.h"

#pragma pack(push, 1)
// Length counts only the Data bytes, so an option takes Length + 2 bytes and the next one starts
// right after it. A 4-byte address takes 6 bytes. Data[1] only marks where the variable part
// begins.
struct EFI_DHCP4_PACKET_OPTION {
  UINT8 OpCode;
  UINT8 Length;
  UINT8 Data[1];
};

struct EFI_DHCP4_HEADER {
  UINT8 OpCode;
  UINT8 HwType;
  UINT8 HwAddrLen;
  UINT8 Hops;
  UINT32 Xid;
  UINT16 Seconds;
  UINT16 Reserved;
  EFI_IPv4_ADDRESS ClientAddr;
  EFI_IPv4_ADDRESS YourAddr;
  EFI_IPv4_ADDRESS ServerAddr;
  EFI_IPv4_ADDRESS GatewayAddr;
  UINT8 ClientHwAddr[16];
  CHAR8 ServerName[64];
  CHAR8 BootFileName[128];
};
// 12 bytes of leading fields, four 4-byte addresses and the 16, 64 and 128-byte arrays add up to
// 236. Packing matters because this is the layout on the wire.
static_assert(sizeof(EFI_DHCP4_HEADER) == 236);

// Size is the capacity and Length the used part, both counted from Dhcp4 and so without these two
// fields. Appending an option must keep Length within Size.
struct EFI_DHCP4_PACKET {
  UINT32 Size;    // the bytes the packet's buffer holds from Dhcp4 on
  UINT32 Length;  // the bytes in use
  struct {
    EFI_DHCP4_HEADER Header;
    // Follows the 236-byte header, so the options begin 240 bytes into Dhcp4.
    UINT32 Magik;
    UINT8 Option[1];
  } Dhcp4;
};
#pragma pack(pop)
static_assert(offsetof(EFI_DHCP4_PACKET, Dhcp4) == 8);

enum EFI_DHCP4_STATE : UINT32 {
  Dhcp4Stopped = 0,
  Dhcp4Init = 1,
  Dhcp4Selecting = 2,
  Dhcp4Requesting = 3,
  Dhcp4Bound = 4,
  Dhcp4Renewing = 5,
  Dhcp4Rebinding = 6,
  Dhcp4InitReboot = 7,
  Dhcp4Rebooting = 8,
};

// Values count up from 1, so Dhcp4Fail is 12. Inserting an event in the middle would renumber the
// later ones and break callbacks built against the old values.
enum EFI_DHCP4_EVENT : UINT32 {
  Dhcp4SendDiscover = 1,
  Dhcp4RcvdOffer,
  Dhcp4SelectOffer,
  Dhcp4SendRequest,
  Dhcp4RcvdAck,
  Dhcp4RcvdNak,
  Dhcp4SendDecline,
  Dhcp4BoundCompleted,
  Dhcp4EnterRenewing,
  Dhcp4EnterRebinding,
  Dhcp4AddressLost,
  Dhcp4Fail,
};

struct EFI_DHCP4_PROTOCOL;

// Called as the state machine advances. The return status steers the process, and NewPacket lets
// the callback put its own packet in place of the one about to be sent.
typedef EFI_STATUS(EFIAPI* EFI_DHCP4_CALLBACK)(IN EFI_DHCP4_PROTOCOL* This, IN VOID* Context,
                                               IN EFI_DHCP4_STATE CurrentState, IN EFI_DHCP4_EVENT Dhcp4Event,
                                               IN EFI_DHCP4_PACKET* Packet, OUT EFI_DHCP4_PACKET** NewPacket);

struct EFI_DHCP4_CONFIG_DATA {
  UINT32 DiscoverTryCount;  // 0: the defaults
  UINT32* DiscoverTimeout;  // seconds, one per try
  UINT32 RequestTryCount;
  UINT32* RequestTimeout;
  EFI_IPv4_ADDRESS ClientAddress;  // not 0.0.0.0: ask for this address again (init-reboot)
  EFI_DHCP4_CALLBACK Dhcp4Callback;
  VOID* CallbackContext;
  UINT32 OptionCount;
  EFI_DHCP4_PACKET_OPTION** OptionList;
};
// Each 4-byte count is padded to 8 so that the pointer after it is aligned. Two such pairs take 32
// bytes, which puts ClientAddress at 32.
static_assert(offsetof(EFI_DHCP4_CONFIG_DATA, ClientAddress) == 32);
static_assert(offsetof(EFI_DHCP4_CONFIG_DATA, OptionList) == 64);
static_assert(sizeof(EFI_DHCP4_CONFIG_DATA) == 72);

// ConfigData is embedded whole at offset 8 and takes 72 bytes, hence ClientAddress at 80.
struct EFI_DHCP4_MODE_DATA {
  EFI_DHCP4_STATE State;
  EFI_DHCP4_CONFIG_DATA ConfigData;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_MAC_ADDRESS ClientMacAddress;
  EFI_IPv4_ADDRESS ServerAddress;
  EFI_IPv4_ADDRESS RouterAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 LeaseTime;  // seconds
  EFI_DHCP4_PACKET* ReplyPacket;
};
static_assert(offsetof(EFI_DHCP4_MODE_DATA, ConfigData) == 8);
static_assert(offsetof(EFI_DHCP4_MODE_DATA, ClientAddress) == 80);
static_assert(offsetof(EFI_DHCP4_MODE_DATA, LeaseTime) == 128);
static_assert(sizeof(EFI_DHCP4_MODE_DATA) == 144);

struct EFI_DHCP4_LISTEN_POINT {
  EFI_IPv4_ADDRESS ListenAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 ListenPort;
};

struct EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN {
  EFI_STATUS Status;
  EFI_EVENT CompletionEvent;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT32 ListenPointCount;
  EFI_DHCP4_LISTEN_POINT* ListenPoints;
  UINT32 TimeoutValue;
  EFI_DHCP4_PACKET* Packet;
  UINT32 ResponseCount;
  EFI_DHCP4_PACKET* ResponseList;
};

typedef EFI_STATUS(EFIAPI* EFI_DHCP4_GET_MODE_DATA)(IN EFI_DHCP4_PROTOCOL* This,
                                                    OUT EFI_DHCP4_MODE_DATA* Dhcp4ModeData);
// A null Dhcp4CfgData resets the configuration, which also lets another instance take control of
// the client.
typedef EFI_STATUS(EFIAPI* EFI_DHCP4_CONFIGURE)(IN EFI_DHCP4_PROTOCOL* This, IN EFI_DHCP4_CONFIG_DATA* Dhcp4CfgData);
// With a null CompletionEvent the call blocks until the process ends. Otherwise it returns early
// and signals the event later.
typedef EFI_STATUS(EFIAPI* EFI_DHCP4_START)(IN EFI_DHCP4_PROTOCOL* This, IN EFI_EVENT CompletionEvent);
// RebindRequest TRUE broadcasts the request to any server; FALSE sends it to the server that
// granted the lease.
typedef EFI_STATUS(EFIAPI* EFI_DHCP4_RENEW_REBIND)(IN EFI_DHCP4_PROTOCOL* This, IN BOOLEAN RebindRequest,
                                                   IN EFI_EVENT CompletionEvent);
typedef EFI_STATUS(EFIAPI* EFI_DHCP4_RELEASE)(IN EFI_DHCP4_PROTOCOL* This);
// After Stop the client is in Dhcp4Stopped, and Configure must run again before Start.
typedef EFI_STATUS(EFIAPI* EFI_DHCP4_STOP)(IN EFI_DHCP4_PROTOCOL* This);
// DeleteList holds option codes, one byte each, whereas AppendList holds pointers to whole
// options. The result is a new packet; SeedPacket serves as the template.
typedef EFI_STATUS(EFIAPI* EFI_DHCP4_BUILD)(IN EFI_DHCP4_PROTOCOL* This, IN EFI_DHCP4_PACKET* SeedPacket,
                                            IN UINT32 DeleteCount, IN UINT8* DeleteList, IN UINT32 AppendCount,
                                            IN EFI_DHCP4_PACKET_OPTION* AppendList[], OUT EFI_DHCP4_PACKET** NewPacket);
typedef EFI_STATUS(EFIAPI* EFI_DHCP4_TRANSMIT_RECEIVE)(IN EFI_DHCP4_PROTOCOL* This,
                                                       IN EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN* Token);
// OptionCount is the capacity of PacketOptionList on entry and the number of options on return. A
// first call with 0 therefore learns the size needed, and a second one fills the array.
typedef EFI_STATUS(EFIAPI* EFI_DHCP4_PARSE)(IN EFI_DHCP4_PROTOCOL* This, IN EFI_DHCP4_PACKET* Packet,
                                            IN OUT UINT32* OptionCount,
                                            OUT EFI_DHCP4_PACKET_OPTION* PacketOptionList[]);

struct EFI_DHCP4_PROTOCOL {
  EFI_DHCP4_GET_MODE_DATA GetModeData;
  EFI_DHCP4_CONFIGURE Configure;
  EFI_DHCP4_START Start;
  EFI_DHCP4_RENEW_REBIND RenewRebind;
  EFI_DHCP4_RELEASE Release;
  EFI_DHCP4_STOP Stop;
  EFI_DHCP4_BUILD Build;
  EFI_DHCP4_TRANSMIT_RECEIVE TransmitReceive;
  EFI_DHCP4_PARSE Parse;
};
static_assert(sizeof(EFI_DHCP4_PROTOCOL) == 72);

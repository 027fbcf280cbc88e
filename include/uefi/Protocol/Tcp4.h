// TCPv4: stream children of an interface, one connection each.
#pragma once

#include "uefi/Protocol/Ip4.h"
#include "uefi/UefiSpec.h"

// Lays out the binary interface through which a caller drives one TCPv4 instance: plain
// structures, function pointer types and the table that holds them. Settings go in through
// Configure, whose access point chooses between connecting out and listening. Connect, Accept,
// Transmit, Receive and Close then each take a token, and the outcome comes back later in that
// token's Status when its Event is signalled. Both sides of the table must agree byte for byte, so
// the assertions pin offsets and sizes; reordering or resizing a member breaks callers built
// elsewhere.
struct EFI_TCP4_ACCESS_POINT {
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 StationPort;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  BOOLEAN ActiveFlag;  // TRUE: Connect; FALSE: listen
};
// The flag and two 4-byte addresses end at 9, and one byte of padding brings the port to 10. This
// holds only while EFI_IPv4_ADDRESS has byte alignment.
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, StationPort) == 10);
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, RemoteAddress) == 12);
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, ActiveFlag) == 18);
static_assert(sizeof(EFI_TCP4_ACCESS_POINT) == 20);

struct EFI_TCP4_OPTION {
  UINT32 ReceiveBufferSize;
  UINT32 SendBufferSize;
  UINT32 MaxSynBackLog;
  UINT32 ConnectionTimeout;  // seconds
  UINT32 DataRetries;
  UINT32 FinTimeout;  // seconds
  UINT32 TimeWaitTimeout;
  UINT32 KeepAliveProbes;
  UINT32 KeepAliveTime;  // seconds
  UINT32 KeepAliveInterval;
  BOOLEAN EnableNagle;
  BOOLEAN EnableTimeStamp;
  BOOLEAN EnableWindowScaling;
  BOOLEAN EnableSelectiveAck;
  BOOLEAN EnablePathMtuDiscovery;
};
// Ten 4-byte values and five flags make 45 bytes, padded to 48 for the 4-byte alignment.
static_assert(sizeof(EFI_TCP4_OPTION) == 48);

struct EFI_TCP4_CONFIG_DATA {
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  EFI_TCP4_ACCESS_POINT AccessPoint;
  EFI_TCP4_OPTION* ControlOption;  // null: the defaults
};
static_assert(offsetof(EFI_TCP4_CONFIG_DATA, AccessPoint) == 2);
static_assert(offsetof(EFI_TCP4_CONFIG_DATA, ControlOption) == 24);
static_assert(sizeof(EFI_TCP4_CONFIG_DATA) == 32);

// The fixed 32-bit base matters because GetModeData writes the state through a pointer: exactly
// four bytes.
enum EFI_TCP4_CONNECTION_STATE : UINT32 {
  Tcp4StateClosed = 0,
  Tcp4StateListen = 1,
  Tcp4StateSynSent = 2,
  Tcp4StateSynReceived = 3,
  Tcp4StateEstablished = 4,
  Tcp4StateFinWait1 = 5,
  Tcp4StateFinWait2 = 6,
  Tcp4StateClosing = 7,
  Tcp4StateTimeWait = 8,
  Tcp4StateCloseWait = 9,
  Tcp4StateLastAck = 10,
};

// Embedded as the first member of every token below, so it shares the address of the token around
// it. The token must stay in memory until Event is signalled, as Status is written on completion.
struct EFI_TCP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
};

struct EFI_TCP4_CONNECTION_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
};

struct EFI_TCP4_LISTEN_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  EFI_HANDLE NewChildHandle;
};

struct EFI_TCP4_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID* FragmentBuffer;
};

struct EFI_TCP4_RECEIVE_DATA {
  BOOLEAN UrgentFlag;
  UINT32 DataLength;  // posted: the room in the fragments; completed: the bytes received
  UINT32 FragmentCount;
  // Declared with one entry but used as a variable-length tail of FragmentCount entries. An entry
  // takes 16 bytes, so three fragments need 16 + 3 * 16 = 64 bytes, not sizeof.
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(offsetof(EFI_TCP4_RECEIVE_DATA, FragmentTable) == 16);

struct EFI_TCP4_TRANSMIT_DATA {
  BOOLEAN Push;
  BOOLEAN Urgent;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(offsetof(EFI_TCP4_TRANSMIT_DATA, FragmentTable) == 16);

struct EFI_TCP4_IO_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  // Transmit reads TxData and Receive reads RxData; nothing in the token tells which is set, so
  // the method called must match.
  union {
    EFI_TCP4_RECEIVE_DATA* RxData;
    EFI_TCP4_TRANSMIT_DATA* TxData;
  } Packet;
};

struct EFI_TCP4_CLOSE_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  BOOLEAN AbortOnClose;
};

struct EFI_TCP4_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_TCP4_GET_MODE_DATA)(IN EFI_TCP4_PROTOCOL* This, OUT EFI_TCP4_CONNECTION_STATE* Tcp4State,
                                                   OUT EFI_TCP4_CONFIG_DATA* Tcp4ConfigData,
                                                   OUT EFI_IP4_MODE_DATA* Ip4ModeData,
                                                   OUT EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                                   OUT EFI_SIMPLE_NETWORK_MODE* SnpModeData);
typedef EFI_STATUS(EFIAPI* EFI_TCP4_CONFIGURE)(IN EFI_TCP4_PROTOCOL* This, IN EFI_TCP4_CONFIG_DATA* TcpConfigData);
typedef EFI_STATUS(EFIAPI* EFI_TCP4_ROUTES)(IN EFI_TCP4_PROTOCOL* This, IN BOOLEAN DeleteRoute,
                                            IN EFI_IPv4_ADDRESS* SubnetAddress, IN EFI_IPv4_ADDRESS* SubnetMask,
                                            IN EFI_IPv4_ADDRESS* GatewayAddress);
typedef EFI_STATUS(EFIAPI* EFI_TCP4_CONNECT)(IN EFI_TCP4_PROTOCOL* This, IN EFI_TCP4_CONNECTION_TOKEN* ConnectionToken);
typedef EFI_STATUS(EFIAPI* EFI_TCP4_ACCEPT)(IN EFI_TCP4_PROTOCOL* This, IN EFI_TCP4_LISTEN_TOKEN* ListenToken);
typedef EFI_STATUS(EFIAPI* EFI_TCP4_TRANSMIT)(IN EFI_TCP4_PROTOCOL* This, IN EFI_TCP4_IO_TOKEN* Token);
typedef EFI_STATUS(EFIAPI* EFI_TCP4_RECEIVE)(IN EFI_TCP4_PROTOCOL* This, IN EFI_TCP4_IO_TOKEN* Token);
typedef EFI_STATUS(EFIAPI* EFI_TCP4_CLOSE)(IN EFI_TCP4_PROTOCOL* This, IN EFI_TCP4_CLOSE_TOKEN* CloseToken);
// Takes the bare completion part, so one method can name a pending connect, accept, transmit or
// receive token.
typedef EFI_STATUS(EFIAPI* EFI_TCP4_CANCEL)(IN EFI_TCP4_PROTOCOL* This, IN EFI_TCP4_COMPLETION_TOKEN* Token);
typedef EFI_STATUS(EFIAPI* EFI_TCP4_POLL)(IN EFI_TCP4_PROTOCOL* This);

// Callers reach a method by its slot and pass the table itself as This. The order is therefore
// part of the interface.
struct EFI_TCP4_PROTOCOL {
  EFI_TCP4_GET_MODE_DATA GetModeData;
  EFI_TCP4_CONFIGURE Configure;
  EFI_TCP4_ROUTES Routes;
  EFI_TCP4_CONNECT Connect;
  EFI_TCP4_ACCEPT Accept;
  EFI_TCP4_TRANSMIT Transmit;
  EFI_TCP4_RECEIVE Receive;
  EFI_TCP4_CLOSE Close;
  EFI_TCP4_CANCEL Cancel;
  EFI_TCP4_POLL Poll;
};
static_assert(sizeof(EFI_TCP4_PROTOCOL) == 80);

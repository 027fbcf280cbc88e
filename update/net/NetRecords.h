// The network stack's five interfaces (DNS, HTTP, PPPoE, cable link, download), the small shared
// values through which the update flow and the stack exchange addresses, and the identifiers the
// protocols draw (the record of an established PPPoE session is include/TarqPppoeData.h). The update
// flow installs the five interfaces on a handle of its own and calls the stack only through them;
// other drivers rely on the member offsets, so each record is asserted below its definition.
#pragma once

#include <cstddef>

#include "uefi/Protocol/Ip4.h"
#include "uefi/UefiSpec.h"

// ---- GUIDs ---------------------------------------------------------------------------------------
inline constexpr EFI_GUID gTarqDnsProtocolGuid = {
    0x523E5D4F, 0x0EEA, 0x44E3, {0x95, 0x13, 0xD1, 0x5B, 0x92, 0xD2, 0x0F, 0x96}};
inline constexpr EFI_GUID gTarqHttpProtocolGuid = {
    0x91B026B9, 0x6411, 0x4E82, {0x84, 0x26, 0x3A, 0xB1, 0x7C, 0x27, 0xFC, 0x56}};
inline constexpr EFI_GUID gTarqPppoeProtocolGuid = {
    0x22F737C9, 0xF55B, 0x4DAF, {0xAC, 0x4E, 0xD7, 0x5E, 0xB6, 0x0F, 0xE6, 0x5A}};
inline constexpr EFI_GUID gTarqCableProtocolGuid = {
    0xAD5308BB, 0x8507, 0x4A42, {0xA9, 0x17, 0x45, 0x37, 0x0E, 0xDB, 0xCF, 0xFB}};
inline constexpr EFI_GUID gTarqDownloadProtocolGuid = {
    0xF43B7AC1, 0xF230, 0x4037, {0xB2, 0x08, 0x09, 0x5D, 0x64, 0x85, 0x8C, 0xB6}};

// ---- shared records ------------------------------------------------------------------------------

struct NET_ROUTE {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;
};
static_assert(sizeof(NET_ROUTE) == 12);

// What a link stage hands to DNSConnect and HTTPConnect.
struct NetLinkConfig {
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 RouteCount;
  NET_ROUTE* Routes;  // RouteCount routes of 12 bytes
};
static_assert(offsetof(NetLinkConfig, RouteCount) == 8);
static_assert(offsetof(NetLinkConfig, Routes) == 16);

// The local address of a PPP link, then the server address the resolver found.
struct LINK_ADDRESS_RECORD {
  EFI_IPv4_ADDRESS LocalAddress;
  EFI_IPv4_ADDRESS RemoteIP;
};
static_assert(sizeof(LINK_ADDRESS_RECORD) == 8);

struct DnsConnection;
struct HttpConnection;
struct PppoeContext;
struct PppoeConfig;

// ---- the five interfaces -------------------------------------------------------------------------

struct TARQ_DNS_PROTOCOL;
typedef EFI_STATUS(EFIAPI* TARQ_DNS_DEVICE_HANDLE)(TARQ_DNS_PROTOCOL* This, UINTN* Count, EFI_HANDLE** Handles);
typedef EFI_STATUS(EFIAPI* TARQ_DNS_INIT)(TARQ_DNS_PROTOCOL* This, DnsConnection** Connection,
                                          const EFI_IPv4_ADDRESS* SubnetMask);
typedef EFI_STATUS(EFIAPI* TARQ_DNS_CONNECT)(TARQ_DNS_PROTOCOL* This, EFI_HANDLE Device, NetLinkConfig* Link,
                                             DnsConnection* Connection);
typedef EFI_STATUS(EFIAPI* TARQ_DNS_GET_IP_BY_NAME)(TARQ_DNS_PROTOCOL* This, DnsConnection* Connection,
                                                    const CHAR8* HostName);
typedef EFI_STATUS(EFIAPI* TARQ_DNS_GET_IDX_IP_BY_NAME)(TARQ_DNS_PROTOCOL* This, DnsConnection* Connection);
struct TARQ_DNS_PROTOCOL {
  EFI_HANDLE ImageHandle;
  EFI_HANDLE InterfaceHandle;
  TARQ_DNS_DEVICE_HANDLE DNSDeviceHandle;
  TARQ_DNS_INIT DNSInit;
  TARQ_DNS_CONNECT DNSConnect;
  TARQ_DNS_GET_IP_BY_NAME GetIPbyName;
  TARQ_DNS_GET_IDX_IP_BY_NAME DNS_GetIdxIPbyName;
};
static_assert(offsetof(TARQ_DNS_PROTOCOL, DNSDeviceHandle) == 16);
static_assert(offsetof(TARQ_DNS_PROTOCOL, DNS_GetIdxIPbyName) == 48);

struct TARQ_HTTP_PROTOCOL;
typedef EFI_STATUS(EFIAPI* TARQ_HTTP_DEVICE_HANDLE)(TARQ_HTTP_PROTOCOL* This, UINTN* Count, EFI_HANDLE** Handles);
typedef EFI_STATUS(EFIAPI* TARQ_PARSE_DOTTED_QUAD)(const CHAR16* Text, UINT8* Address);
typedef EFI_STATUS(EFIAPI* TARQ_HTTP_INIT)(TARQ_HTTP_PROTOCOL* This, HttpConnection** Connection,
                                           const EFI_IPv4_ADDRESS* StationAddress, const EFI_IPv4_ADDRESS* SubnetMask);
typedef EFI_STATUS(EFIAPI* TARQ_HTTP_CONNECT)(TARQ_HTTP_PROTOCOL* This, EFI_HANDLE Device, NetLinkConfig* Link,
                                              HttpConnection* Connection);
typedef EFI_STATUS(EFIAPI* TARQ_HTTP_GET_IDX)(TARQ_HTTP_PROTOCOL* This, HttpConnection* Connection, const CHAR8* Host,
                                              const CHAR8* Path);
typedef EFI_STATUS(EFIAPI* TARQ_HTTP_DISCONNECT)(TARQ_HTTP_PROTOCOL* This, HttpConnection* Connection);
struct TARQ_HTTP_PROTOCOL {
  EFI_HANDLE ImageHandle;
  EFI_HANDLE InterfaceHandle;
  HttpConnection* Connection;  // stored by the update flow after a successful HTTPConnect
  TARQ_HTTP_DEVICE_HANDLE DeviceHandle;
  TARQ_PARSE_DOTTED_QUAD ParseDottedQuad;
  TARQ_HTTP_INIT HTTPInit;
  TARQ_HTTP_CONNECT HTTPConnect;
  TARQ_HTTP_GET_IDX GET_Idx;
  VOID* Reserved;  // null: never called
  TARQ_HTTP_DISCONNECT HTTPDisconnect;
  CHAR16* DownloadFileName;  // the name downloads are written under on USB volumes
};
static_assert(offsetof(TARQ_HTTP_PROTOCOL, Connection) == 16);
static_assert(offsetof(TARQ_HTTP_PROTOCOL, GET_Idx) == 56);
static_assert(offsetof(TARQ_HTTP_PROTOCOL, Reserved) == 64);
static_assert(offsetof(TARQ_HTTP_PROTOCOL, DownloadFileName) == 80);

// The PPPoE client's members take its own context and configuration records (PppRecords.h).
struct TARQ_PPPOE_PROTOCOL;
typedef EFI_STATUS(EFIAPI* TARQ_PPPOE_DEVICE_HANDLE)(TARQ_PPPOE_PROTOCOL* This, UINTN* Count, EFI_HANDLE** Handles);
typedef EFI_STATUS(EFIAPI* TARQ_PPPOE_INIT)(TARQ_PPPOE_PROTOCOL* This, EFI_HANDLE Device, PppoeContext** Context,
                                            PppoeConfig* Config);
typedef EFI_STATUS(EFIAPI* TARQ_PPPOE_DISCOVERY)(TARQ_PPPOE_PROTOCOL* This, PppoeContext* Context);
// LocalAddress and DnsServer receive 4 bytes each.
typedef EFI_STATUS(EFIAPI* TARQ_PPPOE_SESSION)(TARQ_PPPOE_PROTOCOL* This, PppoeContext* Context, UINT8* LocalAddress,
                                               UINT8* DnsServer);
typedef EFI_STATUS(EFIAPI* TARQ_PPPOE_STOP)(TARQ_PPPOE_PROTOCOL* This, PppoeContext* Context);
struct TARQ_PPPOE_PROTOCOL {
  EFI_HANDLE ImageHandle;
  EFI_HANDLE InterfaceHandle;
  TARQ_PPPOE_DEVICE_HANDLE DeviceHandle;
  TARQ_PPPOE_INIT PPPOEInit;
  TARQ_PPPOE_DISCOVERY Discovery;
  TARQ_PPPOE_SESSION Session;
  TARQ_PPPOE_STOP PPPOE_Stop;
};
static_assert(offsetof(TARQ_PPPOE_PROTOCOL, DeviceHandle) == 16);
static_assert(offsetof(TARQ_PPPOE_PROTOCOL, PPPOEInit) == 24);
static_assert(offsetof(TARQ_PPPOE_PROTOCOL, Discovery) == 32);
static_assert(offsetof(TARQ_PPPOE_PROTOCOL, Session) == 40);
static_assert(offsetof(TARQ_PPPOE_PROTOCOL, PPPOE_Stop) == 48);

struct TARQ_CABLE_PROTOCOL;
typedef EFI_STATUS(EFIAPI* TARQ_CABLE_DEVICE_HANDLE)(TARQ_CABLE_PROTOCOL* This, UINTN* Count, EFI_HANDLE** Handles);
typedef EFI_STATUS(EFIAPI* TARQ_CABLE_START)(TARQ_CABLE_PROTOCOL* This, EFI_HANDLE Device, NetLinkConfig* Link);
typedef EFI_STATUS(EFIAPI* TARQ_CABLE_STOP)(TARQ_CABLE_PROTOCOL* This);
struct TARQ_CABLE_PROTOCOL {
  EFI_HANDLE ImageHandle;  // no interface handle in this one
  TARQ_CABLE_DEVICE_HANDLE DeviceHandle;
  TARQ_CABLE_START Start;
  TARQ_CABLE_STOP Stop;
};
static_assert(offsetof(TARQ_CABLE_PROTOCOL, DeviceHandle) == 8);
static_assert(offsetof(TARQ_CABLE_PROTOCOL, Stop) == 24);

struct TARQ_DOWNLOAD_PROTOCOL;
typedef EFI_STATUS(EFIAPI* TARQ_DOWNLOAD_FILE)(TARQ_DOWNLOAD_PROTOCOL* This, const CHAR8* Host, const CHAR8* Path,
                                               UINT8 Unzip, UINT8 CopyToUsb, VOID** Rom, UINTN* RomSize);
typedef EFI_STATUS(EFIAPI* TARQ_GET_DOWNLOAD_PROGRESS)(TARQ_DOWNLOAD_PROTOCOL* This, UINT64* Total, UINT64* Received);
struct TARQ_DOWNLOAD_PROTOCOL {
  HttpConnection* Connection;  // stored by the update flow with the HTTP one
  TARQ_DOWNLOAD_FILE Download_File;
  TARQ_GET_DOWNLOAD_PROGRESS GetDownloadProgress;
};
static_assert(offsetof(TARQ_DOWNLOAD_PROTOCOL, Download_File) == 8);
static_assert(offsetof(TARQ_DOWNLOAD_PROTOCOL, GetDownloadProgress) == 16);

extern TARQ_DNS_PROTOCOL tarqdns;
extern TARQ_HTTP_PROTOCOL tarqhttp;
extern TARQ_PPPOE_PROTOCOL tarqpppoe;
extern TARQ_CABLE_PROTOCOL tarqcable;
extern TARQ_DOWNLOAD_PROTOCOL tarqdownload;

// ---- shared values (zero at load) ----------------------------------------------------------------
extern LINK_ADDRESS_RECORD LinkAddressRecord;
extern EFI_IPv4_ADDRESS DnsServerAddress;
extern EFI_IPv4_ADDRESS DnsStationAddress;
extern volatile UINT64 DownloadTotalSize;
extern volatile UINT64 DownloadReceivedSize;

// The time as a 32-bit number: ((~Hour & 0xFF) << 24 | Day << 16 | Minute << 8 | Second) ^ (Year << 7)
// ^ Nanosecond.
UINT32 RandomFromTime();
// Sixteen bits for a protocol identifier: from the platform's random-number protocol, or from
// RandomFromTime where the platform has none.
UINT16 NetRandom16();

// Puts every record and shared value above back to its load value and frees what the stack kept
// (the driver's teardown).
VOID ResetNetworkStackState();

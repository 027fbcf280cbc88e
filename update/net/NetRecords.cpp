/*
 * Defines the protocol records through which the network stack's DNS, HTTP, PPPoE, cable and
 * download functions are called, with the addresses and progress counters they share. It also
 * supplies 16-bit random numbers, from the firmware's generator or else from the clock. At
 * teardown one function frees the connection, resets the other modules and returns the records to
 * their starting values, leaving the function pointers in place.
 */
#include "update/net/NetRecords.h"

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "uefi/Protocol/Rng.h"
#include "update/net/CableLink.h"
#include "update/net/DnsResolver.h"
#include "update/net/Download.h"
#include "update/net/HttpClient.h"
#include "update/net/InflateRaw.h"
#include "update/net/PppLink.h"
#include "update/net/PppoeClient.h"

// The records are filled by position, so their order here must follow the member order of their
// types.
TARQ_DNS_PROTOCOL tarqdns = {nullptr, nullptr, DNSDeviceHandle, DNSInit, DNSConnect, GetIPbyName, DNS_GetIdxIPbyName};
TARQ_HTTP_PROTOCOL tarqhttp = {nullptr,     nullptr, nullptr, HttpDeviceHandle, ParseDottedQuad,       HTTPInit,
                               HTTPConnect, GET_Idx, nullptr, HTTPDisconnect,   DownloadFileNameBuffer};
TARQ_PPPOE_PROTOCOL tarqpppoe = {nullptr, nullptr, PppoeDeviceHandle, PPPOEInit, Discovery, Session, PPPOE_Stop};
TARQ_CABLE_PROTOCOL tarqcable = {nullptr, CableDeviceHandle, CableStart, CableStop};
TARQ_DOWNLOAD_PROTOCOL tarqdownload = {nullptr, Download_File, GetDownloadProgress};

LINK_ADDRESS_RECORD LinkAddressRecord;
EFI_IPv4_ADDRESS DnsServerAddress;
EFI_IPv4_ADDRESS DnsStationAddress;
volatile UINT64 DownloadTotalSize;
volatile UINT64 DownloadReceivedSize;

UINT32 RandomFromTime() {
  EFI_TIME now{};
  PlatformServices.RuntimeServices->GetTime(&now, nullptr);
  // On day 5 of 2024 at 10:20:30 this gives 0xF505141E; the year then turns it into 0xF506E01E
  // when the nanoseconds are 0.
  UINT32 value = (static_cast<UINT32>(~now.Hour) & 0xFF) << 24 | static_cast<UINT32>(now.Day) << 16 |
                 static_cast<UINT32>(now.Minute) << 8 | now.Second;
  return value ^ (static_cast<UINT32>(now.Year) << 7) ^ now.Nanosecond;
}

UINT16 NetRandom16() {
  EFI_RNG_PROTOCOL* rng = nullptr;
  if (!EFI_ERROR(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gEfiRngProtocolGuid), nullptr,
                                                               reinterpret_cast<VOID**>(&rng))) &&
      rng != nullptr) {
    UINT8 bytes[2] = {};
    if (!EFI_ERROR(rng->GetRNG(rng, nullptr, sizeof bytes, bytes)))
      return static_cast<UINT16>(bytes[0] << 8 | bytes[1]);
  }
  // Reached when the generator is absent or fails. The cast keeps the low half, so the hour and
  // day drop out.
  return static_cast<UINT16>(RandomFromTime());
}

VOID ResetNetworkStackState() {
  // The connection the update flow stored in both records.
  HttpConnection* connection = tarqhttp.Connection != nullptr ? tarqhttp.Connection : tarqdownload.Connection;
  // Only the local pointer is passed, so both records keep the old address until they are cleared
  // below. Taking one pointer from the two means a shared connection is freed once.
  FreeHttpConnection(&connection);
  ResetHttpClientState();
  ResetDnsResolverState();
  ResetDownloadState();
  ResetInflateTables();
  tarqdns.ImageHandle = tarqdns.InterfaceHandle = nullptr;
  tarqhttp.ImageHandle = tarqhttp.InterfaceHandle = nullptr;
  tarqhttp.Connection = nullptr;
  tarqhttp.DownloadFileName = DownloadFileNameBuffer;
  tarqpppoe.ImageHandle = tarqpppoe.InterfaceHandle = nullptr;
  tarqcable.ImageHandle = nullptr;
  tarqdownload.Connection = nullptr;
  LinkAddressRecord = LINK_ADDRESS_RECORD{};
  DnsServerAddress = EFI_IPv4_ADDRESS{};
  DnsStationAddress = EFI_IPv4_ADDRESS{};
  DownloadTotalSize = 0;
  DownloadReceivedSize = 0;
}

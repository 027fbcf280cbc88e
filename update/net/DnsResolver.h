// The DNS resolver of the tarqdns interface: a child of the platform's UDPv4 service towards one
// DNS server on port 53, one standard A query, the first A record of the reply into RemoteIP.
#pragma once

#include "uefi/Protocol/ServiceBinding.h"
#include "uefi/Protocol/Udp4.h"
#include "update/net/NetRecords.h"

constexpr UINTN kDnsReceiveBufferBytes = 512;
// Room for the longest name (253 characters in labels of up to 63) with header, type and class.
constexpr UINTN kDnsQueryBytes = 12 + 255 + 4;
constexpr UINTN kDnsMaxLabel = 63;
// 100-ns units of the wait for a transmit or a reply.
constexpr UINT64 kDnsWaitTime = 100'000'000;
// The UDP port of a DNS server.
constexpr UINT16 kDnsPort = 53;

struct UdpTransport {
  EFI_EVENT_NOTIFY TransmitNotify;
  EFI_EVENT_NOTIFY ReceiveNotify;
  EFI_UDP4_PROTOCOL* Udp;
  EFI_HANDLE Child;
  EFI_SERVICE_BINDING_PROTOCOL* ServiceBinding;
  EFI_UDP4_COMPLETION_TOKEN TransmitToken;
  EFI_UDP4_COMPLETION_TOKEN ReceiveToken;
  EFI_UDP4_TRANSMIT_DATA TransmitData;
  EFI_UDP4_RECEIVE_DATA PresetReceive;  // one fragment of kDnsReceiveBufferBytes
  EFI_IPv4_ADDRESS StationAddress;
  UINT8 Reserved[4];
  EFI_IPv4_ADDRESS ServerAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  volatile UINT8 TransmitDone;
  volatile UINT8 ReceiveDone;
  UINT16 RemotePort;
  EFI_UDP4_SESSION_DATA* Session;
  EFI_HANDLE ImageHandle;  // the agent of the child's OpenProtocol
  BOOLEAN ChildOpen;
  UdpTransport* Older;  // the transports made before this one, freed at the driver's teardown
};

struct DnsConnection {
  NetLinkConfig* Link;
  UdpTransport* Transport;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE InterfaceHandle;
  EFI_UDP4_CONFIG_DATA* Configuration;
  UINT8 Reserved[8];
  UINT16 TransactionId;
};

// The members of tarqdns.
EFI_STATUS EFIAPI DNSDeviceHandle(TARQ_DNS_PROTOCOL* This, UINTN* Count, EFI_HANDLE** Handles);
EFI_STATUS EFIAPI DNSInit(TARQ_DNS_PROTOCOL* This, DnsConnection** Connection, const EFI_IPv4_ADDRESS* SubnetMask);
EFI_STATUS EFIAPI DNSConnect(TARQ_DNS_PROTOCOL* This, EFI_HANDLE Device, NetLinkConfig* Link,
                             DnsConnection* Connection);
// Success with the address in LinkAddressRecord.RemoteIP; EFI_NOT_FOUND when the server's reply
// holds no usable A record (RemoteIP unchanged); EFI_TIMEOUT when no reply of the server to this
// query came within 10 s (replies from elsewhere, with another id or question are ignored);
// EFI_INVALID_PARAMETER for a name that is no host name.
EFI_STATUS EFIAPI GetIPbyName(TARQ_DNS_PROTOCOL* This, DnsConnection* Connection, const CHAR8* HostName);
// The same for the board's built-in name of the update server.
EFI_STATUS EFIAPI DNS_GetIdxIPbyName(TARQ_DNS_PROTOCOL* This, DnsConnection* Connection);

// The query for HostName with the given id into Query (kDnsQueryBytes); its length, or 0 for a name
// that cannot be sent (empty, an empty label, a label over 63 characters, too long).
UINTN BuildDnsQuery(const CHAR8* HostName, UINT16 Id, UINT8* Query);

enum DnsReplyVerdict : INTN {
  kDnsReplyAnswer = 0,   // an A record: *Address holds it
  kDnsReplyRefused = 1,  // the server's reply to this query, without a usable A record
  kDnsReplyForeign = 2,  // not a reply to this query: ignored
};
// Judges Length bytes of Reply against the query it should answer.
DnsReplyVerdict CheckDnsReply(const UINT8* Query, UINTN QueryLength, const UINT8* Reply, UINTN Length,
                              EFI_IPv4_ADDRESS* Address);

// Frees a connection DNSInit made and its configuration, and clears *Connection.
VOID FreeDnsConnection(DnsConnection** Connection);

// The transport the UDP operations work on, and the network device DNSConnect or HTTPConnect
// named last.
extern UdpTransport* CurrentUdpTransport;
extern EFI_HANDLE CurrentNetDevice;
// Closes and frees every transport (the driver's teardown).
VOID ResetDnsResolverState();

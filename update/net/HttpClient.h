// The HTTP client of the tarqhttp interface: HTTP/1.1 over one TCPv4 connection to port 80 of the
// address the resolver left in RemoteIP, one GET at a time, one body of Content-Length bytes.
#pragma once

#include "uefi/Protocol/ServiceBinding.h"
#include "uefi/Protocol/Tcp4.h"
#include "update/net/NetRecords.h"
#include "update/net/UpdateIndex.h"

constexpr UINTN kTcpReceiveBytes = 4096;
constexpr UINTN kHttpRequestBytes = 1024;
constexpr UINTN kHttpPathBytes = 128;  // paths of up to 127 characters
// A reply's header block may not be longer than this.
constexpr UINTN kHttpHeaderLimit = 16384;
// The largest body accepted (the zipped image, the index).
constexpr UINT64 kHttpBodyLimit = 64ull << 20;
// 100-ns units a TCP operation may wait without completing (connect, send, a reply's next bytes,
// close) before it is cancelled with EFI_TIMEOUT.
constexpr UINT64 kTcpWaitTime = 300'000'000;
constexpr UINTN kHttpOutputNameChars = 128;
// The status every failed request or reply answers (all bits set).
constexpr EFI_STATUS kHttpFailed = ~static_cast<EFI_STATUS>(0);

struct TcpTransport {
  EFI_EVENT_NOTIFY ConnectNotify;
  EFI_EVENT_NOTIFY TransmitNotify;
  EFI_EVENT_NOTIFY ReceiveNotify;
  EFI_EVENT_NOTIFY CloseNotify;
  EFI_TCP4_PROTOCOL* Tcp;
  EFI_HANDLE Child;
  EFI_SERVICE_BINDING_PROTOCOL* ServiceBinding;
  EFI_TCP4_CONNECTION_TOKEN ConnectToken;
  EFI_TCP4_IO_TOKEN TransmitToken;
  EFI_TCP4_IO_TOKEN ReceiveToken;
  EFI_TCP4_TRANSMIT_DATA TransmitData;
  EFI_TCP4_RECEIVE_DATA ReceiveData;
  EFI_TCP4_CLOSE_TOKEN CloseToken;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  volatile UINT8 ConnectDone;
  volatile UINT8 TransmitDone;
  volatile UINT8 ReceiveDone;
  volatile UINT8 CloseDone;
  UINT16 RemotePort;
  UINT8* ReceiveBuffer;  // kTcpReceiveBytes + 1
  EFI_HANDLE ImageHandle;
  BOOLEAN ChildOpen;
  TcpTransport* Older;  // the transports made before this one, freed at the driver's teardown
};

struct HttpConnection {
  NetLinkConfig* Link;
  UINT8* RomBuffer;
  UINT64 RomSize;
  UINT8* ZipBuffer;
  UINT64 ZipSize;
  CHAR16 OutputFileName[kHttpOutputNameChars];
  TcpTransport* Transport;
  VOID* Reserved;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE InterfaceHandle;
  UINT8 IndexEntryCount;
  IndexEntry* IndexTable;
  EFI_TCP4_CONFIG_DATA* Configuration;
  EFI_TCP4_OPTION* Option;
};

// The members of tarqhttp (ParseDottedQuad takes no record).
EFI_STATUS EFIAPI HttpDeviceHandle(TARQ_HTTP_PROTOCOL* This, UINTN* Count, EFI_HANDLE** Handles);
EFI_STATUS EFIAPI ParseDottedQuad(const CHAR16* Text, UINT8* Address);
EFI_STATUS EFIAPI HTTPInit(TARQ_HTTP_PROTOCOL* This, HttpConnection** Connection,
                           const EFI_IPv4_ADDRESS* StationAddress, const EFI_IPv4_ADDRESS* SubnetMask);
EFI_STATUS EFIAPI HTTPConnect(TARQ_HTTP_PROTOCOL* This, EFI_HANDLE Device, NetLinkConfig* Link,
                              HttpConnection* Connection);
EFI_STATUS EFIAPI GET_Idx(TARQ_HTTP_PROTOCOL* This, HttpConnection* Connection, const CHAR8* Host, const CHAR8* Path);
EFI_STATUS EFIAPI HTTPDisconnect(TARQ_HTTP_PROTOCOL* This, HttpConnection* Connection);
// The member of tarqdownload that tells the progress of the running body.
EFI_STATUS EFIAPI GetDownloadProgress(TARQ_DOWNLOAD_PROTOCOL* This, UINT64* Total, UINT64* Received);

// Sends GET Path to Host on the current transport: 0, or kHttpFailed when the request cannot be
// made (a host or path refused, too long) or sent.
EFI_STATUS HTTP_GET(HttpConnection* Connection, const CHAR8* Host, const CHAR8* Path);
// The reply's body into a fresh pool buffer *Body of *BodySize bytes: success for a 200 reply
// with its whole Content-Length; kHttpFailed for another status, a missing, malformed or too large
// Content-Length, a header block past its limit or a receive error; EFI_CONNECTION_FIN when the
// server closed first; EFI_TIMEOUT when it went quiet. *Body is null after a failure.
EFI_STATUS HTTP_RecieveFile(HttpConnection* Connection, TcpTransport* Transport, UINT8** Body, UINTN* BodySize);
// The status code of the first "HTTP/" in Length bytes of Reply: the three digits 9 positions
// after it; 0 without one.
UINTN GetResponseCode(const CHAR8* Reply, UINTN Length);

// The request text for Host and Path into Request (Size bytes, NUL-terminated): its length, or 0
// when the host is no host name, the path holds a control character or a space, or it does not
// fit. Characters outside a URL path's set are percent-encoded.
UINTN BuildHttpRequest(const CHAR8* Host, const CHAR8* Path, CHAR8* Request, UINTN Size);

struct HttpHead {
  UINTN StatusCode;
  INT64 ContentLength;  // -1: none
  UINTN HeaderLength;   // through the blank line
};
// Judges the start of a reply: TRUE with the head once Length bytes of Reply hold the whole header
// block; FALSE while they do not (*Complete FALSE) or when it is malformed (*Complete TRUE): no
// status line, a Content-Length that is not one number, two that differ.
BOOLEAN ParseHttpHead(const CHAR8* Reply, UINTN Length, HttpHead* Head, BOOLEAN* Complete);

// Frees what the connection holds (body, image, index table, configuration) and the connection.
VOID FreeHttpConnection(HttpConnection** Connection);

extern TcpTransport* CurrentTcpTransport;
// Closes and frees every transport (the driver's teardown).
VOID ResetHttpClientState();

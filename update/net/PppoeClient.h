// The PPPoE client (RFC 2516): the client context of one network device, the discovery stage
// (PADI, PADO, PADR, PADS, PADT), the building and sending of every PPPoE frame, the receive
// path up to the hand-over of PPP packets, the 0.5-second resend timer and the termination. The
// link's PPP runs in PppLink and PppAuth.
#pragma once

#include "update/net/NetRecords.h"
#include "update/net/PppRecords.h"

// The interface's members (NetRecords.h).
EFI_STATUS EFIAPI PppoeDeviceHandle(TARQ_PPPOE_PROTOCOL* This, UINTN* Count, EFI_HANDLE** Handles);
EFI_STATUS EFIAPI PPPOEInit(TARQ_PPPOE_PROTOCOL* This, EFI_HANDLE Device, PppoeContext** Context, PppoeConfig* Config);
EFI_STATUS EFIAPI Discovery(TARQ_PPPOE_PROTOCOL* This, PppoeContext* Context);
EFI_STATUS EFIAPI PPPOE_Stop(TARQ_PPPOE_PROTOCOL* This, PppoeContext* Context);

// Fills the account and password of a zeroed configuration from the user's UTF-16 texts:
// EFI_INVALID_PARAMETER (nothing written) for a text over 40 characters or a character above
// 0xFF, which 8 bits cannot carry.
EFI_STATUS FillPppoeCredentials(PppoeConfig* Config, const CHAR16* Account, const CHAR16* Password);

// Publishes the session in TarqPppoeData (installed on the image handle the first time).
EFI_STATUS InstallPppoeDataProtocol(PppoeContext* Context);
// Sends a complete frame and takes it over (it is wiped and freed once sent).
EFI_STATUS PPPOE_Send_Frame(PppoeContext* Context, VOID* Ignored, UINT8* Frame);
// A new zeroed session frame of 22 + PayloadLength bytes addressed to the server, or null.
UINT8* BuildSessionFrame(PppLinkRecord* Link, VOID* Ignored, UINTN PayloadLength, UINT16 Protocol);
VOID PPPOETerminate(PppoeContext* Context);
EFI_STATUS ConfigureMnpEtherType(PppoeContext* Context, UINT16 EtherType);

// The receive path below MNP (OnMnpReceive hands every delivered frame to it): Ethernet
// addresses, EtherType and the bytes from the PPPoE header on, DataLength of them.
VOID PppoeReceiveFrame(PppoeContext* Context, const UINT8* Destination, const UINT8* Source, UINT16 EtherType,
                       const UINT8* Data, UINTN DataLength);

// The driver's teardown: every context of the run freed (children closed and destroyed, timers
// and events closed, secrets wiped), TarqPppoeData uninstalled and freed, the shared values reset.
VOID ResetPppoeState();

// Big-endian fields of frames.
inline UINT16 ReadBe16(const UINT8* At) { return static_cast<UINT16>(At[0] << 8 | At[1]); }
inline VOID WriteBe16(UINT8* At, UINT16 Value) {
  At[0] = static_cast<UINT8>(Value >> 8);
  At[1] = static_cast<UINT8>(Value);
}

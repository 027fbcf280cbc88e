// PPP link control over the PPPoE session: LCP (RFC 1661) and IPCP (RFC 1332 with the DNS
// options of RFC 1877), their state machines and option checks, the packets they send, and
// `Session`, which brings the link up through authentication (PppAuth) to IPCP Opened.
#pragma once

#include "update/net/NetRecords.h"
#include "update/net/PppRecords.h"

EFI_STATUS EFIAPI Session(TARQ_PPPOE_PROTOCOL* This, PppoeContext* Context, UINT8* LocalAddress, UINT8* DnsServer);
EFI_STATUS InitPppEnvironment(TARQ_PPPOE_PROTOCOL* This, PppoeContext* Context, PppoeConfig* Config);
// Wipes and frees the protocol records of the link (not the link record itself).
VOID FreePppEnvironment(PppLinkRecord* Link);
PppProtocolRecord* FindPppProtocol(PppLinkRecord* Link, UINT16 Type);
EFI_STATUS CheckPppOutput(PppLinkRecord* Link, UINTN Action);
EFI_STATUS LcpOutput(PppLinkRecord* Link, UINTN Action);

// A received session frame (validated: LENGTH within the frame) by its PPP protocol.
VOID DispatchPppPacket(PppLinkRecord* Link, UINT8* Frame);
VOID PPP_LCP_Interpret(PppLinkRecord* Link, UINT8* Frame);
VOID PPP_NCP_IP_Interpret(PppLinkRecord* Link, UINT8* Frame);

// Senders; the answers use the received packet stored in LcpData.
EFI_STATUS LCP_Send_Config_Req(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame);
EFI_STATUS LCP_Send_Ack(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame);
EFI_STATUS LCP_Send_Nack(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame);
EFI_STATUS LCP_Send_Reject(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame);
EFI_STATUS LCP_Send_Terminate_Req(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame);
EFI_STATUS LCP_Send_Terminate_Ack(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame);
EFI_STATUS LCP_Send_Code_Reject(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame);
EFI_STATUS LCP_Send_Protocol_Reject(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame);
EFI_STATUS LCP_Send_Echo_Reply(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame);
EFI_STATUS NCP_IP_Send_Config_Req(PppLinkRecord* Link, PppProtocolRecord* Ipcp, UINT8* Frame);

// The checks of received option lists: 0, or EFI_UNSUPPORTED when an option had to be refused.
EFI_STATUS LCP_Configure_Req_Check(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame);
EFI_STATUS LCP_Configure_Nak_Check(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame);
EFI_STATUS LCP_Configure_Reject_Check(PppLinkRecord* Link, LcpData* Lcp, UINT8* Frame);
EFI_STATUS NCP_Configure_Req_Check(PppLinkRecord* Link, PppProtocolRecord* Ipcp, UINT8* Frame);
EFI_STATUS NCP_Configure_Nak_Check(PppLinkRecord* Link, PppProtocolRecord* Ipcp, UINT8* Frame);
EFI_STATUS NCP_IP_Configure_Reject_Check(PppLinkRecord* Link, PppProtocolRecord* Ipcp, UINT8* Frame);

// A 32-bit value from the platform's random-number protocol, or from the time without one.
UINT32 PppRandom32();
// The shared values back to their load values (the driver's teardown).
VOID ResetPppLinkState();

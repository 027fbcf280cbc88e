// PPP authentication: PAP (RFC 1334) and CHAP with MD5 (RFC 1994). The link is always the side
// that is authenticated; the account and password never reach the debug log.
#pragma once

#include "update/net/PppRecords.h"

EFI_STATUS PAP_Send_Authenticate(PppLinkRecord* Link, PppProtocolRecord* Pap);
VOID PPP_PAP_Interpret(PppLinkRecord* Link, UINT8* Frame);
// CHAP packets, in LCP Opened only.
VOID PPP_CHAP_Interpret(PppLinkRecord* Link, UINT8* Frame);
EFI_STATUS CHAP_Send_Response(PppLinkRecord* Link, UINT8* Frame);
// The PAP password and the CHAP secret wiped (after an attempt); Chap FALSE keeps the CHAP
// secret, which a later Challenge of the open link still needs.
VOID WipePppSecrets(PppLinkRecord* Link, BOOLEAN Chap = TRUE);

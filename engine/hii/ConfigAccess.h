// Setup variables that live in other drivers' varstores, read and written as HII configuration
// strings: the GUID=/NAME=/PATH= header, requests through HII Configuration Routing (or, for
// name/value varstores, the owning driver's Config Access), the response parser, write strings
// for RouteConfig, and the merge of a block of bytes into the form browser's pending data.
//
// While a request or a write is out, the in-callback flag is set and the variable's HII handle is
// the current callback context, so that the engine's BrowserCallback answers the driver.
// Sizes are in bytes; strings are fresh pool buffers owned by the caller.
#pragma once

#include "SetupDataLayout.h"
#include "uefi/UefiBase.h"

// The network driver's storage that is never written back.
inline constexpr EFI_GUID gUndiNvDataGuid = {
    0xA31ABB16, 0xC627, 0x475B, {0x98, 0x8E, 0x7E, 0xE0, 0x77, 0x67, 0x40, 0xF3}};

// ---- headers and requests ----------------------------------------------------------------------

// "GUID=" + the record's GUID bytes, "&NAME=" + Name (null: the record's name) as 4 digits per
// character, "&PATH=" + the bytes of DriverHandle's device path, all lower-case hex. The need is
// (device-path bytes + 2 x name characters) x 4 + 100 bytes: EFI_BUFFER_TOO_SMALL with the need
// in *Size when the buffer is smaller. The status of the device-path look-up is returned as is.
EFI_STATUS BuildConfigHeader(CHAR16* Buffer, UINTN* Size, const SetupVariableRecord* Record, const CHAR16* Name,
                             EFI_HANDLE DriverHandle);
// The header of the record in a new buffer, the owner being the driver of the record's package
// list; the caller's previous *Header is freed. *Size: the new buffer's size.
EFI_STATUS AllocConfigHeader(const SetupVariableRecord* Record, CHAR16** Header, UINTN* Size);
// Appends "&OFFSET=%x&WIDTH=%x" to the string in *Request (a buffer of *Size bytes), growing it
// when it has no room.
EFI_STATUS AppendOffsetWidth(CHAR16** Request, UINTN* Size, UINTN Offset, UINTN Width);

// ---- responses ---------------------------------------------------------------------------------

// The response starts with "GUID=" and holds "&NAME=" and "&PATH=" (name/value) or "&NAME=",
// "&PATH=", "&OFFSET=", "&WIDTH=" and "&VALUE=" (buffer), in this order; else EFI_NOT_FOUND.
EFI_STATUS CheckConfigResponse(const CHAR16* Response, BOOLEAN IsNameValue);
// Hex digits (last byte first) into *Buffer of *Size bytes; a buffer too small for the digits is
// replaced by a zero-filled one of the need (the old one freed, *Size updated).
EFI_STATUS ConfigHexToValue(UINT8** Buffer, UINTN* Size, const CHAR16* Hex);
// Widths up to 8 bytes as ConfigHexToValue; wider values as 4-digit UTF-16 units, the buffer
// grown to at least Width bytes and to the digits' need.
EFI_STATUS ConfigHexToLargeValue(UINT8** Buffer, UINTN* Size, const CHAR16* Hex, UINTN Width);
// Checks the response and takes the record's value from it: the digits after the first "&VALUE="
// (buffer varstores) or after "&NAME=" of the record's name behind the header (name/value). The
// value is handed out in a new zero-filled buffer of at least the record's size.
EFI_STATUS ParseConfigResponseValue(const SetupVariableRecord* Record, const CHAR16* Response, UINT8** Buffer);

// ---- reading and writing -----------------------------------------------------------------------

// Reads the variable from its owner; *Buffer receives a new buffer of at least the record's
// size, zero-filled behind a shorter value. Buffer varstores are asked for Offset and Width.
EFI_STATUS ReadVariableViaConfig(const SetupVariableRecord* Record, UINT8** Buffer, UINTN Offset, UINTN Width);
// Writes Size bytes of Data through RouteConfig. The network driver's "UndiNVData" is never
// written: success at once.
EFI_STATUS WriteVariableViaConfig(const SetupVariableRecord* Record, const UINT8* Data, UINTN Size);

// ---- the browser's pending data ----------------------------------------------------------------

// Merges Block into the form browser's pending values of the variable (GUID and name): the
// browser's elements are read, their values dropped, the request filled from Block by
// BlockToConfig and stored back. EFI_NOT_FOUND without Form Browser2 or Configuration Routing.
EFI_STATUS SetBrowserVariableData(UINTN Size, const UINT8* Block, const EFI_GUID* Guid, const CHAR16* Name);
// Removes every "&VALUE=" element up to the next '&' from the string in a buffer of BufferSize
// bytes; nothing is read past the buffer.
VOID StripValueElements(CHAR16* String, UINTN BufferSize);
// Forgets the located browser and routing protocols (the driver's teardown).
VOID ResetConfigAccessState();

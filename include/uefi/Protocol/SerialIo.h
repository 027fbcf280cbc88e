// Serial I/O: the byte stream of a UART, beneath any terminal over it.
#pragma once

#include "uefi/UefiSpec.h"

inline constexpr EFI_GUID gEfiSerialIoProtocolGuid = {
    0xBB25CF6F, 0xF1D4, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0xFD}};

struct EFI_SERIAL_IO_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_SERIAL_RESET)(IN EFI_SERIAL_IO_PROTOCOL* This);
// Zero for BaudRate, ReceiveFifoDepth, Timeout, Parity, DataBits or StopBits selects the device's
// default. Timeout is in microseconds for one character.
typedef EFI_STATUS(EFIAPI* EFI_SERIAL_SET_ATTRIBUTES)(IN EFI_SERIAL_IO_PROTOCOL* This, IN UINT64 BaudRate,
                                                      IN UINT32 ReceiveFifoDepth, IN UINT32 Timeout, IN UINT32 Parity,
                                                      IN UINT8 DataBits, IN UINT32 StopBits);
// Some control bits are inputs from the line and can be read through GetControl but not set here.
typedef EFI_STATUS(EFIAPI* EFI_SERIAL_SET_CONTROL_BITS)(IN EFI_SERIAL_IO_PROTOCOL* This, IN UINT32 Control);
typedef EFI_STATUS(EFIAPI* EFI_SERIAL_GET_CONTROL_BITS)(IN EFI_SERIAL_IO_PROTOCOL* This, OUT UINT32* Control);
typedef EFI_STATUS(EFIAPI* EFI_SERIAL_WRITE)(IN EFI_SERIAL_IO_PROTOCOL* This, IN OUT UINTN* BufferSize,
                                             IN VOID* Buffer);
// BufferSize returns the bytes actually read. A timeout can come with part of the data delivered,
// so the caller must look at the count even on EFI_TIMEOUT.
typedef EFI_STATUS(EFIAPI* EFI_SERIAL_READ)(IN EFI_SERIAL_IO_PROTOCOL* This, IN OUT UINTN* BufferSize,
                                            OUT VOID* Buffer);

// The settings now in force. Parity and StopBits hold codes rather than counts: a StopBits of 2
// means one and a half.
struct EFI_SERIAL_IO_MODE {
  UINT32 ControlMask;
  UINT32 Timeout;
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 DataBits;
  UINT32 Parity;
  UINT32 StopBits;
};

struct EFI_SERIAL_IO_PROTOCOL {
  // Followed by 4 padding bytes, which put Reset at 8 and Write at 40.
  UINT32 Revision;
  EFI_SERIAL_RESET Reset;
  EFI_SERIAL_SET_ATTRIBUTES SetAttributes;
  EFI_SERIAL_SET_CONTROL_BITS SetControl;
  EFI_SERIAL_GET_CONTROL_BITS GetControl;
  EFI_SERIAL_WRITE Write;
  EFI_SERIAL_READ Read;
  EFI_SERIAL_IO_MODE* Mode;
};
static_assert(offsetof(EFI_SERIAL_IO_PROTOCOL, Write) == 40);
static_assert(offsetof(EFI_SERIAL_IO_PROTOCOL, Mode) == 56);

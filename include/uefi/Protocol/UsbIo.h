// USB I/O: one USB device interface as its driver sees it. Only the descriptor members are typed;
// the transfer members stay opaque until a caller needs them.
#pragma once

#include "uefi/UefiSpec.h"

inline constexpr EFI_GUID gEfiUsbIoProtocolGuid = {
    0x2B2F68D6, 0x0CD2, 0x44CF, {0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75}};

#pragma pack(push, 1)
struct EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;  // string descriptor index; 0 when the device has no serial number
  UINT8 NumConfigurations;
};
#pragma pack(pop)
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, IdVendor) == 8);
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, StrSerialNumber) == 16);
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18);

struct EFI_USB_IO_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_USB_IO_ENTRY)();
typedef EFI_STATUS(EFIAPI* EFI_USB_IO_GET_DEVICE_DESCRIPTOR)(IN EFI_USB_IO_PROTOCOL* This,
                                                             OUT EFI_USB_DEVICE_DESCRIPTOR* DeviceDescriptor);
// *String: a new pool buffer holding the string (the caller frees it).
typedef EFI_STATUS(EFIAPI* EFI_USB_IO_GET_STRING_DESCRIPTOR)(IN EFI_USB_IO_PROTOCOL* This, IN UINT16 LangID,
                                                             IN UINT8 StringID, OUT CHAR16** String);
// *LangIDTable: owned by the interface; *TableSize its size in bytes.
typedef EFI_STATUS(EFIAPI* EFI_USB_IO_GET_SUPPORTED_LANGUAGES)(IN EFI_USB_IO_PROTOCOL* This, OUT UINT16** LangIDTable,
                                                               OUT UINT16* TableSize);

struct EFI_USB_IO_PROTOCOL {
  EFI_USB_IO_ENTRY UsbControlTransfer;
  EFI_USB_IO_ENTRY UsbBulkTransfer;
  EFI_USB_IO_ENTRY UsbAsyncInterruptTransfer;
  EFI_USB_IO_ENTRY UsbSyncInterruptTransfer;
  EFI_USB_IO_ENTRY UsbIsochronousTransfer;
  EFI_USB_IO_ENTRY UsbAsyncIsochronousTransfer;
  EFI_USB_IO_GET_DEVICE_DESCRIPTOR UsbGetDeviceDescriptor;
  EFI_USB_IO_ENTRY UsbGetConfigDescriptor;
  EFI_USB_IO_ENTRY UsbGetInterfaceDescriptor;
  EFI_USB_IO_ENTRY UsbGetEndpointDescriptor;
  EFI_USB_IO_GET_STRING_DESCRIPTOR UsbGetStringDescriptor;
  EFI_USB_IO_GET_SUPPORTED_LANGUAGES UsbGetSupportedLanguages;
  EFI_USB_IO_ENTRY UsbPortReset;
};
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetDeviceDescriptor) == 48);
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetStringDescriptor) == 80);
static_assert(sizeof(EFI_USB_IO_PROTOCOL) == 104);

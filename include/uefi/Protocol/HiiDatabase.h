// HII Database protocol: package lists, their export and package notifications.
#pragma once

#include "uefi/HiiPackages.h"
#include "uefi/UefiSpec.h"

// Keeps package lists under handles. NewPackageList takes a list in and yields the handle by which
// the update, remove, export and driver lookup calls name it afterwards. Callers that want to
// follow changes register a function for one package type and one kind of event, and keep the
// returned notify handle to unregister it. Keyboard layouts are addressed by GUID instead of by
// list handle. Calls that fill a caller's buffer take its length in and give the needed length
// back, so a first call with length 0 sizes the buffer for a second.
struct EFI_HII_DATABASE_PROTOCOL;

#pragma pack(push, 1)
// A GUID package: the header and the GUID that names its kind, then the data.
struct EFI_HII_GUID_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  EFI_GUID Guid;
};
// 4 bytes of common header plus 16 of GUID, so the data starts at byte 20. Packing matters because
// packages follow one another without padding and may start at any address.
static_assert(sizeof(EFI_HII_GUID_PACKAGE_HDR) == 20);
#pragma pack(pop)

// Left incomplete, as the signatures below pass only pointers to it; this declaration alone does
// not allow sizeof or member access.
struct EFI_HII_KEYBOARD_LAYOUT;

typedef UINTN EFI_HII_DATABASE_NOTIFY_TYPE;
// NEW_PACK reports a package that arrives with a new list, while ADD_PACK reports one added to a
// list that already has a handle.
constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_NEW_PACK = 0x00000001;
constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_REMOVE_PACK = 0x00000002;
constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_EXPORT_PACK = 0x00000004;
constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_ADD_PACK = 0x00000008;

// PackageGuid is the GUID of a GUID package and null for every other type.
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_NOTIFY)(IN UINT8 PackageType, IN const EFI_GUID* PackageGuid,
                                                    IN const EFI_HII_PACKAGE_HEADER* Package, IN EFI_HII_HANDLE Handle,
                                                    IN EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

// DriverHandle ties the list to a driver's handle, which GetPackageListHandle later gives back.
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_NEW_PACK)(IN const EFI_HII_DATABASE_PROTOCOL* This,
                                                      IN const EFI_HII_PACKAGE_LIST_HEADER* PackageList,
                                                      IN EFI_HANDLE DriverHandle OPTIONAL, OUT EFI_HII_HANDLE* Handle);
// The handle is dead once this succeeds, so every holder of it must drop its copy.
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_REMOVE_PACK)(IN const EFI_HII_DATABASE_PROTOCOL* This,
                                                         IN EFI_HII_HANDLE Handle);
// Works by package type: packages of the types found in PackageList are replaced and the others
// stay. A list that holds only string packages thus leaves the forms alone, and Handle remains
// valid.
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_UPDATE_PACK)(IN const EFI_HII_DATABASE_PROTOCOL* This,
                                                         IN EFI_HII_HANDLE Handle,
                                                         IN const EFI_HII_PACKAGE_LIST_HEADER* PackageList);
// HandleBufferLength is in bytes.
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_LIST_PACKS)(IN const EFI_HII_DATABASE_PROTOCOL* This, IN UINT8 PackageType,
                                                        IN const EFI_GUID* PackageGuid,
                                                        IN OUT UINTN* HandleBufferLength, OUT EFI_HII_HANDLE* Handle);
// A null Handle exports every package list.
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_EXPORT_PACKS)(IN const EFI_HII_DATABASE_PROTOCOL* This,
                                                          IN EFI_HII_HANDLE Handle, IN OUT UINTN* BufferSize,
                                                          OUT EFI_HII_PACKAGE_LIST_HEADER* Buffer);
// PackageGuid goes with a GUID package and must be null for any other type. Keep NotifyHandle,
// since unregistering has no other way to name this registration.
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_REGISTER_NOTIFY)(IN const EFI_HII_DATABASE_PROTOCOL* This,
                                                             IN UINT8 PackageType, IN const EFI_GUID* PackageGuid,
                                                             IN EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                                             IN EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                                             OUT EFI_HANDLE* NotifyHandle);
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_UNREGISTER_NOTIFY)(IN const EFI_HII_DATABASE_PROTOCOL* This,
                                                               IN EFI_HANDLE NotificationHandle);
// The length is in bytes, not GUIDs: three layouts need 48. As a UINT16 it tops out at 65535
// bytes, room for 4095 whole GUIDs.
typedef EFI_STATUS(EFIAPI* EFI_HII_FIND_KEYBOARD_LAYOUTS)(IN const EFI_HII_DATABASE_PROTOCOL* This,
                                                          IN OUT UINT16* KeyGuidBufferLength,
                                                          OUT EFI_GUID* KeyGuidBuffer);
// A null KeyGuid asks for the current layout. KeyboardLayoutLength is again a 16-bit byte count,
// so wider sizes must not be narrowed into it unchecked.
typedef EFI_STATUS(EFIAPI* EFI_HII_GET_KEYBOARD_LAYOUT)(IN const EFI_HII_DATABASE_PROTOCOL* This,
                                                        IN const EFI_GUID* KeyGuid, IN OUT UINT16* KeyboardLayoutLength,
                                                        OUT EFI_HII_KEYBOARD_LAYOUT* KeyboardLayout);
// Makes a layout already in the database the current one; it does not add a layout, which arrives
// in a keyboard package.
typedef EFI_STATUS(EFIAPI* EFI_HII_SET_KEYBOARD_LAYOUT)(IN const EFI_HII_DATABASE_PROTOCOL* This,
                                                        IN const EFI_GUID* KeyGuid);
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_GET_PACK_HANDLE)(IN const EFI_HII_DATABASE_PROTOCOL* This,
                                                             IN EFI_HII_HANDLE PackageListHandle,
                                                             OUT EFI_HANDLE* DriverHandle);

// Member order is the binary contract, because callers reach each function by its offset. With
// 8-byte pointers GetPackageListHandle sits at 80, and a member inserted before it would send
// existing callers to the wrong function.
struct EFI_HII_DATABASE_PROTOCOL {
  EFI_HII_DATABASE_NEW_PACK NewPackageList;
  EFI_HII_DATABASE_REMOVE_PACK RemovePackageList;
  EFI_HII_DATABASE_UPDATE_PACK UpdatePackageList;
  EFI_HII_DATABASE_LIST_PACKS ListPackageLists;
  EFI_HII_DATABASE_EXPORT_PACKS ExportPackageLists;
  EFI_HII_DATABASE_REGISTER_NOTIFY RegisterPackageNotify;
  EFI_HII_DATABASE_UNREGISTER_NOTIFY UnregisterPackageNotify;
  EFI_HII_FIND_KEYBOARD_LAYOUTS FindKeyboardLayouts;
  EFI_HII_GET_KEYBOARD_LAYOUT GetKeyboardLayout;
  EFI_HII_SET_KEYBOARD_LAYOUT SetKeyboardLayout;
  EFI_HII_DATABASE_GET_PACK_HANDLE GetPackageListHandle;
};

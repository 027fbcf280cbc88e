/*
 * Starts and resets the operation table with stub functions, so callers can call its members
 * without a null check.
 */
#include "setupapp/NetworkFieldSeam.h"

namespace {

EFI_STATUS EFIAPI NoTextStore(UINT32 Role, const CHAR16* Text, UINTN Bytes) { return EFI_NOT_READY; }
EFI_STATUS EFIAPI NoOctetStore(UINT32 Role, UINT16 Value) { return EFI_NOT_READY; }

}  // namespace

NetworkFieldOperations NetworkFields = {NoTextStore, NoOctetStore};

VOID ResetNetworkFieldSeam() { NetworkFields = {NoTextStore, NoOctetStore}; }

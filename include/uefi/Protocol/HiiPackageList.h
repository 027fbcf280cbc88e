// The package list an image carries on its handle: the interface is the list header itself.
#pragma once

#include "uefi/HiiPackages.h"

typedef EFI_HII_PACKAGE_LIST_HEADER* EFI_HII_PACKAGE_LIST_PROTOCOL;

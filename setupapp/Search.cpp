/*
 * Returns at once when called, leaving the shown page as it was.
 */
#include "setupapp/Search.h"

VOID EFIAPI OpenSearchDialog(VOID* Context, VOID* Object, VOID* Cookie) {}

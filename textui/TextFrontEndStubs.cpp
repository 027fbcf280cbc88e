// The text application's one pointer, kept apart from the application so that the character-cell
// classes link without it.
#include "textui/TextFrontEndStubs.h"

VOID* TextApplicationInstance = nullptr;

// Stand-ins for the text front end until it is built.
#include "textui/TextFrontEndStubs.h"

VOID* TextApplicationInstance = nullptr;

BOOLEAN TextApplicationShowsModelessPage() { return FALSE; }

BOOLEAN PageHasControlInEdit(VOID* Page) { return FALSE; }

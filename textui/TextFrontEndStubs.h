// What the character-cell classes ask of the text front end (the application, its pages and
// frames). This configuration never creates a text application, so these give the answers of a
// front end that is not there.
#pragma once

#include "uefi/UefiBase.h"

// The text application; never created in this configuration, so always null.
extern VOID* TextApplicationInstance;

// Whether the text application shows a current page whose record does not carry the modal flag
// (0x10). The text application provides this; until then there is no page and the answer is false.
BOOLEAN TextApplicationShowsModelessPage();

// Whether the selected control of any of the page's frames is in edit. The text application
// provides this; until then no page has a control in edit.
BOOLEAN PageHasControlInEdit(VOID* Page);

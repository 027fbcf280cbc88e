// What the character-cell classes ask of the text front end (the application, its pages and
// frames; textui/TextApplication.cpp answers). Nothing in the product creates a text application,
// so outside its test host the answers are those of a front end that is not there.
#pragma once

#include "uefi/UefiBase.h"

// The text application, or null.
extern VOID* TextApplicationInstance;

// Whether the text application shows a current page whose record does not carry the modal flag
// (0x10); false without an application.
BOOLEAN TextApplicationShowsModelessPage();

// Whether the selected control of any of the page's frames is in edit (Page null: the current
// page); false without an application.
BOOLEAN PageHasControlInEdit(VOID* Page);

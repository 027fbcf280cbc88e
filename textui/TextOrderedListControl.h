// TextOrderedListControl: the text-page control of an IFR ordered list: its options in brackets, one
// per row, in the stored order; Enter opens them in a TextPopupList where + and - (or dragging the
// chosen item with the pointer) move the chosen one, and closing it stores the new order. Its
// record is a TextSelectionControl.
#pragma once

#include "textui/ControlMethods.h"
#include "textui/TextSelectionControl.h"

extern const ControlMethods TextOrderedListControlMethods;

// Set while an ordered list's chosen item is dragged with the pointer.
extern UINT8 OrderedListDragging;
VOID ResetOrderedListState();

// The options of an ordered list in the order the stored value gives: for each stored element
// the first later option with that value moves into its position; unmatched positions stay.
VOID SortOptionsByStoredOrder(UINT16* Ids, UINT64* Values, UINTN Count, const UINT8* Stored, UINTN Elements,
                              UINTN Width);
// The value an ordered list stores: Count option values of Width bytes, then zeros up to
// Containers elements. Only as many options as containers are packed (Count beyond them is cut).
VOID PackOrderedValues(const UINT64* Values, UINTN Count, UINTN Width, UINTN Containers, UINT8* Buffer);

// The widget factory's table: for each element kind the size of its widget class and the
// constructor that builds one in place, read by one generic create. Each widget layer adds the
// rows of its classes; the graphical setup's element tree creates its nodes' widgets through it.
#pragma once

#include "uefi/UefiBase.h"

class CControl;
class CWidgetBase;

struct WidgetKindRow {
  UINT32 Kind;
  UINTN Size;
  // Builds the widget in Memory (zeroed, Size bytes of pool) under Parent.
  CWidgetBase* (*Construct)(VOID* Memory, CControl* Parent);
};

// The rows, ended by a row of kind 0.
extern const WidgetKindRow kWidgetKinds[];

// The table's row for the kind, or null.
const WidgetKindRow* FindWidgetKind(UINT32 Kind);
// A widget of the kind under Parent, owned by its control (the creator's reference is dropped
// once the control holds its own); null for a kind without a widget or when memory runs out.
CWidgetBase* CreateWidgetOfKind(UINT32 Kind, CControl* Parent);

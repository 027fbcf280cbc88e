// The common state-look handlers of the widgets that show their state: hover, focus and state
// changes go through the widget base and end in the widget's UpdateStateLook. The label installs
// them, and the row, edit, toggle, button and list widgets as their descriptions say.
#pragma once

#include "gui/widget/WidgetBase.h"

// Disabled and hidden widgets, and one already hovered, ignore the enter; false when ignored.
BOOLEAN StateLookMouseEnter(CWidgetBase* Widget, INT32 X, INT32 Y, UINT32 Flags, CControl* Hit);
// Disabled and hidden widgets ignore the leave; false when ignored.
BOOLEAN StateLookMouseLeave(CWidgetBase* Widget, INT32 X, INT32 Y, UINT32 Flags, CControl* Hit);
VOID StateLookFocusIn(CWidgetBase* Widget);
VOID StateLookFocusOut(CWidgetBase* Widget);
// The base's state change; hidden in state 2, else visible; states 0 and 1 update the look.
VOID StateLookSetState(CWidgetBase* Widget, INT32 State);

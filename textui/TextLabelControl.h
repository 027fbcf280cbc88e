// TextLabelControl: a static text line on a text page (the exit page's items): its prompt, and
// Enter handed to its callback. Its record is a TextFormControl.
#pragma once

#include "textui/ControlMethods.h"

extern const ControlMethods TextLabelControlMethods;

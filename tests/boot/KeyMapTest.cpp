// The key map: listed keys by character or scan code and shift state, then the letter and digit
// classes, through the key-to-action hook as every dialog calls it.
#include "engine/base/KeyMap.h"

#include <gtest/gtest.h>

#include "engine/hooks/HookList.h"

namespace {

// The valid bit of a UEFI shift state; the cases OR the shift and control bits below with it.
// Alone it means that no shift key is held, so Enter with it maps just like Enter with a state of
// 0.
constexpr UINT32 kValid = 0x80000000;
constexpr UINT32 kLeftShift = 0x02;
constexpr UINT32 kRightShift = 0x01;
constexpr UINT32 kLeftControl = 0x08;

struct KeyCase {
  const char* Name;
  UINT16 Scan;
  CHAR16 Character;
  UINT32 Shift;
  UINT32 Action;
};

// A row fills the scan code or the character and leaves the other 0. The one row with both expects
// no action, so a listed key has to match in both fields. k and m are listed without Shift; with
// it they fall through to the letter class. The rows for '[' (0x5B, one past 'Z') and '`' (0x60,
// one before 'a') pin the edges of the letter ranges.
const KeyCase kKeyCases[] = {
    {"Enter", 0, u'\r', 0, KeyActionSelect},
    {"Enter with only the valid bit", 0, u'\r', kValid, KeyActionSelect},
    {"Tab", 0, u'\t', 0, KeyActionNext},
    {"Left Shift+Tab", 0, u'\t', kValid | kLeftShift, KeyActionPrevious},
    {"Right Shift+Tab", 0, u'\t', kValid | kRightShift, KeyActionPrevious},
    {"Ctrl+Tab", 0, u'\t', kValid | kLeftControl, KeyActionNone},
    {"Backspace", 0, u'\b', 0, KeyActionBackspace},
    {"minus", 0, u'-', 0, KeyActionMinus},
    {"plus", 0, u'+', 0, KeyActionPlus},
    {"space", 0, u' ', 0, KeyActionSpace},
    {"Left", 0x04, 0, 0, KeyActionLeft},
    {"Right", 0x03, 0, 0, KeyActionRight},
    {"Up", 0x01, 0, 0, KeyActionUp},
    {"Down", 0x02, 0, 0, KeyActionDown},
    {"Esc", 0x17, 0, 0, KeyActionAbort},
    {"Page Up", 0x09, 0, 0, KeyActionPageUp},
    {"Page Down", 0x0A, 0, 0, KeyActionPageDown},
    {"Home", 0x05, 0, 0, KeyActionHome},
    {"End", 0x06, 0, 0, KeyActionEnd},
    {"k", 0, u'k', 0, KeyActionKeyK},
    {"m", 0, u'm', 0, KeyActionKeyM},
    {"K is only a letter", 0, u'K', kValid | kLeftShift, KeyActionLetter},
    {"Shift+k is only a letter", 0, u'k', kValid | kLeftShift, KeyActionLetter},
    {"Q", 0, u'Q', 0, KeyActionLetter},
    {"a", 0, u'a', 0, KeyActionLetter},
    {"z", 0, u'z', 0, KeyActionLetter},
    {"7", 0, u'7', 0, KeyActionDigit},
    {"0", 0, u'0', 0, KeyActionDigit},
    {"9", 0, u'9', 0, KeyActionDigit},
    {"F1", 0x0B, 0, 0, KeyActionNone},
    {"Ctrl+Left", 0x04, 0, kValid | kLeftControl, KeyActionNone},
    {"Enter with a scan code", 0x01, u'\r', 0, KeyActionNone},
    {"punctuation", 0, u'/', 0, KeyActionNone},
    {"the character after Z", 0, u'[', 0, KeyActionNone},
    {"the character before a", 0, u'`', 0, KeyActionNone},
    {"a non-ASCII letter", 0, u'\u00E9', 0, KeyActionNone},
};

TEST(KeyMap, KeysGiveTheirActions) {
  for (const KeyCase& c : kKeyCases) {
    KeyEventRecord key{};
    key.ScanCode = c.Scan;
    key.UnicodeChar = c.Character;
    key.KeyShiftState = c.Shift;
    key.KeyToggleState = 0x40;  // toggles never matter
    // The hook and the function behind it get the same record, so the two cannot drift apart. A
    // failed EXPECT lets the loop go on, and the row's name tells which key it was.
    EXPECT_EQ(HookKeyToAction(&key), c.Action) << c.Name;
    EXPECT_EQ(MapKeyToAction(&key), c.Action) << c.Name;
  }
}

TEST(KeyMap, NullKeyGivesNoAction) { EXPECT_EQ(MapKeyToAction(nullptr), KeyActionNone); }

}  // namespace

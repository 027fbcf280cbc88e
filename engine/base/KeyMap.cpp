// The engine's key map and the fallback classes for keys it does not list.
#include "engine/base/KeyMap.h"

#include "engine/base/StringUtil.h"

namespace {

// UEFI scan codes of the keys in the map.
constexpr UINT16 kScanUp = 0x01;
constexpr UINT16 kScanDown = 0x02;
constexpr UINT16 kScanRight = 0x03;
constexpr UINT16 kScanLeft = 0x04;
constexpr UINT16 kScanHome = 0x05;
constexpr UINT16 kScanEnd = 0x06;
constexpr UINT16 kScanPageUp = 0x09;
constexpr UINT16 kScanPageDown = 0x0A;
constexpr UINT16 kScanEsc = 0x17;

// Either shift key, with the valid bit.
constexpr UINT32 kEitherShift = 0x80000003;

}  // namespace

// Each row sets either a character or a scan code and leaves the other 0, and both are compared.
// The two Tab rows differ only in shift state: 0 accepts no modifier at all, so Tab with a shift
// key held fails the first and matches the second.
const KeyActionEntry KeyMap[kKeyMapEntryCount] = {
    {KeyActionSelect, u'\r', 0, 0, 0},
    {KeyActionNext, u'\t', 0, 0, 0},
    {KeyActionPrevious, u'\t', 0, 0, kEitherShift},
    {KeyActionBackspace, u'\b', 0, 0, 0},
    {KeyActionMinus, u'-', 0, 0, 0},
    {KeyActionSpace, u' ', 0, 0, 0},
    {KeyActionPlus, u'+', 0, 0, 0},
    {KeyActionLeft, 0, kScanLeft, 0, 0},
    {KeyActionRight, 0, kScanRight, 0, 0},
    {KeyActionUp, 0, kScanUp, 0, 0},
    {KeyActionDown, 0, kScanDown, 0, 0},
    {KeyActionAbort, 0, kScanEsc, 0, 0},
    {KeyActionPageUp, 0, kScanPageUp, 0, 0},
    {KeyActionPageDown, 0, kScanPageDown, 0, 0},
    {KeyActionKeyK, u'k', 0, 0, 0},
    {KeyActionKeyM, u'm', 0, 0, 0},
    {KeyActionHome, 0, kScanHome, 0, 0},
    {KeyActionEnd, 0, kScanEnd, 0, 0},
};

UINT32 EFIAPI MapKeyToAction(KeyEventRecord* Key) {
  if (Key == nullptr) return KeyActionNone;
  for (const KeyActionEntry& entry : KeyMap) {
    if (entry.Character == Key->UnicodeChar && entry.ScanCode == Key->ScanCode &&
        ShiftStateMatches(Key->KeyShiftState, entry.ShiftState)) {
      return entry.Action;
    }
  }
  // The fallback looks at the character alone, ignoring scan code and modifiers. 'K' ends up here
  // because the map lists only 'k', and so does a 'k' whose modifiers fail its row; both give
  // KeyActionLetter. Enter with Ctrl held matches no row and no class, so it gives KeyActionNone.
  CHAR16 c = Key->UnicodeChar;
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) return KeyActionLetter;
  if (c >= u'0' && c <= u'9') return KeyActionDigit;
  return KeyActionNone;
}

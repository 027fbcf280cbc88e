// The keyboard controller's ports over the console's keyboard, through the HAL: the status bit
// while a key waits, the set 1 make codes byte by byte, and the console still reading its keys.
#include <gtest/gtest.h>

#include <vector>

#include "Hal.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/Protocol/SimpleTextInEx.h"

namespace {

namespace input = hosted::console::input;

// The PC's controller ports: reading 0x60 takes a byte, and bit 0 of 0x64 says that one waits.
constexpr UINTN kData = 0x60, kStatus = 0x64;

class KeyboardControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { st_ = hosted::PlatformStart(hosted::PlatformOptions{}); }
  void TearDown() override { hosted::PlatformStop(); }

  // Builds a key as the console queues it. A key with neither scan code nor character stands for a
  // modifier or a lock key: shift gives the pressed modifiers, flips the lock state it toggles.
  static input::Key Key(UINT16 scan, CHAR16 c, UINT32 shift = 0, UINT8 flips = 0) {
    input::Key key;
    key.scanCode = scan;
    key.unicodeChar = c;
    key.shiftState = shift;
    key.flips = flips;
    return key;
  }
  // Everything the data port gives while the status says a byte waits.
  static std::vector<uint8_t> Drain() {
    // The status is read before each byte, as a polling driver does. The limit of 16 ends the loop
    // if the status bit never clears.
    std::vector<uint8_t> bytes;
    while ((IoRead8(kStatus) & 0x01) && bytes.size() < 16) bytes.push_back(IoRead8(kData));
    return bytes;
  }

  EFI_SYSTEM_TABLE* st_ = nullptr;
};

TEST_F(KeyboardControllerTest, EachWaitingKeyGivesItsMakeCode) {
  // 0x14 is bit 2, the system flag, plus bit 4, not inhibited. Bit 0 is clear.
  EXPECT_EQ(IoRead8(kStatus), 0x14) << "self-test passed, keyboard not inhibited, nothing waiting";
  // A make code names a key's position and not its character, so 'a' and 'A' both give 0x1E, and
  // '1' and '!' both give 0x02. Navigation keys carry the 0xE0 prefix.
  struct Case {
    const char* name;
    input::Key key;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"ESC", Key(SCAN_ESC, 0), {0x01}},
      {"F2", Key(SCAN_F2, 0), {0x3C}},
      {"F12", Key(SCAN_F12, 0), {0x58}},
      {"DEL", Key(SCAN_DELETE, 0), {0xE0, 0x53}},
      {"UP", Key(SCAN_UP, 0), {0xE0, 0x48}},
      {"PGDN", Key(SCAN_PAGE_DOWN, 0), {0xE0, 0x51}},
      {"ENTER", Key(0, u'\r'), {0x1C}},
      {"TAB", Key(0, u'\t'), {0x0F}},
      {"SPACE", Key(0, u' '), {0x39}},
      {"a", Key(0, u'a'), {0x1E}},
      {"A with shift", Key(0, u'A', EFI_LEFT_SHIFT_PRESSED), {0x1E}},
      {"1", Key(0, u'1'), {0x02}},
      {"!", Key(0, u'!', EFI_LEFT_SHIFT_PRESSED), {0x02}},
      {".", Key(0, u'.'), {0x34}},
      {"?", Key(0, u'?'), {0x35}},
      {"\\", Key(0, u'\\'), {0x2B}},
      {"shift alone", Key(0, 0, EFI_LEFT_SHIFT_PRESSED), {0x2A}},
      {"caps lock", Key(0, 0, 0, EFI_CAPS_LOCK_ACTIVE), {0x3A}},
      {"a letter the layout lacks", Key(0, u'é'), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input::PushKey(c.key, hosted::clock::Now());
    EXPECT_EQ(Drain(), c.bytes);
    EXPECT_EQ(IoRead8(kStatus) & 0x01, 0) << "the buffer is empty once read";
    if (!c.bytes.empty()) { EXPECT_EQ(IoRead8(kData), c.bytes.back()) << "an empty buffer reads its last byte again"; }
    // Reading the port leaves the key queued for the console, so it is dropped before the next
    // case.
    input::DropPressedKeys();
  }
}

TEST_F(KeyboardControllerTest, TheConsoleStillReadsTheKeysAndKeysComeInOrder) {
  const uint64_t now = hosted::clock::Now();
  input::PushKey(Key(SCAN_F8, 0), now + 1000);
  EXPECT_EQ(IoRead8(kStatus) & 0x01, 0) << "a key not pressed yet does not wait";
  input::PushKey(Key(0, u'x'), now + 2000);
  input::PushKey(Key(SCAN_HOME, 0), now + 2000);
  // At this time all three keys are pressed. The port gives 0x42 for F8, 0x2D for x, then 0xE0
  // 0x47 for Home.
  hosted::clock::AdvanceTo(now + 2000);
  EXPECT_EQ(Drain(), (std::vector<uint8_t>{0x42, 0x2D, 0xE0, 0x47}));

  // The controller's reads took nothing from the console.
  EFI_INPUT_KEY key{};
  ASSERT_EQ(st_->ConIn->ReadKeyStroke(st_->ConIn, &key), EFI_SUCCESS);
  EXPECT_EQ(key.ScanCode, SCAN_F8);
  ASSERT_EQ(st_->ConIn->ReadKeyStroke(st_->ConIn, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'x');

  // A key the console reads first never reaches the port; the one after it does.
  input::PushKey(Key(0, u'q'), hosted::clock::Now());
  input::PushKey(Key(0, u'w'), hosted::clock::Now());
  ASSERT_EQ(st_->ConIn->ReadKeyStroke(st_->ConIn, &key), EFI_SUCCESS);
  EXPECT_EQ(key.ScanCode, SCAN_HOME);
  ASSERT_EQ(st_->ConIn->ReadKeyStroke(st_->ConIn, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'q');
  // Home was already read from the port and q was taken by the console, so w's 0x11 is all that is
  // left.
  EXPECT_EQ(Drain(), std::vector<uint8_t>{0x11});
}

TEST_F(KeyboardControllerTest, ATwoByteCodeReadHalfwayStartsAgainForTheNextKey) {
  input::PushKey(Key(SCAN_DELETE, 0), hosted::clock::Now());
  EXPECT_EQ(IoRead8(kData), 0xE0);
  EFI_INPUT_KEY key{};
  // Takes Delete after the port gave its 0xE0 but not its 0x53. The pending second byte must go
  // with it: if it stayed, the next drain would begin with 0x53 and not with the prefix of Left.
  ASSERT_EQ(st_->ConIn->ReadKeyStroke(st_->ConIn, &key), EFI_SUCCESS);
  EXPECT_EQ(IoRead8(kStatus) & 0x01, 0) << "the key left with the console's read";
  input::PushKey(Key(SCAN_LEFT, 0), hosted::clock::Now());
  EXPECT_EQ(Drain(), (std::vector<uint8_t>{0xE0, 0x4B}));
}

}  // namespace

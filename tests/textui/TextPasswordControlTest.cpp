// The password control through the platform: the change dialogue driven by keys from the key
// queue, its messages read from the text grid, and the stored bytes read from the hosted variable
// store after a save. Typed passwords never reach freed pool memory.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "driver/HookMembers.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"
#include "engine/hooks/HookList.h"
#include "engine/values/PasswordEncoding.h"
#include "engine/values/VariableCache.h"
#include "platform/console/Console.h"
#include "tests/support/FakeConfigAccess.h"
#include "tests/support/StringControlTestHost.h"
#include "tests/support/TextTestHost.h"
#include "textui/TextPasswordControl.h"
#include "textui/TextScreen.h"

namespace {

namespace console = hosted::console;

constexpr EFI_STRING_ID kPrompt = 0x30;
constexpr UINT16 kMinSize = 3;
// Sizes count characters, not bytes: 20 two-byte characters make a stored field of 40 bytes.
constexpr UINT16 kMaxSize = 20;
constexpr UINT16 kScanRight = 0x03;
constexpr UINT16 kScanEsc = 0x17;
constexpr CHAR16 kEnter = 0x0D;

// Pool blocks by address and size, and whether any freed block held a watched text.
std::map<VOID*, UINTN> gBlocks;
// Tests list each password in lower and upper case, since the control may hold it as typed or
// converted. A match in a freed block is added to gLeaked.
std::vector<std::u16string> gSecrets;
std::vector<std::u16string> gLeaked;
// Shows that the watcher saw real traffic. Without it, an empty gLeaked could also mean that no
// block ever passed through the hooks.
size_t gFreesChecked = 0;
EFI_ALLOCATE_POOL gRealAllocate = nullptr;
EFI_FREE_POOL gRealFree = nullptr;

// FreePool is given an address without a size, so the size has to be remembered here for the scan.
// Failed allocations are left out because their pointer means nothing.
EFI_STATUS EFIAPI WatchingAllocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  EFI_STATUS status = gRealAllocate(Type, Size, Buffer);
  if (!EFI_ERROR(status)) gBlocks[*Buffer] = Size;
  return status;
}
// Scans the block before handing it on, since its contents may not be read once it is free. Blocks
// allocated before the hooks were set are not in the map and pass through unscanned.
EFI_STATUS EFIAPI WatchingFree(VOID* Buffer) {
  auto found = gBlocks.find(Buffer);
  if (found != gBlocks.end()) {
    const char16_t* units = static_cast<const char16_t*>(Buffer);
    const std::u16string text(units, units + found->second / 2);
    // Units at any byte offset: records hold passwords at odd offsets too.
    std::u16string shifted;
    const UINT8* bytes = static_cast<const UINT8*>(Buffer);
    // Builds the little-endian units that start at odd offsets. A block of 7 bytes gives the pairs
    // 1-2, 3-4 and 5-6; the bound on i + 1 keeps the last pair inside the block.
    for (UINTN i = 1; i + 1 < found->second; i += 2) shifted += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    for (const std::u16string& secret : gSecrets) {
      if (text.find(secret) != std::u16string::npos || shifted.find(secret) != std::u16string::npos)
        gLeaked.push_back(secret);
    }
    // The pool may hand out the same address again with another size, so the old entry must not
    // stay.
    gBlocks.erase(found);
    gFreesChecked++;
  }
  return gRealFree(Buffer);
}

// Converts just a to z, whose upper-case forms lie 32 below them; other characters stay as they
// are.
std::u16string Upper(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return text;
}

// Builds the plain form of a stored field: the characters, then zeros up to 40 bytes. ABC takes 6
// bytes and leaves 34 zeros, and an empty text gives all zeros. The text must not exceed kMaxSize
// characters, because the copy is not bounded.
std::vector<UINT8> Field(const std::u16string& text) {
  std::vector<UINT8> bytes(2 * kMaxSize, 0);
  memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

class TextPasswordControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    texthost::Start();
    stringhost::InstallDriverStrings();
    ASSERT_NE(DriverHiiHandle, nullptr);
    handle = stringhost::InstallFormStrings({{kPrompt, u"Administrator Password"}});
    stringhost::InstallVariables();
  }
  // The action and the control go before the host they were made on is stopped. Tests that destroy
  // either one early must set the pointer to null, or it would be destroyed twice here.
  void TearDown() override {
    if (action != nullptr) TextActionDestroy(action, TRUE);
    if (control != nullptr) MethodsOf(control)->Destroy(control, TRUE);
    texthost::Stop();
    stringhost::Cleanup();
  }

  void Make(UINT32 variable = stringhost::kPasswordVariable, UINT16 offset = 0, UINT16 maxSize = kMaxSize,
            UINT32 flags = 0) {
    // Overwrites control and action without releasing earlier ones, so a test that calls it again
    // destroys those first. The ASSERT checks leave this helper only, not the test that called it.
    VOID* object = nullptr;
    ASSERT_EQ(TextPasswordControlMethods.Create(&object), EFI_SUCCESS);
    control = static_cast<TextPasswordControl*>(object);
    SetupControlRecord record =
        stringhost::RecordFor(stringhost::PasswordOp(kPrompt, kMinSize, maxSize, offset), kControlPassword, variable,
                              reinterpret_cast<UINT64>(handle), flags);
    ASSERT_EQ(MethodsOf(control)->Initialize(control, &record), EFI_SUCCESS);
    // The control stores a new password through this callback, which gets the fixture's cookie by
    // address. The cookie is a member so that it lives as long as the control does.
    MethodsOf(control)->SetCallback(control, nullptr, stringhost::StoreFromCookie, &cookie);
    MethodsOf(control)->SetPosition(control, 2, 4);
    MethodsOf(control)->SetDimensions(control, 40, 1);
    object = nullptr;
    ASSERT_EQ(TextActionCreate(&object), EFI_SUCCESS);
    action = static_cast<TextAction*>(object);
  }

  // Enter on the control, then the keys of the dialogue; runs until the dialogue has ended.
  EFI_STATUS Change(const std::vector<console::input::Key>& keys) {
    // All keys are queued up front, Enter first to open the dialogue; the passes below then feed
    // them to whichever prompt is open.
    texthost::PressChar(kEnter);
    for (const console::input::Key& key : keys) {
      if (key.scanCode != 0)
        texthost::PressScan(key.scanCode);
      else
        texthost::PressChar(key.unicodeChar);
    }
    EFI_STATUS status = EFI_NOT_READY;
    // A pass that found no key or merely handled a timer tick does not end the dialogue. The limit
    // of 100 turns a dialogue that never finishes into a failed check instead of a hang.
    for (int pass = 0; pass < 100 && (status == EFI_NOT_READY || action->Kind == TextActionTicks); pass++) {
      status = texthost::RunPass(control, action);
    }
    return status;
  }

  // The stored field after a save, as the next boot reads it.
  std::vector<UINT8> Saved() {
    // The control changes the cached copy of the variable, so the cache has to be saved before the
    // stored bytes can show the change. The result is then cut or zero-filled to the 40 bytes that
    // Field produces, which makes the two comparable.
    stringhost::SaveCachedVariable(stringhost::kPasswordVariable);
    std::vector<UINT8> bytes = stringhost::StoredBytes(stringhost::kPasswordVariable);
    bytes.resize(2 * kMaxSize);
    return bytes;
  }

  EFI_HII_HANDLE handle = nullptr;
  TextPasswordControl* control = nullptr;
  TextAction* action = nullptr;
  ControlCallbackData cookie{ControlCallbackStorePassword, sizeof(ControlCallbackData), 0, 0, 0, nullptr};
};

// Keys: the text then Enter.
std::vector<console::input::Key> Typed(const std::u16string& text) {
  // An empty text yields Enter alone, which is how the tests submit an empty password.
  std::vector<console::input::Key> keys;
  for (char16_t c : text) keys.push_back({0, c});
  keys.push_back({0, kEnter});
  return keys;
}
std::vector<console::input::Key> Join(std::initializer_list<std::vector<console::input::Key>> parts) {
  std::vector<console::input::Key> keys;
  for (const auto& part : parts) keys.insert(keys.end(), part.begin(), part.end());
  return keys;
}
// Enter by itself both dismisses a message and picks the first button of a question, so the same
// key serves as Ok and as Yes.
const std::vector<console::input::Key> kOk = {{0, kEnter}};
const std::vector<console::input::Key> kEsc = {{kScanEsc, 0}};
const std::vector<console::input::Key> kNo = {{kScanRight, 0}, {0, kEnter}};

TEST_F(TextPasswordControlTest, DrawsThePromptOnly) {
  Make();
  // A password is stored first, so that the search for it on the screen can fail if the control
  // ever draws its value.
  stringhost::StoreBytes(stringhost::kPasswordVariable, 0, Field(u"SECRET"));
  ASSERT_EQ(MethodsOf(control)->Draw(control), EFI_SUCCESS);
  FlushScreen();
  EXPECT_EQ(texthost::ScreenRow(4).substr(2, 24), u"Administrator Password  ");
  EXPECT_EQ(texthost::Screen().find("SECRET"), std::string::npos);
  UINT16 height = 0;
  MethodsOf(control)->SetDimensions(control, 12, 1);
  EXPECT_EQ(MethodsOf(control)->GetHeight(control, nullptr, &height), EFI_SUCCESS);
  // The prompt has 22 characters, so lines of 10 cells need at least three of them.
  EXPECT_EQ(height, 3) << "Administrator Password wrapped to 10 cells";
}

TEST_F(TextPasswordControlTest, ANewPasswordIsStoredEncoded) {
  Make();
  EXPECT_EQ(Change(Join({Typed(u"abc"), Typed(u"abc")})), EFI_SUCCESS);
  std::vector<UINT8> field = Saved();
  UINT16 first = 0;
  // Copied out rather than read through a cast pointer, since the field is a plain byte array. The
  // marker in the first unit tells an encoded field from one holding plain text.
  memcpy(&first, field.data(), 2);
  EXPECT_EQ(first, kEncodedPasswordMarker);
  // Typed as abc but compared with ABC, because the setup passwords are converted to upper case
  // before they are encoded.
  EXPECT_TRUE(StoredPasswordMatches(field.data(), u"ABC", field.size()));
  EXPECT_NE(field, Field(u"ABC"));
  EXPECT_EQ(std::u16string(control->Value), u"ABC") << "variable 5 keeps upper case";
}

// Each case starts from a stored password, types through the dialogue and ends with the field
// and the text grid checked.
struct Case {
  const char* name;
  const char16_t* stored;  // plain upper case as older stores kept it; null for none
  std::vector<console::input::Key> keys;
  const char16_t* opens;  // the password the field opens afterwards (null: the field is unchanged)
  const char* message;    // shown on the way, or null
};

TEST_F(TextPasswordControlTest, ChangeDialogue) {
  const Case cases[] = {
      {"current typed in lower case opens the plain stored form, which is replaced", u"SECRET",
       Join({Typed(u"secret"), Typed(u"next1"), Typed(u"NEXT1")}), u"next1", nullptr},
      {"wrong current password", u"SECRET", Join({Typed(u"guess"), kOk}), nullptr, "Invalid Password"},
      {"unequal confirmation", nullptr, Join({Typed(u"abcd"), Typed(u"abce"), kOk}), nullptr, "Invalid Password"},
      {"empty new password with none stored", nullptr, Join({Typed(u""), kOk}), nullptr, "Invalid Password"},
      {"shorter than MinSize", nullptr, Join({Typed(u"ab"), kOk}), nullptr, "Invalid Input Range"},
      {"Esc at the current password", u"SECRET", kEsc, nullptr, nullptr},
      {"Esc at the new password", u"SECRET", Join({Typed(u"secret"), kEsc}), nullptr, nullptr},
      {"Esc at the confirmation", nullptr, Join({Typed(u"abcd"), kEsc}), nullptr, nullptr},
      {"clearing answered No asks again", u"SECRET",
       Join({Typed(u"secret"), Typed(u""), kNo, Typed(u"other"), Typed(u"other")}), u"other",
       "Clear Old Password. Continue?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Releases what the previous round made. Both pointers are cleared before Make, so that if it
    // fails halfway TearDown does not destroy the old objects again.
    if (control != nullptr) MethodsOf(control)->Destroy(control, TRUE);
    if (action != nullptr) TextActionDestroy(action, TRUE);
    control = nullptr;
    action = nullptr;
    Make();
    std::vector<UINT8> before = c.stored != nullptr ? Field(c.stored) : Field(u"");
    stringhost::StoreBytes(stringhost::kPasswordVariable, 0, before);
    // The status is success for refused and cancelled changes too, so it says nothing about the
    // outcome; the stored field below does.
    EXPECT_EQ(Change(c.keys), EFI_SUCCESS);
    // Leftover keys would mean that the dialogue ended early or skipped a prompt, which the stored
    // field alone would not always reveal.
    EXPECT_EQ(console::input::PressedKeys() + console::input::ComingKeys(), 0u) << "every key was read";
    std::vector<UINT8> field = Saved();
    if (c.opens == nullptr) {
      EXPECT_EQ(field, before);
    } else {
      EXPECT_TRUE(StoredPasswordMatches(field.data(), c.opens, field.size()));
      // A plain store of next1 would hold NEXT1, so differing from that field shows that the
      // encoding took place.
      EXPECT_NE(field, Field(Upper(c.opens))) << "stored encoded";
    }
    if (c.message != nullptr) {
      // Read after the dialogue has ended, so this relies on the message's text still being on the
      // grid at that point.
      EXPECT_NE(texthost::Screen().find(c.message), std::string::npos) << texthost::Screen();
    }
  }
}

TEST_F(TextPasswordControlTest, ClearingWithYesStoresAnEmptyPasswordWithoutConfirmation) {
  Make();
  stringhost::StoreBytes(stringhost::kPasswordVariable, 0, Field(u"SECRET"));
  // Yes is the first button; the keys after it would be the confirmation and must stay unread.
  EXPECT_EQ(Change(Join({Typed(u"secret"), Typed(u""), kOk, Typed(u"zz")})), EFI_SUCCESS);
  // The unread keys are z, z and the Enter that Typed adds. A confirmation prompt would have taken
  // them.
  EXPECT_EQ(console::input::PressedKeys() + console::input::ComingKeys(), 3u) << "no confirmation was asked";
  EXPECT_EQ(Saved(), Field(u"")) << "an empty password is all zero";
  EXPECT_NE(texthost::Screen().find("Clear Old Password. Continue?"), std::string::npos);
}

TEST_F(TextPasswordControlTest, OtherQuestionsCompareTheirBytesAsStored) {
  // A form driver's own password question: neither upper-cased nor encoded.
  Make(stringhost::kFormVariable, 8);
  stringhost::StoreBytes(stringhost::kFormVariable, 8, Field(u"Plain"));
  // The pair of checks shows that case matters for this variable, while a setup password typed in
  // lower case opens the upper-case stored form.
  EXPECT_TRUE(PasswordMatchesStored(control, u"Plain"));
  EXPECT_FALSE(PasswordMatchesStored(control, u"PLAIN"));
  EXPECT_EQ(Change(Join({Typed(u"Plain"), Typed(u"Next"), Typed(u"Next")})), EFI_SUCCESS);
  stringhost::SaveCachedVariable(stringhost::kFormVariable);
  std::vector<UINT8> bytes = stringhost::StoredBytes(stringhost::kFormVariable);
  // The question lies at offset 8 of its variable, so its 40 bytes are 8 to 47. They equal the
  // typed text exactly, with its lower-case letters and no marker.
  EXPECT_EQ(std::vector<UINT8>(bytes.begin() + 8, bytes.begin() + 8 + 2 * kMaxSize), Field(u"Next"));
}

TEST_F(TextPasswordControlTest, TypedPasswordsNeverReachFreedMemory) {
  Make();
  stringhost::StoreBytes(stringhost::kPasswordVariable, 0, Field(u"SECRET"));
  gSecrets = {u"secret", u"SECRET", u"fresh", u"FRESH", u"wrong", u"WRONG"};
  gLeaked.clear();
  gFreesChecked = 0;
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  // The real services have to be saved before the hooks replace them, because the hooks forward to
  // these pointers.
  gRealAllocate = bs->AllocatePool;
  gRealFree = bs->FreePool;
  bs->AllocatePool = WatchingAllocate;
  bs->FreePool = WatchingFree;
  // The first run changes SECRET to FRESH; the second is refused at the current password. Together
  // they cover the buffers of a completed change and of a failed one.
  Change(Join({Typed(u"secret"), Typed(u"fresh"), Typed(u"fresh")}));
  Change(Join({Typed(u"wrong"), kOk}));
  // Destroyed while the hooks are still in place, so that the control's own buffers are scanned as
  // well.
  MethodsOf(control)->Destroy(control, TRUE);
  control = nullptr;
  bs->AllocatePool = gRealAllocate;
  bs->FreePool = gRealFree;
  gBlocks.clear();
  EXPECT_GT(gFreesChecked, 10u) << "the driver's pool goes through the watched services";
  // The text after the check is built just when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(gLeaked.empty()) << "freed with " << std::string(gLeaked.front().begin(), gLeaked.front().end());
}

TEST_F(TextPasswordControlTest, FocusAndRefusedActions) {
  Make();
  EXPECT_EQ(MethodsOf(control)->SetFocus(control, 1), EFI_SUCCESS);
  EXPECT_TRUE(control->Control.Focused);
  EXPECT_EQ(MethodsOf(control)->SetFocus(control, 0), EFI_SUCCESS);
  EXPECT_FALSE(control->Control.Focused);
  // An ordinary character is not an action of this control, which must refuse it with
  // EFI_UNSUPPORTED rather than open the dialogue.
  texthost::PressChar(u'x');
  EFI_STATUS status = EFI_NOT_READY;
  for (int pass = 0; pass < 50 && (status == EFI_NOT_READY || action->Kind == TextActionTicks); pass++)
    status = texthost::RunPass(control, action);
  EXPECT_EQ(status, EFI_UNSUPPORTED);
}

// ---- a question whose driver is called back -----------------------------------------------------

constexpr EFI_GUID kDriverStore = {0x5EED0208, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kDriverVendor = {0x5EED0208, 0x0002, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};

// Puts a driver behind the password question and records what it is told. SetUp repeats the base
// steps instead of calling them, because the driver must be installed before the form strings,
// which are registered on its handle.
class PasswordCallbackTest : public TextPasswordControlTest {
 protected:
  struct Heard {
    EFI_BROWSER_ACTION action;
    EFI_STRING_ID id;
    std::u16string text;
  };
  void SetUp() override {
    texthost::Start();
    stringhost::InstallDriverStrings();
    driver = std::make_unique<fakes::FakeConfigAccess>(kDriverStore, u"Store", fakes::FakeConfigAccess::Store::Buffer,
                                                       kDriverVendor);
    ASSERT_EQ(driver->Install(), EFI_SUCCESS);
    handle = stringhost::InstallFormStrings({{kPrompt, u"Administrator Password"}}, driver->Handle());
    stringhost::InstallVariables();
    BuildLanguageTable();  // the temporary strings of typed texts are made in its languages
    // Runs inside the change. The string is resolved here and not later, because the control
    // clears it once the driver has answered. The answer is read at each call, so a test can alter
    // it between rounds, and it applies to CHANGING alone.
    driver->onCallback = [this](EFI_BROWSER_ACTION action, EFI_QUESTION_ID, UINT8, EFI_IFR_TYPE_VALUE* value,
                                EFI_BROWSER_ACTION_REQUEST*) {
      heard.push_back({action, value->string, stringhost::StringText(handle, value->string)});
      return action == EFI_BROWSER_ACTION_CHANGING ? answer : EFI_SUCCESS;
    };
  }
  // The control goes first, while the driver it may still call exists; the driver is released
  // afterwards.
  void TearDown() override {
    TextPasswordControlTest::TearDown();
    driver.reset();
  }
  std::unique_ptr<fakes::FakeConfigAccess> driver;
  std::vector<Heard> heard;
  EFI_STATUS answer = EFI_SUCCESS;
};

TEST_F(PasswordCallbackTest, TheDriverHearsTheTypedPasswordWhichThenLeavesTheStringStore) {
  const struct {
    EFI_STATUS answer;
    bool stored;  // the new password is stored, else the old one stays
  } cases[] = {{EFI_SUCCESS, true}, {EFI_ACCESS_DENIED, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    if (control != nullptr) MethodsOf(control)->Destroy(control, TRUE);
    if (action != nullptr) TextActionDestroy(action, TRUE);
    Make(stringhost::kPasswordVariable, 0, kMaxSize, kControlFlagCallback);
    // Resets the field in each round, since the accepted change of the first round has replaced
    // SECRET.
    stringhost::StoreBytes(stringhost::kPasswordVariable, 0, Field(u"SECRET"));
    heard.clear();
    answer = c.answer;
    EXPECT_EQ(Change(Join({Typed(u"secret"), Typed(u"fresh"), Typed(u"fresh")})), EFI_SUCCESS);
    // An accepted password is announced twice, as CHANGING and then CHANGED. A refusal ends after
    // CHANGING, with nothing stored and no second call.
    ASSERT_EQ(heard.size(), c.stored ? 2u : 1u);
    EXPECT_EQ(heard[0].action, EFI_BROWSER_ACTION_CHANGING);
    EXPECT_EQ(heard[0].text, u"FRESH") << "as typed (upper case for the setup passwords), not as stored";
    if (c.stored) {
      EXPECT_EQ(heard[1].action, EFI_BROWSER_ACTION_CHANGED);
      EXPECT_EQ(heard[1].text, u"FRESH");
    }
    EXPECT_EQ(stringhost::StringText(handle, heard[0].id), u"") << "the temporary string is cleared";
    std::vector<UINT8> field = Saved();
    if (c.stored) {
      EXPECT_TRUE(StoredPasswordMatches(field.data(), u"FRESH", field.size()));
      EXPECT_NE(field, Field(u"FRESH")) << "stored encoded";
    } else {
      EXPECT_EQ(field, Field(u"SECRET"));
    }
  }
}

TEST_F(PasswordCallbackTest, PasswordsHandedToTheDriverNeverReachFreedMemory) {
  Make(stringhost::kPasswordVariable, 0, kMaxSize, kControlFlagCallback);
  stringhost::StoreBytes(stringhost::kPasswordVariable, 0, Field(u"SECRET"));
  gSecrets = {u"secret", u"SECRET", u"fresh", u"FRESH"};
  gLeaked.clear();
  gFreesChecked = 0;
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  gRealAllocate = bs->AllocatePool;
  gRealFree = bs->FreePool;
  bs->AllocatePool = WatchingAllocate;
  bs->FreePool = WatchingFree;
  Change(Join({Typed(u"secret"), Typed(u"fresh"), Typed(u"fresh")}));
  // The services are restored before the checks, because a failing ASSERT leaves the test at once
  // and would otherwise keep the hooks in place for teardown.
  bs->AllocatePool = gRealAllocate;
  bs->FreePool = gRealFree;
  gBlocks.clear();
  ASSERT_EQ(heard.size(), 2u) << "the driver was called";
  EXPECT_TRUE(gLeaked.empty()) << "freed with " << std::string(gLeaked.front().begin(), gLeaked.front().end());
}

// ---- the prompts on the screen -----------------------------------------------------------------

// A refused key (here a character a masked edit does not take) runs the input-rejected hook while
// the prompt is on the screen: the hook keeps the screen of that moment.
std::vector<std::u16string> gRowsAtRejection;
// Clears the list first, so it holds the screen of the latest rejection. An empty list afterwards
// tells the test that no key was refused.
UINTN EFIAPI KeepScreenRows() {
  gRowsAtRejection.clear();
  for (unsigned row = 0; row < 31; ++row) gRowsAtRejection.push_back(texthost::ScreenRow(row));
  return 0;
}
const HookMember kKeepScreenMembers[] = {{"KeepScreenRows", {.Plain = KeepScreenRows}}};

TEST_F(TextPasswordControlTest, PromptsAreDrawnInsideTheirBox) {
  // Works on a copy of the hook points, so the shared table stays untouched. Just the members of
  // the input-rejected point are replaced; the other hooks run as usual.
  std::vector<HookPoint> points(HookList.Points, HookList.Points + HookList.Count);
  for (HookPoint& point : points) {
    if (point.Id == HOOK_INPUT_REJECTED) {
      point.Members = kKeepScreenMembers;
      point.MemberCount = 1;
    }
  }
  // Points into the local vector, so both must stay alive for as long as HookTableInUse refers to
  // them.
  const HookTable table = {points.data(), points.size()};
  HookTableInUse = &table;

  // MaxSize 60: the popup is 64 cells wide at columns 18 to 81, rows 14 to 16.
  Make(stringhost::kPasswordVariable, 0, 60);
  gRowsAtRejection.clear();
  // No password is stored, so the first prompt is the one for the new password. It refuses the
  // accented letter, which fires the hook, and Esc then closes it.
  Change({{0, 0x00E9}, {kScanEsc, 0}});
  // Restored before the ASSERT, which could leave the test and let the global point at a table
  // that no longer exists.
  HookTableInUse = &HookList;
  ASSERT_EQ(gRowsAtRejection.size(), 31u) << "the new password's prompt refused the key";
  // The prompt starts two cells into the top border, as a password question's does; centred on
  // the screen it would start at column 39.
  EXPECT_EQ(gRowsAtRejection[14].substr(18, 21), u"\u250C\u2500Create New Password")
      << std::string(gRowsAtRejection[14].begin(), gRowsAtRejection[14].end());
  // With 60 characters plus 4 cells the popup is 64 wide; (100 - 64) / 2 gives column 18 and 18 +
  // 63 gives 81 for the right corner.
  EXPECT_EQ(gRowsAtRejection[14][81], u'\u2510');
}

}  // namespace

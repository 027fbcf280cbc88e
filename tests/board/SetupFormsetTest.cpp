// The board's main setup formset, read back by a small IFR walker of its own: the package is well
// formed, the forms the firmware links are there, every question lies inside its storage without
// overlapping another, and the defaults the forms declare are the ones the driver seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "board/forms/FormDrivers.h"
#include "board/forms/SetupLayout.h"
#include "platform/Platform.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiDatabase.h"
#include "uefi/Protocol/HiiString.h"

namespace {

using namespace board::forms;

// Reads a little-endian 16-bit value: bytes 34 12 in hexadecimal give 0x1234. There is no bounds
// check, so b must hold at least at + 2 bytes.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// A question as its opcode declares it. info is the byte offset in the variable store, and width
// is the number of bytes it takes there, 0 for a question that stores nothing.
struct Question {
  uint8_t op;
  uint16_t qid, varStore, info, prompt;
  size_t width;
};

// What the walker found in the package.
struct Walk {
  bool balanced = true;
  // Empty when the walk found nothing wrong. Most errors end the walk at once, but a wide ordered
  // list is only noted and the walk goes on.
  std::string error;
  std::set<uint8_t> ops;
  std::set<uint8_t> refLengths;
  std::set<uint16_t> forms;
  std::map<uint16_t, uint16_t> varStoreSizes;  // id -> size
  std::vector<Question> questions;
  std::vector<uint8_t> firstClass;  // the formset's first class GUID bytes
  // std and mfg are images of the setup variable, filled in from the defaults met on the walk. A
  // byte for which no default is declared stays 0.
  std::vector<uint8_t> std = std::vector<uint8_t>(kSetupVariableSize, 0);
  std::vector<uint8_t> mfg = std::vector<uint8_t>(kSetupVariableSize, 0);
};

// Works out the storage size from the fields that follow the 13 bytes common to all question
// opcodes. For one-of and numeric the low two bits of the flags are an exponent: 0, 1, 2 and 3
// mean 1, 2, 4 and 8 bytes. Strings and passwords use their maximum length, two bytes a character.
// Links and actions fall to the default of 0.
size_t QuestionWidth(const std::vector<uint8_t>& op) {
  switch (op[0]) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP: return size_t{1} << (op[13] & 3);
    case EFI_IFR_CHECKBOX_OP: return 1;
    case EFI_IFR_STRING_OP: return op[14] * 2u;
    case EFI_IFR_PASSWORD_OP: return U16(op, 15) * 2u;
    case EFI_IFR_DATE_OP: return 4;
    case EFI_IFR_TIME_OP: return 3;
    case EFI_IFR_ORDERED_LIST_OP: return op[13];  // one-byte entries; checked below
    default: return 0;
  }
}

// The opcodes that begin with the common question header. Only for these may the walker read a
// question id, store and offset at the fixed places.
bool IsQuestion(uint8_t op) {
  switch (op) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP: return true;
    default: return false;
  }
}

// Copies n bytes and drops what would fall past the end: four bytes at the last offset store just
// one.
void Store(std::vector<uint8_t>& into, size_t offset, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n && offset + i < into.size(); ++i) into[offset + i] = bytes[i];
}

// Goes through the opcodes once, from front to back, and keeps a stack of open scopes. The stack
// tells which question an option or default belongs to. A structural error returns early with what
// was gathered so far.
Walk WalkPackage(const std::vector<uint8_t>& pkg) {
  Walk w;
  // The package header is four bytes: a 24-bit little-endian length that includes the header
  // itself, then the package type.
  if (pkg.size() < 4 || static_cast<size_t>(pkg[0] | pkg[1] << 8 | pkg[2] << 16) != pkg.size() ||
      pkg[3] != EFI_HII_PACKAGE_FORMS) {
    w.error = "bad package header";
    return w;
  }
  struct Scope {
    uint8_t op;
    int question;  // index into questions, -1 when not a question
  };
  std::vector<Scope> scopes;
  size_t pos = 4;
  while (pos < pkg.size()) {
    if (pos + 2 > pkg.size()) {
      w.error = "op header past the end";
      return w;
    }
    // The second byte of an opcode holds the length in its low seven bits and the scope flag in
    // the top one: 0x8E is a 14-byte opcode that opens a scope.
    size_t len = pkg[pos + 1] & 0x7F;
    bool scope = pkg[pos + 1] & 0x80;
    // A length below 2 could not even cover the opcode header, and a length of 0 would keep pos in
    // place and loop forever.
    if (len < 2 || pos + len > pkg.size()) {
      w.error = "op length outside the package at " + std::to_string(pos);
      return w;
    }
    std::vector<uint8_t> op(pkg.begin() + pos, pkg.begin() + pos + len);
    w.ops.insert(op[0]);
    // The search runs outward through the scope stack, so an option inside a condition that is
    // itself inside a question still finds that question.
    int owner = -1;  // innermost open question
    for (auto s = scopes.rbegin(); s != scopes.rend(); ++s)
      if (s->question >= 0) {
        owner = s->question;
        break;
      }
    int question = -1;
    switch (op[0]) {
      case EFI_IFR_END_OP:
        if (scopes.empty()) {
          w.balanced = false;
          w.error = "END without a scope";
          return w;
        }
        scopes.pop_back();
        break;
      case EFI_IFR_FORM_SET_OP:
        // The first class GUID follows 23 bytes of fixed fields: the header of 2, the formset GUID
        // of 16, title and help of 2 each, and a flags byte. It ends at 39, hence the length
        // check.
        if (len >= 39) w.firstClass.assign(op.begin() + 23, op.begin() + 39);
        break;
      case EFI_IFR_FORM_OP: w.forms.insert(U16(op, 2)); break;
      // The two kinds of store keep id and size at different offsets, but both go into the same
      // map, so later checks need not tell them apart.
      case EFI_IFR_VARSTORE_OP: w.varStoreSizes[U16(op, 18)] = U16(op, 20); break;
      case EFI_IFR_VARSTORE_EFI_OP: w.varStoreSizes[U16(op, 2)] = U16(op, 24); break;
      case EFI_IFR_ONE_OF_OPTION_OP:
        if (owner >= 0) {
          Question& q = w.questions[owner];
          // QuestionWidth counts one byte for each entry of an ordered list, so wider entries
          // would make the overlap check wrong.
          if (q.op == EFI_IFR_ORDERED_LIST_OP && op[5] != EFI_IFR_TYPE_NUM_SIZE_8) w.error = "wide ordered list";
          if (q.varStore == kSetupStoreId && q.op == EFI_IFR_ONE_OF_OP) {
            // A one-of has its default as a flag on one of its options. The option's value starts
            // at byte 6, and as many bytes are copied as the question stores.
            if (op[4] & EFI_IFR_OPTION_DEFAULT) Store(w.std, q.info, &op[6], q.width);
            if (op[4] & EFI_IFR_OPTION_DEFAULT_MFG) Store(w.mfg, q.info, &op[6], q.width);
          }
        }
        break;
      case EFI_IFR_DEFAULT_OP:
        // A default of type OTHER carries no value of its own in the opcode; the value comes from
        // an expression, which this walker does not evaluate.
        if (owner >= 0 && w.questions[owner].varStore == kSetupStoreId && op[4] != EFI_IFR_TYPE_OTHER) {
          Question& q = w.questions[owner];
          // A buffer default fills the rest of the opcode after its first five bytes, so one of 10
          // bytes brings 5. Other types are cut to the width of the question.
          size_t n = op[4] == EFI_IFR_TYPE_BUFFER ? len - 5 : q.width;
          uint16_t id = U16(op, 2);
          if (id == kDefaultStandard) Store(w.std, q.info, &op[5], n);
          if (id == kDefaultManufacturing) Store(w.mfg, q.info, &op[5], n);
        }
        break;
      default: break;
    }
    if (op[0] == EFI_IFR_REF_OP) w.refLengths.insert(static_cast<uint8_t>(len));
    // The common header must be complete before its fields are read. Bytes 2, 6, 8 and 10 are the
    // prompt, the question id, the store and the offset.
    if (IsQuestion(op[0]) && len >= 13) {
      w.questions.push_back({op[0], U16(op, 6), U16(op, 8), U16(op, 10), U16(op, 2), QuestionWidth(op)});
      question = static_cast<int>(w.questions.size() - 1);
      Question& q = w.questions.back();
      // A checkbox keeps its defaults in its own flags byte. A default opcode in its scope comes
      // later in the package and so overrides what is stored here.
      if (q.op == EFI_IFR_CHECKBOX_OP && q.varStore == kSetupStoreId) {
        w.std[q.info] = op[13] & EFI_IFR_CHECKBOX_DEFAULT ? 1 : 0;
        w.mfg[q.info] = op[13] & EFI_IFR_CHECKBOX_DEFAULT_MFG ? 1 : 0;
      }
    }
    // Conditions and forms are pushed as well, with -1, because their END opcodes must pop
    // something. The push comes after the owner search, so an opcode is never its own owner.
    if (scope) scopes.push_back({op[0], question});
    pos += len;
  }
  if (!scopes.empty()) {
    w.balanced = false;
    w.error = "scopes left open";
  }
  return w;
}

class SetupFormsetTest : public ::testing::Test {
 protected:
  // The package is built and walked once, on first use, and the tests share the result, which is
  // why it is const.
  static const Walk& Walked() {
    static const Walk walk = WalkPackage(BuildSetupFormsPackage());
    return walk;
  }
};

TEST_F(SetupFormsetTest, PackageIsWellFormed) {
  const Walk& w = Walked();
  EXPECT_EQ(w.error, "");
  EXPECT_TRUE(w.balanced);
  // The class GUID is compared as raw bytes in the order the package stores them.
  const uint8_t kSetupClass[] = {0x71, 0x99, 0x03, 0x93, 0x45, 0x85, 0x04, 0x4B,
                                 0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E};
  EXPECT_EQ(w.firstClass, std::vector<uint8_t>(std::begin(kSetupClass), std::end(kSetupClass)));
  EXPECT_EQ(w.varStoreSizes.at(kSetupStoreId), kSetupVariableSize);
  EXPECT_EQ(w.varStoreSizes.at(kPasswordStoreId), kPasswordVariableSize);
}

TEST_F(SetupFormsetTest, FormsTheFirmwareLinksArePresent) {
  const Walk& w = Walked();
  for (EFI_FORM_ID form : kRootForms) EXPECT_TRUE(w.forms.count(form)) << std::hex << form;
  for (EFI_FORM_ID form : {kFormRoot, kFormHidden, kFormBootOverride, kFormSystemInfo, kFormDramTiming,
                           kFormBoostOverdrive, kFormOnboardDevices})
    EXPECT_TRUE(w.forms.count(form)) << std::hex << form;
}

// Guards the variety of the formset: removing the last use of an opcode or of a link form makes it
// fail, even if the formset remains valid.
TEST_F(SetupFormsetTest, EveryQuestionKindConditionAndLinkIsUsed) {
  const Walk& w = Walked();
  const uint8_t kOps[] = {
      EFI_IFR_ONE_OF_OP,      EFI_IFR_CHECKBOX_OP,     EFI_IFR_NUMERIC_OP,      EFI_IFR_STRING_OP,
      EFI_IFR_PASSWORD_OP,    EFI_IFR_DATE_OP,         EFI_IFR_TIME_OP,         EFI_IFR_ORDERED_LIST_OP,
      EFI_IFR_ACTION_OP,      EFI_IFR_RESET_BUTTON_OP, EFI_IFR_REF_OP,          EFI_IFR_SUPPRESS_IF_OP,
      EFI_IFR_GRAY_OUT_IF_OP, EFI_IFR_DISABLE_IF_OP,   EFI_IFR_NO_SUBMIT_IF_OP, EFI_IFR_INCONSISTENT_IF_OP,
      EFI_IFR_WARNING_IF_OP,  EFI_IFR_GUID_OP,         EFI_IFR_DEFAULTSTORE_OP, EFI_IFR_DEFAULT_OP,
      EFI_IFR_SUBTITLE_OP,    EFI_IFR_TEXT_OP};
  for (uint8_t op : kOps) EXPECT_TRUE(w.ops.count(op)) << "op 0x" << std::hex << int(op);
  // The length tells the five forms of the link opcode apart. Unlike the opcodes above, this is an
  // exact match, so a link of another length fails too.
  EXPECT_EQ(w.refLengths, (std::set<uint8_t>{13, 15, 17, 33, 35}));
}

TEST_F(SetupFormsetTest, QuestionsFitTheirStorageWithoutOverlap) {
  const Walk& w = Walked();
  // Question ids are unique across the whole formset, not per store, and 0 is not a valid id.
  std::set<uint16_t> ids;
  std::map<uint16_t, std::vector<std::pair<size_t, size_t>>> extents;  // varstore -> [begin, end)
  for (const Question& q : w.questions) {
    EXPECT_NE(q.qid, 0);
    EXPECT_TRUE(ids.insert(q.qid).second) << "question id 0x" << std::hex << q.qid << " twice";
    // Questions without storage leave here, after their ids have been checked.
    if (q.varStore == 0 || q.width == 0) continue;
    ASSERT_TRUE(w.varStoreSizes.count(q.varStore)) << q.varStore;
    EXPECT_LE(q.info + q.width, w.varStoreSizes.at(q.varStore)) << "question 0x" << std::hex << q.qid;
    extents[q.varStore].push_back({q.info, q.info + q.width});
  }
  for (auto& [store, list] : extents) {
    // Once the ranges are sorted by start, comparing neighbours is enough to find an overlap.
    // Ranges may touch: [4, 6) and [6, 8) pass, because the end is exclusive.
    std::sort(list.begin(), list.end());
    for (size_t i = 1; i < list.size(); ++i)
      EXPECT_LE(list[i - 1].second, list[i].first) << "store " << store << " overlap at " << list[i].first;
  }
}

// The fields other parts of the firmware test must be questions at the right place.
TEST_F(SetupFormsetTest, FieldsTheFirmwareReadsAreQuestions) {
  const Walk& w = Walked();
  using namespace board::forms::setup;
  const uint16_t kRead[] = {kFastBoot,           kFastBootUsb,     kSecurityDeviceSupport, kTpmAbsent,    kTpmDevice,
                            kHideSataOnOverview, kLastBootResult,  kSetupOnNoBootDevice,   kLaunchCsm,    kCsmState,
                            kBootDeviceControl,  kBootFromNetwork, kBootFromStorage,       kBootFromPcie, kVideoOprom,
                            kSetupMode,          kTuningMode,      kSetupAnimation};
  for (uint16_t offset : kRead) {
    bool found = std::any_of(w.questions.begin(), w.questions.end(), [&](const Question& q) {
      // The width has to be exactly one byte. A wider question that merely covers the offset does
      // not count.
      return q.varStore == kSetupStoreId && q.info == offset && q.width == 1;
    });
    EXPECT_TRUE(found) << "byte " << offset;
  }
  // The defaults the board's CSM hook puts back when the CSM goes off.
  std::vector<uint8_t> d = SetupStandardDefaults();
  // Takes the bytes from kBootDeviceControl through kVideoOprom, both included, hence the + 1. The
  // comparison also pins the layout: the range must be exactly five bytes long.
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + kBootDeviceControl, d.begin() + kVideoOprom + 1),
            (std::vector<uint8_t>{0, 5, 5, 2, 5}));
  EXPECT_EQ(d[kCsmState], kCsmDisabled);
}

TEST_F(SetupFormsetTest, SeededDefaultsAreTheDefaultsTheFormsDeclare) {
  const Walk& w = Walked();
  // The driver's seeded bytes and the walker's image come from separate paths, so a default
  // changed in only one place shows up here. Bytes without a declared default must be 0 in both.
  EXPECT_EQ(SetupStandardDefaults(), w.std);
  std::vector<uint8_t> mfg = SetupManufacturingDefaults();
  // Compared byte by byte, so that a failure names the offset to look up in the layout.
  for (size_t i = 0; i < mfg.size(); ++i) EXPECT_EQ(mfg[i], w.mfg[i]) << "byte " << i;
  EXPECT_NE(w.std, w.mfg);  // the manufacturing store differs somewhere
}

// Every string a form names exists in each of the nine languages of the list.
TEST_F(SetupFormsetTest, EveryPromptIsThereInNineLanguages) {
  // The tests above read the package as plain bytes; this one needs a running platform, because
  // the strings are read through its HII database.
  EFI_BOOT_SERVICES* bs = driverboot::Start()->BootServices;
  void* found = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &found), EFI_SUCCESS);
  auto* db = static_cast<const EFI_HII_DATABASE_PROTOCOL*>(found);
  ASSERT_EQ(bs->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &found), EFI_SUCCESS);
  auto* strings = static_cast<const EFI_HII_STRING_PROTOCOL*>(found);
  std::vector<uint8_t> list = BuildSetupPackageList();
  EFI_HII_HANDLE hii = nullptr;
  ASSERT_EQ(db->NewPackageList(db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &hii),
            EFI_SUCCESS);
  const char* kLangs[] = {"en-US", "fr-FR", "de-DE", "es-ES", "it-IT", "pt-BR", "ru-RU", "zh-Hans", "ja-JP"};
  // Counts the translations that differ from the English. The bound below is three quarters of the
  // eight other languages: 100 prompts give 800 comparisons, of which more than 600 must differ.
  size_t translated = 0, prompts = 0;
  for (const Question& q : Walked().questions) {
    std::u16string english;
    for (const char* lang : kLangs) {
      CHAR16 text[256];
      // Set anew for each call, because GetString takes the buffer size in bytes and writes the
      // string's size back.
      UINTN size = sizeof text;
      ASSERT_EQ(strings->GetString(strings, lang, hii, q.prompt, text, &size, nullptr), EFI_SUCCESS)
          << lang << " lacks string " << q.prompt;
      // This relies on en-US being the first entry of kLangs: english must be filled before the
      // other languages are compared with it.
      if (std::string(lang) == "en-US") {
        english = text;
        EXPECT_FALSE(english.empty()) << q.prompt;
      } else if (english != text) {
        ++translated;
      }
    }
    ++prompts;
  }
  // Most prompts read differently in the other languages (names such as "CPPC" stay).
  EXPECT_GT(translated, prompts * 8 * 3 / 4);
  driverboot::Stop();
}

}  // namespace

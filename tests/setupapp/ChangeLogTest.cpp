// The change log of the save & reset dialog over a booted model of two formsets: the setup's own
// and another driver's. What differs from the session's entry snapshot is listed in page order as
// "prompt [old]->[new]" (the prompt's blanks cut); a line found twice (the same setting twice) is
// listed once; a suppressed question, a form the log does not take and another driver's formset
// are not listed, a grayed one is; a stored value that no option carries reads as the first option.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/model/SetupData.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "setupapp/SaveResetDialog.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/SetupDataBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"

namespace {

constexpr EFI_GUID kStoreGuid = {0x5EED0132, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr EFI_GUID kOtherFormSet = {0x5EED0133, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 10}};
constexpr UINT32 kAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

enum : EFI_STRING_ID { kTitle = 1, kFanLimit, kHidden, kMode, kGrayed, kLow, kHigh, kInfo, kOther, kStyle };

tools::IfrQuestion Q(EFI_STRING_ID prompt, EFI_QUESTION_ID id, UINT16 offset) {
  return {.prompt = prompt, .help = kTitle, .questionId = id, .varStoreId = 1, .varStoreInfo = offset};
}

void OneOf(tools::IfrBuilder& ifr, EFI_STRING_ID prompt, EFI_QUESTION_ID id, UINT16 offset) {
  ifr.OneOf(Q(prompt, id, offset), EFI_IFR_NUMERIC_SIZE_1);
  ifr.OneOfOption(kLow, 0, tools::IfrValue::U8(0));
  ifr.OneOfOption(kHigh, 0, tools::IfrValue::U8(1));
  ifr.End();
}

// The setup's formset as a driver outside the built-in list publishes it: of its forms only the one
// the log takes from such formsets (0x7000) is listed.
tools::Bytes SetupFormset() {
  tools::IfrBuilder ifr;
  ifr.FormSet(gSetupFormsetGuid, kTitle, kTitle, {gEfiHiiPlatformSetupFormsetGuid});
  ifr.VarStoreEfi(1, kStoreGuid, kAttributes, 8, "LogStore");
  ifr.Form(0x7000, kTitle);
  ifr.Numeric(Q(kFanLimit, 0x100, 0), EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 255, 1);
  ifr.SuppressIf().True();
  ifr.Numeric(Q(kHidden, 0x101, 1), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1);
  ifr.End();
  OneOf(ifr, kMode, 0x102, 2);
  ifr.GrayOutIf().True();
  OneOf(ifr, kGrayed, 0x103, 3);
  ifr.End();
  // The same setting a second time: the same line.
  ifr.Numeric(Q(kFanLimit, 0x104, 0), EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 255, 1);
  ifr.End();
  ifr.Form(0x2801, kTitle);
  ifr.Numeric(Q(kInfo, 0x105, 4), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1);
  ifr.End();
  ifr.End();
  tools::StringPackageBuilder en("en-US");
  en.Set(kTitle, u"Log").Set(kFanLimit, u"  Fan Limit  ").Set(kHidden, u"Hidden").Set(kMode, u"Mode");
  en.Set(kGrayed, u"Grayed").Set(kLow, u"Low").Set(kHigh, u"High").Set(kInfo, u"Info");
  return tools::PackageListBuilder(gSetupFormsetGuid).Add(ifr.FormsPackage()).Add(en.Package()).Build();
}

tools::Bytes OtherFormset() {
  tools::IfrBuilder ifr;
  ifr.FormSet(kOtherFormSet, kTitle, kTitle, {gEfiHiiPlatformSetupFormsetGuid});
  ifr.VarStoreEfi(1, kOtherFormSet, kAttributes, 2, "OtherStore");
  ifr.Form(0x7000, kTitle);
  ifr.Numeric(Q(kStyle, 0x200, 0), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1);
  ifr.End();
  ifr.End();
  tools::StringPackageBuilder en("en-US");
  en.Set(kTitle, u"Other").Set(kStyle, u"Style");
  return tools::PackageListBuilder(kOtherFormSet).Add(ifr.FormsPackage()).Add(en.Package()).Build();
}

class ChangeLogTest : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    driverboot::DriverTest::SetUp();
    std::ifstream in(FWSETUP_SOURCE_DIR "/engine/model/setupdata/Variables.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tools::SetupDataDescription description;
    std::string error;
    ASSERT_TRUE(tools::ParseSetupDataDescription(text, &description, &error)) << error;
    tools::Bytes data = tools::BuildSetupData(description);
    driverboot::PlaceSetupData(data);
    ASSERT_EQ(ParseSetupDataHeader(), EFI_SUCCESS);
    // Stored: the one-of at offset 2 holds 9, which no option has.
    const UINT8 stored[8] = {10, 20, 9, 0, 40, 0, 0, 0};
    ASSERT_EQ(EngineServices.RuntimeServices->SetVariable(u"LogStore", const_cast<EFI_GUID*>(&kStoreGuid), kAttributes,
                                                          sizeof stored, const_cast<UINT8*>(stored)),
              EFI_SUCCESS);
    const UINT8 other[2] = {1, 0};
    ASSERT_EQ(EngineServices.RuntimeServices->SetVariable(u"OtherStore", const_cast<EFI_GUID*>(&kOtherFormSet),
                                                          kAttributes, sizeof other, const_cast<UINT8*>(other)),
              EFI_SUCCESS);
    char language[] = "en-US";
    ASSERT_EQ(
        EngineServices.RuntimeServices->SetVariable(u"PlatformLang", const_cast<EFI_GUID*>(&gEfiGlobalVariableGuid),
                                                    kAttributes, sizeof language, language),
        EFI_SUCCESS);
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    for (const tools::Bytes& list : {SetupFormset(), OtherFormset()}) {
      EFI_HII_HANDLE handle = nullptr;
      ASSERT_EQ(
          HiiDatabaseProtocol->NewPackageList(
              HiiDatabaseProtocol, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle),
          EFI_SUCCESS);
    }
    ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    // The session's entry snapshot, in pool memory as the session takes it.
    const UINTN count = VariableSetCount(VariableCache);
    EntrySnapshot = AllocateVariableSet(count);
    ASSERT_NE(EntrySnapshot, nullptr);
    for (UINTN i = 0; i < count; ++i) {
      const VariableCacheEntry& entry = VariableCache[i];
      if (entry.Buffer == nullptr || entry.Size == 0) continue;
      EntrySnapshot[i].Buffer = driverboot::PoolCopy(entry.Buffer, static_cast<UINTN>(entry.Size));
      EntrySnapshot[i].Size = entry.Size;
    }
  }

  // Writes Value at Offset of the store that holds the question with this id.
  void Change(EFI_QUESTION_ID Question, UINT16 Offset, UINT8 Value) {
    for (UINT32 p = 0; p < GetPageCount(); ++p) {
      UINT32 controls = 0;
      if (EFI_ERROR(GetPageControlCount(p, &controls))) continue;
      for (UINT32 c = 0; c < controls; ++c) {
        SetupControlRecord* control = nullptr;
        if (!EFI_ERROR(GetPageControl(p, c, &control)) && control != nullptr && control->QuestionId == Question) {
          ASSERT_EQ(SetCachedValue(control->VariableIndex, Offset, 1, &Value), EFI_SUCCESS);
          return;
        }
      }
    }
    FAIL() << "no question " << Question;
  }

  static std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (UINTN i = 0; i < ChangeLog.Count; ++i) {
      std::string line;
      for (const CHAR16* c = ChangeLog.Lines[i]; *c != 0; ++c) line += char(*c);
      lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(ChangeLogTest, WhatDiffersFromTheSnapshotIsListedOnceInPageOrderAndOnlyForTheSetupsOwnForms) {
  Change(0x100, 0, 11);  // on both forms
  Change(0x101, 1, 21);  // suppressed
  Change(0x102, 2, 1);   // 9 (no option) -> High
  Change(0x103, 3, 1);   // grayed
  Change(0x105, 4, 41);  // a form the log does not take
  Change(0x200, 0, 2);   // the other driver's formset
  ASSERT_EQ(BuildChangedSettingsLog(), EFI_SUCCESS);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Fan Limit [10]->[11]", "Mode [Low]->[High]", "Grayed [Low]->[High]"}));
  EXPECT_TRUE(ChangeLog.ChangesFound);

  // Changed back: nothing to list, and the log holds the no-change line that is never stored.
  Change(0x100, 0, 10);
  Change(0x102, 2, 9);
  Change(0x103, 3, 0);
  ASSERT_EQ(BuildChangedSettingsLog(), EFI_SUCCESS);
  EXPECT_EQ(Lines(), std::vector<std::string>{});
  EXPECT_FALSE(ChangeLog.ChangesFound);
}

}  // namespace

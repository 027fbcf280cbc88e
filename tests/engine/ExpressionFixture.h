// A small forms model for the expression tests: one package list with strings in two languages,
// a form package whose ops the test writes after a fixed prelude of questions and rules, page 0
// with a control per question, and a value cache for the questions' variable.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"
#include "engine/ifr/IfrExpression.h"
#include "engine/model/FormsModel.h"
#include "engine/model/FormsetPackages.h"
#include "engine/model/SetupData.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"

namespace expr_test {

constexpr EFI_GUID kListGuid = {0x5EED0200, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kFormSetGuid = {0x5EED0200, 0x0002, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kOtherFormSetGuid = {0x5EED0200, 0x0003, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr UINT32 kVar = 40;  // the questions' variable (a routed one, no special index)
constexpr UINT16 kVarStore = 1;
constexpr UINT16 kOtherVarStore = 2;
constexpr UINT32 kOtherVar = 41;

// Questions of the prelude.
constexpr EFI_QUESTION_ID kQ32 = 0x100;     // NUMERIC, 4 bytes at offset 0
constexpr EFI_QUESTION_ID kQBox = 0x101;    // CHECKBOX at offset 4
constexpr EFI_QUESTION_ID kQText = 0x102;   // STRING of 4 characters at offset 8
constexpr EFI_QUESTION_ID kQ8 = 0x103;      // NUMERIC, 1 byte at offset 16
constexpr EFI_QUESTION_ID kQOther = 0x104;  // NUMERIC, 2 bytes, on page 1 only (other formset)
// Rules of the prelude: 7 gives UINT8 5, 8 refers to itself, 9 adds 1 to question 0x103.
constexpr UINT8 kRuleFive = 7;
constexpr UINT8 kRuleSelf = 8;
constexpr UINT8 kRulePlusOne = 9;

// Strings of the package list (en-US and fr-FR hold the same texts but for id 20).
struct Text {
  EFI_STRING_ID id;
  const char16_t* text;
};
inline const std::vector<Text> kTexts = {
    {1, u"abc"},    {2, u"abcdef"},
    {3, u"a;b;c"},  {4, u";"},
    {5, u"b"},      {6, u"0x1F"},
    {7, u"31"},     {8, u"ab1"},
    {9, u"az"},     {10, u"true"},
    {11, u"maybe"}, {12, u"a*c"},
    {13, u"false"}, {14, u"0x11223344556677889"},
    {15, u"abd"},   {20, u"en"},
};

// 8-aligned storage.
struct Aligned {
  std::vector<UINT64> words;
  UINT8* data() { return reinterpret_cast<UINT8*>(words.data()); }
  void Resize(size_t bytes) { words.assign((bytes + 7) / 8 + 1, 0); }
};

class ExpressionTest : public driverboot::DriverTest {
 protected:
  struct Control {
    UINT32 page;
    SetupControlRecord record;
  };

  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    SetGlobal(u"PlatformLangCodes", "en-US;fr-FR");
    SetGlobal(u"PlatformLang", "en-US");
    BuildLanguageTable();
    handle = Register(kListGuid);
    otherHandle = Register(kOtherFormSetGuid);
  }

  void SetGlobal(const CHAR16* name, const char* value) {
    ASSERT_EQ(EngineServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(name),
                                                          const_cast<EFI_GUID*>(&gEfiGlobalVariableGuid), 7,
                                                          std::strlen(value) + 1, const_cast<char*>(value)),
              EFI_SUCCESS);
  }

  EFI_HII_HANDLE Register(const EFI_GUID& guid) {
    tools::PackageListBuilder list(guid);
    for (const char* language : {"en-US", "fr-FR"}) {
      tools::StringPackageBuilder strings(language);
      for (const Text& t : kTexts) strings.Set(t.id, t.id == 20 && language[0] == 'f' ? u"fr" : t.text);
      list.Add(strings.Package());
    }
    tools::Bytes bytes = list.Build();
    EFI_HII_HANDLE h = nullptr;
    EXPECT_EQ(HiiDatabaseProtocol->NewPackageList(
                  HiiDatabaseProtocol, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(bytes.data()), nullptr, &h),
              EFI_SUCCESS);
    return h;
  }

  UINT64 Handle() const { return reinterpret_cast<UINTN>(handle); }

  static tools::IfrQuestion Q(EFI_QUESTION_ID id, UINT16 offset, UINT16 varStore = kVarStore) {
    return {.prompt = 1, .help = 1, .questionId = id, .varStoreId = varStore, .varStoreInfo = offset};
  }

  // Writes the prelude: the questions and the rules, each op's offset noted.
  void Prelude() {
    q32 = ifr.Offset();
    ifr.Numeric(Q(kQ32, 0), EFI_IFR_NUMERIC_SIZE_4, 0, 0xFFFFFFFF, 1);
    qBox = ifr.Offset();
    ifr.Checkbox(Q(kQBox, 4), 0);
    qText = ifr.Offset();
    ifr.String(Q(kQText, 8), 0, 4);
    q8 = ifr.Offset();
    ifr.Numeric(Q(kQ8, 16), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1);
    qOther = ifr.Offset();
    ifr.Numeric(Q(kQOther, 0, kOtherVarStore), EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1);
    ifr.Rule(kRuleFive);
    ruleFive = ifr.Offset();
    ifr.Uint8(5).End();
    ifr.Rule(kRuleSelf);
    ruleSelf = ifr.Offset();
    ifr.RuleRef(kRuleSelf).End();
    ifr.Rule(kRulePlusOne);
    rulePlusOne = ifr.Offset();
    ifr.QuestionRef1(kQ8).Uint8(1).Add().End();
  }

  // The package of the ops written so far, as the full parse leaves it: an exactly sized pool copy
  // in a pool entry list, both the forms model's (an earlier Load's go first). Ops are found at
  // Op(offset) from now on.
  void Load() {
    if (FormsetPackageEntries != nullptr) FreePoolAndClear(&FormsetPackageEntries[0].FormPackage);
    FreePoolAndClear(&FormsetPackageEntries);
    FormsetPackageEntry entry = {};
    entry.FormPackage = driverboot::PoolCopy(ifr.FormsPackageUnchecked());
    entry.HiiHandle = Handle();
    FormsetPackageEntries = driverboot::PoolCopy(std::vector<FormsetPackageEntry>{entry});
    FormsetPackageCount = 1;
    package = entry.FormPackage;
  }
  UINT8* Op(size_t offset) { return package + 4 + offset; }

  size_t AddControl(UINT32 page, UINT16 type, EFI_QUESTION_ID id, UINT8* question, UINT8* condition,
                    UINT32 variable = kVar) {
    SetupControlRecord record{};
    record.HiiHandle = pageHandles[page];
    record.PageId = static_cast<UINT16>(page);
    record.ControlType = type;
    record.QuestionId = id;
    record.QuestionOp = question;
    record.ConditionOp = condition;
    record.VariableIndex = variable;
    controls.push_back({page, record});
    return controls.size() - 1;
  }

  // Starts a new package: the prelude is written again.
  void Restart() {
    ifr = tools::IfrBuilder();
    controls.clear();
    Prelude();
  }

  // Page 0 (formset kFormSetGuid) holds a control per question of the prelude and one per rule,
  // page 1 (another package list and formset) the other question; then the subject control.
  void Model() {
    pageHandles = {Handle(), reinterpret_cast<UINTN>(otherHandle)};
    AddControl(0, kControlNumeric, kQ32, Op(q32), nullptr);
    AddControl(0, kControlCheckbox, kQBox, Op(qBox), nullptr);
    AddControl(0, kControlString, kQText, Op(qText), nullptr);
    AddControl(0, kControlNumeric, kQ8, Op(q8), nullptr);
    AddControl(0, kControlRule, kRuleFive, nullptr, Op(ruleFive));
    AddControl(0, kControlRule, kRuleSelf, nullptr, Op(ruleSelf));
    AddControl(0, kControlRule, kRulePlusOne, nullptr, Op(rulePlusOne));
    AddControl(1, kControlNumeric, kQOther, Op(qOther), nullptr, kOtherVar);
  }

  // Joins the tables, points the setup data at them and fills the cache.
  void Install() {
    FreeVariableCaches();
    std::vector<SetupVariableRecord> variables(kOtherVar + 1);
    variables[kVar].HiiHandle = Handle();
    variables[kVar].VarStoreId = kVarStore;
    variables[kVar].Size = 32;
    variables[kOtherVar].HiiHandle = reinterpret_cast<UINTN>(otherHandle);
    variables[kOtherVar].VarStoreId = kOtherVarStore;
    variables[kOtherVar].Size = 8;
    size_t count = variables.size();
    size_t head = (4 + 4 * count + 7) / 8 * 8;
    variableTable.Resize(head + 128 * count);
    UINT32 n = static_cast<UINT32>(count);
    memcpy(variableTable.data(), &n, 4);
    for (size_t i = 0; i < count; i++) {
      UINT32 offset = static_cast<UINT32>(head + 128 * i);
      memcpy(variableTable.data() + 4 + 4 * i, &offset, 4);
      memcpy(variableTable.data() + offset, &variables[i], 128);
    }
    controlArea.Resize(controls.size() * 64);
    for (size_t i = 0; i < controls.size(); i++) memcpy(controlArea.data() + 64 * i, &controls[i].record, 64);
    size_t pages = pageHandles.size();
    std::vector<std::vector<UINT32>> offsets(pages);
    for (size_t i = 0; i < controls.size(); i++) offsets[controls[i].page].push_back(static_cast<UINT32>(64 * i));
    size_t pageHead = (4 + 4 * pages + 7) / 8 * 8;
    size_t total = pageHead;
    for (auto& o : offsets) total += 32 + 4 * o.size() + 8;
    pageTable.Resize(total);
    UINT8* p = pageTable.data();
    UINT32 pc = static_cast<UINT32>(pages);
    memcpy(p, &pc, 4);
    size_t at = pageHead;
    for (size_t i = 0; i < pages; i++) {
      UINT32 offset = static_cast<UINT32>(at);
      memcpy(p + 4 + 4 * i, &offset, 4);
      SetupPageRecord page{};
      page.HiiHandle = pageHandles[i];
      page.PageId = static_cast<UINT16>(i);
      page.FormsetIndex = static_cast<UINT16>(i);
      page.ControlCount = static_cast<UINT32>(offsets[i].size());
      memcpy(p + at, &page, 32);
      if (!offsets[i].empty()) memcpy(p + at + 32, offsets[i].data(), 4 * offsets[i].size());
      at += (32 + 4 * offsets[i].size() + 7) / 8 * 8;
    }
    // Formset GUID list: entry 0 the first formset, entry 1 the other.
    formsets.Resize(4 + 8 + 40);
    UINT32 two = 2, first = 12, second = 32;
    memcpy(formsets.data(), &two, 4);
    memcpy(formsets.data() + 4, &first, 4);
    memcpy(formsets.data() + 8, &second, 4);
    memcpy(formsets.data() + first, &kFormSetGuid, 16);
    memcpy(formsets.data() + second, &kOtherFormSetGuid, 16);
    SetupData.VariableTable = variableTable.data();
    SetupData.PageTable = p;
    SetupData.PageBase = p;
    SetupData.ControlArea = controlArea.data();
    SetupData.FormsetGuidList = formsets.data();

    VariableCache = AllocateVariableSet(count);
    Cache(kVar, std::vector<UINT8>(32, 0));
    Cache(kOtherVar, std::vector<UINT8>(8, 0));
  }

  void Cache(UINT32 index, const std::vector<UINT8>& bytes) {
    VariableCacheEntry& e = VariableCache[index];
    FreePoolAndClear(&e.Buffer);
    e.Buffer = static_cast<UINT8*>(AllocateZeroedBuffer(bytes.size()));
    memcpy(e.Buffer, bytes.data(), bytes.size());
    e.Size = bytes.size();
  }
  void Poke(UINT32 index, size_t offset, const void* bytes, size_t size) {
    memcpy(VariableCache[index].Buffer + offset, bytes, size);
  }
  std::vector<UINT8> Cached(UINT32 index) {
    VariableCacheEntry& e = VariableCache[index];
    return std::vector<UINT8>(e.Buffer, e.Buffer + e.Size);
  }

  SetupControlRecord* Record(size_t index) {
    return reinterpret_cast<SetupControlRecord*>(controlArea.data() + 64 * index);
  }

  // The text of a string id in one language of the list, or "<missing>".
  std::u16string Stored(const char* language, EFI_STRING_ID id, EFI_HII_HANDLE list = nullptr) {
    CHAR16 buffer[128];
    UINTN size = sizeof buffer;
    if (EFI_ERROR(HiiStringProtocol->GetString(HiiStringProtocol, language, list != nullptr ? list : handle, id, buffer,
                                               &size, nullptr))) {
      return u"<missing>";
    }
    return buffer;
  }

  tools::IfrBuilder ifr;
  UINT8* package = nullptr;
  Aligned variableTable, controlArea, pageTable, formsets;
  std::vector<UINT64> pageHandles;
  std::vector<Control> controls;
  EFI_HII_HANDLE handle = nullptr;
  EFI_HII_HANDLE otherHandle = nullptr;
  size_t q32 = 0, qBox = 0, qText = 0, q8 = 0, qOther = 0, ruleFive = 0, ruleSelf = 0, rulePlusOne = 0;
};

}  // namespace expr_test

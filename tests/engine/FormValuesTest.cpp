// Apply and discard over the board recorder's two forms, which link to each other: every question
// of both is written once (the routed store through the recorder's RouteConfig, the EFI varstore
// with SetVariable) or reloaded from storage without a write.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/model/FormValues.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/RecorderHost.h"

namespace {

using namespace board::forms;
using recorderhost::Cache;
using recorderhost::Cached;
using recorderhost::DataIndex;
using recorderhost::VarIndex;
using Bytes = std::vector<UINT8>;

// Questions with storage on each form: on the first, five in RecorderData and three in RecorderVar;
// on the details form, one in each.
constexpr size_t kRoutedQuestions = 5 + 1;
constexpr size_t kVariableQuestions = 3 + 1;

size_t VariableWrites(const char16_t* name) {
  std::string key = "\"name\": \"" + std::string(name, name + std::char_traits<char16_t>::length(name)) + "\"";
  size_t n = 0;
  for (const std::string& line : hosted::EventLog::Lines())
    n += line.find("\"kind\": \"variable.set\"") != std::string::npos && line.find(key) != std::string::npos;
  return n;
}

class FormValuesTest : public driverboot::DriverTest {
 protected:
  void InBoot(const std::function<void()>& body) {
    hosted::BootEnd end = hosted::RunBoot([&] {
      ASSERT_EQ(recorderhost::StartDemo(), EFI_SUCCESS);
      first = recorderhost::Page(kRecorderForm);
      details = recorderhost::Page(kRecorderDetailsForm);
      ASSERT_NE(first, UINT32_MAX);
      ASSERT_NE(details, UINT32_MAX);
      recorderhost::ResetStores();
      body();
    });
    EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
  }
  // Pending values on both forms, in both stores.
  static void EditBothForms() {
    Cache(DataIndex(), 0, {2});                 // first form, routed
    Cache(DataIndex(), 6, {u'H', 0, u'i', 0});  // first form, routed
    Cache(VarIndex(), 0, {12, 30, 0});          // first form, the EFI varstore
    Cache(DataIndex(), 29, {77});               // details form, routed
    Cache(VarIndex(), 24, {0x34, 0x12});        // details form, the EFI varstore
  }
  UINT32 first = 0, details = 0;
};

TEST_F(FormValuesTest, ApplyWritesEveryQuestionOfBothLinkedFormsOnce) {
  InBoot([&] {
    for (UINT32 start : {first, details}) {
      SCOPED_TRACE(start);
      recorderhost::ResetStores();
      EditBothForms();
      RecorderRoutes().clear();
      hosted::EventLog::Clear();
      EXPECT_EQ(ApplyFormValues(start), EFI_SUCCESS);
      EXPECT_TRUE(IsPageVisited(first));
      EXPECT_TRUE(IsPageVisited(details));
      ClearVisitedPages();
      // One read-modify-write of the whole variable per question, each form walked once.
      EXPECT_EQ(RecorderRoutes().size(), kRoutedQuestions);
      EXPECT_EQ(VariableWrites(kRecorderVariableName), kVariableQuestions);
      EXPECT_EQ(RecorderStore(), Cached(DataIndex(), 0, kRecorderStoreSize));
      EXPECT_EQ(recorderhost::StoredVariable(), Cached(VarIndex(), 0, kRecorderVariableSize));
      EXPECT_EQ(RecorderStore()[29], 77);
      EXPECT_EQ(recorderhost::StoredVariable()[24], 0x34);
    }
  });
}

TEST_F(FormValuesTest, DiscardReloadsBothLinkedFormsAndWritesNothing) {
  InBoot([&] {
    RecorderStore()[29] = 5;  // what storage holds for the details form's level
    EditBothForms();
    ModifiedFlag = 1;
    RecorderRoutes().clear();
    hosted::EventLog::Clear();
    EXPECT_EQ(DiscardFormValues(first), EFI_SUCCESS);
    ClearVisitedPages();
    EXPECT_EQ(Cached(DataIndex(), 0, 1), Bytes({0}));
    EXPECT_EQ(Cached(DataIndex(), 6, 4), Bytes(4, 0));
    EXPECT_EQ(Cached(VarIndex(), 0, 3), Bytes(3, 0));
    EXPECT_EQ(Cached(DataIndex(), 29, 1), Bytes({5}));
    EXPECT_EQ(Cached(VarIndex(), 24, 2), Bytes(2, 0));
    EXPECT_TRUE(RecorderRoutes().empty());
    EXPECT_EQ(VariableWrites(kRecorderVariableName), 0u);
    EXPECT_EQ(ModifiedFlag, 1) << "a discard leaves the modified flag alone";
  });
}

TEST_F(FormValuesTest, TheVisitedListGrowsAndEmptiesKeepingNothing) {
  for (UINT32 page = 0; page < 120; page++) ASSERT_EQ(MarkPageVisited(page * 3), EFI_SUCCESS);
  for (UINT32 page = 0; page < 360; page++) EXPECT_EQ(IsPageVisited(page), page % 3 == 0) << page;
  ClearVisitedPages();
  EXPECT_FALSE(IsPageVisited(0));
  EXPECT_FALSE(IsPageVisited(357));
}

}  // namespace

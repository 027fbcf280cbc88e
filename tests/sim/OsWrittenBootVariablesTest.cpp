// Boot variables as an operating system leaves them, across boots of the demo machine: an OS may
// write "BootNext", a Boot#### option or "BootOrder" with or without runtime access, and the
// store refuses a write or a delete with other attributes than the variable's. Whatever it chose,
// "BootNext" is booted once and gone, the setup's save updates the option, and the option scan
// repairs the order, each keeping the variable's attributes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/options/BootOptions.h"
#include "boot/pages/OrderPages.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/ExitActions.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/variables/VariableStore.h"
#include "sim/BootDeviceSelection.h"
#include "sim/Machine.h"
#include "tools/lib/IfrBuilder.h"
#include "uefi/Guids.h"

namespace {

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

std::vector<uint8_t> U16s(const std::vector<UINT16>& values) {
  std::vector<uint8_t> bytes;
  for (UINT16 v : values) bytes.insert(bytes.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  return bytes;
}

class OsWrittenBootVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fwsetup-osvars-XXXXXX";
    state = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(state); }

  // One boot of the machine: Os changes the store as the OS left it before the reset, the driver
  // starts, then Body or the boot-device selection. The boot's event log is kept in `events`.
  hosted::BootEnd Boot(unsigned number, const std::function<void()>& os = nullptr,
                       const std::function<void()>& body = nullptr) {
    hosted::PlatformOptions options;
    options.stateDir = state;
    options.boot = number;
    hosted::PlatformStart(options);
    if (os) os();
    sim::DriverStart start;
    hosted::BootEnd end = hosted::RunBoot([&] {
      sim::StartDriver("demo", &start);
      ASSERT_EQ(start.status, EFI_SUCCESS);
      if (body) {
        body();
      } else {
        sim::RunBootDeviceSelection();
      }
    });
    events = hosted::EventLog::Lines();
    sim::StopDriver(start);
    hosted::PlatformStop();
    return end;
  }

  static std::optional<hosted::variables::Variable> Stored(const std::u16string& name) {
    return hosted::variables::Find(gEfiGlobalVariableGuid, name);
  }
  // The variable written anew with the OS's attributes (its data, or the given data).
  static void Rewrite(const std::u16string& name, UINT32 attributes, std::vector<uint8_t> data = {}) {
    if (data.empty()) data = Stored(name)->data;
    ASSERT_EQ(hosted::variables::Seed(gEfiGlobalVariableGuid, name, attributes, data), EFI_SUCCESS);
  }
  // Status records of the value that name the variable.
  size_t StatusEvents(const std::string& value, const std::string& variable) const {
    size_t count = 0;
    for (const std::string& line : events)
      if (line.find("\"kind\": \"status\"") != std::string::npos &&
          line.find("\"value\": \"" + value + "\"") != std::string::npos &&
          line.find("\"variable\": \"" + variable + "\"") != std::string::npos)
        ++count;
    return count;
  }

  std::string state;
  std::vector<std::string> events;
};

// The page's choice "Disabled" on the first position of the boot order, saved by the save walk.
void DisableFirstPositionAndSave() {
  sim::ConnectAllControllers();
  ScanBootOptions();
  ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
  if (VariableCache == nullptr) { ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS); }
  tools::IfrBuilder ifr;
  ifr.OneOf({.prompt = 1, .help = 1, .questionId = 0x700, .varStoreId = 1, .varStoreInfo = 0}, EFI_IFR_NUMERIC_SIZE_2);
  ifr.OneOfOption(1, 0, tools::IfrValue::U16(0));
  ifr.End();
  tools::Bytes ops = ifr.Ops();
  SetupControlRecord control{};
  control.HiiHandle = reinterpret_cast<UINT64>(DriverHiiHandle);
  control.VariableIndex = kVarBootOrder;
  control.ControlType = kControlOneOf;
  control.QuestionOp = ops.data();
  ASSERT_EQ(BuildBootOrderList(&control, 0), EFI_SUCCESS);
  // The choice past the list of options is "Disabled".
  const UINT8* option = control.QuestionOp + IfrOpLength(control.QuestionOp);
  for (UINTN i = 0; i < BootOptionCount; ++i) option += IfrOpLength(option);
  ASSERT_EQ(option[0], EFI_IFR_ONE_OF_OPTION_OP);
  UINT16 value = ReadIfrU16(option, 6);
  ASSERT_EQ(SetCachedValue(kVarBootOrder, 0, sizeof value, &value), EFI_SUCCESS);
  EXPECT_EQ(SaveAllSetupVariables(), EFI_SUCCESS);
}

TEST_F(OsWrittenBootVariables, EachKeepsItsAttributesAndDoesItsWork) {
  // The demo machine's first boot leaves Boot0000 to Boot0003 and "BootOrder" 0, 1, 2, 3; only
  // the first two options boot.
  enum class Variable { BootNext, BootOption, BootOrder };
  struct Case {
    const char* what;
    Variable variable;
    UINT32 attributes;
  };
  const Case cases[] = {
      {"BootNext with runtime access", Variable::BootNext, kNvBsRt},
      {"BootNext without runtime access", Variable::BootNext, kNvBs},
      {"Boot0000 with runtime access", Variable::BootOption, kNvBsRt},
      {"Boot0000 without runtime access", Variable::BootOption, kNvBs},
      {"BootOrder with runtime access", Variable::BootOrder, kNvBsRt},
      {"BootOrder without runtime access", Variable::BootOrder, kNvBs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(state);
    std::filesystem::create_directories(state);
    ASSERT_EQ(Boot(1).kind, hosted::BootEnd::Handoff);

    switch (c.variable) {
      case Variable::BootNext: {
        hosted::BootEnd once = Boot(2, [&] { Rewrite(u"BootNext", c.attributes, U16s({1})); });
        ASSERT_EQ(once.kind, hosted::BootEnd::Handoff) << once.detail;
        EXPECT_EQ(once.bootOption, 1);
        EXPECT_FALSE(Stored(u"BootNext").has_value()) << "used once";
        hosted::BootEnd next = Boot(3);
        ASSERT_EQ(next.kind, hosted::BootEnd::Handoff) << next.detail;
        EXPECT_EQ(next.bootOption, 0) << "the boot after it follows BootOrder";
        break;
      }
      case Variable::BootOption: {
        Boot(
            2, [&] { Rewrite(u"Boot0000", c.attributes); }, DisableFirstPositionAndSave);
        auto option = Stored(u"Boot0000");
        ASSERT_TRUE(option.has_value());
        EXPECT_EQ(option->attributes, c.attributes);
        EXPECT_EQ(option->data[0] & 1, 0) << "the save cleared the option's active bit";
        EXPECT_EQ(Stored(u"BootOrder")->data, U16s({1, 2, 3, 0}));
        hosted::BootEnd next = Boot(3);
        ASSERT_EQ(next.kind, hosted::BootEnd::Handoff) << next.detail;
        EXPECT_EQ(next.bootOption, 1);
        break;
      }
      case Variable::BootOrder: {
        hosted::BootEnd end = Boot(2, [&] { Rewrite(u"BootOrder", c.attributes, U16s({7, 1, 0, 2, 3})); });
        ASSERT_EQ(end.kind, hosted::BootEnd::Handoff) << end.detail;
        EXPECT_EQ(end.bootOption, 1);
        auto order = Stored(u"BootOrder");
        ASSERT_TRUE(order.has_value());
        EXPECT_EQ(order->data, U16s({1, 0, 2, 3})) << "the entry without an option is gone";
        EXPECT_EQ(order->attributes, c.attributes);
        break;
      }
    }
  }
}

TEST_F(OsWrittenBootVariables, ABootNextThatCannotBeDeletedIsNotBootedAndSaysSo) {
  ASSERT_EQ(Boot(1).kind, hosted::BootEnd::Handoff);
  hosted::BootEnd end = Boot(2, [] {
    Rewrite(u"BootNext", kNvBsRt, U16s({1}));
    hosted::variables::FailNextSet(EFI_DEVICE_ERROR, u"BootNext");
  });
  ASSERT_EQ(end.kind, hosted::BootEnd::Handoff) << end.detail;
  EXPECT_EQ(end.bootOption, 0) << "BootOrder instead";
  EXPECT_TRUE(Stored(u"BootNext").has_value());
  EXPECT_EQ(StatusEvents("0x3050006", "BootNext"), 1u);
}

}  // namespace

// The special controls on the text screen: a control whose condition tests a variable named by a
// special-control record acts by the record's kind with the value its condition compares with
// (an exit action by id, a driver's callback, a boot that a pending reset turns into a save and
// reset, a disk's security state on the disk-security page), and file boots that find nothing to
// boot end in the secure-boot notice.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "board/DiskSecurity.h"
#include "board/HealthDriver.h"
#include "boot/options/BootOptions.h"
#include "boot/pages/DiskPasswords.h"
#include "boot/pages/SpecialControls.h"
#include "boot/post/PostScreen.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/FormsModel.h"
#include "engine/model/SetupData.h"
#include "engine/session/ExitActions.h"
#include "engine/values/VariableCache.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "platform/variables/VariableStore.h"
#include "sim/BootDeviceSelection.h"
#include "sim/Machine.h"
#include "tests/support/BootTestHost.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/FakeConfigAccess.h"
#include "tests/support/FakeFormsUi.h"
#include "tests/support/HandMadeModel.h"
#include "tests/support/MessageBoxTestHost.h"
#include "tests/support/TextTestHost.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"

namespace {

// Presses special controls through RunSpecialControlAction and checks what each kind of record
// makes happen. SpecialPage builds the input: a small page whose button has a condition comparing
// a question with a value, and a one-record list naming the variable behind that question; the
// compared value becomes the argument of the action. SpecialControlsTest runs this over a
// hand-made model with a text console, MachineButtonsTest inside a boot of the demo machine, and
// DiskSecurityButton over a full power-on with disks. A test that looks at cached values builds
// the page first, then the variable cache, and frees the cache before the next page.
constexpr EFI_GUID kStoreGuid = {0x6A1E0001, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kSpecialGuid = {0x6A1E0001, 0x0002, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kHealthCountGuid = {0x58279C2D, 0xFB19, 0x466E, {0xB4, 0x2E, 0xCD, 0x43, 0x70, 0x16, 0xDC, 0x25}};
constexpr CHAR16 kEnter = 0x0D;

// The ids of the exit-action rows that ran, in order. The handlers are plain functions and cannot
// capture a test's locals, so they report here.
std::vector<UINT64> gHandled;
VOID EFIAPI HandleRow3(VOID*) { gHandled.push_back(3); }
VOID EFIAPI HandleRow9(VOID*) { gHandled.push_back(9); }

// The page's two questions differ in their id only, the one thing the condition refers to.
tools::IfrQuestion Q(EFI_QUESTION_ID id) {
  return {.prompt = 0x10, .help = 0x11, .questionId = id, .varStoreId = 1, .varStoreInfo = 0, .flags = 0};
}

// Counts the log lines that record an install of this GUID. The log may already hold some from
// earlier, so callers compare the count before and after an action.
size_t Signals(const EFI_GUID& guid) {
  size_t count = 0;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"protocol.install\"") != std::string::npos &&
        line.find(hosted::GuidToString(guid)) != std::string::npos)
      ++count;
  return count;
}

// A page with the tested checkbox (on the special variable) and a button suppressed unless the
// checkbox holds Value; the record names the special variable.
// Handle: the package list of the page; Variables: how many variables the model holds (the
// special one is index 1, the others plain).
struct SpecialPage {
  // The returned record belongs to the model and is good until the next build or the end of the
  // page. With 16 variables, indexes 2 to 9 are named PlainA and 10 to 15 PlainB.
  SetupControlRecord* Build(UINT16 value, const SpecialControlRecord& record, UINT64 handle = handmade::kDefaultHandle,
                            UINT32 variables = 2) {
    return Make(value, record, handle, [&](handmade::Model& m) {
      m.AddVariable(kStoreGuid, u"Plain");
      const UINT32 special = m.AddVariable(kSpecialGuid, u"Special");
      for (UINT32 i = 2; i < variables; ++i) m.AddVariable(kStoreGuid, i < 10 ? u"PlainA" : u"PlainB", 0, handle, 1, 2);
      return special;
    });
  }
  // The same over the variable table the driver has loaded, its indexes kept; the special
  // variable comes after its last.
  SetupControlRecord* BuildOnDriverTable(UINT16 value, const SpecialControlRecord& record) {
    // Copying the driver's records in order keeps constants such as kVarDiskSecurity valid as
    // indexes; the special variable gets the first free index behind them.
    return Make(value, record, handmade::kDefaultHandle, [&](handmade::Model& m) {
      for (UINT32 i = 0; i < GetVariableCount(); ++i) m.AddVariable(*GetVariableRecord(i));
      return m.AddVariable(kSpecialGuid, u"Special");
    });
  }

  // The model's controls point into these bytes, so they have to live as long as the model does.
  tools::Bytes ops;
  std::unique_ptr<handmade::Model> model;
  // SetupData.SpecialControlList points here while a page is in use.
  handmade::Aligned list;

 private:
  // AddVariables fills the model's variable table and returns the special variable's index.
  SetupControlRecord* Make(UINT16 value, const SpecialControlRecord& record, UINT64 handle,
                           const std::function<UINT32(handmade::Model&)>& addVariables) {
    // Lays out the form's opcodes and notes the offset of each part before writing it: the tested
    // checkbox, the condition, then the button inside the condition's scope, which End closes.
    tools::IfrBuilder ifr;
    const size_t tested = ifr.Offset();
    ifr.Checkbox(Q(0x300), 0);
    const size_t suppress = ifr.Offset();
    ifr.SuppressIf();
    ifr.EqIdVal(0x300, value);
    const size_t button = ifr.Offset();
    ifr.Checkbox(Q(0x301), 0);
    ifr.End();
    // The bytes are stored in the member before any pointer is taken, because the builder is a
    // local and goes away on return.
    ops = ifr.Ops();
    model.reset();  // the tables it lent are back before the next one copies them
    model = std::make_unique<handmade::Model>();
    const UINT32 special = addVariables(*model);
    const UINT32 page = model->AddPage(handle);
    // This control ties the tested question to the special variable. It is the link from the
    // button's condition to the record that names that variable.
    model->AddControl(page, kControlCheckbox, ops.data() + tested, nullptr, special);
    // The button gets two pointers: its own opcode and the condition in front of it, from which
    // the compared value is read.
    const size_t c = model->AddControl(page, kControlCheckbox, ops.data() + button, ops.data() + suppress);
    model->Install();
    list.Resize(8 + sizeof(SpecialControlRecord));
    // The list starts with two 32-bit words, 1 and 8, and the single record follows at byte 8.
    const UINT32 header[2] = {1, 8};
    memcpy(list.data(), header, 8);
    SpecialControlRecord r = record;
    // The GUID is filled in on a copy, so callers can leave it empty in the record they pass.
    r.VariableGuid = kSpecialGuid;
    memcpy(list.data() + 8, &r, sizeof r);
    SetupData.SpecialControlList = list.data();
    return model->Get(c);
  }
};

// Everything but the flag and the kind stays zero; the variable's GUID is added when the page is
// built.
SpecialControlRecord ByKind(UINT32 kind) {
  SpecialControlRecord r{};
  r.Flags = kSpecialControlByKind;
  r.Kind = kind;
  return r;
}

class SpecialControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    texthost::Start();
    msgboxhost::InstallDriverStrings();
    gHandled.clear();
  }
  void TearDown() override {
    // The model goes first, so that the tables it borrowed are given back while the host still
    // runs.
    page.model.reset();
    texthost::Stop();
  }
  SetupControlRecord* Build(UINT16 value, const SpecialControlRecord& record, UINT64 handle = handmade::kDefaultHandle,
                            UINT32 variables = 2) {
    return page.Build(value, record, handle, variables);
  }

  SpecialPage page;
};

TEST_F(SpecialControlsTest, AnExitActionRunsTheRowWithTheComparedId) {
  fakes::FakeFormsUi ui;
  // The table is closed by a row with the end id and no handler. Id 4 is left out on purpose for
  // the last case.
  ui.exitActions = {{3, HandleRow3}, {9, HandleRow9}, {kExitActionEnd, nullptr}};
  ui.InstallExitActions();
  struct Case {
    UINT16 value;
    std::vector<UINT64> handled;
  };
  for (const Case& c : {Case{9, {9}}, Case{3, {3}}, Case{4, {}}}) {
    SCOPED_TRACE(c.value);
    gHandled.clear();
    SetupControlRecord* control = Build(c.value, ByKind(kSpecialExitAction));
    // The result is TRUE for id 4 as well, although no row has that id and no handler runs.
    EXPECT_TRUE(RunSpecialControlAction(control));
    EXPECT_EQ(gHandled, c.handled);
  }
}

// A legacy option of BBS type 2 with Devices devices.
BootOptionRecord LegacyGroupOf(UINT16 number, UINT16 devices) {
  static const tools::Bytes kBbsPath = {5, 1, 8, 0, 2, 0, 0, 0, 0x7F, 0xFF, 4, 0};
  BootOptionRecord r{};
  r.Number = number;
  r.Attributes = kLoadOptionActive;
  // The path and the device list are pool copies, so the record stays valid after this function's
  // local vector is gone.
  r.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(driverboot::PoolCopy(kBbsPath.data(), kBbsPath.size()));
  std::vector<LegacyDeviceEntry> list(devices);
  for (UINT16 d = 0; d < devices; ++d) list[d].BbsIndex = d;
  r.LegacyDeviceCount = devices;
  r.LegacyDevices = driverboot::PoolCopy(list);
  return r;
}

// The compared value is an index into BootOptionList, not an option number: value 1 picks the
// second record, which has number 5 and 3 devices. The second case goes back to index 0 to show
// that the choice is replaced.
TEST_F(SpecialControlsTest, AGroupButtonPicksTheLegacyGroupThePageEdits) {
  BootOptionList = driverboot::PoolCopy(std::vector<BootOptionRecord>{LegacyGroupOf(1, 2), LegacyGroupOf(5, 3)});
  BootOptionCount = 2;
  struct Case {
    UINT16 value;
    UINT16 number, devices;
  };
  for (const Case& c : {Case{1, 5, 3}, Case{0, 1, 2}}) {
    SCOPED_TRACE(c.value);
    // Sixteen variables are asked for so that the cache has an entry at
    // kVarLegacyGroupDeviceCount, where the count is read below.
    SetupControlRecord* control = Build(c.value, ByKind(kSpecialLegacyGroup), handmade::kDefaultHandle, 16);
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    EXPECT_FALSE(RunSpecialControlAction(control));
    ASSERT_NE(CurrentLegacyGroup, nullptr);
    EXPECT_EQ(CurrentLegacyGroup->Number, c.number);
    UINT16 shown = 0;
    ASSERT_EQ(GetCachedValue(kVarLegacyGroupDeviceCount, 0, sizeof shown, &shown, FALSE), EFI_SUCCESS);
    EXPECT_EQ(shown, c.devices) << "the page's device count";
    // The cache belongs to this case's model and must go before the next case builds another.
    FreeVariableCaches();
  }
}

// Follows the way from a page to its driver: the package list is registered with the fake driver's
// handle, the page carries the resulting HII handle, and the callback has to arrive at that
// driver.
TEST_F(SpecialControlsTest, ADriverButtonCallsItsDriverWithTheComparedQuestion) {
  constexpr EFI_GUID kVendor = {0x6A1E0001, 0x0003, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
  fakes::FakeConfigAccess driver(kStoreGuid, u"Plain", fakes::FakeConfigAccess::Store::Buffer, kVendor);
  driver.buffer.assign(16, 0);
  ASSERT_EQ(driver.Install(), EFI_SUCCESS);
  // Fills in HiiDatabaseProtocol, which the registration below calls through.
  ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
  tools::StringPackageBuilder en("en-US");
  en.Set(1, u"English");
  tools::IfrBuilder formset;
  formset.FormSet(kStoreGuid, 1, 1).End();
  tools::Bytes list = tools::PackageListBuilder(kStoreGuid).Add(formset.FormsPackage()).Add(en.Package()).Build();
  EFI_HII_HANDLE handle = nullptr;
  ASSERT_EQ(
      HiiDatabaseProtocol->NewPackageList(
          HiiDatabaseProtocol, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), driver.Handle(), &handle),
      EFI_SUCCESS);
  // The compared value is handed to the driver as a question id, though the page has no question
  // 0x1234.
  SetupControlRecord* control = Build(0x1234, ByKind(kSpecialDriverCallback), reinterpret_cast<UINT64>(handle));
  EXPECT_FALSE(RunSpecialControlAction(control));
  ASSERT_FALSE(driver.log.empty());
  EXPECT_EQ(driver.log.back().call, fakes::FakeConfigAccess::Call::Callback);
  EXPECT_EQ(driver.log.back().action, EFI_BROWSER_ACTION_CHANGED);
  EXPECT_EQ(driver.log.back().question, 0x1234);
}

TEST_F(SpecialControlsTest, AControlThatIsNotSpecialDoesNothing) {
  SetupControlRecord* control = Build(9, ByKind(kSpecialExitAction));
  // The record's GUID is its first field, at byte 8 of the list. Clearing it breaks the match with
  // the special variable while the button and its condition stay in place.
  memset(page.list.data() + 8, 0, sizeof(EFI_GUID));  // the record names another variable
  EXPECT_FALSE(RunSpecialControlAction(control));
  EXPECT_FALSE(RunSpecialControlAction(nullptr));
}

TEST_F(SpecialControlsTest, WithAResetPendingABootButtonSavesAndResetsInstead) {
  for (const SpecialControlRecord& record :
       {ByKind(kSpecialBootMenuItem), SpecialControlRecord{{}, {u'\\', u'A'}, kSpecialControlBootPaths, {}, 0}}) {
    SCOPED_TRACE(record.Flags);
    SetupControlRecord* control = Build(0, record);
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    ResetPendingFlag = TRUE;
    const size_t saves = Signals(gBeforeSaveSignalGuid);
    // The key is queued before the action starts, since the action does not return until its
    // question is answered.
    texthost::PressChar(kEnter);  // Yes to "Save & reset"
    EXPECT_TRUE(RunSpecialControlAction(control));
    // Exactly one more signal shows that the save ran once for the press.
    EXPECT_EQ(Signals(gBeforeSaveSignalGuid), saves + 1);
    EXPECT_TRUE(SaveResetRequested);
    FreeVariableCaches();
  }
}

// Checks all three ways a button can boot: by kind, by paths and by file. The save is made to fail
// on one variable, and the button must report this without asking for the reset.
TEST_F(SpecialControlsTest, ABootButtonWhoseSaveFailsTellsAndArmsNoReset) {
  msgboxhost::WatchScreenAtKeys();
  SpecialControlRecord file{};
  file.Flags = kSpecialControlBootFile;
  const SpecialControlRecord records[] = {
      ByKind(kSpecialBootMenuItem), SpecialControlRecord{{}, {u'\\', u'A'}, kSpecialControlBootPaths, {}, 0}, file};
  for (const SpecialControlRecord& record : records) {
    SCOPED_TRACE(record.Flags);
    SetupControlRecord* control = Build(0, record);
    // The stored value is 16 bytes of 1. It is seeded before the cache is built, so the cache
    // starts out equal to the store.
    ASSERT_EQ(hosted::variables::Seed(kSpecialGuid, u"Special", 7, std::vector<uint8_t>(16, 1)), EFI_SUCCESS);
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    const std::vector<uint8_t> changed(16, 2);
    // Entry 1 is the special variable. Its buffer is swapped for 16 bytes of 2, so the save finds
    // a difference to write. The new buffer is a pool copy because the cache owns it and frees it
    // later.
    FreePoolAndClear(&VariableCache[1].Buffer);
    VariableCache[1].Buffer = driverboot::PoolCopy(changed.data(), changed.size());
    VariableCache[1].Size = changed.size();
    ResetPendingFlag = TRUE;
    // An earlier pass must not decide the check below, so the flag starts each pass cleared.
    SaveResetRequested = FALSE;
    // The failure is bound to this variable's name, so a write of another variable does not use it
    // up.
    hosted::variables::FailNextSet(EFI_DEVICE_ERROR, u"Special");
    const size_t shots = msgboxhost::ScreensAtKeys().size();
    texthost::PressChar(kEnter);  // Yes to "Save & reset"
    texthost::PressChar(kEnter);  // Ok to the failure
    EXPECT_TRUE(RunSpecialControlAction(control));
    EXPECT_FALSE(SaveResetRequested) << "no reset after a part save";
    // One screen is kept for each key taken, so two more screens mean that both boxes appeared and
    // each took one Enter.
    ASSERT_EQ(msgboxhost::ScreensAtKeys().size(), shots + 2) << "the question and the failure";
    const std::string& screen = msgboxhost::ScreensAtKeys().back();
    EXPECT_NE(screen.find("ERROR"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Not every setting"), std::string::npos) << screen;
    // The store still holds the old bytes of 1; the failed write left nothing of the new value
    // behind.
    EXPECT_EQ(hosted::variables::Find(kSpecialGuid, u"Special")->data, std::vector<uint8_t>(16, 1));
    FreeVariableCaches();
  }
}

TEST_F(SpecialControlsTest, FileBootsThatBootNothingShowTheSecureBootNotice) {
  msgboxhost::WatchScreenAtKeys();
  for (UINT8 flags : {kSpecialControlBootPaths, kSpecialControlBootFile}) {
    SCOPED_TRACE(flags);
    SpecialControlRecord record{};
    record.Flags = flags;
    const std::u16string paths = u"\\EFI\\A.EFI|\\EFI\\B.EFI";
    // The copy leaves out the terminator; the zeroed record supplies it. The two paths are
    // separated by a bar character.
    memcpy(record.Paths, paths.data(), paths.size() * sizeof(CHAR16));
    SetupControlRecord* control = Build(0, record);
    const size_t shots = msgboxhost::ScreensAtKeys().size();
    texthost::PressChar(kEnter);
    EXPECT_FALSE(RunSpecialControlAction(control));
    // At least one box must have taken a key. This also guards the read of the last screen that
    // follows.
    ASSERT_GT(msgboxhost::ScreensAtKeys().size(), shots);
    const std::string& screen = msgboxhost::ScreensAtKeys().back();
    EXPECT_NE(screen.find("WARNING"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Secure Boot is enabled"), std::string::npos) << screen;
  }
}

}  // namespace

namespace {

// The buttons on the demo machine: a boot button boots its boot-menu item; the driver-health list
// button names the driver whose controllers the page lists, the controller button runs what that
// controller's state calls for.
class MachineButtonsTest : public boothost::BootTest {};

TEST_F(MachineButtonsTest, ABootButtonBootsItsItem) {
  hosted::RunBoot([&] {
    // The options are stored before the driver starts and are read in by ScanBootOptions, so the
    // page is pressed against a finished list.
    boothost::SeedBootOptions({{.number = 1}, {.number = 2}, {.number = 3}});
    StartDemoDriver();
    ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
    SpecialPage page;
    // The value counts from 0, so 2 means the third item, which is option number 3.
    EXPECT_TRUE(RunSpecialControlAction(page.Build(2, ByKind(kSpecialBootMenuItem))));
    EXPECT_EQ(boothost::LaunchedOptions(), (std::vector<int>{3})) << "item 2 alone, the third option";
  });
}

TEST_F(MachineButtonsTest, TheListButtonListsTheDriverAndTheActionButtonRepairs) {
  hosted::RunBoot([&] {
    StartDemoDriver();
    InitPostScreen();
    // The last argument asks for a recursive connect, so children of the controllers are connected
    // too and can show up in the count below.
    for (EFI_HANDLE controller : board::health::ControllerHandles())
      PlatformServices.BootServices->ConnectController(controller, nullptr, nullptr, TRUE);
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    ASSERT_EQ(PlatformServices.BootServices->LocateHandleBuffer(ByProtocol, &gEfiDriverHealthProtocolGuid, nullptr,
                                                                &count, &handles),
              EFI_SUCCESS);
    // The list button takes the driver's index among the handles that carry the health protocol.
    // That order is not fixed here, so the index is searched for at run time.
    UINT16 driver = 0;
    for (UINTN i = 0; i < count; i++)
      if (handles[i] == board::health::DriverHandle()) driver = static_cast<UINT16>(i);
    // LocateHandleBuffer allocates the array and leaves it to the caller to free.
    PlatformServices.BootServices->FreePool(handles);

    SpecialPage page;
    EXPECT_FALSE(RunSpecialControlAction(page.Build(driver, ByKind(kSpecialDriverHealthList))));
    auto listed = boothost::StoredVariable(kHealthCountGuid, u"DrvHealthCtrlCnt");
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ((*listed)[0], 7) << "the board driver's six controllers and one child";

    // Makes sure there is something to repair, or the healthy state checked at the end would prove
    // nothing.
    ASSERT_EQ(board::health::StateOf(1), EfiDriverHealthStatusRepairRequired);
    // The value is a line of the list made by the button above, counted from 0, so the list button
    // has to be pressed first.
    EXPECT_FALSE(RunSpecialControlAction(page.Build(1, ByKind(kSpecialDriverHealthAction))));
    EXPECT_EQ(board::health::StateOf(1), EfiDriverHealthStatusHealthy) << "the second line's controller repaired";
  });
}

}  // namespace

namespace {

// The disk button of the disk-security page on the demo machine's SATA disks: the chosen disk's
// ATA security state goes into the page's variable (the driver's own table, index 6), its
// password fields and the device count stay as they were, and an index past the last disk
// changes nothing and leaves no disk for the page's password questions.
namespace disks = board::disksecurity;

constexpr UINT16 kKept = 0xEEEE;  // a field the button left as it was
constexpr UINT8 kSecretByte = 0x53;
constexpr const EFI_GUID& kBoardItemGuid = gBoardItemControlVariableGuid;

// The pool while the button runs: a freed block that still holds the page's password fields.
std::map<VOID*, UINTN> gBlocks;
// Set once a freed block shows a run of the password filler; the test clears it before each press.
bool gFreedSecret = false;
// The platform's own services. The watchers pass each call on to them, so the pool works as usual
// while it is watched.
EFI_ALLOCATE_POOL gAllocatePool = nullptr;
EFI_FREE_POOL gFreePool = nullptr;
EFI_STATUS EFIAPI WatchedAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  EFI_STATUS status = gAllocatePool(Type, Size, Buffer);
  // Only a successful allocation is noted, as the pointer means nothing after a failure.
  if (!EFI_ERROR(status)) gBlocks[*Buffer] = Size;
  return status;
}
EFI_STATUS EFIAPI WatchedFreePool(VOID* Buffer) {
  // A block allocated before the watch began is not in the map. Its size is unknown, so it is
  // freed without being scanned.
  auto block = gBlocks.find(Buffer);
  if (block != gBlocks.end()) {
    const UINT8* bytes = static_cast<const UINT8*>(Buffer);
    for (UINTN at = 0, run = 0; at < block->second && !gFreedSecret; ++at) {
      // Counts filler bytes in a row and starts again at any other byte: 15 of them followed by a
      // 0 count as nothing, 16 raise the flag and end the scan. Single bytes that happen to match
      // are thus passed over.
      run = bytes[at] == kSecretByte ? run + 1 : 0;
      gFreedSecret = run >= 16;
    }
    // The address may be given out again with another size, so the old entry goes with the block.
    gBlocks.erase(block);
  }
  // The scan has to come before this call, because the contents may not be read once the block is
  // freed.
  return gFreePool(Buffer);
}

class DiskSecurityButton : public ::testing::Test {
 protected:
  void SetUp() override {
    // The drives keep their settings when a boot ends, so they are reset on both sides of each
    // test.
    disks::ResetDrives();
    disks::ClearCommands();
  }
  void TearDown() override {
    disks::ResetDrives();
    disks::ClearCommands();
  }
  // One power-on of the demo machine with the driver started, the disks connected and listed,
  // and "IDESecDev" as the POST step leaves it, then Body.
  void Boot(const std::function<void()>& body) {
    hosted::PlatformStart({});
    // Declared outside the boot because StopDriver needs it after RunBoot has returned. The stop
    // also runs when an ASSERT ends the lambda early.
    sim::DriverStart start;
    hosted::RunBoot([&] {
      sim::StartDriver("demo", &start);
      ASSERT_EQ(start.status, EFI_SUCCESS);
      sim::ConnectAllControllers();
      // The order matters to the tests below: index 0 is the SSD and index 1 the hard disk.
      ASSERT_EQ(EnumerateSecurityDisks(), 2u) << "the SSD and the hard disk";
      std::vector<UINT8> state(kDiskSecurityStateSize, 0);
      // The variable begins with the device count, here the two disks just listed.
      state[0] = 2;
      ASSERT_EQ(PlatformServices.RuntimeServices->SetVariable(
                    const_cast<CHAR16*>(kIdeSecDevVariableName), const_cast<EFI_GUID*>(&gIdeSecDevVariableGuid),
                    EFI_VARIABLE_BOOTSERVICE_ACCESS, state.size(), state.data()),
                EFI_SUCCESS);
      body();
    });
    sim::StopDriver(start);
    hosted::PlatformStop();
  }
};

TEST_F(DiskSecurityButton, ThePageShowsTheChosenDisksSecurityState) {
  // What happens to the disk between power-on and the press of the button.
  enum class Before { Nothing, UnlockUser, UnlockMaster, FiveWrong, Freeze };
  struct Case {
    const char* what;
    UINT16 disk;
    const char* userPassword;  // on the hard disk (disk 1); the SSD has none
    bool highSecurity, masterUsable;
    int boardItem21;  // byte 21 of "SIBoardItemControl"; -1: no such variable
    Before before;
    // Offsets 2..16: supported, enabled, locked, frozen, flags bit 17, flags bit 16, locked or
    // opened by the master or bit 17 clear, the master field shown.
    std::array<UINT16, 8> shown;
  };
  // In the maximum-security row the user password has opened the disk, so the third field is 0,
  // yet the seventh is 1 because flags bit 17 is clear. The last field is written only when the
  // board byte is 1: it is then 1 or 0 as the drive takes a master password or not. With the byte
  // at 2, or with no variable, it keeps 0xEEEE.
  const Case cases[] = {
      {"the SSD without a password", 0, "", true, true, -1, Before::Nothing, {1, 0, 0, 0, 1, 1, 0, kKept}},
      {"the hard disk locked by its user password",
       1,
       "DISK-PASS",
       true,
       true,
       -1,
       Before::Nothing,
       {1, 1, 1, 0, 1, 1, 1, kKept}},
      {"opened with the user password",
       1,
       "DISK-PASS",
       true,
       true,
       -1,
       Before::UnlockUser,
       {1, 1, 0, 0, 1, 1, 0, kKept}},
      {"opened with the master password",
       1,
       "DISK-PASS",
       true,
       true,
       -1,
       Before::UnlockMaster,
       {1, 1, 0, 0, 1, 1, 1, kKept}},
      {"maximum security: flags bit 17 clear",
       1,
       "DISK-PASS",
       false,
       true,
       -1,
       Before::UnlockUser,
       {1, 1, 0, 0, 0, 1, 1, kKept}},
      {"the tries used up: still locked",
       1,
       "DISK-PASS",
       true,
       true,
       -1,
       Before::FiveWrong,
       {1, 1, 1, 0, 1, 1, 1, kKept}},
      {"frozen before an OS starts", 0, "", true, true, -1, Before::Freeze, {1, 0, 0, 1, 1, 1, 0, kKept}},
      {"the board shows the master field", 0, "", true, true, 1, Before::Nothing, {1, 0, 0, 0, 1, 1, 0, 1}},
      {"the board shows it, the drive takes no master password",
       1,
       "DISK-PASS",
       true,
       false,
       1,
       Before::UnlockUser,
       {1, 1, 0, 0, 1, 0, 0, 0}},
      {"another board switch value leaves the master field",
       0,
       "",
       true,
       true,
       2,
       Before::Nothing,
       {1, 0, 0, 0, 1, 1, 0, kKept}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A power-on does not undo what the last case did to the drive, so the reset comes before this
    // case's settings.
    disks::ResetDrives();
    disks::DriveOn(1).userPassword = c.userPassword;
    disks::DriveOn(1).highSecurity = c.highSecurity;
    disks::DriveOn(1).masterUsable = c.masterUsable;
    Boot([&] {
      // The user password is typed in lower case while the drive holds it in capitals, and the
      // unlock is still expected to succeed.
      std::u16string typed = c.before == Before::UnlockMaster ? u"fwsim-master" : u"disk-pass";
      switch (c.before) {
        case Before::Nothing: break;
        case Before::UnlockUser:
        case Before::UnlockMaster:
          // The last argument selects the password: TRUE for the user's, FALSE for the master's.
          ASSERT_EQ(UnlockSecurityDisk(typed.data(), GetSecurityDevice(1), c.before == Before::UnlockUser),
                    EFI_SUCCESS);
          break;
        case Before::FiveWrong:
          for (int i = 0; i < 5; ++i) {
            // A new string for each try, since the call takes a writable pointer and the next try
            // must start from the same text.
            std::u16string wrong = u"wrong";
            EXPECT_EQ(UnlockSecurityDisk(wrong.data(), GetSecurityDevice(1), TRUE), EFI_ACCESS_DENIED);
          }
          break;
        case Before::Freeze: ASSERT_EQ(CheckDisksFrozen(), EFI_SUCCESS); break;
      }
      if (c.boardItem21 >= 0) {
        std::vector<UINT8> items(29, 0);
        items[21] = static_cast<UINT8>(c.boardItem21);
        ASSERT_EQ(PlatformServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(u"SIBoardItemControl"),
                                                                const_cast<EFI_GUID*>(&kBoardItemGuid), 7, items.size(),
                                                                items.data()),
                  EFI_SUCCESS);
      }

      // Caches built for the driver's own table have to go before the page installs its model.
      FreeVariableCaches();
      SpecialPage page;
      SetupControlRecord* button = page.BuildOnDriverTable(c.disk, ByKind(kSpecialDiskSecurity));
      ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
      // Confirms that the index still names the disk variable in the copied table. The check after
      // it confirms the size, on which the offsets used below depend.
      ASSERT_EQ(std::u16string(GetVariableRecord(kVarDiskSecurity)->Name), u"IDESecDev");
      ASSERT_EQ(VariableCache[kVarDiskSecurity].Size, kDiskSecurityStateSize);
      // The count and the fields as a first disk left them, the password fields typed.
      std::vector<UINT8> before(kDiskSecurityStateSize, 0xEE);
      // All bytes start as 0xEE except the password fields, so a 16-bit field the button does not
      // write reads back as 0xEEEE.
      std::fill(before.begin() + kDiskUserPasswordOffset, before.end(), kSecretByte);
      ASSERT_EQ(SetCachedValue(kVarDiskSecurity, 0, before.size(), before.data()), EFI_SUCCESS);

      EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
      gAllocatePool = bs->AllocatePool;
      gFreePool = bs->FreePool;
      gBlocks.clear();
      gFreedSecret = false;
      // The watch covers the press alone: it starts after the page and the cache are built and
      // ends before the results are checked.
      bs->AllocatePool = WatchedAllocatePool;
      bs->FreePool = WatchedFreePool;
      const BOOLEAN result = RunSpecialControlAction(button);
      bs->AllocatePool = gAllocatePool;
      bs->FreePool = gFreePool;
      EXPECT_FALSE(result);
      EXPECT_FALSE(gFreedSecret) << "a copy of the password fields was freed as it was";

      std::vector<UINT8> after(kDiskSecurityStateSize);
      ASSERT_EQ(GetCachedValue(kVarDiskSecurity, 0, after.size(), after.data(), FALSE), EFI_SUCCESS);
      std::array<UINT16, 8> shown{};
      // Takes eight 16-bit fields, bytes 2 to 17; the first two bytes are the device count and are
      // compared on their own.
      memcpy(shown.data(), after.data() + 2, sizeof shown);
      EXPECT_EQ(shown, c.shown);
      EXPECT_EQ(std::vector<UINT8>(after.begin(), after.begin() + 2), std::vector<UINT8>(2, 0xEE)) << "the count";
      // The button rewrites fields in the middle of the variable, so what was typed behind them
      // must still be there.
      EXPECT_EQ(std::vector<UINT8>(after.begin() + kDiskUserPasswordOffset, after.end()),
                std::vector<UINT8>(before.begin() + kDiskUserPasswordOffset, before.end()))
          << "the password fields";
      EXPECT_EQ(CurrentSecurityDevice, c.disk) << "the disk the page's password questions act on";
      FreeVariableCaches();
    });
  }
}

TEST_F(DiskSecurityButton, AnIndexPastTheLastDiskChangesNothing) {
  // With two disks, 2 is the first index past the end and 0xFFFF the largest a 16-bit value can
  // hold.
  for (UINT16 disk : {UINT16{2}, UINT16{0xFFFF}}) {
    SCOPED_TRACE(disk);
    disks::ResetDrives();
    disks::ClearCommands();
    disks::DriveOn(1).userPassword = "DISK-PASS";
    Boot([&] {
      FreeVariableCaches();
      SpecialPage page;
      SetupControlRecord* button = page.BuildOnDriverTable(disk, ByKind(kSpecialDiskSecurity));
      ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
      std::vector<UINT8> before(kDiskSecurityStateSize);
      // Each byte holds its own offset, cut to 8 bits, so a changed or shifted field would show in
      // the comparison.
      for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<UINT8>(i);
      ASSERT_EQ(SetCachedValue(kVarDiskSecurity, 0, before.size(), before.data()), EFI_SUCCESS);
      EXPECT_FALSE(RunSpecialControlAction(button));
      std::vector<UINT8> after(kDiskSecurityStateSize);
      ASSERT_EQ(GetCachedValue(kVarDiskSecurity, 0, after.size(), after.data(), FALSE), EFI_SUCCESS);
      EXPECT_EQ(after, before);
      // The page's password questions now find no disk: nothing reaches a drive (Enter takes the
      // "not supported" box away).
      std::u16string text = u"new-pass";
      hosted::console::input::Key enter;
      enter.unicodeChar = u'\r';
      hosted::console::input::PushKey(enter, hosted::clock::Now());
      // The device comes from CurrentSecurityDevice as the button left it, which is how the page's
      // password questions depend on the press before them.
      EXPECT_FALSE(SetDiskPassword(CurrentSecurityDevice, text.data(), TRUE));
      // No key pressed and none still to come means the queued Enter was used, so the box did
      // appear.
      EXPECT_EQ(hosted::console::input::PressedKeys() + hosted::console::input::ComingKeys(), 0u)
          << "the box took the Enter";
      FreeVariableCaches();
    });
    // The command list was cleared before the power-on, so this covers the whole boot and not just
    // the password call.
    EXPECT_TRUE(disks::Commands().empty());
    EXPECT_TRUE(disks::DriveOn(0).userPassword.empty());
    EXPECT_EQ(disks::DriveOn(1).userPassword, "DISK-PASS");
  }
}

}  // namespace

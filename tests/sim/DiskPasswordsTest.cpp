// Hard-disk passwords on the demo machine's SATA disks: a locked disk asked for at POST (user,
// then master attempts, Esc, the attempts used up), the commands each drive received, the page's
// set, change and clear, characters the drive cannot take, and the freeze before an OS starts.
// No password reaches the variable store or the event log.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "board/DiskSecurity.h"
#include "boot/pages/DiskPasswords.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"
#include "engine/model/Conditions.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/variables/VariableStore.h"
#include "sim/BootDeviceSelection.h"
#include "sim/Machine.h"
#include "tests/support/MessageBoxTestHost.h"
#include "tools/lib/IfrBuilder.h"

namespace {

namespace disks = board::disksecurity;
// The simulated clock counts 100 ns units, so 10,000 of them make one millisecond and 300 * kMs is
// 3,000,000 ticks.
constexpr uint64_t kMs = 10'000;
constexpr UINT16 kEscScan = 0x17;
constexpr const char* kEsc = "\x1b";
constexpr const char* kAck = "\r";  // Enter alone: takes a message away

// Keys from 300 ms on: each answer then Enter; kEsc is Esc; kAck is Enter alone.
void TypeAnswers(const std::vector<std::string>& answers) {
  // The time advances by 100 ms before each push, so the first key is due 400 ms from now. The
  // answer "ab" puts a at 400 ms, b at 500 ms and Enter at 600 ms. The keys wait in the queue, so
  // callers type before they start the code that prompts.
  uint64_t at = hosted::clock::Now() + 300 * kMs;
  for (const std::string& a : answers) {
    hosted::console::input::Key key;
    // Esc travels as a scan code with no character, and the continue keeps the Enter below from
    // following it.
    if (a == kEsc) {
      key.scanCode = kEscScan;
      hosted::console::input::PushKey(key, at += 100 * kMs);
      continue;
    }
    for (char c : a) {
      // Leaves the loop before the carriage return is pushed as a character; otherwise the Enter
      // after the loop would make it two, and the second would answer whatever comes next.
      if (a == kAck) break;
      key.unicodeChar = static_cast<CHAR16>(c);
      hosted::console::input::PushKey(key, at += 100 * kMs);
    }
    key = {};
    key.unicodeChar = u'\r';
    hosted::console::input::PushKey(key, at += 100 * kMs);
  }
}

// Picks one drive's commands out of the log shared by all ports, in the order they were sent and
// without the port prefix. The colon belongs to the prefix, so port 1 does not also match port 10.
std::vector<std::string> CommandsOn(uint16_t port) {
  std::vector<std::string> found;
  const std::string prefix = "port " + std::to_string(port) + ": ";
  for (const std::string& line : disks::Commands())
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  return found;
}

// Looks for the secret as typed and in upper case, because the drives hold the upper-case form:
// "old-pass" typed opens a disk whose password is "OLD-PASS". The tests call it inside a boot,
// while the log and the variable store are in use.
bool Leaks(const std::string& secret) {
  std::string upper = secret;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find(secret) != std::string::npos || line.find(upper) != std::string::npos) return true;
  for (const hosted::variables::Variable& v : hosted::variables::List()) {
    std::string bytes(v.data.begin(), v.data.end());
    if (bytes.find(upper) != std::string::npos || bytes.find(secret) != std::string::npos) return true;
  }
  return false;
}

class DiskPasswords : public ::testing::Test {
 protected:
  // The drives and their command log are process-wide and outlive a boot: tests prepare a drive
  // before Boot and inspect it afterwards. They are therefore reset on both sides of each test.
  void SetUp() override {
    disks::ResetDrives();
    disks::ClearCommands();
  }
  void TearDown() override {
    disks::ResetDrives();
    disks::ClearCommands();
  }
  // One boot of the machine with the driver started and the disks connected, then Body.
  hosted::BootEnd Boot(const std::function<void()>& body) {
    // The start record lives outside the lambda because StopDriver needs it once the boot has
    // ended. A failed ASSERT in the lambda or in the body returns from that function alone, so the
    // driver and the platform are still stopped.
    hosted::PlatformStart({});
    sim::DriverStart start;
    hosted::BootEnd end = hosted::RunBoot([&] {
      sim::StartDriver("demo", &start);
      ASSERT_EQ(start.status, EFI_SUCCESS);
      sim::ConnectAllControllers();
      body();
    });
    screen = hosted::console::TextGridString();
    sim::StopDriver(start);
    hosted::PlatformStop();
    return end;
  }
  std::string screen;
};

// The disk on port 1 gets a user password before power-on, and the answers are queued before the
// call that prompts. Each case then compares the final lock state, the reported status and the
// exact commands the drive saw.
TEST_F(DiskPasswords, ALockedDiskIsAskedForAtPost) {
  struct Case {
    const char* what;
    bool masterUsable;
    std::vector<std::string> answers;
    bool unlocked;
    std::vector<std::string> commands;  // on port 1
  };
  // In the command log master=0 marks the user password and master=1 the master password;
  // device-error is the drive's answer to a wrong one.
  const char* kUserOk = "SECURITY UNLOCK master=0 -> success";
  const char* kUserBad = "SECURITY UNLOCK master=0 -> device-error";
  const char* kMasterOk = "SECURITY UNLOCK master=1 -> success";
  const char* kMasterBad = "SECURITY UNLOCK master=1 -> device-error";
  // Three user attempts come first, then two master attempts. In the last case a, b and c give
  // three failed user unlocks, d and e two failed master unlocks, and the disk stays locked. A
  // wrong answer raises a message, hence the kAck after it, while Esc at the user prompt leads
  // straight to the master prompt.
  const Case cases[] = {
      {"the user password in lower case", true, {"disk-pass"}, true, {kUserOk}},
      {"one wrong, then right", true, {"nope", kAck, "disk-pass"}, true, {kUserBad, kUserOk}},
      {"three wrong, then the master password",
       true,
       {"a", kAck, "b", kAck, "c", kAck, "fwsim-master"},
       true,
       {kUserBad, kUserBad, kUserBad, kMasterOk}},
      {"Esc goes to the master prompt", true, {kEsc, "fwsim-master"}, true, {kMasterOk}},
      {"Esc without a usable master password ends locked", false, {kEsc, kAck}, false, {}},
      {"five wrong: locked",
       true,
       {"a", kAck, "b", kAck, "c", kAck, "d", kAck, "e", kAck},
       false,
       {kUserBad, kUserBad, kUserBad, kMasterBad, kMasterBad}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once per test, not once per case, so each case needs its own reset.
    disks::ResetDrives();
    disks::ClearCommands();
    disks::DriveOn(1).userPassword = "DISK-PASS";
    disks::DriveOn(1).masterUsable = c.masterUsable;
    bool lockedReported = false;
    Boot([&] {
      // The prompts run inside RegisterDiskSecurityNotify, so the whole dialogue must be in the
      // queue before that call.
      TypeAnswers(c.answers);
      RegisterDiskSecurityNotify();
      // An ASSERT rather than an EXPECT, since the checks below index entries 0 and 1.
      ASSERT_EQ(SecurityDeviceCount, 2u) << "the SSD and the hard disk";
      EXPECT_EQ(SecurityDevices[1].Locked != 0, !c.unlocked);
      EXPECT_EQ(SecurityDevices[0].Prompted, 0) << "the SSD has no password";
      // Status 0x3051004 must be logged exactly when the disk stays locked. The log is read during
      // the boot and the result compared after it.
      for (const std::string& line : hosted::EventLog::Lines())
        if (line.find("\"status\"") != std::string::npos && line.find("0x3051004") != std::string::npos)
          lockedReported = true;
      auto ideSecDev = hosted::variables::Find(gIdeSecDevVariableGuid, kIdeSecDevVariableName);
      ASSERT_TRUE(ideSecDev.has_value());
      ASSERT_EQ(ideSecDev->data.size(), kDiskSecurityStateSize);
      EXPECT_EQ(ideSecDev->data[0], 2);
      EXPECT_FALSE(Leaks("disk-pass"));
      // A second pass with the same disks asks nobody again.
      const size_t before = disks::Commands().size();
      // The unchanged command count matters most in the cases that end locked: the disk is still
      // closed, yet the second pass must not try it again.
      EnumerateSecurityDisks();
      EXPECT_EQ(disks::Commands().size(), before);
    });
    EXPECT_EQ(disks::DriveOn(1).locked, !c.unlocked);
    EXPECT_EQ(lockedReported, !c.unlocked);
    EXPECT_EQ(CommandsOn(1), c.commands);
    EXPECT_TRUE(CommandsOn(0).empty());
  }
}

// One boot follows the passwords through both disks. SetDiskPassword takes the disk index, the
// text and TRUE for the user password or FALSE for the master. The drive's state is checked after
// the calls, and the two command lists at the end prove what was sent and in which order.
TEST_F(DiskPasswords, ThePageSetsChangesAndClearsThenTheFreezeEndsIt) {
  disks::DriveOn(1).userPassword = "OLD-PASS";
  Boot([&] {
    TypeAnswers({"old-pass"});
    RegisterDiskSecurityNotify();
    ASSERT_EQ(SecurityDeviceCount, 2u);

    std::u16string text = u"first";
    EXPECT_TRUE(SetDiskPassword(0, text.data(), TRUE)) << "set on the SSD";
    EXPECT_EQ(disks::DriveOn(0).userPassword, "FIRST");
    text = u"second";
    EXPECT_TRUE(SetDiskPassword(0, text.data(), TRUE)) << "changed";
    EXPECT_EQ(disks::DriveOn(0).userPassword, "SECOND");
    text = u"";
    EXPECT_TRUE(SetDiskPassword(0, text.data(), TRUE)) << "cleared with the password that opens it";
    EXPECT_TRUE(disks::DriveOn(0).userPassword.empty());
    // No old password is passed in for a clear. The driver uses the one it kept from the last
    // command that succeeded: "second" for disk 0, and for disk 1 the answer typed at POST.
    EXPECT_TRUE(SetDiskPassword(1, text.data(), TRUE)) << "cleared with the password typed at POST";
    EXPECT_TRUE(disks::DriveOn(1).userPassword.empty());

    const size_t before = disks::Commands().size();
    std::u16string wide = u"p\u00e4ss";
    EXPECT_FALSE(SetDiskPassword(0, wide.data(), TRUE));
    // An ATA password field holds 32 bytes, so 33 characters is the shortest length that does not
    // fit. Like the non-ASCII text above, it must be refused before any command goes out.
    std::u16string tooLong(33, u'x');
    EXPECT_FALSE(SetDiskPassword(0, tooLong.data(), TRUE));
    EXPECT_EQ(disks::Commands().size(), before) << "nothing sent in their place";

    text = u"master2";
    EXPECT_TRUE(SetDiskPassword(0, text.data(), FALSE));
    EXPECT_EQ(disks::DriveOn(0).masterPassword, "MASTER2");

    text = u"kept";
    // Gives disk 1 a password again, so that the freeze has something to wipe and the next boot
    // finds the disk locked.
    ASSERT_TRUE(SetDiskPassword(1, text.data(), TRUE));
    EXPECT_EQ(CheckDisksFrozen(), EFI_SUCCESS);
    EXPECT_TRUE(DisksFrozen);
    EXPECT_TRUE(disks::DriveOn(0).frozen);
    EXPECT_TRUE(disks::DriveOn(1).frozen);
    // A count of zero bytes equal to the buffer's length means that the whole buffer is zero.
    for (UINTN i = 0; i < SecurityDeviceCount; ++i)
      EXPECT_EQ(std::count(SecurityDevices[i].LastPassword, SecurityDevices[i].LastPassword + kAtaPasswordBytes, 0),
                static_cast<long>(kAtaPasswordBytes))
          << "wiped after the freeze, disk " << i;
    text = u"late";
    // The refusal comes from the drive, not from a check ahead of it: the command is sent and
    // shows up as the device-error that ends port 1's list.
    EXPECT_FALSE(SetDiskPassword(1, text.data(), TRUE)) << "a frozen drive refuses";
    // A second call must not freeze again; each command list below holds a single FREEZE LOCK.
    CheckDisksFrozen();
    EXPECT_FALSE(Leaks("old-pass"));
    EXPECT_FALSE(Leaks("second"));
  });
  // The two refused texts leave no entry here, so the list goes from the clear straight to the
  // master password.
  EXPECT_EQ(CommandsOn(0), (std::vector<std::string>{
                               "SECURITY SET PASSWORD master=0 -> success",
                               "SECURITY SET PASSWORD master=0 -> success",
                               "SECURITY DISABLE PASSWORD master=0 -> success",
                               "SECURITY SET PASSWORD master=1 -> success",
                               "SECURITY FREEZE LOCK -> success",
                           }));
  EXPECT_EQ(CommandsOn(1), (std::vector<std::string>{
                               "SECURITY UNLOCK master=0 -> success",
                               "SECURITY DISABLE PASSWORD master=0 -> success",
                               "SECURITY SET PASSWORD master=0 -> success",
                               "SECURITY FREEZE LOCK -> success",
                               "SECURITY SET PASSWORD master=0 -> device-error",
                           }));
  // The next power-on locks the disk with the password set last.
  Boot([&] { EXPECT_TRUE(disks::DriveOn(1).locked); });
}

// The disk-security page's password questions (the user password at offset 18 of the page's
// variable, the master password elsewhere) on the hard disk with its user password, the drive
// open, locked or frozen: what the control answers is what the drive's command log shows, and a
// password the drive did not take is told in a box.
TEST_F(DiskPasswords, ThePagesControlsAnswerWhatTheDriveDid) {
  enum class Op { SetUser, ClearUser, SetMaster, ClearMaster };
  // Open and Frozen unlock with the user password, and Frozen then freezes the disks.
  // OpenedWithMaster unlocks with the master password, so that is the one the driver knows. Locked
  // sends no unlock, and Missing selects a disk index that does not exist.
  enum class Drive { Open, OpenedWithMaster, Locked, Frozen, Missing };
  struct Step {
    Op op;
    const char16_t* text;  // for a set
    EFI_STATUS status;
    const char* command;  // on port 1; null: nothing sent
    const char* box;      // a text of the box shown; null: no box
  };
  struct Case {
    const char* what;
    Drive drive;
    std::vector<Step> steps;
    std::string userAfter;  // the drive's user password at the end
  };
  const char* kRefused = "did not accept";
  // The status tells how far a request got. A missing disk gives EFI_NOT_FOUND and a locked one
  // EFI_ACCESS_DENIED, even for a clear. A clear without a kept password gives EFI_NOT_READY; that
  // is also the frozen case, since the freeze wiped the kept ones. Only a set on a frozen drive
  // reaches it and returns EFI_DEVICE_ERROR. Clearing with the master password turns security off
  // altogether, so the user password ends up gone too.
  const Case cases[] = {
      {"open: set and cleared",
       Drive::Open,
       {{Op::SetUser, u"new-user", EFI_SUCCESS, "SECURITY SET PASSWORD master=0 -> success", nullptr},
        {Op::SetMaster, u"new-master", EFI_SUCCESS, "SECURITY SET PASSWORD master=1 -> success", nullptr},
        {Op::ClearUser, nullptr, EFI_SUCCESS, "SECURITY DISABLE PASSWORD master=0 -> success", nullptr},
        {Op::ClearUser, nullptr, EFI_NOT_READY, nullptr, kRefused}},
       ""},
      {"open: the master set, then cleared with it",
       Drive::Open,
       {{Op::SetMaster, u"new-master", EFI_SUCCESS, "SECURITY SET PASSWORD master=1 -> success", nullptr},
        {Op::ClearMaster, nullptr, EFI_SUCCESS, "SECURITY DISABLE PASSWORD master=1 -> success", nullptr}},
       ""},
      {"open: no master password known, the user's unchanged",
       Drive::Open,
       {{Op::ClearMaster, nullptr, EFI_NOT_READY, nullptr, kRefused}},
       "DISK-PASS"},
      {"opened with the master password: it clears, the user's is not known",
       Drive::OpenedWithMaster,
       {{Op::ClearUser, nullptr, EFI_NOT_READY, nullptr, kRefused},
        {Op::ClearMaster, nullptr, EFI_SUCCESS, "SECURITY DISABLE PASSWORD master=1 -> success", nullptr}},
       ""},
      {"locked: nothing is sent",
       Drive::Locked,
       {{Op::SetUser, u"new-user", EFI_ACCESS_DENIED, nullptr, kRefused},
        {Op::ClearUser, nullptr, EFI_ACCESS_DENIED, nullptr, kRefused},
        {Op::SetMaster, u"new-master", EFI_ACCESS_DENIED, nullptr, kRefused},
        {Op::ClearMaster, nullptr, EFI_ACCESS_DENIED, nullptr, kRefused}},
       "DISK-PASS"},
      {"frozen: the drive refuses",
       Drive::Frozen,
       {{Op::SetUser, u"new-user", EFI_DEVICE_ERROR, "SECURITY SET PASSWORD master=0 -> device-error", kRefused},
        {Op::SetMaster, u"new-master", EFI_DEVICE_ERROR, "SECURITY SET PASSWORD master=1 -> device-error", kRefused},
        {Op::ClearUser, nullptr, EFI_NOT_READY, nullptr, kRefused},
        {Op::ClearMaster, nullptr, EFI_NOT_READY, nullptr, kRefused}},
       "DISK-PASS"},
      {"no disk", Drive::Missing, {{Op::SetUser, u"new-user", EFI_NOT_FOUND, nullptr, "not supported"}}, "DISK-PASS"},
  };
  tools::IfrBuilder ifr;
  // Each offset is taken just before its opcode is appended, so it marks where that opcode starts
  // in the finished bytes.
  const size_t userAt = ifr.Offset();
  ifr.Password({.prompt = 1, .help = 2, .questionId = 0x100, .varStoreId = 1, .varStoreInfo = kDiskUserPasswordOffset},
               0, kDiskPasswordChars);
  const size_t masterAt = ifr.Offset();
  ifr.Password({.prompt = 1, .help = 2, .questionId = 0x101, .varStoreId = 1, .varStoreInfo = 84}, 0,
               kDiskPasswordChars);
  // The control records point into this buffer, so it has to outlive the boots below and must not
  // grow once the pointers are taken.
  tools::Bytes ops = ifr.Ops();
  SetupControlRecord user{}, master{};
  user.VariableIndex = master.VariableIndex = kVarDiskSecurity;
  user.ControlType = master.ControlType = kControlPassword;
  user.QuestionOp = ops.data() + userAt;
  master.QuestionOp = ops.data() + masterAt;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disks::ResetDrives();
    disks::ClearCommands();
    disks::DriveOn(1).userPassword = "DISK-PASS";
    Boot([&] {
      BuildLanguageTable();
      // Disk 1 is still locked after being listed this way, with no answers typed; the case then
      // opens it itself or leaves it closed.
      ASSERT_EQ(EnumerateSecurityDisks(), 2u);
      // Index 5 lies past the two disks found.
      CurrentSecurityDevice = c.drive == Drive::Missing ? 5 : 1;
      std::u16string typed = c.drive == Drive::OpenedWithMaster ? u"fwsim-master" : u"disk-pass";
      if (c.drive == Drive::Open || c.drive == Drive::Frozen || c.drive == Drive::OpenedWithMaster) {
        ASSERT_EQ(UnlockSecurityDisk(typed.data(), GetSecurityDevice(1), c.drive != Drive::OpenedWithMaster),
                  EFI_SUCCESS);
      }
      // The freeze comes after the unlock, so a password had been kept and is wiped by it. That is
      // why the clears in this case have nothing to use.
      if (c.drive == Drive::Frozen) { ASSERT_EQ(CheckDisksFrozen(), EFI_SUCCESS); }
      msgboxhost::WatchScreenAtKeys();
      for (const Step& step : c.steps) {
        SCOPED_TRACE(static_cast<int>(step.op));
        // Drops the unlock, the freeze and earlier steps from the log, so the comparison below
        // sees this step's command alone.
        disks::ClearCommands();
        // The recorded screens add up over the steps; the difference from this count is the number
        // of boxes this step showed.
        const size_t shots = msgboxhost::ScreensAtKeys().size();
        TypeAnswers({kAck});  // takes a box away
        const bool isUser = step.op == Op::SetUser || step.op == Op::ClearUser;
        std::u16string text = step.text != nullptr ? step.text : u"";
        EXPECT_EQ(SetDiskPasswordFromControl(isUser ? &user : &master, text.data()), step.status);
        EXPECT_EQ(CommandsOn(1),
                  step.command != nullptr ? std::vector<std::string>{step.command} : std::vector<std::string>{});
        const size_t boxes = msgboxhost::ScreensAtKeys().size() - shots;
        EXPECT_EQ(boxes, step.box != nullptr ? 1u : 0u);
        // The count is tested again because calling back() on an empty list is undefined.
        if (step.box != nullptr && boxes == 1) {
          EXPECT_NE(msgboxhost::ScreensAtKeys().back().find(step.box), std::string::npos)
              << msgboxhost::ScreensAtKeys().back();
        }
      }
      EXPECT_FALSE(Leaks("new-user"));
      EXPECT_FALSE(Leaks("new-master"));
    });
    EXPECT_EQ(disks::DriveOn(1).userPassword, c.userAfter);
    // The freeze does send a command to disk 0, but each step clears the log first, so anything
    // found here would come from a control acting on the wrong disk.
    EXPECT_TRUE(CommandsOn(0).empty());
  }
}

// The pool while the passwords are kept: whether a block freed still held one of them.
const std::vector<std::string> kKept = {"DISK-PASS", "NEW-MASTER", "SSD-USER", "SSD-MASTER"};
// FreePool receives an address without a size, so the size of each block is remembered from its
// allocation.
std::map<VOID*, UINTN> gBlocks;
bool gFreedSecret = false;
EFI_ALLOCATE_POOL gAllocatePool = nullptr;
EFI_FREE_POOL gFreePool = nullptr;
EFI_STATUS EFIAPI WatchedAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  EFI_STATUS status = gAllocatePool(Type, Size, Buffer);
  // A failed allocation is not recorded, as its output pointer names no block.
  if (!EFI_ERROR(status)) gBlocks[*Buffer] = Size;
  return status;
}
EFI_STATUS EFIAPI WatchedFreePool(VOID* Buffer) {
  auto block = gBlocks.find(Buffer);
  // Blocks allocated before the watch began have no known size, so they go to the real FreePool
  // without being read.
  if (block != gBlocks.end()) {
    // The contents are copied before the real free, while the block is still owned. The explicit
    // length carries the search past zero bytes.
    const std::string bytes(static_cast<const char*>(Buffer), block->second);
    // The flag only ever turns true here, so one bad block is not hidden by the good ones freed
    // after it.
    for (const std::string& secret : kKept) gFreedSecret = gFreedSecret || bytes.find(secret) != std::string::npos;
    // The pool may hand out the same address again with another size, so the old entry must go.
    gBlocks.erase(block);
  }
  return gFreePool(Buffer);
}

// Fills the user and master slots of both disks, then watches every pool block freed. The first
// run wipes through the freeze; the second skips it, so the teardown itself must wipe before it
// frees.
TEST_F(DiskPasswords, EveryKeptPasswordIsWipedAtTheFreezeAndBeforeItsMemoryIsFreed) {
  for (bool freeze : {true, false}) {
    SCOPED_TRACE(freeze ? "at the freeze" : "at the end");
    disks::ResetDrives();
    disks::ClearCommands();
    disks::DriveOn(1).userPassword = "DISK-PASS";
    Boot([&] {
      EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
      // The real functions are saved before the table entries are replaced, because the watchers
      // call through these pointers.
      gAllocatePool = bs->AllocatePool;
      gFreePool = bs->FreePool;
      gBlocks.clear();
      gFreedSecret = false;
      bs->AllocatePool = WatchedAllocatePool;
      bs->FreePool = WatchedFreePool;
      // Runs after the watch is in place, so that the blocks allocated for the disk list are
      // recorded with their sizes.
      ASSERT_EQ(EnumerateSecurityDisks(), 2u);
      // The four texts typed here are the upper-case entries of kKept: "disk-pass" is kept as
      // "DISK-PASS", and so on for the other three.
      std::u16string text = u"disk-pass";
      EXPECT_EQ(UnlockSecurityDisk(text.data(), GetSecurityDevice(1), TRUE), EFI_SUCCESS);
      text = u"new-master";
      EXPECT_TRUE(SetDiskPassword(1, text.data(), FALSE));
      text = u"ssd-user";
      EXPECT_TRUE(SetDiskPassword(0, text.data(), TRUE));
      text = u"ssd-master";
      EXPECT_TRUE(SetDiskPassword(0, text.data(), FALSE));
      if (freeze) {
        EXPECT_EQ(CheckDisksFrozen(), EFI_SUCCESS);
        for (UINTN i = 0; i < SecurityDeviceCount; ++i) {
          const SecurityDevice& d = SecurityDevices[i];
          EXPECT_EQ(std::count(d.LastPassword, d.LastPassword + kAtaPasswordBytes, 0), long{kAtaPasswordBytes}) << i;
          EXPECT_EQ(std::count(d.LastMasterPassword, d.LastMasterPassword + kAtaPasswordBytes, 0),
                    long{kAtaPasswordBytes})
              << i;
        }
      }
      // Called here rather than left to StopDriver, which runs after the boot, when the real pool
      // functions are back in the table.
      ResetDiskPasswordState();  // the driver's teardown frees the list
      bs->AllocatePool = gAllocatePool;
      bs->FreePool = gFreePool;
      EXPECT_FALSE(gFreedSecret) << "a kept password was freed as it was";
    });
  }
}

}  // namespace

namespace {

// Boots once for each bus kind and compares the names with the disks in list order. The model
// stands alone, or follows the channel ("P1:") or the position ("HDD1:").
TEST_F(DiskPasswords, EachDiskIsNamedAsItsBusAllows) {
  struct Case {
    const char* what;
    uint32_t busKind;
    std::vector<std::u16string> names;
  };
  const Case cases[] = {
      {"by model", kDiskBusByModel, {u"FWSIM SSD 64GB", u"FWSIM HDD 500GB"}},
      {"IDE-compatible: the channel", kDiskBusIdeCompatible, {u"P0:FWSIM SSD 64GB", u"P1:FWSIM HDD 500GB"}},
      {"another bus: the position", 0, {u"HDD0:FWSIM SSD 64GB", u"HDD1:FWSIM HDD 500GB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before the boot, because the names are made while the disks are enumerated.
    disks::Config().busKind = c.busKind;
    Boot([&] {
      BuildLanguageTable();  // as the POST screen does when the consoles are there
      ASSERT_EQ(EnumerateSecurityDisks(), c.names.size());
      for (size_t i = 0; i < c.names.size(); ++i) {
        CHAR16* name = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, SecurityDevices[i].NameStringId, nullptr);
        // Ends the body on a null, since a string cannot be built from one.
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::u16string(name), c.names[i]);
        // The looked-up string is a pool copy owned by the caller, so each one is freed before the
        // next is fetched.
        FreePoolAndClear(&name);
      }
    });
  }
  // The bus kind is process-wide as well, and this test puts the default settings back itself.
  disks::Config() = disks::Settings();
}

}  // namespace

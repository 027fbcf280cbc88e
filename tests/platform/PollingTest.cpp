// Loops that only poll a service: time moves while the driver runs, so each one reaches its timer,
// under both clocks; one that waits for nothing is stopped with the name of what it was calling.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "BoardPointer.h"
#include "Hal.h"
#include "board/PointerDevice.h"
#include "platform/Platform.h"
#include "platform/chipset/Chipset.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/SimpleTextIn.h"

namespace {

namespace input = hosted::console::input;

constexpr uint64_t kMs = 10'000;  // 100-ns ticks
constexpr uint64_t kMinute = 60'000 * kMs;
constexpr uint16_t kStatusPort = 0x64;
constexpr UINTN kStatusRegister = 0xFED40000;
constexpr UINT32 kStatusMsr = 0x19C;
constexpr EFI_GUID kAbsentVariableGuid = {0x6D1F0A3C, 0x2B44, 0x4E1A, {0x9C, 0x0E, 0x51, 0x7A, 0x33, 0x82, 0x15, 0xC4}};

struct Machine {
  EFI_SYSTEM_TABLE* st = nullptr;
  EFI_BOOT_SERVICES* bs = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
  EFI_EVENT timer = nullptr;  // the 1 ms timer, when the case has one
  bool fired = false;         // its notification ran
};

// One pass of a loop that waits for the timer; true when the pass itself saw it (the timer case).
struct Idiom {
  const char* what;
  const char* service;  // the name the stuck guard reports
  bool (*pass)(Machine& m);
  bool timerWithoutNotify = false;  // the loop checks the timer event itself
  // A look-up backs off to 100 us steps only (work repeating look-ups must not race the clock):
  // stuck, it takes millions of passes to reach the guard, a poll under a thousand.
  bool lookup = false;
};

const Idiom kIdioms[] = {
    {"CheckEvent on WaitForKey, not ready", "CheckEvent",
     [](Machine& m) { return m.bs->CheckEvent(m.st->ConIn->WaitForKey) == EFI_SUCCESS; }, false},
    {"CheckEvent on the timer event itself", "CheckEvent",
     [](Machine& m) { return m.bs->CheckEvent(m.timer) == EFI_SUCCESS; }, true},
    {"GetTime", "GetTime",
     [](Machine& m) {
       EFI_TIME time{};
       m.st->RuntimeServices->GetTime(&time, nullptr);
       return false;
     },
     false},
    {"AsmReadTsc", "AsmReadTsc", [](Machine&) { return AsmReadTsc() == 0; }, false},
    {"IoRead8 of a status port", "IoRead8", [](Machine&) { return (IoRead8(kStatusPort) & 0x01) != 0; }, false},
    {"MmioRead32 of a status register", "MmioRead32", [](Machine&) { return MmioRead32(kStatusRegister) == 1; }, false},
    {"AsmReadMsr64 of a status MSR", "AsmReadMsr64", [](Machine&) { return AsmReadMsr64(kStatusMsr) == 1; }, false},
    {"ReadKeyStroke, no key", "TextIn.ReadKeyStroke",
     [](Machine& m) {
       EFI_INPUT_KEY key{};
       return m.st->ConIn->ReadKeyStroke(m.st->ConIn, &key) == EFI_SUCCESS;
     },
     false},
    {"GOP Blt painting what is there", "Gop.Blt",
     [](Machine& m) {
       EFI_GRAPHICS_OUTPUT_BLT_PIXEL grey = {0x80, 0x80, 0x80, 0};
       m.gop->Blt(m.gop, &grey, EfiBltVideoFill, 0, 0, 16, 16, 8, 8, 0);
       return false;
     },
     false, true},
    {"OpenProtocol", "OpenProtocol",
     [](Machine& m) {
       VOID* iface = nullptr;
       m.bs->OpenProtocol(m.st->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, &iface, m.st->ConsoleOutHandle,
                          nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
       return false;
     },
     false, true},
    {"LocateProtocol", "LocateProtocol",
     [](Machine& m) {
       VOID* iface = nullptr;
       m.bs->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, nullptr, &iface);
       return false;
     },
     false, true},
    {"GetVariable of a variable nobody sets", "GetVariable",
     [](Machine& m) {
       UINTN size = 0;
       return m.st->RuntimeServices->GetVariable(const_cast<CHAR16*>(u"Absent"), &kAbsentVariableGuid, nullptr, &size,
                                                 nullptr) != EFI_NOT_FOUND;
     },
     false, true},
};

void EFIAPI SetFired(EFI_EVENT, VOID* context) { static_cast<Machine*>(context)->fired = true; }

class PollingTest : public ::testing::Test {
 protected:
  void TearDown() override { hosted::PlatformStop(); }

  void Boot(bool realClock, const std::string& stateDir = "") {
    hosted::PlatformOptions options;
    options.realClock = realClock;
    options.stateDir = stateDir;
    m = Machine{};
    m.st = hosted::PlatformStart(options);
    m.bs = m.st->BootServices;
    hosted::chipset::SetPort(kStatusPort, 0x1C);  // nothing ready
    hosted::chipset::SetMmio(kStatusRegister, 0, 4);
    hosted::chipset::SetMsr(kStatusMsr, 0);
    VOID* found = nullptr;
    ASSERT_EQ(m.bs->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, nullptr, &found), EFI_SUCCESS);
    m.gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(found);
  }

  void ArmTimer(const Idiom& idiom) {
    UINT32 type = idiom.timerWithoutNotify ? EVT_TIMER : EVT_TIMER | EVT_NOTIFY_SIGNAL;
    ASSERT_EQ(m.bs->CreateEvent(type, TPL_CALLBACK, idiom.timerWithoutNotify ? nullptr : SetFired, &m, &m.timer),
              EFI_SUCCESS);
    ASSERT_EQ(m.bs->SetTimer(m.timer, TimerRelative, 1 * kMs), EFI_SUCCESS);
  }

  // Polls until the timer shows; the number of passes it took, or -1 when it never did.
  int PollUntilTheTimer(const Idiom& idiom, int maxPasses, std::chrono::milliseconds realLimit) {
    auto start = std::chrono::steady_clock::now();
    for (int passes = 1; passes <= maxPasses; ++passes) {
      if (idiom.pass(m) || m.fired) return passes;
      if (std::chrono::steady_clock::now() - start > realLimit) break;
    }
    return -1;
  }

  Machine m;
};

TEST_F(PollingTest, EachIdiomReachesItsTimerOnTheVirtualClock) {
  for (const Idiom& idiom : kIdioms) {
    SCOPED_TRACE(idiom.what);
    Boot(false);
    ArmTimer(idiom);
    const uint64_t setAt = hosted::clock::Now();
    int passes = PollUntilTheTimer(idiom, 1'000'000, std::chrono::seconds(10));
    ASSERT_GT(passes, 0) << "the loop never saw its timer";
    EXPECT_LE(passes, 64) << "a polling loop backs off and gets there in a few dozen passes";
    // No step passes a deadline: the timer fired at its tick, and the loop saw it in that call.
    EXPECT_EQ(hosted::clock::Now(), setAt + 1 * kMs);
    hosted::PlatformStop();
  }
}

TEST_F(PollingTest, EachIdiomReachesItsTimerOnTheRealClock) {
  for (const Idiom& idiom : kIdioms) {
    SCOPED_TRACE(idiom.what);
    Boot(true);
    // Read before the timer is set: the real clock moves on between the two.
    const uint64_t setAt = hosted::clock::Now();
    ArmTimer(idiom);
    // Time runs by itself; the calls only dispatch, so the loop spins for about a millisecond.
    EXPECT_GT(PollUntilTheTimer(idiom, INT32_MAX, std::chrono::seconds(5)), 0) << "the timer never fired";
    EXPECT_GE(hosted::clock::Now(), setAt + 1 * kMs);
    hosted::PlatformStop();
  }
}

// What the stuck guard reports, as an extended regular expression.
std::string Calling(const char* service) {
  std::string pattern = "the loop was calling ";
  for (const char* c = service; *c; ++c) {
    if (*c == '.') pattern += '\\';
    pattern += *c;
  }
  return pattern + " \\(";
}

TEST_F(PollingTest, ALoopWaitingForNothingStopsWithTheServiceItCalls) {
  for (const Idiom& idiom : kIdioms) {
    if (idiom.timerWithoutNotify || idiom.lookup) continue;  // the timer's own case: the event log test
    SCOPED_TRACE(idiom.what);
    Boot(false);
    EXPECT_DEATH(
        {
          for (;;) idiom.pass(m);
        },
        Calling(idiom.service));
    hosted::PlatformStop();
  }
}

TEST_F(PollingTest, TheStuckLoopIsInTheEventLog) {
  char pattern[] = "/tmp/fwsetup-polling-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string stateDir = pattern;
  Boot(false, stateDir);
  EFI_EVENT never = nullptr;
  ASSERT_EQ(m.bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &never), EFI_SUCCESS);
  EXPECT_DEATH(
      {
        for (;;) m.bs->CheckEvent(never);
      },
      Calling("CheckEvent"));
  std::ifstream log(stateDir + "/events.jsonl");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("\"kind\": \"events.stuck\", \"calls\": \"CheckEvent ("), std::string::npos) << text.str();
  hosted::PlatformStop();
  std::filesystem::remove_all(stateDir);
}

TEST_F(PollingTest, InputDueLaterIsNotStuck) {
  // Half an hour of nothing but a key due at its end: the loop waits for the key, which is input
  // the script still has to give.
  Boot(false);
  input::Key key;
  key.unicodeChar = u'y';
  input::PushKey(key, 30 * kMinute);
  EFI_INPUT_KEY read{};
  int passes = 0;
  while (m.st->ConIn->ReadKeyStroke(m.st->ConIn, &read) != EFI_SUCCESS) ASSERT_LT(++passes, 100'000);
  EXPECT_EQ(read.UnicodeChar, u'y');
  EXPECT_GE(hosted::clock::Now(), 30 * kMinute);
}

void EFIAPI CallGetTime(EFI_EVENT, VOID*) {
  EFI_TIME time{};
  hosted::RuntimeServices()->GetTime(&time, nullptr);
}

TEST_F(PollingTest, CallsInsideACallLetNoTimePassButANotificationIsTheDriverAgain) {
  struct Case {
    const char* what;
    void (*call)(Machine& m);
    uint64_t quanta;  // virtual time the call let pass
  } cases[] = {
      {"a service that allocates its answer through the tables",
       [](Machine& m) {
         EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
         UINTN count = 0;
         m.bs->OpenProtocolInformation(m.st->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, &entries, &count);
         hosted::PlatformScope platform;
         m.bs->FreePool(entries);
       },
       1},
      {"a signal whose notification calls GetTime",
       [](Machine& m) {
         EFI_EVENT event = nullptr;
         {
           hosted::PlatformScope platform;
           m.bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CallGetTime, nullptr, &event);
         }
         m.bs->SignalEvent(event);
       },
       2},
      {"the platform's own work",
       [](Machine& m) {
         hosted::PlatformScope platform;
         EFI_TIME time{};
         m.st->RuntimeServices->GetTime(&time, nullptr);
         m.bs->CheckEvent(m.st->ConIn->WaitForKey);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Boot(false);
    VOID* block = nullptr;
    ASSERT_EQ(m.bs->AllocatePool(EfiBootServicesData, 8, &block), EFI_SUCCESS);  // the step is back at the quantum
    m.bs->FreePool(block);
    const uint64_t before = hosted::clock::Now();
    c.call(m);
    EXPECT_EQ(hosted::clock::Now() - before, c.quanta * hosted::clock::kQuantum);
    hosted::PlatformStop();
  }
}

void EFIAPI ResetNow(EFI_EVENT, VOID*) { hosted::runtime::ResetMachine(EfiResetWarm, EFI_SUCCESS, "test"); }

TEST_F(PollingTest, AResetFromANotificationLeavesLaterCallsOutermost) {
  // The notification runs in the dispatch of a call's entry, before the call does anything, and
  // ends the boot from there.
  Boot(false);
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(m.bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ResetNow, nullptr, &timer), EFI_SUCCESS);
  ASSERT_EQ(m.bs->SetTimer(timer, TimerRelative, 1 * kMs), EFI_SUCCESS);
  hosted::BootEnd end = hosted::RunBoot([&] {
    for (;;) {
      EFI_TIME time{};
      m.st->RuntimeServices->GetTime(&time, nullptr);
    }
  });
  ASSERT_EQ(end.kind, hosted::BootEnd::Reset);
  VOID* block = nullptr;
  const uint64_t before = hosted::clock::Now();
  ASSERT_EQ(m.bs->AllocatePool(EfiBootServicesData, 8, &block), EFI_SUCCESS);
  EXPECT_EQ(hosted::clock::Now() - before, hosted::clock::kQuantum) << "the call is an outermost one again";
  m.bs->FreePool(block);
}

// The graphical runtime's loops read the time-stamp counter and poll the keyboard and the pointer
// once a pass; its timers are due by the counter. On the virtual clock a pass sees time move by at
// most 5 ms (the counter's reads at most that far apart), whatever the back-off would step: a
// counter read or a pointer poll arms the bound, a keyboard poll only carries an armed one on.
TEST_F(PollingTest, TheGraphicalLoopsPassesSeeAtMostFiveMillisecondsEach) {
  Boot(false);
  board::pointer::Install();
  BOARD_POINTER_PROTOCOL* pointer = nullptr;
  ASSERT_EQ(m.bs->LocateProtocol(const_cast<EFI_GUID*>(&gBoardPointerProtocolGuid), nullptr,
                                 reinterpret_cast<VOID**>(&pointer)),
            EFI_SUCCESS);
  constexpr uint64_t kBound = 5 * kMs;
  struct Case {
    const char* what;
    std::function<void()> pass;  // what a pass reads besides its pause
    bool bounded;
  } cases[] = {
      {"the counter", [] { AsmReadTsc(); }, true},
      {"the pointer",
       [&] {
         PointerStateRecord state{};
         pointer->Poll(pointer, &state);
       },
       true},
      {"the keyboard alone (the POST screen's loops)",
       [&] {
         EFI_INPUT_KEY key{};
         m.st->ConIn->ReadKeyStroke(m.st->ConIn, &key);
       },
       false},
      {"the keyboard after the counter",
       [&] {
         EFI_INPUT_KEY key{};
         m.st->ConIn->ReadKeyStroke(m.st->ConIn, &key);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The bound of a case before lapses first.
    m.bs->Stall(20'000);
    if (std::string(c.what) == "the keyboard after the counter") AsmReadTsc();
    uint64_t last = hosted::clock::Now(), longest = 0;
    // Measured from one read to the next.
    for (int pass = 0; pass < 60; ++pass) {
      c.pass();
      const uint64_t now = hosted::clock::Now();
      longest = std::max(longest, now - last);
      last = now;
      CpuPause();
    }
    if (c.bounded) {
      EXPECT_LE(longest, kBound + 2 * hosted::clock::kQuantum);
      EXPECT_GE(longest, kBound / 2) << "the back-off still grows up to the bound";
    } else {
      EXPECT_GT(longest, 10 * kBound) << "an idle loop backs off as before";
    }
  }
}

}  // namespace

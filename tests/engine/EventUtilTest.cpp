/*
 * Exercises the event helpers on a started platform: signalling through a protocol install, and
 * creating, waiting for and closing timer events. Callbacks report through their context pointer,
 * either a `Listener` or a flag byte, which the test reads after letting the platform run pending
 * notifications.
 */
#include <gtest/gtest.h>

#include "EngineServices.h"
#include "engine/base/EventUtil.h"
#include "platform/Platform.h"
#include "tests/support/DriverBoot.h"

namespace {

constexpr EFI_GUID kSignal = {0x56A12F31, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

class EventUtilOnPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    EFI_SYSTEM_TABLE* st = driverboot::Start();
    bs = st->BootServices;
  }
  void TearDown() override { driverboot::Stop(); }
  EFI_BOOT_SERVICES* bs = nullptr;
};

// Serves as the event's context, so the event must be closed before its listener goes out of
// scope.
struct Listener {
  int notified = 0;
  VOID* registration = nullptr;
};

VOID EFIAPI CountNotify(EFI_EVENT, VOID* context) { static_cast<Listener*>(context)->notified++; }

TEST_F(EventUtilOnPlatform, SignalReachesAProtocolNotifyListener) {
  using Signal = EFI_STATUS (*)(const EFI_GUID*);
  // Both variants must behave alike: one notification each, and no handle left carrying the
  // protocol.
  const Signal signals[] = {SignalByProtocolInstall, SignalByProtocolInstallAlt};
  for (Signal signal : signals) {
    Listener listener;
    EFI_EVENT event = nullptr;
    ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &listener, &event), EFI_SUCCESS);
    ASSERT_EQ(bs->RegisterProtocolNotify(&kSignal, event, &listener.registration), EFI_SUCCESS);
    EXPECT_EQ(signal(&kSignal), EFI_SUCCESS);
    // Notifications run when the TPL drops back below TPL_CALLBACK.
    bs->RestoreTPL(bs->RaiseTPL(TPL_NOTIFY));
    EXPECT_EQ(listener.notified, 1);
    // Nothing stays installed.
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kSignal, nullptr, &count, &handles), EFI_NOT_FOUND);
    bs->CloseEvent(event);
  }
}

TEST_F(EventUtilOnPlatform, TimerEventSetsAFlag) {
  volatile UINT8 flag = 0;
  EFI_EVENT event = nullptr;
  // Timer periods count 100 ns units while Stall takes microseconds: 500000 is 50 ms, so the flag
  // is still 0 after 10 ms and set after 60 ms.
  ASSERT_EQ(
      CreateTimerEvent(&event, SetByteFlagCallback, const_cast<UINT8*>(&flag), TimerRelative, 500000, TPL_CALLBACK),
      EFI_SUCCESS);
  ASSERT_NE(event, nullptr);
  bs->Stall(10000);
  EXPECT_EQ(flag, 0) << "not yet due after 10 ms";
  bs->Stall(50000);
  EXPECT_EQ(flag, 1) << "due after 50 ms";
  CloseEventAndClear(&event);
  EXPECT_EQ(event, nullptr);
  // Closing an already cleared event, or passing a null pointer, must be harmless.
  CloseEventAndClear(&event);
  CloseEventAndClear(nullptr);
}

TEST_F(EventUtilOnPlatform, PlainTimerEventIsWaitedFor) {
  EFI_EVENT event = nullptr;
  ASSERT_EQ(CreateTimerEvent(&event, nullptr, nullptr, TimerRelative, 100000, TPL_CALLBACK), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(event), EFI_NOT_READY);
  // Starts at 99 so that the 0 checked below can only come from `WaitForEvent`.
  UINTN index = 99;
  ASSERT_EQ(bs->WaitForEvent(1, &event, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  CloseEventAndClear(&event);
}

TEST_F(EventUtilOnPlatform, FailedSetTimerClosesTheEvent) {
  EFI_EVENT event = nullptr;
  // 7 is no valid timer type, so the failure comes after the event was created, and the helper
  // must hand back a null event.
  EXPECT_TRUE(EFI_ERROR(
      CreateTimerEvent(&event, SetByteFlagCallback, nullptr, static_cast<EFI_TIMER_DELAY>(7), 1, TPL_CALLBACK)));
  EXPECT_EQ(event, nullptr);
}

}  // namespace

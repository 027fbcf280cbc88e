// Events, timers and task priority levels of the hosted platform.
//
// One thread: nothing interrupts the driver. Timers and queued notifications run only at the
// dispatch points: Stall, WaitForEvent, CheckEvent, RestoreTPL, CpuPause (through Pause), and
// SignalEvent when the notify TPL is above the current one. A dispatch signals the due timers,
// then runs every queued notification whose TPL is above the current TPL, highest TPL first and
// in signalling order within a TPL, with the TPL raised to the notification's own while it runs.
// So a TPL_CALLBACK notification never sees another TPL_CALLBACK one start, but TPL_NOTIFY ones
// still run inside it whenever it reaches a dispatch point.
//
// CpuPause on the virtual clock: each pause moves time by one quantum (1 us) and dispatches.
// After a run of 16 pauses in which nothing happened (no event signalled, no notification run),
// each further pause doubles the step (2 us, 4 us ... at most 1 s), never stepping past the next
// deadline (a timer's, or the external one the input script sets); anything happening, or
// arriving at a deadline, drops the step back to the quantum. A busy loop waiting for a timer
// thus reaches it in a few dozen pauses, and one that watches the time-stamp counter overshoots
// its target by at most the time it already waited. On the real clock the step is capped at 1 ms.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "platform/core/EventLog.h"
#include "platform/core/Handles.h"
#include "platform/core/Services.h"
#include "uefi/Guids.h"

namespace hosted::events {
namespace {

constexpr EFI_GUID kVirtualAddressChangeGroup = {
    0x13FA7698, 0xC831, 0x49C7, {0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96}};

constexpr uint64_t kTicksPerMicrosecond = 10;
constexpr uint64_t kPauseQuantum = 1 * kTicksPerMicrosecond;
constexpr unsigned kIdleRun = 16;
constexpr uint64_t kMaxVirtualStep = 10'000'000;  // 1 s
constexpr uint64_t kMaxRealStep = 10'000;         // 1 ms
// WaitForEvent with no deadline ahead: the real clock re-polls every 10 ms (input from a window
// arrives through the waited events' own notifications); the virtual clock steps 1 ms at a time
// and gives up after ten virtual minutes, since nothing can ever wake the waiter.
constexpr uint64_t kWaitPollStep = 100'000;
constexpr uint64_t kWaitIdleLimit = 600ULL * 10'000'000ULL;

constexpr uint32_t kKnownTypeBits = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;

struct Event {
  uint64_t id = 0;  // creation order
  uint32_t type = 0;
  EFI_TPL notifyTpl = 0;
  EFI_EVENT_NOTIFY notify = nullptr;
  void* context = nullptr;
  bool inGroup = false;
  EFI_GUID group{};
  bool signaled = false;
  bool queued = false;
  // Timer.
  bool armed = false;
  bool periodic = false;
  uint64_t deadline = 0;
  uint64_t period = 0;
};

struct EventsState {
  std::vector<std::unique_ptr<Event>> events;  // creation order
  std::deque<Event*> queues[TPL_HIGH_LEVEL + 1];
  EFI_TPL tpl = TPL_APPLICATION;
  uint64_t nextId = 1;
  uint64_t externalDeadline = UINT64_MAX;
  uint64_t monotonicCount = 0;
  uint64_t activity = 0;  // counts signals and notifications, for the pause rule
  // Pause rule.
  uint64_t pauseActivity = 0;
  unsigned idlePauses = 0;
  uint64_t pauseStep = kPauseQuantum;
};

EventsState& State() {
  static EventsState state;
  return state;
}

Event* Find(EFI_EVENT handle) {
  if (!handle) return nullptr;
  for (auto& e : State().events) {
    if (e.get() == handle) return e.get();
  }
  return nullptr;
}

// A periodic timer of 0 fires at every dispatch; it marks no point in time and, firing on every
// pause, is not "something happening" either.
bool IsEveryDispatchTimer(const Event* e) { return e->armed && e->periodic && e->period == 0; }

void Queue(Event* e) {
  if (e->queued || !e->notify) return;
  e->queued = true;
  State().queues[e->notifyTpl].push_back(e);
}

void Unqueue(Event* e) {
  if (!e->queued) return;
  auto& q = State().queues[e->notifyTpl];
  q.erase(std::remove(q.begin(), q.end(), e), q.end());
  e->queued = false;
}

void SignalOne(Event* e, bool counts) {
  if (e->signaled) return;
  e->signaled = true;
  if (counts) ++State().activity;
  if (e->type & EVT_NOTIFY_SIGNAL) Queue(e);
}

void SignalGroupMembers(const EFI_GUID& group, bool counts) {
  std::vector<Event*> members;
  for (auto& e : State().events) {
    if (e->inGroup && e->group == group) members.push_back(e.get());
  }
  for (Event* e : members) SignalOne(e, counts);
}

void Signal(Event* e, bool counts) {
  if (e->inGroup) {
    SignalGroupMembers(e->group, counts);
  } else {
    SignalOne(e, counts);
  }
}

void FireDueTimers() {
  EventsState& s = State();
  if (s.tpl >= TPL_HIGH_LEVEL) return;  // the timer interrupt is masked
  uint64_t now = clock::Now();
  std::vector<Event*> due;
  for (auto& e : s.events) {
    if (e->armed && e->deadline <= now) due.push_back(e.get());
  }
  std::stable_sort(due.begin(), due.end(), [](const Event* a, const Event* b) { return a->deadline < b->deadline; });
  for (Event* e : due) {
    if (!Find(e) || !e->armed) continue;
    bool counts = !IsEveryDispatchTimer(e);
    if (e->periodic) {
      if (e->period == 0) {
        e->deadline = now;
      } else {
        uint64_t missed = (now - e->deadline) / e->period;
        e->deadline += (missed + 1) * e->period;
      }
    } else {
      e->armed = false;
    }
    Signal(e, counts);
  }
}

Event* NextQueued() {
  EventsState& s = State();
  for (EFI_TPL tpl = TPL_HIGH_LEVEL; tpl > s.tpl; --tpl) {
    if (!s.queues[tpl].empty()) return s.queues[tpl].front();
  }
  return nullptr;
}

// Restores the TPL even when a notification leaves the boot (a reset unwinds through it).
class TplScope {
 public:
  explicit TplScope(EFI_TPL tpl) : saved_(State().tpl) { State().tpl = tpl; }
  ~TplScope() { State().tpl = saved_; }
  TplScope(const TplScope&) = delete;
  TplScope& operator=(const TplScope&) = delete;

 private:
  EFI_TPL saved_;
};

void RunQueued() {
  EventsState& s = State();
  while (Event* e = NextQueued()) {
    s.queues[e->notifyTpl].pop_front();
    e->queued = false;
    // A signal-type event's signal is consumed by its notification; wait-type events keep theirs
    // until CheckEvent or WaitForEvent sees it.
    if (e->type & EVT_NOTIFY_SIGNAL) e->signaled = false;
    if (!IsEveryDispatchTimer(e)) ++s.activity;
    EFI_EVENT_NOTIFY notify = e->notify;
    void* context = e->context;
    TplScope scope(e->notifyTpl);
    notify(e, context);  // may close e
  }
}

// The nearest point in time at which something is due: a timer, or the external deadline.
uint64_t NextWakeup() {
  uint64_t next = NextDeadline();
  uint64_t external = State().externalDeadline;
  if (external > clock::Now()) next = std::min(next, external);
  return next;
}

bool ValidNotifyTpl(EFI_TPL tpl) { return tpl > TPL_APPLICATION && tpl <= TPL_HIGH_LEVEL; }

EFI_STATUS Create(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const VOID* context,
                  const EFI_GUID* group, EFI_EVENT* out) {
  if (!out) return EFI_INVALID_PARAMETER;
  const EFI_GUID* implied = nullptr;
  if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
    implied = &gEfiEventExitBootServicesGuid;
  } else if (type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    implied = &kVirtualAddressChangeGroup;
  } else if (type & ~kKnownTypeBits) {
    return EFI_INVALID_PARAMETER;
  }
  if (implied && group) return EFI_INVALID_PARAMETER;
  if ((type & EVT_NOTIFY_WAIT) && (type & EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
  if (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
    if (!notify || !ValidNotifyTpl(notifyTpl)) return EFI_INVALID_PARAMETER;
  }
  EventsState& s = State();
  auto e = std::make_unique<Event>();
  e->id = s.nextId++;
  e->type = type;
  if (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
    e->notifyTpl = notifyTpl;
    e->notify = notify;
    e->context = const_cast<VOID*>(context);
  }
  if (implied || group) {
    e->inGroup = true;
    e->group = implied ? *implied : *group;
  }
  *out = e.get();
  s.events.push_back(std::move(e));
  return EFI_SUCCESS;
}

// ---- boot services -----------------------------------------------------------------------------

EFI_STATUS EFIAPI CreateEvent(IN UINT32 Type, IN EFI_TPL NotifyTpl, IN EFI_EVENT_NOTIFY NotifyFunction,
                              IN VOID* NotifyContext, OUT EFI_EVENT* Event) {
  return Create(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

EFI_STATUS EFIAPI CreateEventEx(IN UINT32 Type, IN EFI_TPL NotifyTpl, IN EFI_EVENT_NOTIFY NotifyFunction,
                                IN const VOID* NotifyContext, IN const EFI_GUID* EventGroup, OUT EFI_EVENT* Event) {
  return Create(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}

EFI_STATUS EFIAPI SetTimer(IN EFI_EVENT Event, IN EFI_TIMER_DELAY Type, IN UINT64 TriggerTime) {
  struct Event* e = Find(Event);
  if (!e || !(e->type & EVT_TIMER)) return EFI_INVALID_PARAMETER;
  uint64_t now = clock::Now();
  switch (Type) {
    case TimerCancel:
      e->armed = false;
      return EFI_SUCCESS;
    case TimerPeriodic:
    case TimerRelative:
      e->armed = true;
      e->periodic = Type == TimerPeriodic;
      e->period = e->periodic ? TriggerTime : 0;
      e->deadline = TriggerTime > UINT64_MAX - now ? UINT64_MAX : now + TriggerTime;
      return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI SignalEvent(IN EFI_EVENT Event) {
  struct Event* e = Find(Event);
  if (!e) return EFI_INVALID_PARAMETER;
  Signal(e, true);
  if (NextQueued()) Dispatch();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckEvent(IN EFI_EVENT Event) {
  struct Event* e = Find(Event);
  if (!e || (e->type & EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
  Dispatch();
  if (!Find(Event)) return EFI_INVALID_PARAMETER;  // a notification closed it
  if (!e->signaled && (e->type & EVT_NOTIFY_WAIT)) {
    // A wait-type event's notification is how it finds out whether it should be signalled.
    Queue(e);
    RunQueued();
    if (!Find(Event)) return EFI_INVALID_PARAMETER;
  }
  if (!e->signaled) return EFI_NOT_READY;
  e->signaled = false;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WaitForEvent(IN UINTN NumberOfEvents, IN EFI_EVENT* Event, OUT UINTN* Index) {
  if (NumberOfEvents == 0 || !Event || !Index) return EFI_INVALID_PARAMETER;
  if (State().tpl != TPL_APPLICATION) return EFI_UNSUPPORTED;
  uint64_t idleSince = clock::Now();
  for (;;) {
    for (UINTN i = 0; i < NumberOfEvents; ++i) {
      EFI_STATUS status = CheckEvent(Event[i]);
      if (status != EFI_NOT_READY) {
        *Index = i;
        return status;
      }
    }
    uint64_t now = clock::Now();
    uint64_t next = NextWakeup();
    if (next != UINT64_MAX && next > now) {
      if (!clock::IsVirtual()) next = std::min(next, now + kWaitPollStep);
      clock::AdvanceTo(next);
      idleSince = clock::Now();
      continue;
    }
    if (next != UINT64_MAX) continue;  // something is due right now; the next check runs it
    if (clock::IsVirtual() && now - idleSince >= kWaitIdleLimit) {
      std::fprintf(stderr, "platform: WaitForEvent waits for events nothing can signal\n");
      LogEvent("events.stuck").Num("events", static_cast<int64_t>(NumberOfEvents));
      std::abort();
    }
    clock::Advance(kWaitPollStep);
  }
}

EFI_STATUS EFIAPI CloseEvent(IN EFI_EVENT Event) {
  struct Event* e = Find(Event);
  if (!e) return EFI_INVALID_PARAMETER;
  Unqueue(e);
  // A later event may reuse the address: its registrations must not carry over.
  handles::ForgetEvent(Event);
  auto& events = State().events;
  events.erase(std::find_if(events.begin(), events.end(), [e](const auto& p) { return p.get() == e; }));
  return EFI_SUCCESS;
}

EFI_TPL EFIAPI RaiseTPL(IN EFI_TPL NewTpl) {
  EventsState& s = State();
  EFI_TPL old = s.tpl;
  if (NewTpl < old || NewTpl > TPL_HIGH_LEVEL) {
    LogEvent("tpl.misuse").Str("call", "RaiseTPL").Num("current", static_cast<int64_t>(old))
        .Num("requested", static_cast<int64_t>(NewTpl));
    return old;
  }
  s.tpl = NewTpl;
  return old;
}

VOID EFIAPI RestoreTPL(IN EFI_TPL OldTpl) {
  EventsState& s = State();
  if (OldTpl > s.tpl || OldTpl < TPL_APPLICATION) {
    LogEvent("tpl.misuse").Str("call", "RestoreTPL").Num("current", static_cast<int64_t>(s.tpl))
        .Num("requested", static_cast<int64_t>(OldTpl));
    if (OldTpl < TPL_APPLICATION || OldTpl > TPL_HIGH_LEVEL) return;
  }
  s.tpl = OldTpl;
  Dispatch();
}

EFI_STATUS EFIAPI Stall(IN UINTN Microseconds) {
  uint64_t now = clock::Now();
  uint64_t span = Microseconds > UINT64_MAX / kTicksPerMicrosecond ? UINT64_MAX : Microseconds * kTicksPerMicrosecond;
  uint64_t target = span > UINT64_MAX - now ? UINT64_MAX : now + span;
  Dispatch();
  while (clock::Now() < target) {
    // Step to each timer deadline on the way, so the timers fire when they are due.
    uint64_t next = std::min(NextWakeup(), target);  // the input script's ticks too, not only timers
    if (next <= clock::Now()) next = target;  // due but held back by the TPL: nothing fires before the end
    clock::AdvanceTo(next);
    Dispatch();
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNextMonotonicCount(OUT UINT64* Count) {
  if (!Count) return EFI_INVALID_PARAMETER;
  *Count = State().monotonicCount++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetWatchdogTimer(IN UINTN Timeout, IN UINT64 WatchdogCode, IN UINTN DataSize,
                                   IN CHAR16* WatchdogData) {
  LogEvent("watchdog").Num("timeout", static_cast<int64_t>(Timeout)).Hex("code", WatchdogCode);
  return EFI_SUCCESS;
}

}  // namespace

void Install(EFI_BOOT_SERVICES* bs) {
  bs->RaiseTPL = RaiseTPL;
  bs->RestoreTPL = RestoreTPL;
  bs->CreateEvent = CreateEvent;
  bs->CreateEventEx = CreateEventEx;
  bs->SetTimer = SetTimer;
  bs->WaitForEvent = WaitForEvent;
  bs->SignalEvent = SignalEvent;
  bs->CloseEvent = CloseEvent;
  bs->CheckEvent = CheckEvent;
  bs->Stall = Stall;
  bs->GetNextMonotonicCount = GetNextMonotonicCount;
  bs->SetWatchdogTimer = SetWatchdogTimer;
}

void Reset() { State() = EventsState(); }

void Dispatch() {
  FireDueTimers();
  RunQueued();
}

void Pause() {
  EventsState& s = State();
  uint64_t now = clock::Now();
  uint64_t step = s.idlePauses >= kIdleRun ? s.pauseStep : kPauseQuantum;
  uint64_t target = step > UINT64_MAX - now ? UINT64_MAX : now + step;
  uint64_t wakeup = NextWakeup();
  bool arrives = wakeup > now && wakeup <= target;
  if (arrives) target = wakeup;
  clock::AdvanceTo(target);
  Dispatch();
  if (arrives || s.activity != s.pauseActivity) {
    s.pauseActivity = s.activity;
    s.idlePauses = 0;
    s.pauseStep = kPauseQuantum;
    return;
  }
  if (s.idlePauses < kIdleRun) {
    ++s.idlePauses;
    return;
  }
  uint64_t cap = clock::IsVirtual() ? kMaxVirtualStep : kMaxRealStep;
  s.pauseStep = std::min(s.pauseStep * 2, cap);
}

void SignalGroup(const EFI_GUID& group) {
  SignalGroupMembers(group, true);
  if (NextQueued()) Dispatch();
}

uint64_t NextDeadline() {
  uint64_t next = UINT64_MAX;
  for (auto& e : State().events) {
    if (e->armed && !IsEveryDispatchTimer(e.get())) next = std::min(next, e->deadline);
  }
  return next;
}

void SetExternalDeadline(uint64_t tick) { State().externalDeadline = tick; }

EFI_TPL CurrentTpl() { return State().tpl; }

}  // namespace hosted::events

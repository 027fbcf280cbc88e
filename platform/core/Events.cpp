// Events, timers and task priority levels of the hosted platform, and the service entries that let
// time pass while the driver runs.
//
// One thread: nothing interrupts the driver. Timers and queued notifications run only at the
// dispatch points: every outermost service entry, Stall, WaitForEvent, CheckEvent, RestoreTPL,
// CpuPause (through Pause), and SignalEvent when the notify TPL is above the current one. A
// dispatch lets the input script take its step, signals the due timers, then runs every queued
// notification whose TPL is above the current TPL, highest TPL first and in signalling order
// within a TPL, with the TPL raised to the notification's own while it runs. So a TPL_CALLBACK
// notification never sees another TPL_CALLBACK one start, but TPL_NOTIFY ones still run inside it
// whenever it reaches a dispatch point. A dispatch with nothing due costs a few compares: the
// earliest deadline, the timers that fire at every dispatch and the count of queued notifications
// are kept up to date rather than searched for.
//
// Pacing on the virtual clock (shared by CpuPause and the service entries, see Services.h): each
// pause or outermost entry moves time by one step, 1 us at first. After 16 idle passes (nothing
// signalled, no notification run, nothing acted or changed; for an entry, a repeat of one of the
// last questions) each further idle pass doubles the step (2 us, 4 us ... up to the kind's cap),
// never stepping past the next deadline (a timer's, or the external one the input script sets);
// anything happening, a new question, or arriving at a deadline drops the step back to the
// quantum. A busy loop waiting for a timer thus reaches it in a few dozen passes, and one that
// watches the time-stamp counter overshoots its target by at most the time it already waited. On
// the real clock CpuPause sleeps the step, capped at 1 ms, and entries only dispatch.
//
// The stuck guard: on the virtual clock, ten minutes that the driver itself let pass without
// progress (a wait returned, a key read, a variable or the screen changed) while the input script
// has nothing due end the run with an "events.stuck" event and the names of the services the loop
// was calling; the names are counted only in the second half of such a stretch, so that counting
// costs nothing otherwise.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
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
constexpr uint64_t kPauseQuantum = clock::kQuantum;
constexpr unsigned kIdleRun = 16;
constexpr uint64_t kMaxVirtualStep = 10'000'000;  // 1 s
constexpr uint64_t kMaxRealStep = 10'000;         // 1 ms
// Work that asks the same few questions again and again looks like polling from outside: a lookup
// steps at most 100 us, so that it cannot race the clock, and a call that acts one quantum. A poll
// (time, events, keys, hardware) steps up to 1 s, as CpuPause does.
constexpr uint64_t kMaxQueryStep = 1'000;
// WaitForEvent with no deadline ahead: the real clock re-polls every 10 ms (input from a window
// arrives through the waited events' own notifications); the virtual clock steps 1 ms at a time
// until the stuck guard ends the run, since nothing can ever wake the waiter.
constexpr uint64_t kWaitPollStep = 100'000;
constexpr uint64_t kStuckLimit = 600ULL * 10'000'000ULL;  // ten virtual minutes
constexpr uint64_t kCountFrom = kStuckLimit / 2;
// The last questions, for telling a polling loop (asking the same few things again and again) from
// work that goes through many things and comes back to them; a polling loop asking more per pass
// keeps the quantum (it still ends, only slower).
constexpr size_t kRecentQuestions = 8;
constexpr size_t kCountedNames = 16;
constexpr uint64_t kPauseQuestion = 0x50617573654350ULL;  // CpuPause asks nothing: always a repeat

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

// The step of the pauses and entries (see the top of the file).
struct Pacing {
  uint64_t seen = 0;  // the activity count when something last happened
  unsigned idleRun = 0;
  uint64_t step = kPauseQuantum;
  uint64_t recent[kRecentQuestions] = {};  // questions asked since something last happened
  size_t recentCount = 0;
  size_t recentNext = 0;
  // The first question repeated since then; its repeats count the passes of a polling loop, so
  // that the step grows once per pass however many calls a pass makes.
  uint64_t leader = 0;
  bool led = false;
  // A wait just ended: the next step moves no time, so that the call after a wait sees the moment
  // the wait ended (a counter read across Stall(n) differs by exactly n).
  bool afterWait = false;
};

struct NameCount {
  const char* name = nullptr;
  uint64_t calls = 0;
};

// The stuck guard. It counts the time the driver itself let pass (steps, stalls, waits) since the
// last progress; the clock moved from outside (a test, a script's wait) does not count.
struct Watch {
  uint64_t idle = 0;
  NameCount names[kCountedNames];
  size_t counted = 0;
  uint64_t otherCalls = 0;
};

struct EventsState {
  std::vector<std::unique_ptr<Event>> events;  // creation order
  std::deque<Event*> queues[TPL_HIGH_LEVEL + 1];
  size_t queued = 0;  // notifications in the queues
  EFI_TPL tpl = TPL_APPLICATION;
  uint64_t nextId = 1;
  uint64_t externalDeadline = UINT64_MAX;
  void (*externalStep)(void*) = nullptr;
  void* externalContext = nullptr;
  void (*devicePump)() = nullptr;
  uint64_t monotonicCount = 0;
  uint64_t activity = 0;  // counts signals, notifications and changes, for the pacing rule
  // Armed timers, refreshed after any change to them.
  bool timersDirty = true;
  uint64_t nextDeadline = UINT64_MAX;  // the earliest, apart from those of every dispatch
  std::vector<Event*> everyDispatch;   // periodic timers of period 0, in creation order
  Pacing pacing;
  Watch watch;
  unsigned depth = 0;             // service entries in progress
  const char* current = nullptr;  // the outermost one's name
  bool servicesEnded = false;     // ExitBootServices returned
  uint64_t passDeadline = 0;      // the graphical runtime's pass bound; lapsed when not ahead
};

// One object for the process, made before main: every service entry reaches it, and a function's
// own static would be tested for its construction at each of those.
EventsState gState;

inline EventsState& State() { return gState; }

// Counts the boots: an entry still open when the platform starts again (a test restarting it)
// belongs to the old boot and leaves the new one's depth alone.
uint64_t gGeneration = 0;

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
  ++State().queued;
}

void Unqueue(Event* e) {
  if (!e->queued) return;
  auto& q = State().queues[e->notifyTpl];
  q.erase(std::remove(q.begin(), q.end(), e), q.end());
  e->queued = false;
  --State().queued;
}

void RefreshTimers() {
  EventsState& s = State();
  s.nextDeadline = UINT64_MAX;
  s.everyDispatch.clear();
  for (auto& e : s.events) {
    if (!e->armed) continue;
    if (IsEveryDispatchTimer(e.get())) {
      s.everyDispatch.push_back(e.get());
    } else {
      s.nextDeadline = std::min(s.nextDeadline, e->deadline);
    }
  }
  s.timersDirty = false;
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

void FireAllDueTimers(uint64_t now) {
  EventsState& s = State();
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
  s.timersDirty = true;
}

void FireDueTimers() {
  EventsState& s = State();
  if (s.tpl >= TPL_HIGH_LEVEL) return;  // the timer interrupt is masked
  if (s.timersDirty) RefreshTimers();
  uint64_t now = clock::Now();
  if (now >= s.nextDeadline) {
    FireAllDueTimers(now);
    return;
  }
  // Signalling only queues, so nothing closes these meanwhile.
  for (Event* e : s.everyDispatch) {
    e->deadline = now;
    Signal(e, false);
  }
}

Event* NextQueued() {
  EventsState& s = State();
  if (s.queued == 0) return nullptr;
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

// A notification is the driver running again, not part of the call that dispatched it: its own
// calls are outermost entries.
class NotifyScope {
 public:
  NotifyScope() : depth_(State().depth), current_(State().current), generation_(gGeneration) {
    State().depth = 0;
    State().current = nullptr;
  }
  ~NotifyScope() {
    if (generation_ != gGeneration) return;
    State().depth = depth_;
    State().current = current_;
  }
  NotifyScope(const NotifyScope&) = delete;
  NotifyScope& operator=(const NotifyScope&) = delete;

 private:
  unsigned depth_;
  const char* current_;
  uint64_t generation_;
};

void RunQueued() {
  EventsState& s = State();
  while (Event* e = NextQueued()) {
    s.queues[e->notifyTpl].pop_front();
    --s.queued;
    e->queued = false;
    // A signal-type event's signal is consumed by its notification; wait-type events keep theirs
    // until CheckEvent or WaitForEvent sees it.
    if (e->type & EVT_NOTIFY_SIGNAL) e->signaled = false;
    // A wait-type notification only looks whether its event should be signalled (a signal it
    // makes counts by itself).
    if (!IsEveryDispatchTimer(e) && !(e->type & EVT_NOTIFY_WAIT)) ++s.activity;
    EFI_EVENT_NOTIFY notify = e->notify;
    void* context = e->context;
    TplScope scope(e->notifyTpl);
    NotifyScope driver;
    notify(e, context);  // may close e
  }
}

// The nearest point in time at which something is due: a timer, or the external deadline.
uint64_t NextWakeup() {
  uint64_t next = NextDeadline();
  uint64_t now = clock::Now();
  uint64_t external = State().externalDeadline;
  if (external > now) next = std::min(next, external);
  uint64_t pass = State().passDeadline;
  if (pass > now) next = std::min(next, pass);
  return next;
}

// TPL_HIGH_LEVEL is the platform's own (the timer interrupt): no notification runs there.
bool ValidNotifyTpl(EFI_TPL tpl) { return tpl > TPL_APPLICATION && tpl < TPL_HIGH_LEVEL; }

// ---- pacing and the stuck guard ----------------------------------------------------------------

// Remembers the question; true when it was asked already since something last happened.
bool Recall(uint64_t question) {
  Pacing& p = State().pacing;
  for (size_t i = 0; i < p.recentCount; ++i) {
    if (p.recent[i] == question) return true;
  }
  p.recent[p.recentNext] = question;
  p.recentNext = (p.recentNext + 1) % kRecentQuestions;
  if (p.recentCount < kRecentQuestions) ++p.recentCount;
  return false;
}

// The driver let time pass since the tick `from`.
void Idled(uint64_t from) {
  uint64_t now = clock::Now();
  Watch& w = State().watch;
  if (now > from) w.idle = now - from > UINT64_MAX - w.idle ? UINT64_MAX : w.idle + (now - from);
}

// Lets one step of time pass (the real clock sleeps it), at most `cap`; true when it ends at a
// deadline.
bool Step(uint64_t cap) {
  Pacing& p = State().pacing;
  if (p.afterWait) {
    p.afterWait = false;
    return false;
  }
  uint64_t now = clock::Now();
  uint64_t step = p.idleRun >= kIdleRun ? std::min(p.step, cap) : kPauseQuantum;
  uint64_t target = step > UINT64_MAX - now ? UINT64_MAX : now + step;
  uint64_t wakeup = NextWakeup();
  bool arrives = wakeup > now && wakeup <= target;
  if (arrives) target = wakeup;
  clock::AdvanceTo(target);
  Idled(now);
  return arrives;
}

// After a pause or an outermost entry: anything that happened drops the step back, and so does a
// new question (the driver is working through something, not waiting); an idle repeat counts
// towards the back-off.
void Settle(bool arrived, bool repeat, uint64_t question) {
  EventsState& s = State();
  Pacing& p = s.pacing;
  if (arrived || s.activity != p.seen) {
    p.seen = s.activity;
    p.idleRun = 0;
    p.step = kPauseQuantum;
    p.recentCount = 0;
    p.recentNext = 0;
    p.led = false;
    return;
  }
  if (!repeat) {
    p.idleRun = 0;
    p.step = kPauseQuantum;
    p.led = false;
    return;
  }
  if (!p.led) {
    p.leader = question;
    p.led = true;
  }
  if (question != p.leader) return;
  if (p.idleRun < kIdleRun) {
    ++p.idleRun;
    return;
  }
  uint64_t cap = clock::IsVirtual() ? kMaxVirtualStep : kMaxRealStep;
  p.step = std::min(p.step * 2, cap);
}

void CountCall(const char* name) {
  Watch& w = State().watch;
  for (size_t i = 0; i < w.counted; ++i) {
    if (w.names[i].name == name || std::strcmp(w.names[i].name, name) == 0) {
      ++w.names[i].calls;
      return;
    }
  }
  if (w.counted == kCountedNames) {
    ++w.otherCalls;
    return;
  }
  w.names[w.counted++] = NameCount{name, 1};
}

[[noreturn]] void Stuck(const char* waitNote, int64_t waitedEvents) {
  EventsState& s = State();
  Watch& w = s.watch;
  if (s.current) CountCall(s.current);
  std::sort(w.names, w.names + w.counted, [](const NameCount& a, const NameCount& b) { return a.calls > b.calls; });
  std::string calls;
  for (size_t i = 0; i < w.counted && i < 4; ++i) {
    if (!calls.empty()) calls += ", ";
    calls += std::string(w.names[i].name) + " (" + std::to_string(w.names[i].calls) + " calls)";
  }
  if (w.otherCalls) calls += ", others (" + std::to_string(w.otherCalls) + " calls)";
  uint64_t minutes = w.idle / (60ULL * 10'000'000ULL);
  {
    LogEvent event("events.stuck");  // written at the end of the block: abort skips destructors
    event.Str("calls", calls).Num("minutes", static_cast<int64_t>(minutes));
    if (waitedEvents >= 0) event.Num("events", waitedEvents);
  }
  if (waitNote) std::fprintf(stderr, "platform: %s\n", waitNote);
  std::fprintf(stderr,
               "platform: stuck: %llu virtual minutes without progress (no wait returned, no key read, no variable "
               "or screen changed) and no input due; the loop was calling %s\n",
               static_cast<unsigned long long>(minutes), calls.c_str());
  std::abort();
}

// At each step of time on the virtual clock.
void WatchForStuck(const char* name, const char* waitNote = nullptr, int64_t waitedEvents = -1) {
  EventsState& s = State();
  Watch& w = s.watch;
  // While the script still has input to give, the driver waiting for it is not stuck.
  if (s.externalDeadline != UINT64_MAX && s.externalDeadline > clock::Now()) {
    w.idle = 0;
    w.counted = 0;
    w.otherCalls = 0;
    return;
  }
  if (w.idle < kCountFrom) return;
  CountCall(name);
  if (w.idle >= kStuckLimit) Stuck(waitNote, waitedEvents);
}

EFI_STATUS Create(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const VOID* context, const EFI_GUID* group,
                  EFI_EVENT* out) {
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
  ServiceEntry entry("CreateEvent", kActs);
  return Create(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

EFI_STATUS EFIAPI CreateEventEx(IN UINT32 Type, IN EFI_TPL NotifyTpl, IN EFI_EVENT_NOTIFY NotifyFunction,
                                IN const VOID* NotifyContext, IN const EFI_GUID* EventGroup, OUT EFI_EVENT* Event) {
  ServiceEntry entry("CreateEventEx", kActs);
  return Create(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}

EFI_STATUS EFIAPI SetTimer(IN EFI_EVENT Event, IN EFI_TIMER_DELAY Type, IN UINT64 TriggerTime) {
  ServiceEntry entry("SetTimer", kActs);
  struct Event* e = Find(Event);
  if (!e || !(e->type & EVT_TIMER)) return EFI_INVALID_PARAMETER;
  uint64_t now = clock::Now();
  switch (Type) {
    case TimerCancel:
      e->armed = false;
      State().timersDirty = true;
      return EFI_SUCCESS;
    case TimerPeriodic:
    case TimerRelative:
      e->armed = true;
      e->periodic = Type == TimerPeriodic;
      e->period = e->periodic ? TriggerTime : 0;
      e->deadline = TriggerTime > UINT64_MAX - now ? UINT64_MAX : now + TriggerTime;
      State().timersDirty = true;
      return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI SignalEvent(IN EFI_EVENT Event) {
  ServiceEntry entry("SignalEvent", kActs);
  struct Event* e = Find(Event);
  if (!e) return EFI_INVALID_PARAMETER;
  Signal(e, true);
  if (NextQueued()) Dispatch();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckEvent(IN EFI_EVENT Event) {
  ServiceEntry entry("CheckEvent", Poll(Event));
  struct Event* e = Find(Event);
  if (!e || (e->type & EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
  Dispatch();  // for a call from inside another service, whose entry did not dispatch
  if (!Find(Event)) return EFI_INVALID_PARAMETER;  // a notification closed it
  if (!e->signaled && (e->type & EVT_NOTIFY_WAIT)) {
    // A wait-type event's notification is how it finds out whether it should be signalled.
    Queue(e);
    RunQueued();
    if (!Find(Event)) return EFI_INVALID_PARAMETER;
  }
  if (!e->signaled) return EFI_NOT_READY;
  e->signaled = false;
  NoteProgress();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WaitForEvent(IN UINTN NumberOfEvents, IN EFI_EVENT* Event, OUT UINTN* Index) {
  ServiceEntry entry("WaitForEvent", kWaits);
  if (NumberOfEvents == 0 || !Event || !Index) return EFI_INVALID_PARAMETER;
  if (State().tpl != TPL_APPLICATION) return EFI_UNSUPPORTED;
  for (;;) {
    for (UINTN i = 0; i < NumberOfEvents; ++i) {
      EFI_STATUS status = CheckEvent(Event[i]);  // a signalled one is progress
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
      Idled(now);
      if (clock::IsVirtual()) WatchForStuck("WaitForEvent", nullptr, static_cast<int64_t>(NumberOfEvents));
      continue;
    }
    if (next != UINT64_MAX) continue;  // something is due right now; the next check runs it
    clock::Advance(kWaitPollStep);
    Idled(now);
    if (clock::IsVirtual()) {
      WatchForStuck("WaitForEvent", "WaitForEvent waits for events nothing can signal",
                    static_cast<int64_t>(NumberOfEvents));
    }
  }
}

EFI_STATUS EFIAPI CloseEvent(IN EFI_EVENT Event) {
  ServiceEntry entry("CloseEvent", kActs);
  struct Event* e = Find(Event);
  if (!e) return EFI_INVALID_PARAMETER;
  Unqueue(e);
  if (e->armed) State().timersDirty = true;
  // A later event may reuse the address: its registrations must not carry over.
  handles::ForgetEvent(Event);
  auto& events = State().events;
  events.erase(std::find_if(events.begin(), events.end(), [e](const auto& p) { return p.get() == e; }));
  return EFI_SUCCESS;
}

EFI_TPL EFIAPI RaiseTPL(IN EFI_TPL NewTpl) {
  ServiceEntry entry("RaiseTPL", Query(NewTpl));
  EventsState& s = State();
  EFI_TPL old = s.tpl;
  if (NewTpl < old || NewTpl > TPL_HIGH_LEVEL) {
    LogEvent("tpl.misuse")
        .Str("call", "RaiseTPL")
        .Num("current", static_cast<int64_t>(old))
        .Num("requested", static_cast<int64_t>(NewTpl));
    return old;
  }
  s.tpl = NewTpl;
  return old;
}

VOID EFIAPI RestoreTPL(IN EFI_TPL OldTpl) {
  ServiceEntry entry("RestoreTPL", Query(OldTpl));
  EventsState& s = State();
  if (OldTpl > s.tpl || OldTpl < TPL_APPLICATION) {
    LogEvent("tpl.misuse")
        .Str("call", "RestoreTPL")
        .Num("current", static_cast<int64_t>(s.tpl))
        .Num("requested", static_cast<int64_t>(OldTpl));
    if (OldTpl < TPL_APPLICATION || OldTpl > TPL_HIGH_LEVEL) return;
  }
  s.tpl = OldTpl;
  Dispatch();
}

EFI_STATUS EFIAPI Stall(IN UINTN Microseconds) {
  // Stall(0) moves no time of its own: a loop of them is a polling loop like any other.
  ServiceEntry entry("Stall", Microseconds ? kWaits : Poll());
  uint64_t now = clock::Now();
  uint64_t span = Microseconds > UINT64_MAX / kTicksPerMicrosecond ? UINT64_MAX : Microseconds * kTicksPerMicrosecond;
  uint64_t target = span > UINT64_MAX - now ? UINT64_MAX : now + span;
  Dispatch();
  while (clock::Now() < target) {
    // Step to each timer deadline on the way, so the timers fire when they are due.
    uint64_t next = std::min(NextWakeup(), target);  // the input script's ticks too, not only timers
    if (next <= clock::Now()) next = target;         // due but held back by the TPL: nothing fires before the end
    uint64_t before = clock::Now();
    clock::AdvanceTo(next);
    Idled(before);
    Dispatch();
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNextMonotonicCount(OUT UINT64* Count) {
  ServiceEntry entry("GetNextMonotonicCount", Poll());
  if (!Count) return EFI_INVALID_PARAMETER;
  *Count = State().monotonicCount++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetWatchdogTimer(IN UINTN Timeout, IN UINT64 WatchdogCode, IN UINTN DataSize,
                                   IN CHAR16* WatchdogData) {
  ServiceEntry entry("SetWatchdogTimer", kActs);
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

void Reset() {
  ++gGeneration;
  State() = EventsState();
}

namespace {

// The fast path of an outermost entry that acts, on the virtual clock, when nothing is due before
// or after its step: no outside step, no queued notification, no timer of every dispatch, no
// deadline within the step, and the stuck guard not yet counting names. It takes the step the full
// path takes (one quantum) and lets the stuck guard count it; no dispatch follows, as the full path's
// would run nothing. False, with nothing changed, when any of it does not hold.
bool QuietAct() {
  EventsState& s = State();
  if (!clock::IsVirtual() || s.externalStep != nullptr || s.queued != 0 || s.pacing.afterWait || s.timersDirty ||
      !s.everyDispatch.empty())
    return false;
  const uint64_t now = clock::Now();
  if (now > UINT64_MAX - kPauseQuantum) return false;
  const uint64_t target = now + kPauseQuantum;
  if (s.nextDeadline <= target) return false;
  const bool externalPending = s.externalDeadline != UINT64_MAX && s.externalDeadline > now;
  if (externalPending && s.externalDeadline <= target) return false;
  Watch& w = s.watch;
  if (!externalPending && w.idle + kPauseQuantum >= kCountFrom) return false;
  clock::AdvanceTo(target);
  if (externalPending && s.externalDeadline > target) {
    w.idle = 0;  // the script still has input to give
    w.counted = 0;
    w.otherCalls = 0;
  } else {
    w.idle += kPauseQuantum;
  }
  return true;
}

// After an act: something happened, the pacing starts over (Settle's rule).
void SettleAct() {
  EventsState& s = State();
  Pacing& p = s.pacing;
  p.seen = s.activity;
  p.idleRun = 0;
  p.step = kPauseQuantum;
  p.recentCount = 0;
  p.recentNext = 0;
  p.led = false;
  p.afterWait = false;
}

}  // namespace

bool NothingDue() {
  EventsState& s = State();
  if (s.servicesEnded) return true;
  if (s.externalStep != nullptr && s.tpl < TPL_HIGH_LEVEL) return false;  // it looks at every dispatch
  if (s.tpl < TPL_HIGH_LEVEL) {
    if (s.timersDirty) RefreshTimers();
    if (!s.everyDispatch.empty() || clock::Now() >= s.nextDeadline) return false;
  }
  return NextQueued() == nullptr;
}

void Dispatch() {
  EventsState& s = State();
  if (s.servicesEnded) return;  // no timer interrupt, no notifications after ExitBootServices
  if (s.externalStep && s.tpl < TPL_HIGH_LEVEL) {
    TplScope scope(TPL_HIGH_LEVEL);
    s.externalStep(s.externalContext);  // may end the boot
  }
  if (s.devicePump && s.tpl < TPL_HIGH_LEVEL) {
    TplScope scope(TPL_HIGH_LEVEL);
    PlatformScope inside;  // the pump's own calls through the tables are nested ones
    s.devicePump();
  }
  FireDueTimers();
  RunQueued();
}

void Pause() {
  bool arrived = Step(UINT64_MAX);
  if (clock::IsVirtual()) WatchForStuck("CpuPause");
  Dispatch();
  Settle(arrived, true, kPauseQuestion);
}

void BoundPass(bool arm) {
  if (!clock::IsVirtual()) return;
  EventsState& s = State();
  uint64_t now = clock::Now();
  // A bound reached just now still holds: the loop that read at its end goes on.
  const bool armed = s.passDeadline != 0 && s.passDeadline >= now;
  if (!arm && !armed) return;
  s.passDeadline = now + kPassBound;
}

void SetExternalStep(void (*step)(void* context), void* context) {
  State().externalStep = step;
  State().externalContext = context;
}

void SetDevicePump(void (*pump)()) { State().devicePump = pump; }

void GetExternalStep(void (**step)(void* context), void** context) {
  *step = State().externalStep;
  *context = State().externalContext;
}

void SignalGroup(const EFI_GUID& group) {
  SignalGroupMembers(group, true);
  if (NextQueued()) Dispatch();
}

uint64_t NextDeadline() {
  EventsState& s = State();
  if (s.timersDirty) RefreshTimers();
  return s.nextDeadline;
}

bool TimerDeadline(EFI_EVENT event, uint64_t* tick) {
  Event* e = event != nullptr ? Find(event) : nullptr;
  if (e == nullptr || !e->armed) return false;
  *tick = e->deadline;
  return true;
}

void SetExternalDeadline(uint64_t tick) { State().externalDeadline = tick; }

EFI_TPL CurrentTpl() { return State().tpl; }

void EndBootServices() {
  EventsState& s = State();
  s.servicesEnded = true;
  for (auto& e : s.events) {
    e->armed = false;
    e->queued = false;
  }
  for (auto& q : s.queues) q.clear();
  s.queued = 0;
  s.timersDirty = true;
}

void ResumeBootServices() { State().servicesEnded = false; }

bool BootServicesEnded() { return State().servicesEnded; }

}  // namespace hosted::events

// ---- service entries ---------------------------------------------------------------------------

namespace hosted {

using events::State;

uint64_t TextSubject(const CHAR16* text) {
  uint64_t hash = 0xCBF29CE484222325ULL;
  for (; text && *text; ++text) hash = (hash ^ *text) * 0x100000001B3ULL;
  return hash;
}

ServiceEntry::ServiceEntry(const char* name, EntryKind kind) : generation_(events::gGeneration) {
  events::EventsState& s = State();
  if (s.servicesEnded && s.depth == 0) exitboot::CheckCall(name);  // may end the boot
  if (kind.effect == EntryKind::Acts) ++s.activity;
  if (s.depth++ != 0) return;
  outermost_ = true;
  waited_ = kind.effect == EntryKind::Waits;
  s.current = name;
  if (kind.effect == EntryKind::Acts && events::QuietAct()) {
    quiet_ = true;
    return;
  }
  if (clock::IsVirtual()) {
    question_ = (reinterpret_cast<uintptr_t>(name) * 0x9E3779B97F4A7C15ULL) ^ kind.subject;
    if (kind.effect == EntryKind::Waits) {
      repeat_ = true;  // waiting is idle; the wait moves the clock itself
    } else {
      repeat_ = kind.effect != EntryKind::Acts && events::Recall(question_);
      uint64_t cap = kind.effect == EntryKind::Polls   ? UINT64_MAX
                     : kind.effect == EntryKind::Looks ? events::kMaxQueryStep
                                                       : events::kPauseQuantum;
      arrived_ = events::Step(cap);
    }
    events::WatchForStuck(name);
  }
  // The fast path: nothing a dispatch would run is due (the step and the stuck guard's count are
  // taken above all the same).
  if (events::NothingDue()) return;
  try {
    events::Dispatch();
  } catch (...) {
    // A notification ended the boot (a reset): this entry never ran, and its destructor will not.
    if (generation_ == events::gGeneration) {
      --s.depth;
      s.current = nullptr;
    }
    throw;
  }
}

ServiceEntry::~ServiceEntry() {
  if (generation_ != events::gGeneration) return;
  events::EventsState& s = State();
  --s.depth;
  if (!outermost_) return;
  s.current = nullptr;
  if (quiet_) {
    events::SettleAct();
    return;
  }
  if (clock::IsVirtual()) {
    events::Settle(arrived_, repeat_, question_);
    s.pacing.afterWait = waited_;
  }
}

DriverCallScope::DriverCallScope()
    : depth_(State().depth), current_(State().current), generation_(events::gGeneration) {
  State().depth = 0;
  State().current = nullptr;
}

DriverCallScope::~DriverCallScope() {
  if (generation_ != events::gGeneration) return;
  State().depth = depth_;
  State().current = current_;
}

PlatformScope::PlatformScope() : generation_(events::gGeneration) { ++State().depth; }

PlatformScope::~PlatformScope() {
  if (generation_ == events::gGeneration) --State().depth;
}

void NoteChange() { ++State().activity; }

void NoteProgress() {
  events::EventsState& s = State();
  ++s.activity;
  s.watch.idle = 0;
  s.watch.counted = 0;
  s.watch.otherCalls = 0;
}

}  // namespace hosted

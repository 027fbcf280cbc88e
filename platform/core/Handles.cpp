// The protocol database: handles, the interfaces installed on them, who has them open, and the
// notifications registered for a protocol.
//
// Notify functions and drivers (Supported, Start, Stop, the override protocols) may call back into
// the database, so no reference into it is held across a SignalEvent or a driver call: the handle
// and interface are looked up again afterwards.
#include "platform/core/Handles.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/BusSpecificDriverOverride.h"
#include "uefi/Protocol/DriverBinding.h"
#include "uefi/Protocol/DriverFamilyOverride.h"
#include "uefi/Protocol/PlatformDriverOverride.h"

namespace hosted::handles {
namespace {

struct ProtocolEntry;
struct HandleRec;

struct OpenEntry {
  EFI_HANDLE agent = nullptr;
  EFI_HANDLE controller = nullptr;
  UINT32 attributes = 0;
  UINT32 count = 0;
};

struct InterfaceRec {
  ProtocolEntry* protocol = nullptr;
  VOID* iface = nullptr;
  std::vector<OpenEntry> opens;
  // The database change count when the install call returned; what its notify functions did
  // meanwhile does not count. An uninstall with the count unchanged comes "at once".
  uint64_t settled = UINT64_MAX;
};

struct HandleRec {
  int64_t number = 0;
  std::vector<std::unique_ptr<InterfaceRec>> interfaces;
};

struct NotifyRec {
  ProtocolEntry* protocol = nullptr;
  EFI_EVENT event = nullptr;
  std::deque<HandleRec*> queue;  // handles installed since the registration, not yet looked up
};

struct ProtocolEntry {
  EFI_GUID guid{};
  std::vector<HandleRec*> holders;  // in install order
  std::vector<std::unique_ptr<NotifyRec>> notifies;
};

struct Database {
  std::unordered_map<EFI_HANDLE, std::unique_ptr<HandleRec>> handles;
  std::vector<HandleRec*> order;  // in creation order
  // Protocol entries live for the whole boot: ProtocolsPerHandle hands out pointers to their GUIDs.
  std::vector<std::unique_ptr<ProtocolEntry>> protocols;
  int64_t nextNumber = 1;
  uint64_t changes = 0;
  // Handles of running multiple uninstalls: they must survive a rollback even when emptied.
  std::vector<HandleRec*> keptEmpty;
};

Database& Db() {
  static Database db;
  return db;
}

EFI_HANDLE AsHandle(HandleRec* h) { return static_cast<EFI_HANDLE>(h); }

HandleRec* Lookup(EFI_HANDLE handle) {
  if (handle == nullptr) return nullptr;
  auto it = Db().handles.find(handle);
  return it == Db().handles.end() ? nullptr : it->second.get();
}

ProtocolEntry* FindProtocol(const EFI_GUID& guid) {
  for (auto& p : Db().protocols)
    if (p->guid == guid) return p.get();
  return nullptr;
}

ProtocolEntry* GetProtocol(const EFI_GUID& guid) {
  if (ProtocolEntry* p = FindProtocol(guid)) return p;
  Db().protocols.push_back(std::make_unique<ProtocolEntry>());
  Db().protocols.back()->guid = guid;
  return Db().protocols.back().get();
}

InterfaceRec* FindInterface(HandleRec* h, const EFI_GUID& guid) {
  if (h == nullptr) return nullptr;
  for (auto& i : h->interfaces)
    if (i->protocol->guid == guid) return i.get();
  return nullptr;
}

NotifyRec* FindRegistration(const VOID* key) {
  if (key == nullptr) return nullptr;
  for (auto& p : Db().protocols)
    for (auto& r : p->notifies)
      if (r.get() == key) return r.get();
  return nullptr;
}

void DropHandle(HandleRec* h) {
  Database& db = Db();
  db.order.erase(std::remove(db.order.begin(), db.order.end(), h), db.order.end());
  db.handles.erase(AsHandle(h));
}

// ---- device paths ------------------------------------------------------------------------------

// Bytes of a path before its first end node; a node too short to be one also ends it.
size_t PathBytes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(path);
  size_t offset = 0;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL node;
    std::memcpy(&node, bytes + offset, sizeof node);
    UINT16 length = DevicePathNodeLength(&node);
    if (IsDevicePathEndNode(&node) || length < sizeof node) return offset;
    offset += length;
  }
}

const EFI_DEVICE_PATH_PROTOCOL* HandlePath(HandleRec* h) {
  InterfaceRec* dp = FindInterface(h, gEfiDevicePathProtocolGuid);
  return dp ? static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(dp->iface) : nullptr;
}

// ---- events and hooks --------------------------------------------------------------------------

void SignalAll(const std::vector<EFI_EVENT>& events) {
  EFI_BOOT_SERVICES* bs = BootServices();
  if (bs->SignalEvent == nullptr) return;
  for (EFI_EVENT event : events) {
    // An event closed without telling us: forget its registrations rather than signal it again.
    if (bs->SignalEvent(event) == EFI_INVALID_PARAMETER) ForgetEvent(event);
  }
}

// Queues the handle for every registration of the protocol; returns the events to signal.
std::vector<EFI_EVENT> QueueForNotifies(HandleRec* h, ProtocolEntry* p) {
  std::vector<EFI_EVENT> events;
  for (auto& r : p->notifies) {
    r->queue.push_back(h);
    events.push_back(r->event);
  }
  return events;
}

void Unqueue(HandleRec* h, ProtocolEntry* p) {
  for (auto& r : p->notifies) r->queue.erase(std::remove(r->queue.begin(), r->queue.end(), h), r->queue.end());
}

// ---- the driver model --------------------------------------------------------------------------

// A Driver Binding instance as found at the start of a walk. Its image and version are copied,
// since the override protocols' code runs before the binding is used and may take it away.
struct Binding {
  EFI_HANDLE handle = nullptr;  // its DriverBindingHandle: the agent of the driver's opens
  EFI_DRIVER_BINDING_PROTOCOL* iface = nullptr;
  EFI_HANDLE image = nullptr;
  UINT32 version = 0;
};

// Every Driver Binding instance, in install order.
std::vector<Binding> AllBindings() {
  std::vector<Binding> all;
  ProtocolEntry* p = FindProtocol(gEfiDriverBindingProtocolGuid);
  if (p == nullptr) return all;
  for (HandleRec* h : p->holders) {
    auto* b = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(FindInterface(h, p->guid)->iface);
    if (b != nullptr) all.push_back(Binding{AsHandle(h), b, b->ImageHandle, b->Version});
  }
  return all;
}

EFI_DRIVER_BINDING_PROTOCOL* BindingOn(EFI_HANDLE handle) {
  InterfaceRec* i = FindInterface(Lookup(handle), gEfiDriverBindingProtocolGuid);
  return i ? static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(i->iface) : nullptr;
}

// A driver handle in an override list names the bindings installed on it and those its image
// produced (a driver may install several, on other handles).
bool Names(const Binding& b, EFI_HANDLE driver) { return b.handle == driver || b.image == driver; }

// Highest Version first; equal versions keep install order.
void SortByVersion(std::vector<Binding>* bindings) {
  std::stable_sort(bindings->begin(), bindings->end(),
                   [](const Binding& a, const Binding& b) { return a.version > b.version; });
}

// Follows an override's GetDriver list from its start: each handle once, until an error, a NULL
// or a handle it already gave.
template <typename GetNext, typename Add>
void WalkOverride(GetNext getNext, Add add) {
  std::vector<EFI_HANDLE> seen;
  EFI_HANDLE driver = nullptr;
  while (!EFI_ERROR(getNext(&driver)) && driver != nullptr &&
         std::find(seen.begin(), seen.end(), driver) == seen.end()) {
    seen.push_back(driver);
    add(driver);
  }
}

// The bindings a connect of the controller tries, in the driver model's order: the caller's
// list, the platform override, the family overrides by GetVersion, the controller's bus override,
// then every other binding by Version.
std::vector<Binding> Candidates(EFI_HANDLE controller, EFI_HANDLE* drivers) {
  std::vector<Binding> all = AllBindings();
  std::vector<Binding> order;
  if (all.empty()) return order;
  auto listed = [&order](const Binding& b) {
    return std::any_of(order.begin(), order.end(), [&b](const Binding& x) { return x.iface == b.iface; });
  };
  auto add = [&](EFI_HANDLE driver) {
    std::vector<Binding> named;
    for (const Binding& b : all)
      if (Names(b, driver) && !listed(b)) named.push_back(b);
    SortByVersion(&named);
    order.insert(order.end(), named.begin(), named.end());
  };

  if (drivers != nullptr)
    for (EFI_HANDLE* d = drivers; *d != nullptr; ++d) add(*d);

  if (ProtocolEntry* p = FindProtocol(gEfiPlatformDriverOverrideProtocolGuid); p && !p->holders.empty()) {
    auto* pdo = static_cast<EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL*>(FindInterface(p->holders.front(), p->guid)->iface);
    if (pdo && pdo->GetDriver) WalkOverride([&](EFI_HANDLE* d) { return pdo->GetDriver(pdo, controller, d); }, add);
  }

  if (ProtocolEntry* p = FindProtocol(gEfiDriverFamilyOverrideProtocolGuid)) {
    std::vector<EFI_HANDLE> holders;
    for (HandleRec* h : p->holders) holders.push_back(AsHandle(h));
    std::vector<std::pair<UINT32, EFI_HANDLE>> family;
    for (EFI_HANDLE h : holders) {
      // Looked up again each time: GetVersion is the driver's code.
      InterfaceRec* i = FindInterface(Lookup(h), gEfiDriverFamilyOverrideProtocolGuid);
      auto* f = i ? static_cast<EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL*>(i->iface) : nullptr;
      if (f && f->GetVersion) family.emplace_back(f->GetVersion(f), h);
    }
    std::stable_sort(family.begin(), family.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [version, h] : family) add(h);
  }

  if (InterfaceRec* i = FindInterface(Lookup(controller), gEfiBusSpecificDriverOverrideProtocolGuid)) {
    auto* bus = static_cast<EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL*>(i->iface);
    if (bus && bus->GetDriver) WalkOverride([&](EFI_HANDLE* d) { return bus->GetDriver(bus, d); }, add);
  }

  SortByVersion(&all);
  for (const Binding& b : all)
    if (!listed(b)) order.push_back(b);
  return order;
}

// The binding is still installed where the walk found it: a driver's Start or Stop may have
// removed it.
bool StillInstalled(const Binding& b) { return BindingOn(b.handle) == b.iface; }

// The children a driver (every driver, for a NULL agent) made of the controller: the handles named
// as controller by its BY_CHILD_CONTROLLER opens of the controller's protocols, in open order.
std::vector<EFI_HANDLE> Children(EFI_HANDLE controller, EFI_HANDLE agent) {
  std::vector<EFI_HANDLE> children;
  HandleRec* h = Lookup(controller);
  if (h == nullptr) return children;
  for (auto& i : h->interfaces)
    for (const OpenEntry& e : i->opens)
      if ((e.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) && (agent == nullptr || e.agent == agent) &&
          Lookup(e.controller) != nullptr &&
          std::find(children.begin(), children.end(), e.controller) == children.end())
        children.push_back(e.controller);
  return children;
}

// The drivers managing the controller: the agents of BY_DRIVER opens of its protocols.
std::vector<EFI_HANDLE> Managers(EFI_HANDLE controller) {
  std::vector<EFI_HANDLE> agents;
  HandleRec* h = Lookup(controller);
  if (h == nullptr) return agents;
  for (auto& i : h->interfaces)
    for (const OpenEntry& e : i->opens)
      if ((e.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) &&
          std::find(agents.begin(), agents.end(), e.agent) == agents.end())
        agents.push_back(e.agent);
  return agents;
}

bool Manages(EFI_HANDLE controller, EFI_HANDLE agent) {
  std::vector<EFI_HANDLE> agents = Managers(controller);
  return std::find(agents.begin(), agents.end(), agent) != agents.end();
}

bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL* path) {
  EFI_DEVICE_PATH_PROTOCOL node;
  std::memcpy(&node, path, sizeof node);
  return IsDevicePathEndNode(&node);
}

// Supported then Start for each candidate in order. A started driver may make the controller
// acceptable to one tried before it, so each start begins the walk again; a driver whose
// Supported accepted the controller is not tried again in this connect.
EFI_STATUS Connect(EFI_HANDLE controller, EFI_HANDLE* drivers, EFI_DEVICE_PATH_PROTOCOL* remaining, bool recursive) {
  std::vector<EFI_DRIVER_BINDING_PROTOCOL*> tried;
  int64_t started = 0;
  bool anyDriver = false;
  for (bool again = true; again && Lookup(controller) != nullptr;) {
    again = false;
    std::vector<Binding> order = Candidates(controller, drivers);
    anyDriver = anyDriver || !order.empty();
    for (const Binding& b : order) {
      if (Lookup(controller) == nullptr) break;
      if (std::find(tried.begin(), tried.end(), b.iface) != tried.end() || !StillInstalled(b)) continue;
      if (EFI_ERROR(b.iface->Supported(b.iface, controller, remaining))) continue;
      tried.push_back(b.iface);
      int64_t driver = Number(b.handle);
      EFI_STATUS status = b.iface->Start(b.iface, controller, remaining);
      LogEvent("driver.start").Num("driver", driver).Num("handle", Number(controller)).Hex("status", status);
      if (!EFI_ERROR(status)) {
        ++started;
        again = true;
        break;
      }
    }
  }
  EFI_STATUS status = EFI_NOT_FOUND;
  // A remaining path of only an end node asks for the controller without children: no driver
  // taking it is no failure then.
  if (started > 0 || (anyDriver && remaining != nullptr && IsEndNode(remaining))) status = EFI_SUCCESS;
  LogEvent("controller.connect")
      .Num("handle", Number(controller))
      .Bool("recursive", recursive)
      .Num("started", started)
      .Hex("status", status);
  if (recursive)
    for (EFI_HANDLE child : Children(controller, nullptr))
      if (Lookup(child) != nullptr) Connect(child, nullptr, nullptr, true);
  return status;
}

void LogStop(int64_t driver, EFI_HANDLE controller, size_t children, EFI_STATUS status) {
  LogEvent("driver.stop")
      .Num("driver", driver)
      .Num("handle", Number(controller))
      .Num("children", static_cast<int64_t>(children))
      .Hex("status", status);
}

// Stops the drivers (those in `only`, or every one) managing the controller: the drivers on each
// child first, then the driver's Stop with those children, then, unless one child was asked for,
// its Stop on the controller itself once no child of it is left.
EFI_STATUS StopDrivers(EFI_HANDLE controller, const std::vector<EFI_HANDLE>* only, EFI_HANDLE child);

EFI_STATUS Disconnect(EFI_HANDLE controller, EFI_HANDLE driver, const std::vector<EFI_HANDLE>* only, EFI_HANDLE child) {
  int64_t number = Number(controller);
  EFI_STATUS status = StopDrivers(controller, only, child);
  LogEvent("controller.disconnect")
      .Num("handle", number)
      .Num("driver", Number(driver))
      .Num("child", Number(child))
      .Hex("status", status);
  return status;
}

EFI_STATUS StopDrivers(EFI_HANDLE controller, const std::vector<EFI_HANDLE>* only, EFI_HANDLE child) {
  bool failed = false;
  for (EFI_HANDLE agent : Managers(controller)) {
    if (only != nullptr && std::find(only->begin(), only->end(), agent) == only->end()) continue;
    if (Lookup(controller) == nullptr) break;
    if (!Manages(controller, agent)) continue;  // an earlier Stop let go of it as well
    EFI_DRIVER_BINDING_PROTOCOL* binding = BindingOn(agent);
    if (binding == nullptr) {  // an agent that is no driver cannot be asked to let go
      failed = true;
      continue;
    }
    int64_t driver = Number(agent);
    std::vector<EFI_HANDLE> children = Children(controller, agent);
    if (child != nullptr) {
      if (std::find(children.begin(), children.end(), child) == children.end()) continue;
      children.assign(1, child);
    }
    std::vector<EFI_HANDLE> ready;
    for (EFI_HANDLE c : children) {
      if (Lookup(c) == nullptr) continue;
      if (EFI_ERROR(Disconnect(c, nullptr, nullptr, nullptr)))
        failed = true;
      else
        ready.push_back(c);
    }
    if (!ready.empty() && BindingOn(agent) == binding) {
      EFI_STATUS status = binding->Stop(binding, controller, ready.size(), ready.data());
      LogStop(driver, controller, ready.size(), status);
      if (EFI_ERROR(status)) failed = true;
    }
    if (child != nullptr || Lookup(controller) == nullptr) continue;
    if (!Children(controller, agent).empty() || BindingOn(agent) != binding) {
      failed = true;
      continue;
    }
    EFI_STATUS status = binding->Stop(binding, controller, 0, nullptr);
    LogStop(driver, controller, 0, status);
    if (EFI_ERROR(status)) failed = true;
  }
  return failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Disconnects one driver, as uninstalling or opening exclusively an interface it holds asks.
EFI_STATUS DisconnectAgent(EFI_HANDLE controller, EFI_HANDLE agent) {
  std::vector<EFI_HANDLE> only{agent};
  return Disconnect(controller, agent, &only, nullptr);
}

// Raises to TPL_NOTIFY for the length of a multiple install or uninstall, so that notifications
// run once the whole set is in place.
class NotifyTplScope {
 public:
  NotifyTplScope() {
    EFI_BOOT_SERVICES* bs = BootServices();
    if (bs->RaiseTPL && bs->RestoreTPL && events::CurrentTpl() < TPL_NOTIFY) {
      old_ = bs->RaiseTPL(TPL_NOTIFY);
      raised_ = true;
    }
  }
  // Restoring the TPL runs notifications, and one of them may end the boot (a reset), which
  // leaves through this destructor.
  ~NotifyTplScope() noexcept(false) {
    if (raised_) BootServices()->RestoreTPL(old_);
  }
  NotifyTplScope(const NotifyTplScope&) = delete;
  NotifyTplScope& operator=(const NotifyTplScope&) = delete;

 private:
  EFI_TPL old_ = TPL_APPLICATION;
  bool raised_ = false;
};

// Before an interface goes away or is replaced: asks the drivers that hold it BY_DRIVER to stop,
// drops the plain opens, and refuses when an agent still holds it, connecting the controller
// again so that the drivers it stopped take it back. The handle is looked up again after the
// drivers ran; *gone reports that it or the interface vanished meanwhile.
EFI_STATUS ReleaseOpens(EFI_HANDLE handle, const EFI_GUID& guid, VOID* iface, bool* gone) {
  *gone = false;
  InterfaceRec* i = FindInterface(Lookup(handle), guid);
  std::vector<EFI_HANDLE> drivers;
  for (const OpenEntry& e : i->opens)
    if ((e.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) &&
        std::find(drivers.begin(), drivers.end(), e.agent) == drivers.end())
      drivers.push_back(e.agent);
  for (EFI_HANDLE driver : drivers) DisconnectAgent(handle, driver);
  i = FindInterface(Lookup(handle), guid);
  if (i == nullptr || i->iface != iface) {
    *gone = true;
    return EFI_NOT_FOUND;
  }
  constexpr UINT32 kPlain =
      EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  std::vector<OpenEntry> held;
  for (const OpenEntry& e : i->opens)
    if (!(e.attributes & kPlain)) held.push_back(e);
  if (!held.empty()) {
    if (!drivers.empty()) Connect(handle, nullptr, nullptr, true);
    return EFI_ACCESS_DENIED;
  }
  i->opens.clear();
  return EFI_SUCCESS;
}

// ---- install and uninstall ---------------------------------------------------------------------

void Settle(EFI_HANDLE handle, const EFI_GUID& guid) {
  if (InterfaceRec* i = FindInterface(Lookup(handle), guid)) i->settled = Db().changes;
}

EFI_STATUS InstallOne(EFI_HANDLE* Handle, const EFI_GUID* Protocol, VOID* Interface) {
  if (Handle == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
  Database& db = Db();
  HandleRec* h = nullptr;
  if (*Handle != nullptr) {
    h = Lookup(*Handle);
    if (h == nullptr) return EFI_INVALID_PARAMETER;
    if (FindInterface(h, *Protocol)) return EFI_INVALID_PARAMETER;
  } else {
    auto rec = std::make_unique<HandleRec>();
    rec->number = db.nextNumber++;
    h = rec.get();
    db.handles.emplace(AsHandle(h), std::move(rec));
    db.order.push_back(h);
  }
  ProtocolEntry* p = GetProtocol(*Protocol);
  auto i = std::make_unique<InterfaceRec>();
  i->protocol = p;
  i->iface = Interface;
  h->interfaces.push_back(std::move(i));
  p->holders.push_back(h);
  ++db.changes;
  *Handle = AsHandle(h);
  LogEvent("protocol.install").Guid("guid", *Protocol).Num("handle", h->number);
  SignalAll(QueueForNotifies(h, p));
  Settle(*Handle, *Protocol);
  return EFI_SUCCESS;
}

EFI_STATUS UninstallOne(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* Interface) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleRec* h = Lookup(Handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  InterfaceRec* i = FindInterface(h, *Protocol);
  if (i == nullptr || i->iface != Interface) return EFI_NOT_FOUND;
  bool gone = false;
  EFI_STATUS status = ReleaseOpens(Handle, *Protocol, Interface, &gone);
  if (EFI_ERROR(status)) return status;
  h = Lookup(Handle);
  i = FindInterface(h, *Protocol);
  Database& db = Db();
  ProtocolEntry* p = i->protocol;
  bool signal = i->iface == nullptr && i->settled == db.changes;
  ++db.changes;
  Unqueue(h, p);
  p->holders.erase(std::remove(p->holders.begin(), p->holders.end(), h), p->holders.end());
  h->interfaces.erase(std::find_if(h->interfaces.begin(), h->interfaces.end(),
                                   [i](const std::unique_ptr<InterfaceRec>& x) { return x.get() == i; }));
  LogEvent("protocol.uninstall").Guid("guid", *Protocol).Num("handle", h->number);
  if (signal) LogEvent("signal").Guid("guid", *Protocol);
  if (h->interfaces.empty() && std::find(db.keptEmpty.begin(), db.keptEmpty.end(), h) == db.keptEmpty.end())
    DropHandle(h);
  return EFI_SUCCESS;
}

using Pairs = std::vector<std::pair<const EFI_GUID*, VOID*>>;

// ---- boot services -----------------------------------------------------------------------------

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                           EFI_INTERFACE_TYPE InterfaceType, VOID* Interface) {
  ServiceEntry entry("InstallProtocolInterface", kActs);
  if (InterfaceType != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return InstallOne(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* Interface) {
  ServiceEntry entry("UninstallProtocolInterface", kActs);
  return UninstallOne(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* OldInterface,
                                             VOID* NewInterface) {
  ServiceEntry entry("ReinstallProtocolInterface", kActs);
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleRec* h = Lookup(Handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  InterfaceRec* i = FindInterface(h, *Protocol);
  if (i == nullptr || i->iface != OldInterface) return EFI_NOT_FOUND;
  bool gone = false;
  EFI_STATUS status = ReleaseOpens(Handle, *Protocol, OldInterface, &gone);
  if (EFI_ERROR(status)) return status;
  h = Lookup(Handle);
  i = FindInterface(h, *Protocol);
  i->iface = NewInterface;
  ++Db().changes;
  Unqueue(h, i->protocol);
  LogEvent("protocol.reinstall").Guid("guid", *Protocol).Num("handle", h->number);
  SignalAll(QueueForNotifies(h, i->protocol));
  // Drivers that were asked to stop, and any other, may take the new interface.
  Connect(Handle, nullptr, nullptr, true);
  return EFI_SUCCESS;
}

// All or nothing, at TPL_NOTIFY: a failure removes again what this call installed.
EFI_STATUS InstallPairs(EFI_HANDLE* Handle, const Pairs& pairs) {
  NotifyTplScope tpl;
  EFI_HANDLE original = *Handle;
  EFI_STATUS status = EFI_SUCCESS;
  size_t done = 0;
  for (; done < pairs.size(); ++done) {
    auto [guid, iface] = pairs[done];
    if (*guid == gEfiDevicePathProtocolGuid && iface != nullptr) {
      // One device path names one device: a second handle with the same path is refused.
      auto path = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(iface);
      size_t bytes = PathBytes(path);
      for (HandleRec* other : Db().order) {
        const EFI_DEVICE_PATH_PROTOCOL* theirs = HandlePath(other);
        if (theirs && PathBytes(theirs) == bytes && std::memcmp(theirs, path, bytes) == 0) {
          status = EFI_ALREADY_STARTED;
          break;
        }
      }
      if (EFI_ERROR(status)) break;
    }
    status = InstallOne(Handle, guid, iface);
    if (EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) {
    while (done > 0) {
      --done;
      UninstallOne(*Handle, pairs[done].first, pairs[done].second);
    }
    *Handle = original;
  }
  return status;
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...) {
  ServiceEntry entry("InstallMultipleProtocolInterfaces", kActs);
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  Pairs pairs;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, Handle);
  for (;;) {
    const EFI_GUID* guid = __builtin_va_arg(args, const EFI_GUID*);
    if (guid == nullptr) break;
    VOID* iface = __builtin_va_arg(args, VOID*);
    pairs.emplace_back(guid, iface);
  }
  __builtin_ms_va_end(args);
  EFI_STATUS status = InstallPairs(Handle, pairs);
  // The notifications held back by the raised TPL have run: the install call is over now.
  if (!EFI_ERROR(status))
    for (const auto& [guid, iface] : pairs) Settle(*Handle, *guid);
  return status;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  ServiceEntry entry("UninstallMultipleProtocolInterfaces", kActs);
  Pairs pairs;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, Handle);
  for (;;) {
    const EFI_GUID* guid = __builtin_va_arg(args, const EFI_GUID*);
    if (guid == nullptr) break;
    VOID* iface = __builtin_va_arg(args, VOID*);
    pairs.emplace_back(guid, iface);
  }
  __builtin_ms_va_end(args);
  HandleRec* kept = Lookup(Handle);
  if (kept == nullptr) return EFI_INVALID_PARAMETER;

  NotifyTplScope tpl;
  Database& db = Db();
  db.keptEmpty.push_back(kept);
  EFI_STATUS status = EFI_SUCCESS;
  size_t done = 0;
  for (; done < pairs.size(); ++done) {
    status = UninstallOne(Handle, pairs[done].first, pairs[done].second);
    if (EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) {
    while (done > 0) {
      --done;
      EFI_HANDLE h = Handle;
      InstallOne(&h, pairs[done].first, pairs[done].second);
    }
    status = EFI_INVALID_PARAMETER;
  }
  db.keptEmpty.erase(std::find(db.keptEmpty.begin(), db.keptEmpty.end(), kept));
  HandleRec* h = Lookup(Handle);
  if (h && h->interfaces.empty() && std::find(db.keptEmpty.begin(), db.keptEmpty.end(), h) == db.keptEmpty.end())
    DropHandle(h);
  return status;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface) {
  ServiceEntry entry("HandleProtocol", Query(Handle, Protocol));
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  HandleRec* h = Lookup(Handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  InterfaceRec* i = FindInterface(h, *Protocol);
  if (i == nullptr) return EFI_UNSUPPORTED;
  *Interface = i->iface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface, EFI_HANDLE Agent,
                               EFI_HANDLE Controller, UINT32 Attributes) {
  ServiceEntry entry("OpenProtocol", Query(Handle, Protocol, Agent, Controller, Attributes));
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (Interface == nullptr) return EFI_INVALID_PARAMETER;
    *Interface = nullptr;
  }
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (Lookup(Handle) == nullptr) return EFI_INVALID_PARAMETER;
  constexpr UINT32 kByDriverExclusive = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (!Lookup(Agent) || !Lookup(Controller) || Handle == Controller) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case kByDriverExclusive:
      if (!Lookup(Agent) || !Lookup(Controller)) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!Lookup(Agent)) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL: break;
    default: return EFI_INVALID_PARAMETER;
  }
  InterfaceRec* i = FindInterface(Lookup(Handle), *Protocol);
  if (i == nullptr) return EFI_UNSUPPORTED;

  bool exact = false, exclusive = false, byDriver = false;
  std::vector<EFI_HANDLE> drivers;
  for (const OpenEntry& e : i->opens) {
    if (e.agent == Agent && e.controller == Controller && e.attributes == Attributes) exact = true;
    if (e.attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) {
      exclusive = true;
    } else if (e.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) {
      byDriver = true;
      if (std::find(drivers.begin(), drivers.end(), e.agent) == drivers.end()) drivers.push_back(e.agent);
    }
  }
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case kByDriverExclusive:
      if (exact) {
        *Interface = i->iface;
        return EFI_ALREADY_STARTED;
      }
      if (exclusive || (byDriver && Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER)) return EFI_ACCESS_DENIED;
      [[fallthrough]];
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (exclusive) return EFI_ACCESS_DENIED;
      if (byDriver) {
        // An exclusive open first asks the drivers that hold the interface to let go.
        for (EFI_HANDLE driver : drivers) DisconnectAgent(Handle, driver);
        i = FindInterface(Lookup(Handle), *Protocol);
        if (i == nullptr) return EFI_UNSUPPORTED;
        for (const OpenEntry& e : i->opens)
          if (e.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) return EFI_ACCESS_DENIED;
      }
      break;
    default: break;
  }
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *Interface = i->iface;
  // A test leaves nothing behind to close.
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_SUCCESS;
  for (OpenEntry& e : i->opens) {
    if (e.agent == Agent && e.controller == Controller && e.attributes == Attributes) {
      ++e.count;
      return EFI_SUCCESS;
    }
  }
  i->opens.push_back(OpenEntry{Agent, Controller, Attributes, 1});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller) {
  ServiceEntry entry("CloseProtocol", kActs);
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleRec* h = Lookup(Handle);
  if (h == nullptr || Lookup(Agent) == nullptr) return EFI_INVALID_PARAMETER;
  if (Controller != nullptr && Lookup(Controller) == nullptr) return EFI_INVALID_PARAMETER;
  InterfaceRec* i = FindInterface(h, *Protocol);
  if (i == nullptr) return EFI_NOT_FOUND;
  auto match = [&](const OpenEntry& e) { return e.agent == Agent && e.controller == Controller; };
  auto end = std::remove_if(i->opens.begin(), i->opens.end(), match);
  if (end == i->opens.end()) return EFI_NOT_FOUND;
  i->opens.erase(end, i->opens.end());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer, UINTN* EntryCount) {
  ServiceEntry entry("OpenProtocolInformation", Query(Handle, Protocol));
  if (Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) return EFI_INVALID_PARAMETER;
  HandleRec* h = Lookup(Handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  InterfaceRec* i = FindInterface(h, *Protocol);
  if (i == nullptr) return EFI_NOT_FOUND;
  size_t count = i->opens.size();
  // Even an empty answer is a pool block, so that the caller's FreePool holds.
  VOID* buffer = nullptr;
  EFI_STATUS status = BootServices()->AllocatePool(
      EfiBootServicesData, std::max<size_t>(count, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), &buffer);
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  auto* entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(buffer);
  for (size_t n = 0; n < count; ++n) {
    const OpenEntry& e = i->opens[n];
    entries[n] = EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{e.agent, e.controller, e.attributes, e.count};
  }
  *EntryBuffer = entries;
  *EntryCount = count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer, UINTN* ProtocolBufferCount) {
  ServiceEntry entry("ProtocolsPerHandle", Query(Handle));
  if (ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) return EFI_INVALID_PARAMETER;
  HandleRec* h = Lookup(Handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  size_t count = h->interfaces.size();
  VOID* buffer = nullptr;
  EFI_STATUS status =
      BootServices()->AllocatePool(EfiBootServicesData, std::max<size_t>(count, 1) * sizeof(EFI_GUID*), &buffer);
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  auto* guids = static_cast<EFI_GUID**>(buffer);
  for (size_t n = 0; n < count; ++n) guids[n] = &h->interfaces[n]->protocol->guid;
  *ProtocolBuffer = guids;
  *ProtocolBufferCount = count;
  return EFI_SUCCESS;
}

// The handles a search finds; a ByRegisterNotify search finds at most the next one of its queue.
EFI_STATUS Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key, std::vector<EFI_HANDLE>* found,
                  NotifyRec** registration) {
  *registration = nullptr;
  switch (type) {
    case AllHandles:
      for (HandleRec* h : Db().order) found->push_back(AsHandle(h));
      return EFI_SUCCESS;
    case ByProtocol: {
      if (protocol == nullptr) return EFI_INVALID_PARAMETER;
      if (ProtocolEntry* p = FindProtocol(*protocol))
        for (HandleRec* h : p->holders) found->push_back(AsHandle(h));
      return EFI_SUCCESS;
    }
    case ByRegisterNotify: {
      NotifyRec* r = FindRegistration(key);
      if (r == nullptr) return EFI_INVALID_PARAMETER;
      if (!r->queue.empty()) found->push_back(AsHandle(r->queue.front()));
      *registration = r;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, VOID* SearchKey,
                               UINTN* BufferSize, EFI_HANDLE* Buffer) {
  ServiceEntry entry("LocateHandle", Query(SearchType, Protocol, SearchKey));
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found;
  NotifyRec* r = nullptr;
  EFI_STATUS status = Search(SearchType, Protocol, SearchKey, &found, &r);
  if (EFI_ERROR(status)) return status;
  UINTN needed = found.size() * sizeof(EFI_HANDLE);
  if (found.empty()) {
    *BufferSize = 0;
    return EFI_NOT_FOUND;
  }
  if (*BufferSize < needed) {
    *BufferSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, found.data(), needed);
  *BufferSize = needed;
  if (r) r->queue.pop_front();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, VOID* SearchKey,
                                     UINTN* NoHandles, EFI_HANDLE** Buffer) {
  ServiceEntry entry("LocateHandleBuffer", Query(SearchType, Protocol, SearchKey));
  if (NoHandles == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *NoHandles = 0;
  *Buffer = nullptr;
  std::vector<EFI_HANDLE> found;
  NotifyRec* r = nullptr;
  EFI_STATUS status = Search(SearchType, Protocol, SearchKey, &found, &r);
  if (EFI_ERROR(status)) return status;
  if (found.empty()) return EFI_NOT_FOUND;
  VOID* buffer = nullptr;
  status = BootServices()->AllocatePool(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &buffer);
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  std::memcpy(buffer, found.data(), found.size() * sizeof(EFI_HANDLE));
  if (r) r->queue.pop_front();
  *Buffer = static_cast<EFI_HANDLE*>(buffer);
  *NoHandles = found.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface) {
  ServiceEntry entry("LocateProtocol", Query(Protocol, Registration));
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  if (Registration != nullptr) {
    NotifyRec* r = FindRegistration(Registration);
    if (r == nullptr || r->queue.empty()) return EFI_NOT_FOUND;
    HandleRec* h = r->queue.front();
    r->queue.pop_front();
    InterfaceRec* i = FindInterface(h, r->protocol->guid);
    if (i == nullptr) return EFI_NOT_FOUND;
    *Interface = i->iface;
    return EFI_SUCCESS;
  }
  ProtocolEntry* p = FindProtocol(*Protocol);
  if (p == nullptr || p->holders.empty()) return EFI_NOT_FOUND;
  *Interface = FindInterface(p->holders.front(), *Protocol)->iface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                   EFI_HANDLE* Device) {
  ServiceEntry entry("LocateDevicePath", Query(Protocol, DevicePath ? *DevicePath : nullptr));
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr)
    return EFI_INVALID_PARAMETER;
  const EFI_DEVICE_PATH_PROTOCOL* source = *DevicePath;
  size_t sourceBytes = PathBytes(source);
  ProtocolEntry* p = FindProtocol(*Protocol);
  HandleRec* best = nullptr;
  size_t bestBytes = 0;
  if (p) {
    for (HandleRec* h : p->holders) {
      const EFI_DEVICE_PATH_PROTOCOL* path = HandlePath(h);
      if (path == nullptr) continue;
      // Whole nodes only: equal bytes include equal node lengths, so the node boundaries agree.
      size_t bytes = PathBytes(path);
      if (bytes > sourceBytes || std::memcmp(path, source, bytes) != 0) continue;
      if (best == nullptr || bytes > bestBytes) {
        best = h;
        bestBytes = bytes;
      }
    }
  }
  if (best == nullptr) return EFI_NOT_FOUND;
  *Device = AsHandle(best);
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<uint8_t*>(*DevicePath) + bestBytes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event, VOID** Registration) {
  ServiceEntry entry("RegisterProtocolNotify", kActs);
  if (Protocol == nullptr || Event == nullptr || Registration == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry* p = GetProtocol(*Protocol);
  auto r = std::make_unique<NotifyRec>();
  r->protocol = p;
  r->event = Event;
  *Registration = r.get();
  p->notifies.push_back(std::move(r));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE* DriverImageHandle,
                                    EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath, BOOLEAN Recursive) {
  ServiceEntry entry("ConnectController", kActs);
  if (Lookup(ControllerHandle) == nullptr) return EFI_INVALID_PARAMETER;
  return Connect(ControllerHandle, DriverImageHandle, RemainingDevicePath, Recursive != FALSE);
}

EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                       EFI_HANDLE ChildHandle) {
  ServiceEntry entry("DisconnectController", kActs);
  if (Lookup(ControllerHandle) == nullptr) return EFI_INVALID_PARAMETER;
  if (DriverImageHandle != nullptr && Lookup(DriverImageHandle) == nullptr) return EFI_INVALID_PARAMETER;
  if (ChildHandle != nullptr && Lookup(ChildHandle) == nullptr) return EFI_INVALID_PARAMETER;
  if (DriverImageHandle == nullptr) return Disconnect(ControllerHandle, nullptr, nullptr, ChildHandle);
  std::vector<EFI_HANDLE> named;
  for (const Binding& b : AllBindings())
    if (Names(b, DriverImageHandle)) named.push_back(b.handle);
  if (named.empty()) return EFI_INVALID_PARAMETER;  // not a driver
  return Disconnect(ControllerHandle, DriverImageHandle, &named, ChildHandle);
}

}  // namespace

void Install(EFI_BOOT_SERVICES* bs) {
  bs->InstallProtocolInterface = InstallProtocolInterface;
  bs->ReinstallProtocolInterface = ReinstallProtocolInterface;
  bs->UninstallProtocolInterface = UninstallProtocolInterface;
  bs->HandleProtocol = HandleProtocol;
  bs->RegisterProtocolNotify = RegisterProtocolNotify;
  bs->LocateHandle = LocateHandle;
  bs->LocateDevicePath = LocateDevicePath;
  bs->ConnectController = ConnectController;
  bs->DisconnectController = DisconnectController;
  bs->OpenProtocol = OpenProtocol;
  bs->CloseProtocol = CloseProtocol;
  bs->OpenProtocolInformation = OpenProtocolInformation;
  bs->ProtocolsPerHandle = ProtocolsPerHandle;
  bs->LocateHandleBuffer = LocateHandleBuffer;
  bs->LocateProtocol = LocateProtocol;
  bs->InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  bs->UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
}

void Reset() { Db() = Database(); }

bool IsHandle(EFI_HANDLE handle) { return Lookup(handle) != nullptr; }

int64_t Number(EFI_HANDLE handle) {
  HandleRec* h = Lookup(handle);
  return h ? h->number : 0;
}

void* FirstInterface(const EFI_GUID& protocol) {
  ProtocolEntry* p = FindProtocol(protocol);
  if (p == nullptr || p->holders.empty()) return nullptr;
  InterfaceRec* i = FindInterface(p->holders.front(), protocol);
  return i != nullptr ? i->iface : nullptr;
}

void ForgetEvent(EFI_EVENT event) {
  for (auto& p : Db().protocols)
    p->notifies.erase(std::remove_if(p->notifies.begin(), p->notifies.end(),
                                     [event](const std::unique_ptr<NotifyRec>& r) { return r->event == event; }),
                      p->notifies.end());
}

}  // namespace hosted::handles

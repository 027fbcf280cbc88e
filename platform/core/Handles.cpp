// The protocol database: handles, the interfaces installed on them, who has them open, and the
// notifications registered for a protocol.
//
// Notify functions and board hooks may call back into the database, so no reference into it is
// held across a SignalEvent or a hook: the handle and interface are looked up again afterwards.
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
  ConnectHook connect;
  DisconnectHook disconnect;
};

Database& Db() {
  static Database db;
  return db;
}

EFI_HANDLE AsHandle(HandleRec* h) {
  return static_cast<EFI_HANDLE>(h);
}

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

EFI_STATUS Connect(EFI_HANDLE controller, EFI_HANDLE* drivers, EFI_DEVICE_PATH_PROTOCOL* remaining, bool recursive) {
  ConnectHook hook = Db().connect;  // a copy: the hook may replace itself
  EFI_STATUS status = hook ? hook(controller, drivers, remaining, recursive) : EFI_NOT_FOUND;
  LogEvent("controller.connect").Num("handle", Number(controller)).Bool("recursive", recursive).Hex("status", status);
  return status;
}

EFI_STATUS Disconnect(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  DisconnectHook hook = Db().disconnect;
  EFI_STATUS status = hook ? hook(controller, driver, child) : EFI_SUCCESS;
  LogEvent("controller.disconnect")
      .Num("handle", Number(controller))
      .Num("driver", Number(driver))
      .Num("child", Number(child))
      .Hex("status", status);
  return status;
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
// drops the plain opens, and refuses when an agent still holds it. The handle is looked up again
// after the hooks ran; *gone reports that it or the interface vanished meanwhile.
EFI_STATUS ReleaseOpens(EFI_HANDLE handle, const EFI_GUID& guid, VOID* iface, bool* gone) {
  *gone = false;
  InterfaceRec* i = FindInterface(Lookup(handle), guid);
  std::vector<EFI_HANDLE> drivers;
  for (const OpenEntry& e : i->opens)
    if ((e.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) &&
        std::find(drivers.begin(), drivers.end(), e.agent) == drivers.end())
      drivers.push_back(e.agent);
  for (EFI_HANDLE driver : drivers) Disconnect(handle, driver, nullptr);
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
  // Drivers that were asked to stop may take the new interface.
  if (Db().connect) Connect(Handle, nullptr, nullptr, true);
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
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    default:
      return EFI_INVALID_PARAMETER;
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
        for (EFI_HANDLE driver : drivers) Disconnect(Handle, driver, nullptr);
        i = FindInterface(Lookup(Handle), *Protocol);
        if (i == nullptr) return EFI_UNSUPPORTED;
        for (const OpenEntry& e : i->opens)
          if (e.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) return EFI_ACCESS_DENIED;
      }
      break;
    default:
      break;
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
  return Disconnect(ControllerHandle, DriverImageHandle, ChildHandle);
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

void Reset() {
  Db() = Database();
}

bool IsHandle(EFI_HANDLE handle) {
  return Lookup(handle) != nullptr;
}

int64_t Number(EFI_HANDLE handle) {
  HandleRec* h = Lookup(handle);
  return h ? h->number : 0;
}

void SetConnectHook(ConnectHook hook) {
  Db().connect = std::move(hook);
}
void SetDisconnectHook(DisconnectHook hook) {
  Db().disconnect = std::move(hook);
}

void ForgetEvent(EFI_EVENT event) {
  for (auto& p : Db().protocols)
    p->notifies.erase(std::remove_if(p->notifies.begin(), p->notifies.end(),
                                     [event](const std::unique_ptr<NotifyRec>& r) { return r->event == event; }),
                      p->notifies.end());
}

}  // namespace hosted::handles

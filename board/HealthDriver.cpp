/*
 * Publishes a driver that reports the health of a configured set of controllers and their
 * children, together with its names and its driver binding, all on one handle. Install copies
 * Config into a per-boot state, registers the messages and creates the controller handles.
 * GetHealthStatus then reads the states kept in the nodes, while Repair, or a Stop followed by a
 * Start, moves them on. The free functions at the end let a test look up the handles and states by
 * controller index.
 */
#include "board/HealthDriver.h"

#include <cstring>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/DevicePath.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/ComponentName.h"
#include "uefi/Protocol/DriverBinding.h"
#include "uefi/Protocol/HiiDatabase.h"

namespace board::health {
namespace {

// The package list of the driver's messages.
constexpr EFI_GUID kMessagesListGuid = {0x6D0B4E27, 0x91A3, 0x4C5F, {0x8E, 0x14, 0x3A, 0x72, 0xC9, 0x05, 0xB6, 0xD8}};
// LanguageOffered compares this string as a whole, so it works as a single language; a list such
// as "en-US;fr-FR" here would no longer match a caller asking for "en-US".
constexpr char kLanguages[] = "en-US";

// One controller, in the order of Config's list. The path vectors own the bytes that Install
// registers as device paths, and GetControllerName hands out pointers into config, so neither may
// be altered while the handles are in use. The child handle stays null when the configuration has
// no child.
struct Node {
  Controller config;
  EFI_HANDLE handle = nullptr;
  EFI_HANDLE child = nullptr;
  std::vector<uint8_t> path;
  std::vector<uint8_t> childPath;
  std::vector<EFI_STRING_ID> messageIds;
  EFI_DRIVER_HEALTH_STATUS state = EfiDriverHealthStatusHealthy;
  EFI_DRIVER_HEALTH_STATUS childState = EfiDriverHealthStatusHealthy;
  bool started = false;
  bool stopped = false;  // stopped since it was last started
};

// The three protocol tables are registered by address, and the members compare This with those
// addresses, so the object must not move.
struct HealthState {
  uint64_t boot = 0;
  std::u16string driverName;
  EFI_HANDLE driver = nullptr;
  EFI_DRIVER_HEALTH_PROTOCOL health{};
  EFI_COMPONENT_NAME2_PROTOCOL names{};
  EFI_DRIVER_BINDING_PROTOCOL binding{};
  EFI_HII_HANDLE hii = nullptr;
  std::vector<Node> nodes;
};

// The reset at a new boot drops the nodes and sets driver back to null, which is what lets Install
// run again.
HealthState& State() {
  static HealthState state;
  if (state.boot != hosted::BootGeneration()) {
    state = HealthState();
    state.boot = hosted::BootGeneration();
  }
  return state;
}

// The names are indexed by the enum's value and must keep its order; a value past the last state
// gives "unknown".
const char* StateName(EFI_DRIVER_HEALTH_STATUS status) {
  static const char* const kNames[] = {"healthy", "repair", "configuration", "failed", "reconnect", "reboot"};
  return status <= EfiDriverHealthStatusRebootRequired ? kNames[status] : "unknown";
}

// How pressing a state is, for the driver's overall health.
int Weight(EFI_DRIVER_HEALTH_STATUS status) {
  // The enum's own order will not do for the comparison: reconnect has a higher value than failed
  // but is less pressing. With one controller asking for a reboot (4) and another failed (5), the
  // driver as a whole is failed.
  switch (status) {
    case EfiDriverHealthStatusFailed: return 5;
    case EfiDriverHealthStatusRebootRequired: return 4;
    case EfiDriverHealthStatusReconnectRequired: return 3;
    case EfiDriverHealthStatusConfigurationRequired: return 2;
    case EfiDriverHealthStatusRepairRequired: return 1;
    default: return 0;
  }
}

// The node of a controller (and whether ChildHandle names its child); null when it is not ours.
Node* Find(EFI_HANDLE controller, EFI_HANDLE child, bool* isChild) {
  // A null child asks for the controller itself. isChild is written only when a node is found, so
  // callers set it beforehand.
  for (Node& n : State().nodes) {
    if (n.handle != controller) continue;
    if (child == nullptr) {
      *isChild = false;
      return &n;
    }
    if (n.child != nullptr && child == n.child) {
      *isChild = true;
      return &n;
    }
    // The controller is ours but the child is not its own; no other node has this controller
    // handle, so the search ends.
    return nullptr;
  }
  return nullptr;
}

// A pool array of the node's messages ended by a null handle.
EFI_DRIVER_HEALTH_HII_MESSAGE* MessageList(const Node& n) {
  // One entry more than there are messages, for the terminator: two messages take three entries.
  // It has to be written explicitly because pool memory is not cleared.
  const size_t count = n.messageIds.size() + 1;
  VOID* buffer = nullptr;
  if (EFI_ERROR(hosted::BootServices()->AllocatePool(EfiBootServicesData, count * sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE),
                                                     &buffer)))
    return nullptr;
  auto* list = static_cast<EFI_DRIVER_HEALTH_HII_MESSAGE*>(buffer);
  // The message code counts from 0x1000 within each node, so the third message has 0x1002 and
  // codes repeat between controllers.
  for (size_t i = 0; i < n.messageIds.size(); ++i) list[i] = {State().hii, n.messageIds[i], 0x1000 + i};
  list[count - 1] = {nullptr, 0, 0};
  return list;
}

// A null controller asks for the driver's overall health, any other for one controller or child.
// The MessageList parameter hides the function of that name, hence the qualified call further
// down.
EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL* This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                  EFI_DRIVER_HEALTH_STATUS* HealthStatus, EFI_DRIVER_HEALTH_HII_MESSAGE** MessageList,
                                  EFI_HII_HANDLE* FormHiiHandle) {
  hosted::ServiceEntry entry("DriverHealth.GetHealthStatus", hosted::Query(ControllerHandle, ChildHandle));
  HealthState& s = State();
  if (This != &s.health || HealthStatus == nullptr) return EFI_INVALID_PARAMETER;
  // Both optional outputs are cleared before the remaining checks, so the caller finds null in
  // them whenever there is nothing to give, also on the error returns below.
  if (MessageList != nullptr) *MessageList = nullptr;
  if (FormHiiHandle != nullptr) *FormHiiHandle = nullptr;
  if (ControllerHandle == nullptr) {
    if (ChildHandle != nullptr) return EFI_INVALID_PARAMETER;
    EFI_DRIVER_HEALTH_STATUS overall = EfiDriverHealthStatusHealthy;
    for (const Node& n : s.nodes) {
      // The strict comparison keeps the first of two equally pressing states. This overall answer
      // carries no messages and logs no event.
      if (Weight(n.state) > Weight(overall)) overall = n.state;
      if (n.child != nullptr && Weight(n.childState) > Weight(overall)) overall = n.childState;
    }
    *HealthStatus = overall;
    return EFI_SUCCESS;
  }
  bool isChild = false;
  Node* n = Find(ControllerHandle, ChildHandle, &isChild);
  if (n == nullptr) return EFI_UNSUPPORTED;
  *HealthStatus = isChild ? n->childState : n->state;
  hosted::LogEvent("health.call")
      .Str("member", "GetHealthStatus")
      .Str("controller", hosted::Utf16ToUtf8(reinterpret_cast<const CHAR16*>(n->config.name.c_str())))
      .Bool("child", isChild)
      .Str("state", StateName(*HealthStatus));
  // Every state but healthy comes with its explanation; the configuration form is the messages'
  // own package list.
  if (MessageList != nullptr && *HealthStatus != EfiDriverHealthStatusHealthy && !n->messageIds.empty()) {
    *MessageList = board::health::MessageList(*n);
    if (*MessageList == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  if (FormHiiHandle != nullptr && *HealthStatus == EfiDriverHealthStatusConfigurationRequired) *FormHiiHandle = s.hii;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL* This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                         EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify) {
  hosted::ServiceEntry entry("DriverHealth.Repair", hosted::kActs);
  HealthState& s = State();
  if (This != &s.health || ControllerHandle == nullptr) return EFI_INVALID_PARAMETER;
  bool isChild = false;
  Node* n = Find(ControllerHandle, ChildHandle, &isChild);
  if (n == nullptr) return EFI_UNSUPPORTED;
  // A reference, so that the assignment at the end changes the node itself, whether controller or
  // child.
  EFI_DRIVER_HEALTH_STATUS& state = isChild ? n->childState : n->state;
  hosted::LogEvent("health.call")
      .Str("member", "Repair")
      .Str("controller", hosted::Utf16ToUtf8(reinterpret_cast<const CHAR16*>(n->config.name.c_str())))
      .Bool("child", isChild)
      .Str("state", StateName(state));
  // Any other state is refused and left as it was; a reconnect, for instance, is settled by Stop
  // and Start.
  if (state != EfiDriverHealthStatusRepairRequired) return EFI_UNSUPPORTED;
  constexpr UINTN kSteps = 4;
  // The callback hears 1 of 4 up to 4 of 4 while the state still says that repair is required; the
  // new state is set after the last call.
  for (UINTN step = 1; step <= kSteps; ++step) {
    if (RepairNotify != nullptr) RepairNotify(step, kSteps);
  }
  // A child becomes healthy, but a controller takes the configured afterRepair, which may be
  // another state that needs attention.
  state = isChild ? EfiDriverHealthStatusHealthy : n->config.afterRepair;
  hosted::NoteChange();
  return EFI_SUCCESS;
}

bool LanguageOffered(const CHAR8* language) {
  if (language == nullptr) return false;
  // A language list ("en-US;fr-FR") names the first of its entries.
  const size_t n = std::strlen(kLanguages);
  // A match needs the full name followed by the end or a semicolon: "en-US;fr-FR" passes, "en-USA"
  // and "fr-FR;en-US" do not. The comparison runs first, so language[n] is read only when the n
  // characters before it are there.
  return std::strncmp(reinterpret_cast<const char*>(language), kLanguages, n) == 0 &&
         (language[n] == 0 || language[n] == ';');
}

// The name returned points into the driver's own state, so the caller must not free it, and it is
// good until the next boot.
EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language, CHAR16** DriverName) {
  hosted::ServiceEntry entry("ComponentName2.GetDriverName", hosted::Query(This));
  HealthState& s = State();
  if (This != &s.names || Language == nullptr || DriverName == nullptr) return EFI_INVALID_PARAMETER;
  if (!LanguageOffered(Language)) return EFI_UNSUPPORTED;
  *DriverName = reinterpret_cast<CHAR16*>(s.driverName.data());
  return EFI_SUCCESS;
}

// The handles are resolved by Find, so a child paired with a controller other than its own is
// unsupported.
EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                    EFI_HANDLE ChildHandle, const CHAR8* Language, CHAR16** ControllerName) {
  hosted::ServiceEntry entry("ComponentName2.GetControllerName", hosted::Query(ControllerHandle, ChildHandle));
  HealthState& s = State();
  if (This != &s.names || ControllerHandle == nullptr || Language == nullptr || ControllerName == nullptr)
    return EFI_INVALID_PARAMETER;
  bool isChild = false;
  Node* n = Find(ControllerHandle, ChildHandle, &isChild);
  if (n == nullptr || !LanguageOffered(Language)) return EFI_UNSUPPORTED;
  *ControllerName = reinterpret_cast<CHAR16*>(isChild ? n->config.childName.data() : n->config.name.data());
  return EFI_SUCCESS;
}

// Looks at controller handles alone, so the binding members below do not take a child's handle for
// one of theirs.
Node* NodeOf(EFI_HANDLE controller) {
  for (Node& n : State().nodes)
    if (n.handle == controller) return &n;
  return nullptr;
}

// Changes nothing and refuses a controller that is already started, as Start does itself.
EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                            EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  hosted::ServiceEntry entry("HealthDriverBinding.Supported", hosted::Query(ControllerHandle));
  Node* n = NodeOf(ControllerHandle);
  return n != nullptr && !n->started ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Opening the device path BY_DRIVER records this driver as the controller's manager. If that
// fails, started and the health state remain as they were.
EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                        EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  hosted::ServiceEntry entry("HealthDriverBinding.Start", hosted::kActs);
  Node* n = NodeOf(ControllerHandle);
  if (n == nullptr || n->started) return EFI_UNSUPPORTED;
  VOID* path = nullptr;
  EFI_STATUS status =
      hosted::BootServices()->OpenProtocol(ControllerHandle, &gEfiDevicePathProtocolGuid, &path, State().driver,
                                           ControllerHandle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  n->started = true;
  // A controller that asked to be reconnected is well once it was stopped and started again.
  if (n->stopped && n->state == EfiDriverHealthStatusReconnectRequired) n->state = n->config.afterRepair;
  // Cleared only after the test above has used it. A first Start without an earlier Stop therefore
  // leaves a reconnect request standing.
  n->stopped = false;
  hosted::LogEvent("health.call")
      .Str("member", "Start")
      .Str("controller", hosted::Utf16ToUtf8(reinterpret_cast<const CHAR16*>(n->config.name.c_str())))
      .Str("state", StateName(n->state));
  return EFI_SUCCESS;
}

// Leaves the health state alone and just notes the stop; the next Start acts on it. The child's
// handle is neither closed nor removed.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
                       EFI_HANDLE* ChildHandleBuffer) {
  hosted::ServiceEntry entry("HealthDriverBinding.Stop", hosted::kActs);
  Node* n = NodeOf(ControllerHandle);
  if (n == nullptr || !n->started) return EFI_DEVICE_ERROR;
  // Agent and controller must be the same as in Start's OpenProtocol, or the open would not be
  // found and the controller would stay taken.
  hosted::BootServices()->CloseProtocol(ControllerHandle, &gEfiDevicePathProtocolGuid, State().driver,
                                        ControllerHandle);
  n->started = false;
  n->stopped = true;
  hosted::LogEvent("health.call")
      .Str("member", "Stop")
      .Str("controller", hosted::Utf16ToUtf8(reinterpret_cast<const CHAR16*>(n->config.name.c_str())));
  return EFI_SUCCESS;
}

// PciRoot(0)/Pci(device, function), and with a child node a VenHw(...) of the index after it.
std::vector<uint8_t> NodePath(uint8_t device, uint8_t function, int child) {
  std::vector<uint8_t> p;
  // Byte by byte: the optimiser's bounds check misjudges range inserts into a vector that grows.
  auto node = [&p](uint8_t type, uint8_t subtype, std::initializer_list<uint8_t> body) {
    // A node's length counts its four header bytes and is stored low byte first. The bodies of 8,
    // 2, 16 and 0 bytes below give lengths of 12, 6, 20 and 4, so a path takes 22 bytes, or 42
    // with a child.
    const size_t length = 4 + body.size();
    for (uint8_t byte : {type, subtype, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)})
      p.push_back(byte);
    for (uint8_t byte : body) p.push_back(byte);
  };
  node(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
  // The PCI node holds the function before the device, the reverse of this function's parameters.
  node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {function, device});
  // Zero is a valid child index, so -1 stands for no child.
  if (child >= 0) {
    node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP,
         {0x6D, 0x0B, 0x4E, 0x27, 0x91, 0xA3, 0x4C, 0x5F, 0x8E, 0x14, 0x3A, 0x72, 0xC9, 0x05, 0xB6,
          static_cast<uint8_t>(child)});
  }
  node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});
  return p;
}

}  // namespace

Settings& Config() {
  static Settings settings;
  return settings;
}

void Install() {
  HealthState& s = State();
  // A driver handle that is already set means this boot's installation is done; a second one would
  // register the same tables twice.
  if (!Config().present || s.driver != nullptr) return;
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  s.driverName = Config().driverName;
  s.health = {GetHealthStatus, Repair};
  s.names = {GetDriverName, GetControllerName, reinterpret_cast<const CHAR8*>(kLanguages)};
  s.binding = {Supported, Start, Stop, 0x10, nullptr, nullptr};

  // The messages, numbered from 1 in controller order.
  tools::StringPackageBuilder en("en-US");
  EFI_STRING_ID next = 1;
  // Sized once, before any node is filled, so the references and handle addresses taken in the
  // loops stay valid.
  s.nodes.resize(Config().controllers.size());
  for (size_t i = 0; i < s.nodes.size(); ++i) {
    Node& n = s.nodes[i];
    n.config = Config().controllers[i];
    n.state = n.config.status;
    n.childState = n.config.childStatus;
    for (const std::u16string& text : n.config.messages) {
      // The numbering runs on across controllers because they share one string package: with two
      // messages on the first and one on the second, the IDs are 1 and 2, then 3.
      en.Set(next, text);
      n.messageIds.push_back(next++);
    }
  }

  // s.driver is null here, so a new handle is created and all three protocols land on it, or none
  // does.
  if (EFI_ERROR(bs->InstallMultipleProtocolInterfaces(&s.driver, &gEfiDriverHealthProtocolGuid, &s.health,
                                                      &gEfiComponentName2ProtocolGuid, &s.names,
                                                      &gEfiDriverBindingProtocolGuid, &s.binding, nullptr))) {
    hosted::LogEvent("board.health").Str("install", "failed");
    return;
  }
  // The handle exists only after the installation, so the binding gets its own handles filled in
  // afterwards.
  s.binding.ImageHandle = s.driver;
  s.binding.DriverBindingHandle = s.driver;

  const tools::Bytes list = tools::PackageListBuilder(kMessagesListGuid).Add(en.Package()).Build();
  EFI_HII_DATABASE_PROTOCOL* db = nullptr;
  // Without an HII database the installation goes on and the messages handle stays null.
  if (!EFI_ERROR(bs->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID**>(&db)))) {
    db->NewPackageList(db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), s.driver, &s.hii);
  }

  // The controllers appear last, when the binding and the messages they rely on are in place. They
  // share one device number and differ in the function: 0 for the first, 1 for the second.
  for (size_t i = 0; i < s.nodes.size(); ++i) {
    Node& n = s.nodes[i];
    n.path = NodePath(0x1C, static_cast<uint8_t>(i), -1);
    bs->InstallProtocolInterface(&n.handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, n.path.data());
    if (n.config.hasChild) {
      n.childPath = NodePath(0x1C, static_cast<uint8_t>(i), static_cast<int>(i));
      bs->InstallProtocolInterface(&n.child, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, n.childPath.data());
    }
  }
}

// Null until Install has succeeded in this boot.
EFI_HANDLE DriverHandle() { return State().driver; }

std::vector<EFI_HANDLE> ControllerHandles() {
  std::vector<EFI_HANDLE> out;
  for (const Node& n : State().nodes) out.push_back(n.handle);
  return out;
}

// Has one entry for each controller, null where there is no child, so that an index means the same
// here as in ControllerHandles.
std::vector<EFI_HANDLE> ChildHandles() {
  std::vector<EFI_HANDLE> out;
  for (const Node& n : State().nodes) out.push_back(n.child);
  return out;
}

EFI_HII_HANDLE MessagesHandle() { return State().hii; }

// An index past the last controller throws std::out_of_range. For a controller without a child,
// the child state is simply the configured one.
EFI_DRIVER_HEALTH_STATUS StateOf(size_t controller, bool child) {
  const Node& n = State().nodes.at(controller);
  return child ? n.childState : n.state;
}

}  // namespace board::health

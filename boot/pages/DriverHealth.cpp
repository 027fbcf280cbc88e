// Driver health: the lines of the driver-health page (health drivers, then the chosen driver's
// controllers), the action a controller's state calls for, and the health check of a boot device
// whose image does not load.
#include "boot/pages/DriverHealth.h"

#include <cstring>

#include "ByteReader.h"
#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "engine/base/BaseLib.h"
#include "engine/base/DevicePathUtil.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/FormsModel.h"
#include "textui/TextApplication.h"
#include "textui/TextFrontEndStubs.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/ComponentName.h"
#include "uefi/Protocol/FormBrowser2.h"

// Turns what the UEFI Driver Health protocol reports into lines of text, and carries out what a
// controller's state asks for. Rebuilding the list for a driver index sets the current driver and
// its protocol and fills one linked list of controllers and children. Line texts and actions then
// work on that list by index, so the rebuild has to come first. The status kept in a node is
// refreshed when its line is formatted, and the action is chosen from that stored value. The
// boot-device check stands apart: it finds the managing driver itself and leaves the list and the
// current driver alone.
HealthControllerNode* HealthControllerList = nullptr;
EFI_HANDLE CurrentHealthDriver = nullptr;
// Belongs to the current driver and is only borrowed here, so it is forgotten at teardown but not
// freed. The node functions test it for null before they call through it.
EFI_DRIVER_HEALTH_PROTOCOL* CurrentHealthProtocol = nullptr;

namespace {

constexpr EFI_GUID kHealthCountGuid = {0x58279C2D, 0xFB19, 0x466E, {0xB4, 0x2E, 0xCD, 0x43, 0x70, 0x16, 0xDC, 0x25}};
constexpr UINTN kDevicePathTextChars = 512;
// Bounds the walk over a driver's message array, which otherwise ends only at an entry with a null
// HII handle.
constexpr UINTN kMaxHealthMessages = 16;
constexpr EFI_STRING_ID kHealthTitleId = 0x7B;
constexpr EFI_STRING_ID kReconnectQuestionId = 0x7C;
constexpr EFI_STRING_ID kRebootQuestionId = 0x7D;
constexpr UINT8 kBoxOk = 1;
constexpr UINT8 kBoxOkCancel = 2;
constexpr UINT32 kOpenedByDriver = 0x10;
// With the value above, these are the UEFI open attributes BY_DRIVER and BY_CHILD_CONTROLLER, the
// two that show a driver really manages a handle.
constexpr UINT32 kOpenedByChild = 0x08;
// Agents followed while looking for the driver of a device; a chain longer than this is cut.
constexpr UINTN kMaxVisitedAgents = 64;

// Indexed directly by the protocol's status value, so the order must stay that of
// EFI_DRIVER_HEALTH_STATUS.
const CHAR16* const kHealthWords[] = {u"Healthy", u"Repair Required",    u"Configuration Required",
                                      u"Failed",  u"Reconnect Required", u"Reboot Required"};

EFI_BOOT_SERVICES* BootServices() { return PlatformServices.BootServices; }

// The bound matters because the value comes from a driver: 3 gives "Failed", while 6 lies past the
// six words and gives an empty string.
const CHAR16* HealthWord(EFI_DRIVER_HEALTH_STATUS Status) {
  return Status < sizeof kHealthWords / sizeof kHealthWords[0] ? kHealthWords[Status] : u"";
}

// Formats on the stack first, then allocates just the characters used plus the terminator. The
// caller frees the result, which is null when the allocation fails.
CHAR16* NewLine(const CHAR16* Format, ...) {
  // The extra 64 characters leave room for a status behind a full device path: 511 characters, 5
  // spaces and the 22 of "Configuration Required" make 538, below 576.
  CHAR16 buffer[kDevicePathTextChars + 64];
  va_list args;
  va_start(args, Format);
  FormatWideStringV(buffer, sizeof buffer / sizeof buffer[0], Format, args);
  va_end(args);
  const UINTN bytes = (WideStringLength(buffer) + 1) * sizeof(CHAR16);
  auto* line = static_cast<CHAR16*>(AllocateBuffer(bytes));
  if (line != nullptr) std::memcpy(line, buffer, bytes);
  return line;
}

// The n-th handle with Driver Health whose protocol opens.
EFI_HANDLE NthHealthDriver(UINTN Index, EFI_DRIVER_HEALTH_PROTOCOL** Health) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  *Health = nullptr;
  if (EFI_ERROR(
          BootServices()->LocateHandleBuffer(ByProtocol, &gEfiDriverHealthProtocolGuid, nullptr, &count, &handles))) {
    return nullptr;
  }
  EFI_HANDLE found = nullptr;
  // A handle whose protocol does not open is not skipped. Index 2 stays the third handle and
  // simply yields null, so the numbering of the others does not shift.
  if (Index < count &&
      !EFI_ERROR(BootServices()->HandleProtocol(handles[Index], &gEfiDriverHealthProtocolGuid,
                                                reinterpret_cast<VOID**>(Health))) &&
      *Health != nullptr) {
    found = handles[Index];
  }
  // Only the array from LocateHandleBuffer is released; the handle taken out of it stays valid.
  FreePoolAndClear(&handles);
  return found;
}

// Null means the driver offers no names, and both callers then build a line from a device path or
// from handle values.
EFI_COMPONENT_NAME2_PROTOCOL* ComponentName(EFI_HANDLE Driver) {
  EFI_COMPONENT_NAME2_PROTOCOL* names = nullptr;
  if (EFI_ERROR(
          BootServices()->HandleProtocol(Driver, &gEfiComponentName2ProtocolGuid, reinterpret_cast<VOID**>(&names)))) {
    return nullptr;
  }
  return names;
}

// The first language of a list "en-US;fr-FR" into Language (at most Size - 1 characters).
VOID FirstLanguage(const CHAR8* List, CHAR8* Language, UINTN Size) {
  UINTN i = 0;
  // Stops at the separator, the end of the list or a full buffer, always leaving room for the
  // terminator. A null list gives an empty language.
  for (; List != nullptr && List[i] != 0 && List[i] != ';' && i + 1 < Size; i++) Language[i] = List[i];
  Language[i] = 0;
}

VOID FreeHealthList() {
  while (HealthControllerList != nullptr) {
    // The next pointer has to be read first, because the call below frees the node and clears the
    // list head itself.
    HealthControllerNode* next = HealthControllerList->Next;
    FreePoolAndClear(&HealthControllerList);
    HealthControllerList = next;
  }
}

HealthControllerNode* NthNode(UINTN Index) {
  HealthControllerNode* node = HealthControllerList;
  for (UINTN i = 0; node != nullptr && i < Index; i++) node = node->Next;
  return node;
}

// Expects an empty list, since appending starts at the head and would overwrite the nodes already
// there. RebuildDriverHealthList frees the old list just before. The result counts the nodes
// really appended, and is 0 when the driver or the handles cannot be found.
UINTN CollectDriverHealthControllers(UINTN Index) {
  CurrentHealthDriver = NthHealthDriver(Index, &CurrentHealthProtocol);
  if (CurrentHealthDriver == nullptr) return 0;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(BootServices()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles))) return 0;
  // Points at the link to be filled next, first the list head and then the last node's Next, so
  // the report order is kept without walking the list.
  HealthControllerNode** tail = &HealthControllerList;
  UINTN appended = 0;
  auto append = [&](EFI_HANDLE Controller, EFI_HANDLE Child, EFI_DRIVER_HEALTH_STATUS Status) {
    auto* node = static_cast<HealthControllerNode*>(AllocateZeroedBuffer(sizeof(HealthControllerNode)));
    // A node that cannot be allocated is dropped and not counted, so the count written to the
    // variable still matches the list.
    if (node == nullptr) return;
    *node = {Controller, Child, Status, nullptr};
    *tail = node;
    tail = &node->Next;
    appended++;
  };
  for (UINTN c = 0; c < count; c++) {
    EFI_DRIVER_HEALTH_STATUS status = EfiDriverHealthStatusHealthy;
    // The protocol has no call that lists a driver's controllers, so every handle in the system is
    // tried as one. An error means the driver does not answer for that handle.
    if (EFI_ERROR(CurrentHealthProtocol->GetHealthStatus(CurrentHealthProtocol, handles[c], nullptr, &status, nullptr,
                                                         nullptr))) {
      continue;
    }
    append(handles[c], nullptr, status);
    // Children are found the same way, by trying every handle under a controller that answered.
    // With 100 handles and 2 such controllers this makes 100 + 2 * 100 = 300 status calls.
    for (UINTN h = 0; h < count; h++) {
      if (!EFI_ERROR(CurrentHealthProtocol->GetHealthStatus(CurrentHealthProtocol, handles[c], handles[h], &status,
                                                            nullptr, nullptr))) {
        append(handles[c], handles[h], status);
      }
    }
  }
  FreePoolAndClear(&handles);
  return appended;
}

PostManagerProtocol* PostManagerInterface() {
  PostManagerProtocol* pm = nullptr;
  if (EFI_ERROR(BootServices()->LocateProtocol(&gPostManagerProtocolGuid, nullptr, reinterpret_cast<VOID**>(&pm)))) {
    return nullptr;
  }
  return pm;
}

// A string of the driver's package, or the fallback when the package has none.
CHAR16* DriverText(EFI_STRING_ID Id, const CHAR16* Fallback) {
  // The caller owns the text whether it comes from the package or is the fallback copy, and frees
  // it in both cases.
  CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, Id, nullptr);
  if (text != nullptr && text[0] != 0) return text;
  FreePoolAndClear(&text);
  return NewLine(u"%s", Fallback);
}

// Answer 0 (the first button) of a two-button question.
BOOLEAN Confirmed(PostManagerProtocol* Pm, EFI_STRING_ID Question, const CHAR16* Fallback) {
  CHAR16* title = DriverText(kHealthTitleId, u"Driver Health");
  CHAR16* text = DriverText(Question, Fallback);
  // Starts at a value that is no button, so a box that returns without setting an answer counts as
  // a refusal.
  UINT8 answer = 0xFF;
  const EFI_STATUS status = Pm->DisplayMessageBox(title, text, kBoxOkCancel, &answer);
  FreePoolAndClear(&title);
  FreePoolAndClear(&text);
  return !EFI_ERROR(status) && answer == 0;
}

// Writes the fresh status into the node itself, so a later action follows the state last read. The
// current protocol must not be null. Messages and Form may be null when only the status is wanted.
EFI_STATUS ReadNodeStatus(HealthControllerNode* Node, EFI_DRIVER_HEALTH_HII_MESSAGE** Messages, EFI_HII_HANDLE* Form) {
  return CurrentHealthProtocol->GetHealthStatus(CurrentHealthProtocol, Node->Controller, Node->Child, &Node->Status,
                                                Messages, Form);
}

// Whether Driver manages Handle: one of Handle's protocols is open by Driver (by driver or by
// child), or by a controller that Driver manages in turn. Visited keeps every handle looked at, so
// a cycle among open-protocol entries ends.
BOOLEAN ManagedBy(EFI_HANDLE Handle, EFI_HANDLE Driver, EFI_HANDLE* Visited, UINTN* VisitedCount) {
  // A handle already seen gives FALSE even if its own search is still running further up; the
  // outer call goes on with its remaining entries.
  for (UINTN i = 0; i < *VisitedCount; i++) {
    if (Visited[i] == Handle) return FALSE;
  }
  // The limit equals the size of the array the caller provides, so the store below cannot run past
  // its end.
  if (*VisitedCount >= kMaxVisitedAgents) return FALSE;
  Visited[(*VisitedCount)++] = Handle;

  EFI_GUID** protocols = nullptr;
  UINTN protocolCount = 0;
  if (EFI_ERROR(BootServices()->ProtocolsPerHandle(Handle, &protocols, &protocolCount))) return FALSE;
  BOOLEAN found = FALSE;
  for (UINTN p = 0; p < protocolCount && !found; p++) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
    UINTN entryCount = 0;
    if (EFI_ERROR(BootServices()->OpenProtocolInformation(Handle, protocols[p], &entries, &entryCount))) continue;
    for (UINTN e = 0; e < entryCount && !found; e++) {
      // Other kinds of open, such as a plain lookup of the interface, do not show that the agent
      // manages the handle.
      if ((entries[e].Attributes & (kOpenedByDriver | kOpenedByChild)) == 0) continue;
      // The direct match is tested first, so the search goes deeper only when needed. An entry
      // opened by driver usually names the handle itself as controller and is not followed; one
      // opened by child names the child handle, and the search continues there.
      found = entries[e].AgentHandle == Driver ||
              (entries[e].ControllerHandle != nullptr && entries[e].ControllerHandle != Handle &&
               ManagedBy(entries[e].ControllerHandle, Driver, Visited, VisitedCount));
    }
    // Runs also when the inner loop ended early on a match, since each protocol's entry array is a
    // separate allocation.
    FreePoolAndClear(&entries);
  }
  FreePoolAndClear(&protocols);
  return found;
}

// The controller's configuration form into the setup's pages: the first page of the form's
// package becomes the control's destination and a sub-page of the control's page, no longer a
// top page of its own. The text application rebuilds that page and shows it; the graphical setup
// follows the control's destination itself once the action returns.
VOID LinkConfigurationForm(SetupControlRecord* Control, EFI_HII_HANDLE Form) {
  if (Control == nullptr || Form == nullptr) return;
  const UINT32 count = GetPageCount();
  for (UINT32 i = 0; i < count; i++) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(i, &page)) || page == nullptr) continue;
    // Pages store their package handle as a 64-bit number, hence the cast. The first match ends
    // the search, so further pages of the same package keep their flags and parent.
    if (page->HiiHandle != reinterpret_cast<UINT64>(Form)) continue;
    Control->DestinationPageId = static_cast<UINT16>(i);
    page->Flags &= ~kPageFlagNewFormsetTop;
    // Makes the page a child of the page holding the control, which is where leaving the form
    // leads in the page tree.
    page->ParentPageId = Control->PageId;
    if (TextApplicationInstance != nullptr) RebuildTextPageAndShow(i);
    return;
  }
}

}  // namespace

VOID ResetDriverHealthState() {
  FreeHealthList();
  CurrentHealthDriver = nullptr;
  CurrentHealthProtocol = nullptr;
}

const CHAR16* HealthStatusWord(UINT32 Status) { return HealthWord(static_cast<EFI_DRIVER_HEALTH_STATUS>(Status)); }

CHAR16* GetDriverHealthName(UINTN Index) {
  EFI_DRIVER_HEALTH_PROTOCOL* health = nullptr;
  EFI_HANDLE driver = NthHealthDriver(Index, &health);
  if (driver == nullptr) return nullptr;
  EFI_DRIVER_HEALTH_STATUS status = EfiDriverHealthStatusHealthy;
  // With neither controller nor child given, the protocol reports the health of the driver as a
  // whole.
  const BOOLEAN known = !EFI_ERROR(health->GetHealthStatus(health, nullptr, nullptr, &status, nullptr, nullptr));

  CHAR16* name = nullptr;
  // Three sources are tried in turn: the driver's own name, its device path, and last its handle
  // value. A failure at one step leaves the name null and moves on to the next.
  if (EFI_COMPONENT_NAME2_PROTOCOL* names = ComponentName(driver)) {
    CHAR8 language[16];
    FirstLanguage(names->SupportedLanguages, language, sizeof language);
    CHAR16* driverName = nullptr;
    if (!EFI_ERROR(names->GetDriverName(names, language, &driverName)) && driverName != nullptr) {
      name = NewLine(u"%s", driverName);  // the name stays the driver's
    }
  }
  if (name == nullptr) {
    if (EFI_DEVICE_PATH_PROTOCOL* path = DevicePathOfHandle(driver)) {
      name = FormatDevicePathText(path);
    } else {
      name = NewLine(u"Driver At Handle %x", static_cast<UINT64>(reinterpret_cast<UINTN>(driver)));
    }
  }
  // The early return hands over the name itself; otherwise it is copied into the longer line and
  // freed.
  if (name == nullptr || !known) return name;
  CHAR16* line = NewLine(u"%s     %s", name, HealthWord(status));
  FreePoolAndClear(&name);
  return line;
}

// The old nodes are freed before the new driver is chosen, so node pointers obtained earlier are
// invalid after this call. The count is written even when it is 0, as an 8-byte value in a
// variable without the non-volatile attribute, so it does not survive a reset.
EFI_STATUS RebuildDriverHealthList(UINTN Index) {
  FreeHealthList();
  UINT64 count = CollectDriverHealthControllers(Index);
  return PlatformServices.RuntimeServices->SetVariable(u"DrvHealthCtrlCnt", const_cast<EFI_GUID*>(&kHealthCountGuid),
                                                       EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof count, &count);
}

HealthControllerNode* GetHealthControllerNode(UINTN Index) { return NthNode(Index); }

// Works on the driver chosen by the last rebuild. Reading the status first also updates the node,
// so the action run later for this line matches the word shown on it.
CHAR16* GetControllerHealthName(HealthControllerNode* Node) {
  if (Node == nullptr || CurrentHealthProtocol == nullptr || EFI_ERROR(ReadNodeStatus(Node, nullptr, nullptr))) {
    return nullptr;
  }
  CHAR16* controllerName = nullptr;
  if (EFI_COMPONENT_NAME2_PROTOCOL* names = ComponentName(CurrentHealthDriver)) {
    if (EFI_ERROR(names->GetControllerName(names, Node->Controller, Node->Child, names->SupportedLanguages,
                                           &controllerName))) {
      controllerName = nullptr;
    }
  }
  if (controllerName != nullptr) return NewLine(u"%s     %s", controllerName, HealthWord(Node->Status));
  CHAR16* name = NewLine(u"Controller %x Child %x", static_cast<UINT64>(reinterpret_cast<UINTN>(Node->Controller)),
                         static_cast<UINT64>(reinterpret_cast<UINTN>(Node->Child)));
  if (name == nullptr) return nullptr;
  CHAR16* line = NewLine(u"%s     %s", name, HealthWord(Node->Status));
  FreePoolAndClear(&name);
  return line;
}

VOID ShowHealthMessages(const EFI_DRIVER_HEALTH_HII_MESSAGE* Messages) {
  if (Messages == nullptr) return;
  CHAR16* joined = nullptr;
  UINTN length = 0;
  // The array ends at the first entry with a null handle; an entry with the invalid string id is
  // skipped without ending the walk.
  for (UINTN i = 0; i < kMaxHealthMessages && Messages[i].HiiHandle != nullptr; i++) {
    if (Messages[i].StringId == 0xFFFF) continue;
    CHAR16* text = GetStringInCurrentLanguage(Messages[i].HiiHandle, Messages[i].StringId, nullptr);
    if (text == nullptr) continue;
    const UINTN add = WideStringLength(text);
    // Two more characters are needed for the line break and the terminator. With "AB" and then
    // "C", the first round allocates 0 + 2 + 2 = 4 and ends at length 3, the second allocates 3 +
    // 1 + 2 = 6 and ends at length 5.
    auto* grown = static_cast<CHAR16*>(AllocateBuffer((length + add + 2) * sizeof(CHAR16)));
    // When memory runs out this text is left out, while those joined so far are kept and still
    // shown.
    if (grown != nullptr) {
      if (joined != nullptr) std::memcpy(grown, joined, length * sizeof(CHAR16));
      std::memcpy(grown + length, text, add * sizeof(CHAR16));
      length += add;
      grown[length++] = u'\n';
      grown[length] = 0;
      FreePoolAndClear(&joined);
      joined = grown;
    }
    FreePoolAndClear(&text);
  }
  PostManagerProtocol* pm = PostManagerInterface();
  if (joined != nullptr && pm != nullptr) {
    CHAR16* title = DriverText(kHealthTitleId, u"Driver Health");
    UINT8 answer = 0;
    pm->DisplayMessageBox(title, joined, kBoxOk, &answer);
    FreePoolAndClear(&title);
  }
  FreePoolAndClear(&joined);
}

VOID RunDriverHealthAction(VOID* Control, UINTN Index) {
  PostManagerProtocol* pm = PostManagerInterface();
  HealthControllerNode* node = NthNode(Index);
  if (pm == nullptr || node == nullptr || CurrentHealthProtocol == nullptr) return;
  EFI_DRIVER_HEALTH_HII_MESSAGE* messages = nullptr;
  EFI_HII_HANDLE form = nullptr;
  BOOLEAN statusRead = FALSE;
  // Decides on the status stored in the node, not on a fresh one; the cases that show messages
  // read it again together with them.
  switch (node->Status) {
    case EfiDriverHealthStatusHealthy:
    case EfiDriverHealthStatusFailed:
      if (!EFI_ERROR(ReadNodeStatus(node, &messages, &form))) ShowHealthMessages(messages);
      break;
    case EfiDriverHealthStatusRepairRequired:
      // The status is read after the repair, so the messages shown describe its outcome. When
      // either call fails nothing is shown.
      if (EFI_ERROR(CurrentHealthProtocol->Repair(CurrentHealthProtocol, node->Controller, node->Child, nullptr)) ||
          EFI_ERROR(ReadNodeStatus(node, &messages, &form))) {
        break;
      }
      if (node->Status != EfiDriverHealthStatusConfigurationRequired) {
        ShowHealthMessages(messages);
        break;
      }
      // The repair left the controller to be configured: its form follows.
      statusRead = TRUE;
      [[fallthrough]];
    case EfiDriverHealthStatusConfigurationRequired:
      // After a repair the status, messages and form are already in hand. Reading again would
      // replace the message pointer and lose the first array.
      if (!statusRead && EFI_ERROR(ReadNodeStatus(node, &messages, &form))) break;
      if (form == nullptr) break;
      // The messages come before the linking, because linking may at once show the configuration
      // page in the text application.
      ShowHealthMessages(messages);
      LinkConfigurationForm(static_cast<SetupControlRecord*>(Control), form);
      break;
    case EfiDriverHealthStatusReconnectRequired:
      if (Confirmed(pm, kReconnectQuestionId, u"Proceed with Reconnecting the Controller")) {
        BootServices()->DisconnectController(node->Controller, nullptr, nullptr);
        // The last argument makes the connect recursive, so the children that went away with the
        // disconnect are started again too.
        BootServices()->ConnectController(node->Controller, nullptr, nullptr, TRUE);
      }
      break;
    case EfiDriverHealthStatusRebootRequired:
      if (Confirmed(pm, kRebootQuestionId, u"Proceed with Sytem Reboot")) {
        // Repairs still outstanding on any controller of the list are run before the restart, with
        // their results ignored because the reset follows in any case.
        for (HealthControllerNode* n = HealthControllerList; n != nullptr; n = n->Next) {
          if (n->Status == EfiDriverHealthStatusRepairRequired) {
            CurrentHealthProtocol->Repair(CurrentHealthProtocol, n->Controller, n->Child, nullptr);
          }
        }
        // Must come after the loop above, which walks the list, and before the reset, which does
        // not return.
        FreeHealthList();
        PlatformServices.RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      }
      break;
    default: break;
  }
  // The protocol allocates the message array for its caller, so every path through the switch ends
  // here to release it.
  FreePoolAndClear(&messages);
}

EFI_HANDLE FindHealthDriverOfDevice(EFI_HANDLE Device, EFI_DRIVER_HEALTH_PROTOCOL** Health) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  *Health = nullptr;
  if (EFI_ERROR(
          BootServices()->LocateHandleBuffer(ByProtocol, &gEfiDriverHealthProtocolGuid, nullptr, &count, &handles))) {
    return nullptr;
  }
  EFI_HANDLE found = nullptr;
  EFI_HANDLE visited[kMaxVisitedAgents];
  for (UINTN i = 0; i < count && found == nullptr; i++) {
    // Each driver gets a fresh search: a handle visited in vain for one driver may still lead to
    // the next.
    UINTN visitedCount = 0;
    if (ManagedBy(Device, handles[i], visited, &visitedCount) &&
        !EFI_ERROR(BootServices()->HandleProtocol(handles[i], &gEfiDriverHealthProtocolGuid,
                                                  reinterpret_cast<VOID**>(Health))) &&
        *Health != nullptr) {
      found = handles[i];
    }
  }
  FreePoolAndClear(&handles);
  return found;
}

EFI_STATUS CheckDeviceHealth(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  if (DevicePath == nullptr) return EFI_INVALID_PARAMETER;
  EFI_DEVICE_PATH_PROTOCOL* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(DevicePath);
  EFI_HANDLE device = nullptr;
  // Finds the handle with the longest matching start of the path. What remains unmatched is not
  // looked at, so a path naming a file on a disk resolves to the disk or its partition. Only the
  // local pointer moves, not the caller's path.
  EFI_STATUS status = BootServices()->LocateDevicePath(&gEfiDevicePathProtocolGuid, &remaining, &device);
  if (EFI_ERROR(status)) return status;
  // The health driver that manages the device answers for it.
  EFI_DRIVER_HEALTH_PROTOCOL* health = nullptr;
  if (FindHealthDriverOfDevice(device, &health) == nullptr) return EFI_UNSUPPORTED;
  EFI_DRIVER_HEALTH_STATUS state = EfiDriverHealthStatusHealthy;
  status = health->GetHealthStatus(health, device, nullptr, &state, nullptr, nullptr);
  if (EFI_ERROR(status)) return status;
  VOID* browser = nullptr;
  // Only the presence of a form browser is required; the pointer is not used. Without one the
  // check fails before any repair is tried.
  status = BootServices()->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, &browser);
  if (EFI_ERROR(status)) return status;
  if (state == EfiDriverHealthStatusRepairRequired && EFI_ERROR(health->Repair(health, device, nullptr, nullptr))) {
    return EFI_UNSUPPORTED;
  }
  // The state is read again even without a repair. Repair required, a successful repair and then
  // healthy gives EFI_SUCCESS; configuration required gives EFI_UNSUPPORTED, since nothing here
  // asks the user.
  if (EFI_ERROR(health->GetHealthStatus(health, device, nullptr, &state, nullptr, nullptr)) ||
      state != EfiDriverHealthStatusHealthy) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

CHAR16* FormatDevicePathText(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Limit) {
  CHAR16 text[kDevicePathTextChars];
  UINTN length = 0;
  text[0] = 0;
  auto put = [&](const CHAR16* Format, auto... Values) {
    // One character must stay free for the terminator, so the text holds at most 511 and later
    // nodes add nothing once it is full.
    if (length + 1 >= kDevicePathTextChars) return;
    FormatWideString(text + length, kDevicePathTextChars - length, Format, Values...);
    length = WideStringLength(text);
  };
  DevicePathWalk walk = StartDevicePathWalk(Path, Limit);
  const UINT8* node = nullptr;
  EFI_DEVICE_PATH_PROTOCOL header;
  UINTN nodeLength = 0;
  while (NextDevicePathNode(&walk, &node, &header, &nodeLength)) {
    const UINT8 type = header.Type, subtype = header.SubType;
    // The generic node header is 4 bytes: type, subtype and a 16-bit length. All offsets below
    // count from the data behind it.
    const UINT8* data = node + 4;
    const UINTN dataLength = nodeLength - 4;
    // A byte past the node's end reads as 0, so a short node cannot pull in bytes of the next one.
    auto u8 = [&](UINTN At) -> UINT64 { return At < dataLength ? data[At] : 0; };
    auto u16 = [&](UINTN At) -> UINT64 {
      UINT16 v = 0;
      ReadU16At(data, dataLength, At, &v);
      return v;
    };
    auto u32 = [&](UINTN At) -> UINT64 {
      UINT32 v = 0;
      ReadU32At(data, dataLength, At, &v);
      return v;
    };
    auto guid = [&](UINTN At) -> const EFI_GUID* {
      // Null when the 16 bytes do not fit in the node; the branches that need a GUID then fall
      // through to the generic text.
      return At + sizeof(EFI_GUID) <= dataLength ? reinterpret_cast<const EFI_GUID*>(data + At) : nullptr;
    };
    if (type == 0xFF) {
      put(u"|");
    } else if (type == 0x7F) {
      // The end of an instance prints nothing.
    } else if (type == 2) {
      // ACPI nodes print nothing.
    } else if (type == 1 && subtype == 1 && dataLength >= 2) {
      // The node stores the function before the device, and the text shows the device first: bytes
      // 00 1F give "PCI(1F|0)\".
      put(u"PCI(%X|%X)\\", u8(1), u8(0));
    } else if (type == 1 && subtype == 2 && dataLength >= 1) {
      put(u"Pccard(Socket %x)\\", u8(0));
    } else if (type == 1 && subtype == 4 && guid(0) != nullptr) {
      put(u"VenHw(%g)\\", guid(0));
    } else if (type == 3 && subtype == 1 && dataLength >= 2) {
      put(u"ATA(%s,%s)\\", u8(0) == 0 ? u"Pri" : u"Sec", u8(1) == 0 ? u"Ma" : u"Sl");
    } else if (type == 3 && subtype == 2 && dataLength >= 4) {
      put(u"SCSI(%x,%x)\\", u16(0), u16(2));
    } else if (type == 3 && subtype == 5 && dataLength >= 2) {
      put(u"USB(%x,%x)\\", u8(0), u8(1));
    } else if (type == 3 && subtype == 10 && guid(0) != nullptr) {
      put(u"VenMsg(%g)\\", guid(0));
    } else if (type == 4 && subtype == 1 && dataLength >= 38) {
      // A hard-drive node holds the partition number at 0, the signature at 20 to 35, the
      // partition format at 36 and the signature type at 37, hence the 38 bytes required.
      // Partition 1 with signature type 1 and value 0x1234ABCD prints "HD(Part1,Sig1234ABCD)".
      const UINT64 partition = u32(0);
      const UINT8 mbrType = static_cast<UINT8>(u8(36)), sigType = static_cast<UINT8>(u8(37));
      if (sigType == 1) {
        put(u"HD(Part%d,Sig%08X)", partition, u32(20));
      } else if (sigType == 2) {
        put(u"HD(Part%d,Sig%g)", partition, guid(20));
      } else {
        put(u"HD(Part%d,MBRType=%02x,SigType=%02x)", partition, static_cast<UINT64>(mbrType),
            static_cast<UINT64>(sigType));
      }
    } else if (type == 4 && subtype == 2 && dataLength >= 4) {
      put(u"CDROM(Entry%x)\\", u32(0));
    } else if (type == 4 && subtype == 3 && guid(0) != nullptr) {
      put(u"VenMedia(%g)\\", guid(0));
    } else {
      // Also takes known types whose data is too short for their own branch. A file path node,
      // type 4 subtype 4, appears as "DevicePath(Type 4, SubType 4)".
      put(u"DevicePath(Type %x, SubType %x)", static_cast<UINT64>(type), static_cast<UINT64>(subtype));
    }
  }
  return NewLine(u"%s", text);
}

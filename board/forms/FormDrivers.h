// The demo board's HII drivers: the main setup formset over the "Setup" variable, and a few
// small drivers that other formsets and test scenarios need (an EFI varstore, a name/value
// store, a recording callback driver, a driver that changes its package list, driver health).
// Each driver has its own handle with a VenHw device path, its package list and Config Access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SetupGuids.h"
#include "uefi/Protocol/HiiConfigAccess.h"
#include "uefi/UefiSpec.h"

namespace board::forms {

// ---- the main setup formset and its variable ----------------------------------------------------
// The formset's and its variables' GUIDs are the ones the driver knows them by (SetupGuids.h).
inline constexpr char16_t kSetupVariableName[] = u"Setup";
constexpr uint16_t kSetupVariableSize = 455;
constexpr uint32_t kSetupVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// The engine's password record, which the security form edits in place: two password fields,
// then the quiet-boot mode (0 the text POST screen, 1 the logo, 2 the logo in the display's mode).
constexpr uint16_t kPasswordVariableSize = 81;
constexpr uint16_t kQuietBootOffset = 80;
// The board ships with the logo.
constexpr uint8_t kQuietBootDefault = 1;

// Varstore ids of the main formset.
enum : EFI_VARSTORE_ID { kSetupStoreId = 1, kPasswordStoreId = 2 };
// The exit items' variable: one zero byte, volatile, seeded at each boot. The Exit form's links
// test it with their exit action's id (never true), which the setup data names a special control.
inline constexpr EFI_GUID kExitItemsVariableGuid = {
    0x6F1B2C4D, 0x8E3A, 0x4B71, {0x9C, 0x05, 0xD2, 0xE7, 0xA4, 0x1F, 0x3B, 0x68}};
inline constexpr char16_t kExitItemsVariableName[] = u"SetupExitItems";
constexpr EFI_VARSTORE_ID kExitItemsStoreId = 4;

// Form ids of the main formset.
enum : EFI_FORM_ID {
  kFormRoot = 0x2711,          // 10001: the formset's own top form, holds the links to the root forms
  kFormFavorites = 0x2713,     // 10003
  kFormMain = 0x2714,          // 10004: the start form
  kFormHidden = 0x2715,        // 10005: board-internal values, never shown
  kFormTweaker = 0x2719,       // 10009: processor and memory tuning
  kFormAdvanced = 0x271A,      // 10010
  kFormMonitor = 0x271D,       // 10013
  kFormBoot = 0x271F,          // 10015
  kFormSecurity = 0x2721,      // 10017
  kFormExit = 0x2722,          // 10018
  kFormBootOverride = 0x2723,  // 10019: reached from the exit form only
  kFormCpu = 10030,
  kFormPeripherals = 10031,
  kFormStorage = 10032,
  kFormUsb = 10033,
  kFormPower = 10034,
  kFormTrustedComputing = 10035,
  kFormBoostOverdrive = 10037,
  kFormCsm = 10040,
  kFormSecureBoot = 10042,
  kFormSystemInfo = 10082,
  kFormOnboardDevices = 10089,
  kFormDramTiming = 10408,
};
// The eight forms that appear as top-level tabs, in tab order.
inline constexpr EFI_FORM_ID kRootForms[] = {kFormFavorites, kFormMain, kFormTweaker,  kFormAdvanced,
                                             kFormMonitor,   kFormBoot, kFormSecurity, kFormExit};

// Default store ids: the standard store and the manufacturing store the engine reads (0x20).
constexpr EFI_DEFAULT_ID kDefaultStandard = 0x0000;
constexpr EFI_DEFAULT_ID kDefaultManufacturing = 0x0020;

// The main formset's package list (FORMS, nine STRINGS packages, END), made without the platform
// so that build tools can use it.
std::vector<uint8_t> BuildSetupPackageList();
// The FORMS package alone (header included).
std::vector<uint8_t> BuildSetupFormsPackage();
// The "Setup" content made from the forms' standard or manufacturing defaults (455 bytes).
std::vector<uint8_t> SetupStandardDefaults();
std::vector<uint8_t> SetupManufacturingDefaults();

// ---- the other drivers ---------------------------------------------------------------------------
enum class Driver { Setup, NetworkStack, Lighting, Recorder, Dynamic, Health };
inline constexpr Driver kAllDrivers[] = {Driver::Setup,    Driver::NetworkStack, Driver::Lighting,
                                         Driver::Recorder, Driver::Dynamic,      Driver::Health};

// Network stack driver: VARSTORE_EFI over "NetworkStackVar" (8 bytes, NV+BS).
inline constexpr EFI_GUID kNetworkFormSetGuid = {
    0xB04535E3, 0x3004, 0x4946, {0x9E, 0xB7, 0x14, 0x94, 0x28, 0x98, 0x30, 0x53}};
inline constexpr char16_t kNetworkVariableName[] = u"NetworkStackVar";
constexpr uint16_t kNetworkVariableSize = 8;
constexpr EFI_FORM_ID kNetworkForm = 0x7000;
// Lighting driver: a name/value store with the values "Mode", "Brightness" and "Color".
inline constexpr EFI_GUID kLightingFormSetGuid = {
    0x3D6C2B1E, 0x58A4, 0x4F0E, {0x9B, 0x21, 0x7C, 0x44, 0xE0, 0x19, 0xA6, 0x52}};
// Recorder driver (gRecorderFormsetGuid): a buffer store kept in memory and an EFI varstore
// ("RecorderVar", which the browser reads and writes itself); every Callback and every RouteConfig
// is logged. Its first form links to a second one, which links back.
constexpr uint16_t kRecorderStoreSize = 32;
inline constexpr EFI_GUID kRecorderVariableGuid = {
    0x6E0F4A77, 0x1C92, 0x4B3D, {0x8A, 0x5E, 0x2F, 0x90, 0x31, 0xC7, 0x44, 0x1C}};
inline constexpr char16_t kRecorderVariableName[] = u"RecorderVar";
constexpr uint16_t kRecorderVariableSize = 32;
constexpr uint32_t kRecorderVariableAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr EFI_FORM_ID kRecorderForm = 1;
constexpr EFI_FORM_ID kRecorderDetailsForm = 2;
// Dynamic driver: grows, shrinks and replaces its own package list.
inline constexpr EFI_GUID kDynamicFormSetGuid = {
    0x91B7E4C0, 0x27D5, 0x4E63, {0xB0, 0x4A, 0x6D, 0x1F, 0x83, 0x52, 0xC9, 0x0E}};
// Driver health formset (class: driver health).
inline constexpr EFI_GUID kHealthFormSetGuid = {
    0x2C8A61D4, 0x9E07, 0x4B58, {0xA3, 0x16, 0x5F, 0xD2, 0x07, 0x8B, 0x6E, 0x31}};

// Vendor GUID of each driver's VenHw device path.
EFI_GUID VendorGuid(Driver driver);

// Installs every driver into the running platform: handles, package lists, Config Access, and the
// "Setup" variable from its defaults when it is missing. A second call does nothing.
EFI_STATUS InstallFormDrivers();
// Removes them again (package lists and protocols); the platform keeps running.
void UninstallFormDrivers();

EFI_HANDLE DriverHandle(Driver driver);
EFI_HII_HANDLE HiiHandle(Driver driver);
const EFI_HII_CONFIG_ACCESS_PROTOCOL* ConfigAccess(Driver driver);

// ---- the recorder's log and fault switches -----------------------------------------------------
// Question ids of the recorder's forms, all with the callback flag but the details form's. Where
// each value lives: "RecorderData" (routed) or "RecorderVar" (the EFI varstore), byte offsets.
enum : EFI_QUESTION_ID {
  kRecorderOneOf = 0x2001,     // RecorderData 0, 1 byte, options 0 1 2
  kRecorderNumeric = 0x2002,   // RecorderData 2, 2 bytes
  kRecorderCheckbox = 0x2003,  // RecorderData 4
  kRecorderString = 0x2004,    // RecorderData 6..21, up to 8 characters
  kRecorderAction = 0x2005,    // no storage; its config string is kRecorderActionConfig
  kRecorderDate = 0x2006,      // RecorderData 22..25
  kRecorderTime = 0x2007,      // RecorderVar 0..2
  kRecorderPassword = 0x2008,  // RecorderVar 4..15, up to 6 characters
  kRecorderOrder = 0x2009,     // RecorderVar 16..19, four 1-byte options 1 2 3 4
  kRecorderRef = 0x200A,       // to the details form
  kRecorderLevel = 0x200B,     // details form: RecorderData 29, 1 byte
  kRecorderLimit = 0x200C,     // details form: RecorderVar 24, 2 bytes
  kRecorderBack = 0x200D,      // details form: back to the first form
};
constexpr EFI_STRING_ID kRecorderActionConfig = 0x200;
constexpr uint16_t kRecorderOrderSize = 4;

struct CallbackRecord {
  EFI_BROWSER_ACTION action = 0;
  EFI_QUESTION_ID question = 0;
  UINT8 type = 0;
  EFI_IFR_TYPE_VALUE value{};  // zero when the call had no value
  bool hadValue = false;
  std::vector<uint8_t> bytes{};  // the value's bytes as its type (or the recorder's question) tells
  std::u16string text{};         // STRING: the text of the string id, in en-US
};

// What the recorder answers. A fault applies to calls of its question (0: every question) and
// action (kAnyAction: every action); calls it does not match are answered EFI_SUCCESS.
constexpr EFI_BROWSER_ACTION kAnyAction = ~EFI_BROWSER_ACTION{0};
struct CallbackFault {
  EFI_QUESTION_ID question = 0;
  EFI_BROWSER_ACTION action = kAnyAction;
  EFI_STATUS status = EFI_SUCCESS;  // EFI_NOT_FOUND, EFI_UNSUPPORTED, errors ...
  bool changeValue = false;         // write `value` into *Value before answering
  EFI_IFR_TYPE_VALUE value{};
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  std::vector<uint8_t> buffer{};  // with changeValue, a BUFFER value's new bytes
  std::u16string text{};          // with changeValue, a STRING's new text: a new string of the driver's
};

std::vector<CallbackRecord>& RecorderLog();
std::vector<CallbackFault>& RecorderFaults();   // the first matching fault answers
std::vector<uint8_t>& RecorderStore();          // the recorder's storage bytes
std::vector<std::u16string>& RecorderRoutes();  // every configuration RouteConfig was given

// ---- the dynamic driver ----------------------------------------------------------------------
// Question ids of its form: CHANGED on these change the list from inside the callback.
enum : EFI_QUESTION_ID {
  kDynamicAddItem = 0x3001,     // one more item form (UpdatePackageList)
  kDynamicRemoveList = 0x3002,  // the whole list goes (RemovePackageList)
  kDynamicFirstItem = 0x3100,   // questions of the item forms
};
// Item count in the current list (starts at 1); the forms package lists that many item forms.
unsigned DynamicItemCount();
EFI_STATUS DynamicAddItem();     // UpdatePackageList with one item more
EFI_STATUS DynamicRemoveList();  // RemovePackageList; HiiHandle(Dynamic) becomes null
EFI_STATUS DynamicAddList();     // NewPackageList again after a removal (item count 1)
// The dynamic driver's package list for a given item count.
std::vector<uint8_t> BuildDynamicPackageList(unsigned items);
// Shows the driver's forms through the Form Browser2 that is installed: SendForm with its package
// list and formset. *Request (optional) receives the browser's action request. EFI_NOT_FOUND
// without a browser, EFI_NOT_READY without the list; otherwise what SendForm returned.
EFI_STATUS DynamicSendForm(EFI_BROWSER_ACTION_REQUEST* request = nullptr);

}  // namespace board::forms

// The board firmware's reading and fan protocols that the graphical setup's board pages call:
// identity, sensors, voltages, processor name, memory modules, memory profile, bridge list, the
// hardware monitor and the fan calibration request. Known only from their call sites, so each
// takes exactly the arguments those calls pass (the processor name alone is given its interface)
// and names the members they use; the others are reserved.
#pragma once

#include "uefi/UefiBase.h"

// ---- identity: a record of five words, no members ------------------------------------------------
inline constexpr EFI_GUID gBoardIdentityProtocolGuid = {
    0xC95F8BD2, 0x6C07, 0x488D, {0x95, 0xD3, 0x60, 0x35, 0x97, 0xAC, 0xFA, 0xBF}};
struct BOARD_IDENTITY_RECORD {
  INT32 CpuClockMhz;
  INT32 ReferenceClock;  // 0.1 MHz
  INT32 CoreRatio;       // x 1000
  INT32 MemoryClockMhz;
  INT32 MemorySizeMb;
};
static_assert(sizeof(BOARD_IDENTITY_RECORD) == 20);

// ---- sensors: three members, each a reading by its 16-bit code ------------------------------------
inline constexpr EFI_GUID gBoardSensorProtocolGuid = {
    0x4F52A445, 0x7682, 0x45AB, {0xCE, 0xB2, 0x15, 0x2E, 0x0C, 0x2D, 0xB4, 0xE6}};
// Codes the board answers; any other code reads 0.
constexpr UINT16 kSensorCpuTemperature = 2515;                    // 0.1 degrees C
constexpr UINT16 kSensorBoardTemperature = 2517;                  // 0.1 degrees C
constexpr UINT16 kSensorCoreVoltage = 2529;                       // mV
constexpr UINT16 kSensorPlus3V3 = 2531;                           // mV
constexpr UINT16 kSensorPlus5V = 2533;                            // mV
constexpr UINT16 kSensorPlus12V = 2535;                           // mV
constexpr UINT16 kSensorFan[5] = {2519, 2521, 2523, 2525, 2527};  // RPM: hardware fans 1-4, then the pump
typedef INT32(EFIAPI* BOARD_SENSOR_READ)(UINT16 Code);
struct BOARD_SENSOR_PROTOCOL {
  BOARD_SENSOR_READ Temperature;
  BOARD_SENSOR_READ Voltage;
  BOARD_SENSOR_READ FanSpeed;
};

// ---- voltage providers: member 0 gives millivolts -------------------------------------------------
// Each GUID is a protocol of its own with the same one-member shape; the memory voltage is one of them.
inline constexpr EFI_GUID gBoardMemoryVoltageProtocolGuid = {
    0x6895BF48, 0x92A7, 0x4AAE, {0xBD, 0xC8, 0x7E, 0x8B, 0x12, 0x31, 0xC4, 0xFF}};
typedef EFI_STATUS(EFIAPI* BOARD_VOLTAGE_GET)(UINT64* Millivolts);
struct BOARD_VOLTAGE_PROTOCOL {
  BOARD_VOLTAGE_GET Get;
};
constexpr UINTN kBoardVoltageProviderCount = 9;
// In the order the option buttons' voltage rows name them.
inline constexpr EFI_GUID gBoardVoltageProviderGuids[kBoardVoltageProviderCount] = {
    {0x2AE82C66, 0x56F0, 0x47CC, {0xAC, 0x88, 0x64, 0x13, 0xDF, 0x3D, 0x2B, 0x13}},
    {0x6AFC9097, 0x9A43, 0x4BDC, {0x80, 0xBF, 0x48, 0x71, 0x67, 0x96, 0x7D, 0xB8}},
    gBoardMemoryVoltageProtocolGuid,
    {0xD9E31335, 0x3EAE, 0x43A0, {0x92, 0x7D, 0x35, 0x3E, 0x73, 0x0E, 0x9C, 0x02}},
    {0x7A820971, 0x026C, 0x4413, {0x85, 0x09, 0xD1, 0x28, 0x27, 0x4A, 0x2B, 0x7B}},
    {0x100B7135, 0x7E0D, 0x4F78, {0xA0, 0x11, 0x5C, 0xBD, 0x68, 0x39, 0xE9, 0x2A}},
    {0x9655D846, 0x8F47, 0x4C1C, {0xBC, 0x18, 0x97, 0xC1, 0x83, 0x73, 0x93, 0xAE}},
    {0xBA096440, 0x09FB, 0x4703, {0xA9, 0xFB, 0x10, 0xEF, 0x9C, 0xA4, 0x07, 0x78}},
    {0xB5C460EC, 0xF065, 0x4B46, {0xA4, 0x6C, 0x57, 0xA5, 0x79, 0xB0, 0xBD, 0xA3}},
};

// ---- processor name -------------------------------------------------------------------------------
inline constexpr EFI_GUID gBoardProcessorNameProtocolGuid = {
    0xF109F361, 0x370C, 0x4D9C, {0xB1, 0xAB, 0x7C, 0xA2, 0xD4, 0xC8, 0xB3, 0xFF}};
// The name (NUL-terminated ASCII) is at the third word; the record and the name stay the board's.
struct BOARD_PROCESSOR_INFO {
  UINT64 Reserved[2];
  const CHAR8* Name;
};
static_assert(offsetof(BOARD_PROCESSOR_INFO, Name) == 16);
struct BOARD_PROCESSOR_NAME_PROTOCOL;
typedef EFI_STATUS(EFIAPI* BOARD_PROCESSOR_NAME_GET)(BOARD_PROCESSOR_NAME_PROTOCOL* This, UINTN Index,
                                                     BOARD_PROCESSOR_INFO** Info);
struct BOARD_PROCESSOR_NAME_PROTOCOL {
  BOARD_PROCESSOR_NAME_GET GetInfo;  // Index 0: the package the setup runs on
};

// ---- memory modules -------------------------------------------------------------------------------
inline constexpr EFI_GUID gBoardDimmProtocolGuid = {
    0x2B1A35EE, 0xE799, 0x40B4, {0xA7, 0xBB, 0xB3, 0xEA, 0x35, 0x35, 0xD1, 0xC7}};
constexpr UINTN kBoardDimmSlots = 4;
constexpr UINTN kBoardDimmTextChars = 52;  // the terminator included
struct BOARD_DIMM_INFO {
  CHAR16 Text[kBoardDimmTextChars];  // maker and part, NUL-terminated
  UINT32 SizeMb;
  UINT32 Reserved0;
  UINT32 SpeedMhz;
  UINT32 Reserved1;
};
static_assert(offsetof(BOARD_DIMM_INFO, SizeMb) == 104);
static_assert(offsetof(BOARD_DIMM_INFO, SpeedMhz) == 112);
static_assert(sizeof(BOARD_DIMM_INFO) == 120);
// EFI_NOT_FOUND for an empty slot, EFI_INVALID_PARAMETER past the last one; *Info stays the board's.
typedef EFI_STATUS(EFIAPI* BOARD_DIMM_GET)(UINT8 Slot, BOARD_DIMM_INFO** Info);
struct BOARD_DIMM_PROTOCOL {
  BOARD_DIMM_GET GetInfo;
};

// ---- memory overclocking profile -------------------------------------------------------------------
inline constexpr EFI_GUID gBoardMemoryProfileProtocolGuid = {
    0x20E28787, 0xDF32, 0x4BDA, {0xB7, 0xE7, 0xCB, 0xBD, 0xA3, 0x37, 0x1E, 0xF8}};
// State: which profiles the modules carry (0 none, 1 profile 1, 2 profile 2, 3 both). Choices are
// the profiles the state offers in order, then "Disabled"; the current index 255 is "Disabled".
constexpr UINT8 kMemoryProfileDisabled = 255;
constexpr UINTN kMemoryProfileNameChars = 32;
typedef UINT8(EFIAPI* BOARD_MEMORY_PROFILE_STATE)();
typedef EFI_STATUS(EFIAPI* BOARD_MEMORY_PROFILE_SELECT)(UINT8 Index);
typedef EFI_STATUS(EFIAPI* BOARD_MEMORY_PROFILE_CURRENT)(UINT8* Index);
struct BOARD_MEMORY_PROFILE_PROTOCOL {
  BOARD_MEMORY_PROFILE_STATE GetState;
  BOARD_MEMORY_PROFILE_SELECT Select;
  BOARD_MEMORY_PROFILE_CURRENT GetCurrent;
  CHAR16 Name[kMemoryProfileNameChars];  // the current choice's name, "Disabled" when none
};
static_assert(offsetof(BOARD_MEMORY_PROFILE_PROTOCOL, Name) == 24);

// ---- bridge list: a record, no members ---------------------------------------------------------------
inline constexpr EFI_GUID gBoardBridgeListProtocolGuid = {
    0xDB4A79AC, 0x5BBB, 0x4625, {0xA6, 0x9E, 0xFE, 0xBF, 0x9D, 0x6D, 0x95, 0xEB}};
constexpr UINT8 kBoardBridgeNone = 0xFF;
// Configuration-space offsets of the bus-0 bridges the index names.
inline constexpr UINT32 kBoardBridgeOffsets[8] = {0x11000, 0x12000, 0x13000, 0x14000, 0x15000, 0x9000, 0xA000, 0xB000};
struct BOARD_BRIDGE_RECORD {
  UINT8 Reserved[29];
  UINT8 BridgeIndex;  // into kBoardBridgeOffsets, kBoardBridgeNone for none
  UINT8 Reserved1[2];
};
static_assert(offsetof(BOARD_BRIDGE_RECORD, BridgeIndex) == 29);
struct BOARD_BRIDGE_LIST_PROTOCOL {
  UINT64 Reserved[3];
  BOARD_BRIDGE_RECORD* Storage;  // the bridge of the chipset's storage controller
};
static_assert(offsetof(BOARD_BRIDGE_LIST_PROTOCOL, Storage) == 24);

// ---- hardware monitor: the fan controller's 8-bit registers in banks 0 and 2 -------------------------
inline constexpr EFI_GUID gHardwareMonitorProtocolGuid = {
    0x6903637D, 0xEDB3, 0x4B98, {0xA0, 0xC3, 0xD4, 0xAC, 0x7E, 0x87, 0x8B, 0xC3}};
// EFI_INVALID_PARAMETER for another bank or a null Value.
typedef EFI_STATUS(EFIAPI* HARDWARE_MONITOR_READ)(UINT8 Bank, UINT8 Register, UINT8* Value);
typedef EFI_STATUS(EFIAPI* HARDWARE_MONITOR_WRITE)(UINT8 Bank, UINT8 Register, UINT8 Value);
typedef EFI_STATUS(EFIAPI* HARDWARE_MONITOR_RESERVED)();
struct HARDWARE_MONITOR_PROTOCOL {
  HARDWARE_MONITOR_RESERVED Reserved[4];
  HARDWARE_MONITOR_READ Read;
  HARDWARE_MONITOR_WRITE Write;
};
static_assert(offsetof(HARDWARE_MONITOR_PROTOCOL, Read) == 0x20);
static_assert(offsetof(HARDWARE_MONITOR_PROTOCOL, Write) == 0x28);

// The fan-mode registers: bit 2 + channel (channels 0-3, and bit 6 for the fifth) set in the first
// and clear in the second drives the header by PWM; set in both, by voltage (DC).
constexpr UINT64 kFanModeRegister = 0xFEC30000;
constexpr UINT64 kFanModeDcRegister = 0xFEC30008;

// ---- fan calibration: a null interface installed under this GUID asks the board's calibration
// driver to measure the fans; it writes "FanCalibrateData" and "FanCalibrateFlag" before the
// install returns.
inline constexpr EFI_GUID gFanCalibrationRequestGuid = {
    0x11E1E16E, 0x6536, 0x45B2, {0xB4, 0xBD, 0x1B, 0xD9, 0x2C, 0x05, 0x16, 0xDC}};
inline constexpr EFI_GUID gFanCalibrateDataGuid = {
    0x948343AC, 0xA700, 0x4FAB, {0x91, 0xC1, 0xAC, 0x27, 0xC1, 0x6A, 0x0C, 0xC3}};

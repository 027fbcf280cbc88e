// Byte offsets of the board's "Setup" variable (455 bytes). docs/board-setup-layout.md gives the
// meaning, the question that edits each field and its default. Fields are one byte unless the
// name says otherwise; multi-byte fields are little-endian.
#pragma once

#include <cstdint>

namespace board::forms::setup {

enum : uint16_t {
  kLayoutRevision = 0,
  kBootNumLock = 1,
  kFullScreenLogo = 2,
  kWaitForF1 = 3,
  kFastBoot = 4,
  kFastBootUsb = 5,
  kPostDelay = 6,
  kOpromMessages = 7,
  // TPM items; bytes 9..37 (except 13) are refreshed from the TPM data record at load defaults.
  kTpmInterfaceActive = 9,
  kTpmPendingOperation = 10,
  kPlatformHierarchy = 11,
  kStorageHierarchy = 12,
  kSecurityDeviceSupport = 13,
  kEndorsementHierarchy = 14,
  kPhysicalPresenceVersion = 15,
  kTcgSpecVersion = 16,
  kTpmDeviceSelect = 17,
  kTpmAbsent = 18,
  kDisableBlockSid = 19,
  kPpRequiredForClear = 20,
  kTpmHashPolicy = 25,
  kPcrBankSha1 = 28,  // 28..32: SHA-1, SHA-256, SHA-384, SHA-512, SM3
  kPcrBankCount = 5,
  kTpmSupportedSha1 = 33,  // 33..37: the banks the TPM supports, same order
  kTpmDevice = 40,
  kSystemLanguage = 41,
  // Processor and memory tuning.
  kPerformanceTuner = 48,
  kMemoryFrequency = 49,
  kCpuCoreRatio = 50,
  kCorePerformanceBoost = 51,
  kCpuCoreVoltage = 52,  // u16, millivolts, 0 = Auto
  kDramVoltage = 54,     // u16, millivolts, 0 = Auto
  kPowerDownMode = 56,
  kGearDownMode = 57,
  kPciMmioBase = 60,  // u32
  kBoostOverdrive = 64,
  kBoostScalar = 65,
  kDramCasLatency = 66,  // 66..70: CL, tRCDRD, tRCDWR, tRP, tRAS
  kDramTimingCount = 5,
  // Advanced.
  kSvmMode = 76,
  kAbove4GDecoding = 77,
  kSmtMode = 78,
  kDowncoreControl = 79,
  kCStates = 80,
  kCppc = 81,
  kHdAudio = 96,
  kLedLighting = 97,
  kOnboardLan = 98,
  kWireless = 99,
  kBluetooth = 100,
  kSerialPort = 101,
  kPcieSlotSpeed = 102,
  kPcieBifurcation = 103,
  kPrimaryDisplay = 104,
  kIgpuMemory = 105,
  kSataController = 120,
  kSataMode = 121,
  kSataPortEnable = 122,  // 122..127: ports 1..6
  kSataHotPlug = 128,     // 128..133: ports 1..6
  kSataPortCount = 6,
  kNvmeRaid = 134,
  kSmartSelfTest = 135,
  kLegacyUsb = 160,
  kXhciHandoff = 161,
  kUsbPowerInSoftOff = 162,
  kUsbPortEnable = 163,  // 163..170: rear ports 1..8
  kUsbPortCount = 8,
  kErpReady = 200,
  kRestoreAcPowerLoss = 201,
  kPowerOnByPcie = 202,
  kPowerOnByRtc = 203,
  kRtcWakeDate = 204,  // 4 bytes: u16 year, month, day
  kRtcWakeTime = 208,  // 3 bytes: hour, minute, second
  kHideSataOnOverview = 250,
  // Hardware monitor.
  kCpuTempWarning = 251,
  kCpuFanSpeedLow = 252,
  kCpuFanControl = 253,
  kCpuFanProfile = 254,
  kChassisFanControl = 255,
  kChassisFanProfile = 256,
  kChassisIntrusion = 257,
  kFanTolerance = 258,
  // Security and boot.
  kSecureBootMode = 300,
  kSecureBootOsType = 301,
  kPasswordCheck = 302,
  kAssetTag = 304,  // 32 bytes: 16 UTF-16 characters
  kAssetTagChars = 16,
  kBootPriority = 336,  // 8 bytes: device classes in boot order, 0 = empty
  kBootPriorityCount = 8,
  kLastBootResult = 363,
  kSetupOnNoBootDevice = 364,
  kLaunchCsm = 437,
  kCsmState = 438,
  kBootDeviceControl = 443,
  kBootFromNetwork = 444,
  kBootFromStorage = 445,
  kBootFromPcie = 446,
  kVideoOprom = 447,
  kSetupMode = 451,
  kTuningMode = 452,
  kSetupAnimation = 453,
};

// Values of the fields the firmware itself tests.
constexpr uint8_t kLastBootNoDevice = 0x0B;           // byte 363: no bootable device was found
constexpr uint8_t kCsmEnabled = 1, kCsmDisabled = 2;  // bytes 437 (also 0 = Auto) and 438
constexpr uint8_t kOptionLegacyOnly = 5, kOptionUefiFirst = 6, kOptionIgnore = 7;  // 444, 445, 447

}  // namespace board::forms::setup

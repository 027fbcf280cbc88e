// Base types, status codes and GUIDs of the UEFI interfaces.
#pragma once

#include <cstddef>
#include <cstdint>

// Every service and protocol member uses the Microsoft x64 calling convention, so that the
// driver can be built as a PE32+ image without touching its sources.
#define EFIAPI __attribute__((ms_abi))

#define IN
#define OUT
#define OPTIONAL
#define CONST const

// Gives the fixed-width types, status encoding, GUID comparison and priority levels on which the
// other UEFI headers build. Every protocol structure gets its layout from these typedefs, so
// changing a width here changes the binary interface everywhere. Results travel as one EFI_STATUS
// value: the top bit marks an error, and warnings and success leave it clear, which is what
// EFI_ERROR tests.
typedef uint8_t UINT8;
typedef int8_t INT8;
typedef uint16_t UINT16;
typedef int16_t INT16;
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint64_t UINT64;
typedef int64_t INT64;
typedef uint64_t UINTN;
typedef int64_t INTN;
// A plain byte, not bool: a conversion keeps the low 8 bits, so 256 becomes 0, and a nonzero value
// such as 2 is true in a condition yet unequal to TRUE.
typedef unsigned char BOOLEAN;
typedef char CHAR8;
// Always 16 bits wide and matched by u"" literals, whereas wchar_t is 32 bits on Linux.
typedef char16_t CHAR16;
typedef void VOID;

// UINTN is a fixed 64-bit type here, so a build with smaller pointers must stop instead of giving
// wrong layouts.
static_assert(sizeof(UINTN) == sizeof(void*), "x86-64 only");

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

typedef UINTN EFI_STATUS;
// Handles and events are both void pointers, so the compiler won't notice if one is passed for the
// other.
typedef VOID* EFI_HANDLE;
typedef VOID* EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_LBA;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

// Comparing raw bytes is valid because the 4 + 2 + 2 + 8 bytes leave no padding with undefined
// content.
inline bool GuidEqual(const EFI_GUID& a, const EFI_GUID& b) { return __builtin_memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }
inline bool operator==(const EFI_GUID& a, const EFI_GUID& b) { return GuidEqual(a, b); }

struct EFI_TIME {
  UINT16 Year;  // 1900 - 9999
  UINT8 Month;  // 1 - 12
  UINT8 Day;    // 1 - 31
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  // Brings the first eight bytes to a full count, so that Nanosecond falls on its 4-byte boundary
  // at offset 8.
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;  // -1440 .. 1440 or EFI_UNSPECIFIED_TIMEZONE
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

// 2047 lies outside -1440 .. 1440, so it can't be mistaken for a real offset.
constexpr INT16 EFI_UNSPECIFIED_TIMEZONE = 0x07FF;
constexpr UINT8 EFI_TIME_ADJUST_DAYLIGHT = 0x01;
constexpr UINT8 EFI_TIME_IN_DAYLIGHT = 0x02;

struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
};

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// ---- status codes ------------------------------------------------------------------------------

constexpr UINTN EFI_MAX_BIT = 0x8000000000000000ULL;
// Sets the top bit over the code: EncodeError(14) is 0x800000000000000E.
constexpr EFI_STATUS EncodeError(UINTN code) { return EFI_MAX_BIT | code; }
constexpr EFI_STATUS EncodeWarning(UINTN code) { return code; }

// Warnings pass as non-errors. Code that compares with EFI_SUCCESS instead treats them as
// failures.
inline constexpr bool EFI_ERROR(EFI_STATUS status) { return (status & EFI_MAX_BIT) != 0; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EncodeError(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EncodeError(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EncodeError(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EncodeError(4);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EncodeError(5);
constexpr EFI_STATUS EFI_NOT_READY = EncodeError(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EncodeError(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = EncodeError(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EncodeError(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EncodeError(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = EncodeError(11);
constexpr EFI_STATUS EFI_NO_MEDIA = EncodeError(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = EncodeError(13);
constexpr EFI_STATUS EFI_NOT_FOUND = EncodeError(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = EncodeError(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = EncodeError(16);
constexpr EFI_STATUS EFI_NO_MAPPING = EncodeError(17);
constexpr EFI_STATUS EFI_TIMEOUT = EncodeError(18);
constexpr EFI_STATUS EFI_NOT_STARTED = EncodeError(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = EncodeError(20);
constexpr EFI_STATUS EFI_ABORTED = EncodeError(21);
constexpr EFI_STATUS EFI_ICMP_ERROR = EncodeError(22);
constexpr EFI_STATUS EFI_TFTP_ERROR = EncodeError(23);
constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EncodeError(24);
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EncodeError(25);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EncodeError(26);
constexpr EFI_STATUS EFI_CRC_ERROR = EncodeError(27);
constexpr EFI_STATUS EFI_END_OF_MEDIA = EncodeError(28);
// The numbering has gaps, here from 28 to 31. The values are part of the interface, so they can't
// be closed up.
constexpr EFI_STATUS EFI_END_OF_FILE = EncodeError(31);
constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EncodeError(32);
constexpr EFI_STATUS EFI_COMPROMISED_DATA = EncodeError(33);
constexpr EFI_STATUS EFI_HTTP_ERROR = EncodeError(35);
// The network's own errors.
constexpr EFI_STATUS EFI_NETWORK_UNREACHABLE = EncodeError(100);
constexpr EFI_STATUS EFI_HOST_UNREACHABLE = EncodeError(101);
constexpr EFI_STATUS EFI_PROTOCOL_UNREACHABLE = EncodeError(102);
constexpr EFI_STATUS EFI_PORT_UNREACHABLE = EncodeError(103);
constexpr EFI_STATUS EFI_CONNECTION_FIN = EncodeError(104);
constexpr EFI_STATUS EFI_CONNECTION_RESET = EncodeError(105);
constexpr EFI_STATUS EFI_CONNECTION_REFUSED = EncodeError(106);

// Warnings reuse the small numbers of the errors; only the top bit tells code 1 here from
// EFI_LOAD_ERROR.
constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = EncodeWarning(1);
constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = EncodeWarning(2);
constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = EncodeWarning(3);
constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = EncodeWarning(4);
constexpr EFI_STATUS EFI_WARN_STALE_DATA = EncodeWarning(5);

// ---- task priority levels ----------------------------------------------------------------------

constexpr EFI_TPL TPL_APPLICATION = 4;
// Levels compare as numbers: a higher one may interrupt work running at a lower one.
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

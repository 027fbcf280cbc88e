// HII package lists, packages, string blocks and the IFR op encoding.
#pragma once

#include "uefi/UefiBase.h"

// Encodings for reading and building HII data in place. A package list is a header followed by
// packages, each led by a packed length and type; string packages hold a run of string blocks and
// form packages a run of IFR ops. A reader steps through packages with HiiPackageLength and
// through ops with IfrOpLength, while IfrOpScope tells it where nesting begins. Ids are 16-bit and
// link the two: a question's prompt and help are string ids looked up in the string packages.
typedef UINT16 EFI_STRING_ID;
typedef UINT16 EFI_QUESTION_ID;
typedef UINT16 EFI_FORM_ID;
typedef UINT16 EFI_VARSTORE_ID;
typedef UINT16 EFI_DEFAULT_ID;
typedef VOID* EFI_HII_HANDLE;
typedef CHAR16* EFI_STRING;

#pragma pack(push, 1)

// The first package starts 20 bytes in, right after this header. PackageLength bounds the walk
// over the packages, which ends at the END package.
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;  // the header and every package, END package included
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20);

// 24-bit length (header included) and 8-bit type, little-endian in one word.
struct EFI_HII_PACKAGE_HEADER {
  UINT8 LengthType[4];
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4);

// Reads single bytes, so the package may lie at any alignment. The bytes 2E 01 00 04 give length
// 0x12E = 302; the fourth byte is the type and is left out.
inline UINT32 HiiPackageLength(const void* package) {
  const UINT8* p = static_cast<const UINT8*>(package);
  return static_cast<UINT32>(p[0] | p[1] << 8 | p[2] << 16);
}
inline UINT8 HiiPackageType(const void* package) { return static_cast<const UINT8*>(package)[3]; }
// Overwrites all four header bytes. Only 24 bits of length are kept: a larger value loses its top
// bits but does not spill into the type. The length must include these 4 bytes, so an END package
// is written as 04 00 00 DF.
inline void SetHiiPackageHeader(void* package, UINT32 length, UINT8 type) {
  UINT8* p = static_cast<UINT8*>(package);
  p[0] = static_cast<UINT8>(length);
  p[1] = static_cast<UINT8>(length >> 8);
  p[2] = static_cast<UINT8>(length >> 16);
  p[3] = type;
}

// A wildcard for asking about packages of every type, not the type of a real package.
constexpr UINT8 EFI_HII_PACKAGE_TYPE_ALL = 0x00;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_GUID = 0x01;
constexpr UINT8 EFI_HII_PACKAGE_FORMS = 0x02;
constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
constexpr UINT8 EFI_HII_PACKAGE_FONTS = 0x05;
constexpr UINT8 EFI_HII_PACKAGE_IMAGES = 0x06;
constexpr UINT8 EFI_HII_PACKAGE_SIMPLE_FONTS = 0x07;
constexpr UINT8 EFI_HII_PACKAGE_DEVICE_PATH = 0x08;
constexpr UINT8 EFI_HII_PACKAGE_KEYBOARD_LAYOUT = 0x09;
constexpr UINT8 EFI_HII_PACKAGE_ANIMATIONS = 0x0A;
constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN = 0xE0;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_END = 0xFF;

// ---- string packages ---------------------------------------------------------------------------

// Followed by the NUL-terminated ASCII language code; HdrSize covers it. The string blocks start
// at StringInfoOffset.
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  // Placeholder for the first character of the code. With "en-US" and its NUL the header takes 46
  // + 6 = 52 bytes, which is HdrSize; sizeof would count one character only.
  CHAR8 Language[1];
};
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) == 46);

// String ids are not stored in the blocks: they are implied by position, counting from 1. A reader
// must therefore go through the blocks from the start and advance the id for each string,
// including the several strings of a STRINGS block, or every later id comes out wrong.
constexpr UINT8 EFI_HII_SIBT_END = 0x00;
constexpr UINT8 EFI_HII_SIBT_STRING_SCSU = 0x10;
constexpr UINT8 EFI_HII_SIBT_STRING_SCSU_FONT = 0x11;
constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU = 0x12;
constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU_FONT = 0x13;
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2_FONT = 0x15;
constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2 = 0x16;
constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2_FONT = 0x17;
// A duplicate uses up an id of its own but carries another string's id instead of text.
constexpr UINT8 EFI_HII_SIBT_DUPLICATE = 0x20;
// The skip blocks advance the id without defining strings. The larger code has the smaller count:
// SKIP2 holds a 16-bit count, SKIP1 an 8-bit one.
constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;
constexpr UINT8 EFI_HII_SIBT_SKIP1 = 0x22;
constexpr UINT8 EFI_HII_SIBT_EXT1 = 0x30;
constexpr UINT8 EFI_HII_SIBT_EXT2 = 0x31;
constexpr UINT8 EFI_HII_SIBT_EXT4 = 0x32;
constexpr UINT8 EFI_HII_SIBT_FONT = 0x40;

// ---- IFR ---------------------------------------------------------------------------------------

// Every op starts with its code and a byte of 7-bit length (header included) and the scope bit.
struct EFI_IFR_OP_HEADER {
  UINT8 OpCode;
  UINT8 LengthScope;
};
static_assert(sizeof(EFI_IFR_OP_HEADER) == 2);

// Seven bits limit an op to 127 bytes. A LengthScope of 0x8E is a 14-byte op that opens a scope;
// without the mask it would read as 142.
inline UINT8 IfrOpLength(const EFI_IFR_OP_HEADER* op) { return op->LengthScope & 0x7F; }
// An op with this bit set encloses the ops after it up to its matching EFI_IFR_END_OP. To skip a
// whole scope, add one to a depth for each op with the bit and take one off for each END.
inline bool IfrOpScope(const EFI_IFR_OP_HEADER* op) { return (op->LengthScope & 0x80) != 0; }

// The question header follows the op header of every question op.
struct EFI_IFR_QUESTION_HEADER {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
  EFI_QUESTION_ID QuestionId;
  EFI_VARSTORE_ID VarStoreId;
  UINT16 VarStoreInfo;  // name string id (name/value stores) or byte offset (buffer stores)
  UINT8 Flags;
};
// Five 16-bit fields and one byte. Padding to 12 would shift the fields that follow in each
// question op, which begin at 2 + 11 = 13 from the start of the op.
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11);

#pragma pack(pop)

// The UINT8 base matches OpCode, so the two compare directly. Expression ops are in postfix order
// and work on a stack: UINT8 5, UINT8 3, SUBTRACT leaves 2.
enum : UINT8 {
  EFI_IFR_FORM_OP = 0x01,
  EFI_IFR_SUBTITLE_OP = 0x02,
  EFI_IFR_TEXT_OP = 0x03,
  EFI_IFR_IMAGE_OP = 0x04,
  EFI_IFR_ONE_OF_OP = 0x05,
  EFI_IFR_CHECKBOX_OP = 0x06,
  EFI_IFR_NUMERIC_OP = 0x07,
  EFI_IFR_PASSWORD_OP = 0x08,
  EFI_IFR_ONE_OF_OPTION_OP = 0x09,
  // The condition's expression ops come first inside the scope, then the statements it governs.
  // GRAY_OUT_IF and DISABLE_IF are laid out the same way.
  EFI_IFR_SUPPRESS_IF_OP = 0x0A,
  EFI_IFR_LOCKED_OP = 0x0B,
  EFI_IFR_ACTION_OP = 0x0C,
  EFI_IFR_RESET_BUTTON_OP = 0x0D,
  EFI_IFR_FORM_SET_OP = 0x0E,
  EFI_IFR_REF_OP = 0x0F,
  EFI_IFR_NO_SUBMIT_IF_OP = 0x10,
  EFI_IFR_INCONSISTENT_IF_OP = 0x11,
  EFI_IFR_EQ_ID_VAL_OP = 0x12,
  EFI_IFR_EQ_ID_ID_OP = 0x13,
  EFI_IFR_EQ_ID_VAL_LIST_OP = 0x14,
  EFI_IFR_AND_OP = 0x15,
  EFI_IFR_OR_OP = 0x16,
  EFI_IFR_NOT_OP = 0x17,
  EFI_IFR_RULE_OP = 0x18,
  EFI_IFR_GRAY_OUT_IF_OP = 0x19,
  EFI_IFR_DATE_OP = 0x1A,
  EFI_IFR_TIME_OP = 0x1B,
  EFI_IFR_STRING_OP = 0x1C,
  EFI_IFR_REFRESH_OP = 0x1D,
  EFI_IFR_DISABLE_IF_OP = 0x1E,
  EFI_IFR_ANIMATION_OP = 0x1F,
  EFI_IFR_TO_LOWER_OP = 0x20,
  EFI_IFR_TO_UPPER_OP = 0x21,
  EFI_IFR_MAP_OP = 0x22,
  EFI_IFR_ORDERED_LIST_OP = 0x23,
  EFI_IFR_VARSTORE_OP = 0x24,
  EFI_IFR_VARSTORE_NAME_VALUE_OP = 0x25,
  EFI_IFR_VARSTORE_EFI_OP = 0x26,
  EFI_IFR_VARSTORE_DEVICE_OP = 0x27,
  EFI_IFR_VERSION_OP = 0x28,
  EFI_IFR_END_OP = 0x29,
  EFI_IFR_MATCH_OP = 0x2A,
  EFI_IFR_GET_OP = 0x2B,
  EFI_IFR_SET_OP = 0x2C,
  EFI_IFR_READ_OP = 0x2D,
  EFI_IFR_WRITE_OP = 0x2E,
  EFI_IFR_EQUAL_OP = 0x2F,
  EFI_IFR_NOT_EQUAL_OP = 0x30,
  EFI_IFR_GREATER_THAN_OP = 0x31,
  EFI_IFR_GREATER_EQUAL_OP = 0x32,
  EFI_IFR_LESS_THAN_OP = 0x33,
  EFI_IFR_LESS_EQUAL_OP = 0x34,
  EFI_IFR_BITWISE_AND_OP = 0x35,
  EFI_IFR_BITWISE_OR_OP = 0x36,
  EFI_IFR_BITWISE_NOT_OP = 0x37,
  EFI_IFR_SHIFT_LEFT_OP = 0x38,
  EFI_IFR_SHIFT_RIGHT_OP = 0x39,
  EFI_IFR_ADD_OP = 0x3A,
  EFI_IFR_SUBTRACT_OP = 0x3B,
  EFI_IFR_MULTIPLY_OP = 0x3C,
  EFI_IFR_DIVIDE_OP = 0x3D,
  EFI_IFR_MODULO_OP = 0x3E,
  EFI_IFR_RULE_REF_OP = 0x3F,
  EFI_IFR_QUESTION_REF1_OP = 0x40,
  EFI_IFR_QUESTION_REF2_OP = 0x41,
  EFI_IFR_UINT8_OP = 0x42,
  EFI_IFR_UINT16_OP = 0x43,
  EFI_IFR_UINT32_OP = 0x44,
  EFI_IFR_UINT64_OP = 0x45,
  EFI_IFR_TRUE_OP = 0x46,
  EFI_IFR_FALSE_OP = 0x47,
  EFI_IFR_TO_UINT_OP = 0x48,
  EFI_IFR_TO_STRING_OP = 0x49,
  EFI_IFR_TO_BOOLEAN_OP = 0x4A,
  EFI_IFR_MID_OP = 0x4B,
  EFI_IFR_FIND_OP = 0x4C,
  EFI_IFR_TOKEN_OP = 0x4D,
  EFI_IFR_STRING_REF1_OP = 0x4E,
  EFI_IFR_STRING_REF2_OP = 0x4F,
  EFI_IFR_CONDITIONAL_OP = 0x50,
  EFI_IFR_QUESTION_REF3_OP = 0x51,
  // ZERO, ONE and ONES push constants without operand bytes; ONES is a 64-bit value with all bits
  // set.
  EFI_IFR_ZERO_OP = 0x52,
  EFI_IFR_ONE_OP = 0x53,
  EFI_IFR_ONES_OP = 0x54,
  EFI_IFR_UNDEFINED_OP = 0x55,
  EFI_IFR_LENGTH_OP = 0x56,
  EFI_IFR_DUP_OP = 0x57,
  EFI_IFR_THIS_OP = 0x58,
  EFI_IFR_SPAN_OP = 0x59,
  EFI_IFR_VALUE_OP = 0x5A,
  EFI_IFR_DEFAULT_OP = 0x5B,
  EFI_IFR_DEFAULTSTORE_OP = 0x5C,
  EFI_IFR_FORM_MAP_OP = 0x5D,
  EFI_IFR_CATENATE_OP = 0x5E,
  EFI_IFR_GUID_OP = 0x5F,
  EFI_IFR_SECURITY_OP = 0x60,
  EFI_IFR_MODAL_TAG_OP = 0x61,
  EFI_IFR_REFRESH_ID_OP = 0x62,
  EFI_IFR_WARNING_IF_OP = 0x63,
  EFI_IFR_MATCH2_OP = 0x64,
};

// Value types of ONE_OF_OPTION, DEFAULT and the expression stack.
enum : UINT8 {
  // The four integer types have the same numbers as the EFI_IFR_NUMERIC_SIZE_ flags below, so a
  // numeric's masked size bits are also its value type.
  EFI_IFR_TYPE_NUM_SIZE_8 = 0x00,
  EFI_IFR_TYPE_NUM_SIZE_16 = 0x01,
  EFI_IFR_TYPE_NUM_SIZE_32 = 0x02,
  EFI_IFR_TYPE_NUM_SIZE_64 = 0x03,
  EFI_IFR_TYPE_BOOLEAN = 0x04,
  EFI_IFR_TYPE_TIME = 0x05,
  EFI_IFR_TYPE_DATE = 0x06,
  EFI_IFR_TYPE_STRING = 0x07,
  EFI_IFR_TYPE_OTHER = 0x08,
  EFI_IFR_TYPE_UNDEFINED = 0x09,
  EFI_IFR_TYPE_ACTION = 0x0A,
  EFI_IFR_TYPE_BUFFER = 0x0B,
  EFI_IFR_TYPE_REF = 0x0C,
};

// Question flags.
constexpr UINT8 EFI_IFR_FLAG_READ_ONLY = 0x01;
constexpr UINT8 EFI_IFR_FLAG_CALLBACK = 0x04;
constexpr UINT8 EFI_IFR_FLAG_RESET_REQUIRED = 0x10;
constexpr UINT8 EFI_IFR_FLAG_RECONNECT_REQUIRED = 0x40;
constexpr UINT8 EFI_IFR_FLAG_OPTIONS_ONLY = 0x80;

// Numeric and one-of size/display flags.
constexpr UINT8 EFI_IFR_NUMERIC_SIZE = 0x03;
// The field holds the power of two, not the width: the value takes 1 << (flags &
// EFI_IFR_NUMERIC_SIZE) bytes, so 0x02 means 4.
constexpr UINT8 EFI_IFR_NUMERIC_SIZE_1 = 0x00;
constexpr UINT8 EFI_IFR_NUMERIC_SIZE_2 = 0x01;
constexpr UINT8 EFI_IFR_NUMERIC_SIZE_4 = 0x02;
constexpr UINT8 EFI_IFR_NUMERIC_SIZE_8 = 0x03;
// A mask over bits 4-5; the values below are already in place, so compare after masking, without a
// shift. Flags of 0x21 mean a 2-byte value shown in hex.
constexpr UINT8 EFI_IFR_DISPLAY = 0x30;
constexpr UINT8 EFI_IFR_DISPLAY_INT_DEC = 0x00;
constexpr UINT8 EFI_IFR_DISPLAY_UINT_DEC = 0x10;
constexpr UINT8 EFI_IFR_DISPLAY_UINT_HEX = 0x20;

// Checkbox flags, option flags, date/time flags.
constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT = 0x01;
constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT_MFG = 0x02;
// 0x10 is also a display base and a question flag, so the op and the field a byte came from decide
// which set of names applies.
constexpr UINT8 EFI_IFR_OPTION_DEFAULT = 0x10;
constexpr UINT8 EFI_IFR_OPTION_DEFAULT_MFG = 0x20;
constexpr UINT8 EFI_QF_DATE_YEAR_SUPPRESS = 0x01;
constexpr UINT8 EFI_QF_DATE_MONTH_SUPPRESS = 0x02;
constexpr UINT8 EFI_QF_DATE_DAY_SUPPRESS = 0x04;
// The suppress bits above combine freely, but storage is one two-bit value to mask and compare:
// flags of 0x14 hide the day and select QF_DATE_STORAGE_TIME.
constexpr UINT8 EFI_QF_DATE_STORAGE = 0x30;
constexpr UINT8 QF_DATE_STORAGE_NORMAL = 0x00;
constexpr UINT8 QF_DATE_STORAGE_TIME = 0x10;
constexpr UINT8 QF_DATE_STORAGE_WAKEUP = 0x20;
constexpr UINT8 QF_TIME_HOUR_SUPPRESS = 0x01;
constexpr UINT8 QF_TIME_MINUTE_SUPPRESS = 0x02;
constexpr UINT8 QF_TIME_SECOND_SUPPRESS = 0x04;
constexpr UINT8 QF_TIME_STORAGE = 0x30;
constexpr UINT8 QF_TIME_STORAGE_NORMAL = 0x00;
constexpr UINT8 QF_TIME_STORAGE_TIME = 0x10;
constexpr UINT8 QF_TIME_STORAGE_WAKEUP = 0x20;

// Default stores.
constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_STANDARD = 0x0000;
// The _MFG flags of checkboxes and options mark the default for this class, and the plain _DEFAULT
// flags the one for the standard class.
constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_MANUFACTURING = 0x0001;

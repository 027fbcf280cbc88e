// The value descriptors that a widget is bound to beside its value: a pool record whose first
// 32-bit word is its kind; the kind also travels beside it as the widget's value kind. Also the
// value types of the bytes a widget is bound to and the display bases of integers
// (widgets/TypedValue.h turns them into text and back).
#pragma once

#include "uefi/UefiBase.h"

constexpr UINT32 kDescTextLimits = 201;
constexpr UINT32 kDescOptionList = 202;
constexpr UINT32 kDescOptionEntry = 203;
constexpr UINT32 kDescRangeFirst = 204;
constexpr UINT32 kDescRangeLast = 211;

// An option list: its entry array is the descriptor's own; the entry texts belong to the option
// items that show them, and the title to whoever built the list.
struct OptionListDescriptor {
  UINT32 Kind;  // 202
  UINT8 Count;
  VOID* Entries;
  const CHAR16* Title;
};
static_assert(offsetof(OptionListDescriptor, Count) == 4);
static_assert(offsetof(OptionListDescriptor, Entries) == 8);
static_assert(offsetof(OptionListDescriptor, Title) == 16);

// The order of a grid's items (its bound data, kind 202 as an option list's): the items' ids in
// the content's order. The ids may follow the record in the same pool buffer; they are the owner's.
struct GridOrderRecord {
  UINT32 Kind;  // 202
  UINT8 Count;
  UINT16* Ids;
};
static_assert(offsetof(GridOrderRecord, Count) == 4);
static_assert(offsetof(GridOrderRecord, Ids) == 8);
static_assert(sizeof(GridOrderRecord) == 16);

// ---- the value types a widget's bound bytes have --------------------------------------------------
constexpr UINT32 kValueU8 = 101;
constexpr UINT32 kValueU16 = 102;
constexpr UINT32 kValueU32 = 103;
constexpr UINT32 kValueU64 = 104;
constexpr UINT32 kValueString = 105;
constexpr UINT32 kValueOneOf = 106;  // an option list's 16-bit index; as text, UTF-16
constexpr UINT32 kValueBool = 107;
constexpr UINT32 kValueDate = 108;  // EFI_TIME-shaped: year, month, day
constexpr UINT32 kValueTime = 109;  // EFI_TIME-shaped: hour, minute, second at 4, 5, 6
constexpr UINT32 kValueI8 = 110;
constexpr UINT32 kValueI16 = 111;
constexpr UINT32 kValueI32 = 112;
constexpr UINT32 kValueI64 = 113;
constexpr UINT32 kValuePassword = 114;
constexpr UINT32 kValueDisplayText = 115;  // shown, never parsed back
constexpr UINT32 kValueTimeHm = 116;       // the time record as hours and minutes

// How integers are written and read: the IFR numeric display flags moved to bits 4-5.
constexpr UINT8 kDisplaySignedDecimal = 0x00;
constexpr UINT8 kDisplayUnsignedDecimal = 0x10;
constexpr UINT8 kDisplayHex = 0x20;

// ---- the descriptors' records -------------------------------------------------------------------
constexpr UINT32 kDescRangeI8 = 204;
constexpr UINT32 kDescRangeI16 = 205;
constexpr UINT32 kDescRangeI32 = 206;
constexpr UINT32 kDescRangeI64 = 207;
constexpr UINT32 kDescRangeU8 = 208;
constexpr UINT32 kDescRangeU16 = 209;
constexpr UINT32 kDescRangeU32 = 210;
constexpr UINT32 kDescRangeU64 = 211;

// Lengths in characters.
struct TextLimitsDescriptor {
  UINT32 Kind;  // 201
  UINT16 MinimumLength;
  UINT16 MaximumLength;
};
static_assert(offsetof(TextLimitsDescriptor, MinimumLength) == 4);
static_assert(sizeof(TextLimitsDescriptor) == 8);

// One entry of an option list: its text (null when the option has none) belongs to the option
// item that shows it once handed over.
struct OptionEntry {
  UINT32 Kind;       // 203
  UINT8 Flag;        // always 0
  UINT32 ValueType;  // kValueString
  CHAR16* Text;
};
static_assert(offsetof(OptionEntry, Flag) == 4);
static_assert(offsetof(OptionEntry, ValueType) == 8);
static_assert(offsetof(OptionEntry, Text) == 16);
static_assert(sizeof(OptionEntry) == 24);

// The ranges: 204-207 signed (display base 0x00), 208-211 unsigned (0x10 or 0x20). The step is
// narrower than the limits for the 32- and 64-bit ranges.
struct Range8Descriptor {
  UINT32 Kind;
  UINT8 Minimum;  // signed for 204
  UINT8 Maximum;
  UINT8 Step;
  UINT8 DisplayBase;
};
static_assert(offsetof(Range8Descriptor, Minimum) == 4);
static_assert(offsetof(Range8Descriptor, DisplayBase) == 7);
struct Range16Descriptor {
  UINT32 Kind;
  UINT16 Minimum;  // signed for 205
  UINT16 Maximum;
  UINT8 Step;
  UINT8 DisplayBase;
};
static_assert(offsetof(Range16Descriptor, Minimum) == 4);
static_assert(offsetof(Range16Descriptor, Step) == 8);
static_assert(offsetof(Range16Descriptor, DisplayBase) == 9);
struct Range32Descriptor {
  UINT32 Kind;
  UINT32 Minimum;  // signed for 206
  UINT32 Maximum;
  UINT16 Step;
  UINT8 DisplayBase;
};
static_assert(offsetof(Range32Descriptor, Minimum) == 4);
static_assert(offsetof(Range32Descriptor, Step) == 12);
static_assert(offsetof(Range32Descriptor, DisplayBase) == 14);
struct Range64Descriptor {
  UINT32 Kind;
  UINT32 Alignment;
  UINT64 Minimum;  // signed for 207
  UINT64 Maximum;
  UINT32 Step;
  UINT8 DisplayBase;
};
static_assert(offsetof(Range64Descriptor, Minimum) == 8);
static_assert(offsetof(Range64Descriptor, Step) == 24);
static_assert(offsetof(Range64Descriptor, DisplayBase) == 28);

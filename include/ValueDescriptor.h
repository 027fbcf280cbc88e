// The value descriptors that a widget is bound to beside its value: a pool record whose first
// 32-bit word is its kind; the kind also travels beside it as the widget's value kind. Only the
// heads that the widget base's release reads are laid out here; the widget library adds the rest.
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

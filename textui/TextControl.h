// TextControl: anything on the character screen with a position, a size and two attributes, and
// the copy of the forms model's control record it stands for; and the cookie a control hands to
// its callback.
#pragma once

#include <cstddef>

#include "SetupDataLayout.h"
#include "textui/ControlMethods.h"
#include "textui/TextObject.h"

// The control record's flags bit that a complete record carries.
constexpr UINT32 kTextRecordComplete = 0x01;
// The HII handle of a record that stands for no form question.
constexpr UINT64 kTextOwnRecordHandle = ~static_cast<UINT64>(0);

struct TextControl {
  TextObject Object;
  SetupControlRecord Record;  // a copy of the 64-byte head of the control's record (no slots)
  UINT16 Column;
  UINT16 Row;
  UINT16 Width;
  UINT16 Height;
  UINT8 FirstAttribute;   // drawing ORs the two: one normally carries the foreground bits,
  UINT8 SecondAttribute;  // the other the background bits
  UINT8 Focused;
  UINT8 Modified;      // in edit: set by the first change of an editing control
  UINT32 DisplayMode;  // set by the frame that lays the control out; 2 = scrollable help memo
};
static_assert(offsetof(TextControl, Record) == 32);
static_assert(offsetof(TextControl, Column) == 96);
static_assert(offsetof(TextControl, FirstAttribute) == 104);
static_assert(offsetof(TextControl, Modified) == 107);
static_assert(offsetof(TextControl, DisplayMode) == 108);
static_assert(sizeof(TextControl) == 112);

extern const ControlMethods TextControlMethods;

EFI_STATUS EFIAPI TextControlCreate(VOID** Object);
EFI_STATUS EFIAPI TextControlDestroy(VOID* Object, UINT8 FreeObject);
// The base's Initialize, then the record (a SetupControlRecord head) is copied when its question
// op pointer is set and its flags carry bit 0; EFI_UNSUPPORTED (nothing copied) otherwise.
EFI_STATUS EFIAPI TextControlInitialize(VOID* Object, VOID* Record);
EFI_STATUS EFIAPI TextControlSetCallback(VOID* Object, VOID* Context, TEXT_OBJECT_CALLBACK Callback, VOID* Cookie);
EFI_STATUS EFIAPI TextControlSetPosition(VOID* Object, UINT16 Column, UINT16 Row);
EFI_STATUS EFIAPI TextControlSetDimensions(VOID* Object, UINT16 Width, UINT16 Height);
EFI_STATUS EFIAPI TextControlSetAttributes(VOID* Object, UINT8 First, UINT8 Second);

// ---- ControlCallbackData: the cookie a text control hands to its callback ----------------------------

enum ControlCallbackKind : UINT32 {
  ControlCallbackGoToPage = 1,
  ControlCallbackStoreValue = 2,
  ControlCallbackStorePassword = 7,
  ControlCallbackItemBar = 8,
};

struct ControlCallbackData {
  UINT32 Kind;
  UINT32 Size;
  UINT32 FirstValue;  // the variable index; for kinds 1 and 8 a 16-bit page index
  UINT32 ValueOffset;
  UINT32 ValueWidth;  // bytes
  VOID* ValuePointer;
};
static_assert(offsetof(ControlCallbackData, FirstValue) == 8);
static_assert(offsetof(ControlCallbackData, ValueWidth) == 16);
static_assert(offsetof(ControlCallbackData, ValuePointer) == 24);
static_assert(sizeof(ControlCallbackData) == 32);

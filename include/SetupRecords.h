// Records that several subsystems share. Layouts are fixed; offsets are checked below.
#pragma once

#include "uefi/UefiBase.h"

// One package list that holds a formset (memory only); the forms model keeps one per package
// list plus one generated entry for its root formset.
struct FormsetPackageEntry {
  UINT8* FormPackage;  // copy of the FORMS package (pool buffer)
  UINT64 HiiHandle;
  UINT16 Class;  // GUID op extended code 3
  UINT64 ExportedListSize;
  UINT8 Parsed;
  UINT16 Subclass;  // GUID op extended code 4
};
static_assert(offsetof(FormsetPackageEntry, HiiHandle) == 8);
static_assert(offsetof(FormsetPackageEntry, ExportedListSize) == 24);
static_assert(offsetof(FormsetPackageEntry, Parsed) == 32);
static_assert(offsetof(FormsetPackageEntry, Subclass) == 34);
static_assert(sizeof(FormsetPackageEntry) == 40);

// One row of a static page or dialog description of the graphical setup. A row whose item
// number is 0 ends a table.
struct PageTableRow {
  VOID* Handler;    // item handler, null for none
  UINT16 StringId;  // string of the driver's own package, 0 = none
  UINT16 Reserved;
  UINT32 ValueType;  // value type (display format) code, 0 = no value
  UINT32 ElementKind;
  UINT32 ParentItem;  // item number of the parent row, 0 = root
  UINT32 ItemNumber;
  UINT32 ElementId;
};
static_assert(offsetof(PageTableRow, StringId) == 8);
static_assert(offsetof(PageTableRow, ValueType) == 12);
static_assert(offsetof(PageTableRow, ItemNumber) == 24);
static_assert(sizeof(PageTableRow) == 32);

// A row of a static layout table: a node's rows end with attribute id 0, the table with node id 0.
struct LayoutAttributeRow {
  UINT32 NodeId;
  UINT32 AttributeId;
  UINT8 Value[16];  // a 1-, 2-, 4- or 8-byte number in its first bytes, or a file GUID
};
static_assert(sizeof(LayoutAttributeRow) == 24);

// A node of a singly linked value list (an element's layout attributes), in pool memory.
struct LayoutAttribute {
  UINT32 Id;
  UINT16 Length;
  LayoutAttribute* Next;
  UINT8 Value[];  // Length bytes
};
static_assert(offsetof(LayoutAttribute, Next) == 8);
static_assert(offsetof(LayoutAttribute, Value) == 16);

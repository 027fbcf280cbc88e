// The setup data: the block of built-in pages, controls and variables that the driver finds in a
// freeform section (subtype gSetupDataSectionGuid) of its own firmware file.
//
//   tools::SetupDataDescription d;
//   d.formsetGuid = kFormSet;
//   d.formsets = {{.guid = kFormSet}};
//   d.variables = {{.guid = kVarGuid, .name = u"Setup", .size = 81}};
//   tools::Bytes data = tools::BuildSetupData(d);   // what follows the subtype GUID
//
// Tables in this order, each 8-aligned: header, screen strings, page table (count, offsets from
// the setup-data start, the page records), control area, variable table, recorded package lengths
// (one row per formset from index 1 on), special-control list, formset GUID list (its 20-byte
// entries one after another).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "SetupDataLayout.h"
#include "tools/lib/Bytes.h"

namespace tools {

// A control record of the control area; the slots hold w = valueWidth bytes each.
struct SetupControl {
  uint64_t hiiHandle = 0;
  uint32_t variableIndex = 0;
  uint16_t questionId = 0;
  uint16_t controlType = kControlRootEntry;
  uint16_t pageId = 0;
  uint16_t destinationPageId = kNoDestinationPage;
  uint32_t flags = 0;
  uint16_t helpStringId = 0;
  uint16_t promptStringId = 0;
  uint16_t staticKey = 0;
  uint16_t scopeOrdinal = 0;
  uint64_t questionOpOffset = 0;   // from the start of the form package
  uint64_t conditionOpOffset = 0;  // from the question op
  uint16_t valueWidth = 0;
  Bytes manufacturingDefault = {};  // valueWidth bytes, or empty for zeros
  Bytes standardDefault = {};
  struct Default {
    uint16_t id = 0;
    Bytes value = {};  // valueWidth bytes
  };
  std::vector<Default> defaults = {};
};

struct SetupPage {
  uint64_t hiiHandle = 0;
  uint16_t formsetIndex = 0;
  uint16_t formId = 0;
  uint16_t titleStringId = 0;
  uint16_t pageId = 0;  // its index
  uint16_t parentPageId = 0;
  uint32_t flags = 0;
  std::vector<SetupControl> controls = {};  // stored in the control area, in this order
};

struct SetupVariable {
  EFI_GUID guid = {};
  std::u16string name = {};  // at most 39 characters
  uint32_t attributes = 0;
  uint16_t varStoreId = 0;
  uint32_t flags = 0;
  uint16_t nameStringId = 0;
  uint16_t size = 0;
};

struct SetupSpecialControl {
  EFI_GUID variableGuid = {};
  std::u16string paths = {};  // '|'-separated, at most 39 units
  uint8_t flags = 0;
  uint32_t kind = 0;
};

struct SetupFormset {
  EFI_GUID guid = {};
  uint16_t classId = 0;
  uint16_t subclass = 0;
  uint32_t packageLength = 0;  // recorded for entries from index 1 on
};

struct SetupDataDescription {
  EFI_GUID formsetGuid = {};  // the built-in form set, at header offset 0x14
  uint16_t titleStringId = 3;
  uint16_t versionStringId = 4;
  std::vector<SetupPage> pages = {};
  std::vector<SetupVariable> variables = {};
  std::vector<SetupSpecialControl> specialControls = {};
  std::vector<SetupFormset> formsets = {};
};

// Where BuildSetupData put things, as offsets from the setup-data start.
struct SetupDataPlacement {
  uint32_t screenStrings = 0;
  uint32_t pageTable = 0;
  uint32_t controlArea = 0;
  uint32_t variableTable = 0;
  uint32_t packageLengths = 0;
  uint32_t specialControlList = 0;
  uint32_t formsetGuidList = 0;
  std::vector<uint32_t> pages;                  // each page record
  std::vector<std::vector<uint32_t>> controls;  // per page, each control, from the control area
  std::vector<uint32_t> variables;              // each variable record
  std::vector<uint32_t> specialControls;        // each special-control record
  std::vector<uint32_t> formsets;               // each formset entry
  uint32_t size = 0;
};

// The control record's bytes (64-byte head, slots and default entries), unpadded. Throws
// std::invalid_argument when a value is not valueWidth bytes long or too many defaults are given.
Bytes SetupControlRecordBytes(const SetupControl& control);

// The setup data. Throws std::invalid_argument for a name or path list that does not fit.
Bytes BuildSetupData(const SetupDataDescription& description, SetupDataPlacement* placement = nullptr);

// A description in text, one item a line ('#' starts a comment; numbers decimal or 0x hex):
//   formset-guid GUID
//   title ID
//   version ID
//   formset GUID [CLASS [SUBCLASS [PACKAGE-LENGTH]]]
//   variable GUID NAME SIZE [attributes=N] [varstore=N] [flags=N] [name-string=N]
//   special GUID FLAGS [kind=N] [paths=PATH|PATH...]
// Pages come only from code. False with a message naming the line when a line does not parse.
bool ParseSetupDataDescription(std::string_view text, SetupDataDescription* description, std::string* error);

}  // namespace tools

// Setup-data layout: tables in the driver's reading order, each 8-aligned.
#include "tools/lib/SetupDataBuilder.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace tools {

namespace {

// The block is built from offset 0, so aligning the size aligns the offset in the setup data: a
// size of 0x2A grows to 0x30 for an alignment of 8.
void Align(Bytes& out, size_t alignment) { out.resize(AlignUp(out.size(), alignment), 0); }

uint32_t Here(const Bytes& out) { return static_cast<uint32_t>(out.size()); }

// UTF-16 text in a fixed field of `units` code units, NUL-terminated and zero-padded.
void PutFixedUtf16(Bytes& out, const std::u16string& text, size_t units, const char* what) {
  // Equal length fails too, because the NUL needs the last unit: a field of 40 units takes 39
  // characters.
  if (text.size() >= units) throw std::invalid_argument(std::string(what) + " does not fit its field");
  for (size_t i = 0; i < units; i++) PutU16(out, i < text.size() ? text[i] : 0);
}

void PutValue(Bytes& out, const Bytes& value, uint16_t width) {
  // An omitted value still takes up its slot, as later slots and entries are found by multiples of
  // the width.
  if (value.empty()) {
    out.resize(out.size() + width, 0);
    return;
  }
  if (value.size() != width) throw std::invalid_argument("a control value is not valueWidth bytes long");
  PutBytes(out, value);
}

// A count-and-offsets table whose offsets count from `base`; the offsets are patched later.
size_t PutOffsetTable(Bytes& out, size_t count) {
  PutU32(out, static_cast<uint32_t>(count));
  size_t first = out.size();
  for (size_t i = 0; i < count; i++) PutU32(out, 0);
  return first;
}

}  // namespace

// The head is 64 bytes, followed by the manufacturing and standard slots of w bytes each and by
// one entry of 2 + w bytes per default. With w = 2 and three defaults that makes 64 + 4 + 12 = 80
// bytes.
Bytes SetupControlRecordBytes(const SetupControl& control) {
  // The record stores the count in a single byte, so 256 defaults would be written as 0.
  if (control.defaults.size() > 0xFF) throw std::invalid_argument("a control holds at most 255 defaults");
  Bytes out;
  PutU64(out, control.hiiHandle);
  PutU32(out, control.variableIndex);
  PutU16(out, control.questionId);
  PutU16(out, 0);  // device-path string id
  PutU8(out, static_cast<uint8_t>(control.defaults.size()));
  PutU8(out, 0);
  PutU16(out, 0);  // REF question id
  PutU16(out, control.controlType);
  PutU16(out, control.pageId);
  PutU16(out, control.destinationPageId);
  PutU16(out, 0);
  PutU32(out, control.flags);
  PutU16(out, control.helpStringId);
  PutU16(out, control.staticKey);
  PutU16(out, control.scopeOrdinal);
  PutU16(out, 0);
  PutU64(out, control.questionOpOffset);
  PutU64(out, control.conditionOpOffset);
  PutU16(out, control.valueWidth);
  PutU16(out, control.valueWidth);  // slot width
  PutU16(out, control.promptStringId);
  PutU16(out, 0);
  PutValue(out, control.manufacturingDefault, control.valueWidth);
  PutValue(out, control.standardDefault, control.valueWidth);
  for (const SetupControl::Default& entry : control.defaults) {
    PutU16(out, entry.id);
    PutValue(out, entry.value, control.valueWidth);
  }
  return out;
}

// Appends the tables in order, recording each start in where, and fills in offsets that were not
// yet known by patching the zeros left for them. Three bases are in use: page offsets count from
// the block start, control offsets from the control area, and variable, special-control and
// formset offsets from their own table.
Bytes BuildSetupData(const SetupDataDescription& description, SetupDataPlacement* placement) {
  SetupDataPlacement where;
  Bytes out(sizeof(SetupDataHeader), 0);
  Bytes formsetGuid = GuidBytes(description.formsetGuid);
  std::copy(formsetGuid.begin(), formsetGuid.end(), out.begin() + kSetupHeaderFormsetGuid);

  Align(out, 8);
  where.screenStrings = Here(out);
  out.resize(out.size() + 8, 0);
  PutU16(out, description.titleStringId);
  PutU16(out, description.versionStringId);
  PutU32(out, 0);

  // Page table and page records; the control offsets are known once the control area is laid out,
  // so the records are sized now and patched below.
  Align(out, 8);
  where.pageTable = Here(out);
  size_t pageOffsets = PutOffsetTable(out, description.pages.size());
  for (size_t p = 0; p < description.pages.size(); p++) {
    const SetupPage& page = description.pages[p];
    Align(out, 8);
    uint32_t at = Here(out);
    PatchU32(out, pageOffsets + 4 * p, at);
    where.pages.push_back(at);
    PutU64(out, page.hiiHandle);
    PutU16(out, page.formsetIndex);
    PutU16(out, page.formId);
    PutU16(out, 0);
    PutU16(out, page.titleStringId);
    PutU16(out, page.pageId);
    PutU16(out, page.parentPageId);
    PutU32(out, page.flags);
    PutU32(out, 0);
    PutU32(out, static_cast<uint32_t>(page.controls.size()));
    out.resize(out.size() + 4 * page.controls.size(), 0);
  }

  Align(out, 8);
  where.controlArea = Here(out);
  for (size_t p = 0; p < description.pages.size(); p++) {
    std::vector<uint32_t> offsets;
    const SetupPage& page = description.pages[p];
    for (size_t c = 0; c < page.controls.size(); c++) {
      // A record's length need not be a multiple of 8: a 64-byte head with two 1-byte slots ends
      // at 66, and the next record starts at 72.
      Align(out, 8);
      uint32_t offset = Here(out) - where.controlArea;
      // The offset slots sit right behind the fixed record, so sizeof(SetupPageRecord) has to
      // equal the 32 bytes written for it above. Control 2 of a page at 0x100 is patched at 0x100
      // + 32 + 8 = 0x128.
      PatchU32(out, where.pages[p] + sizeof(SetupPageRecord) + 4 * c, offset);
      offsets.push_back(offset);
      PutBytes(out, SetupControlRecordBytes(page.controls[c]));
    }
    where.controls.push_back(offsets);
  }

  Align(out, 8);
  where.variableTable = Here(out);
  size_t variableOffsets = PutOffsetTable(out, description.variables.size());
  for (size_t v = 0; v < description.variables.size(); v++) {
    const SetupVariable& variable = description.variables[v];
    Align(out, 8);
    where.variables.push_back(Here(out));
    PatchU32(out, variableOffsets + 4 * v, Here(out) - where.variableTable);
    PutGuid(out, variable.guid);
    PutFixedUtf16(out, variable.name, kVariableNameChars, "a variable name");
    PutU32(out, variable.attributes);
    PutU32(out, variable.varStoreId);
    PutU32(out, variable.flags);
    PutU16(out, variable.nameStringId);
    PutU16(out, 0);
    PutU64(out, 0);  // bound to no package list yet
    PutU16(out, variable.size);
    // Fills the record up to 128 bytes: 16 for the GUID, 80 for the name, 26 for the fields after
    // it and 6 here.
    out.resize(out.size() + 6, 0);
  }

  Align(out, 8);
  where.packageLengths = Here(out);
  // Formset 0 has no row, so formset f is at packageLengths + 8 * (f - 1). With fewer than two
  // formsets the table is empty and the special-control list starts at the same offset.
  for (size_t f = 1; f < description.formsets.size(); f++) {
    PutU32(out, description.formsets[f].packageLength);
    PutU32(out, 0);
  }

  where.specialControlList = Here(out);
  size_t specialOffsets = PutOffsetTable(out, description.specialControls.size());
  for (size_t s = 0; s < description.specialControls.size(); s++) {
    const SetupSpecialControl& special = description.specialControls[s];
    Align(out, 8);
    where.specialControls.push_back(Here(out));
    PatchU32(out, specialOffsets + 4 * s, Here(out) - where.specialControlList);
    PutGuid(out, special.variableGuid);
    PutFixedUtf16(out, special.paths, kSpecialControlPathChars, "a special control's path list");
    PutU8(out, special.flags);
    // Puts kind on a 4-byte boundary, at 16 + 80 + 1 + 3 = 100, and ends the record at 104.
    out.resize(out.size() + 3, 0);
    PutU32(out, special.kind);
  }

  Align(out, 8);
  where.formsetGuidList = Here(out);
  size_t formsetOffsets = PutOffsetTable(out, description.formsets.size());
  for (size_t f = 0; f < description.formsets.size(); f++) {
    const SetupFormset& formset = description.formsets[f];
    where.formsets.push_back(Here(out));
    // Entries are not aligned one by one: with two formsets the count and offsets take 12 bytes,
    // so the entries are at 12 and 32 from the list's start.
    PatchU32(out, formsetOffsets + 4 * f, Here(out) - where.formsetGuidList);
    PutGuid(out, formset.guid);
    PutU16(out, formset.classId);
    PutU16(out, formset.subclass);
  }
  Align(out, 8);
  where.size = Here(out);

  PatchU32(out, kSetupHeaderScreenStrings, where.screenStrings);
  PatchU32(out, kSetupHeaderPageTable, where.pageTable);
  PatchU32(out, kSetupHeaderControlArea, where.controlArea);
  PatchU32(out, kSetupHeaderVariableTable, where.variableTable);
  PatchU32(out, kSetupHeaderPackageLengths, where.packageLengths);
  PatchU32(out, kSetupHeaderSpecialControls, where.specialControlList);
  PatchU32(out, kSetupHeaderFormsetGuidList, where.formsetGuidList);
  // Reached only when nothing threw, so a failed build leaves the caller's placement as it was.
  if (placement != nullptr) *placement = where;
  return out;
}

// ---- text descriptions -------------------------------------------------------------------------

namespace {

// Base 0 lets the prefix choose the base: 0x10 is 16 and 010 is 8. The used count rejects trailing
// text such as 12x, which std::stoull alone would read as 12, and -1 wraps to the largest 64-bit
// value and fails the limit.
uint64_t Number(const std::string& text, uint64_t limit) {
  size_t used = 0;
  uint64_t value = std::stoull(text, &used, 0);
  if (used != text.size() || value > limit) throw std::invalid_argument("bad number '" + text + "'");
  return value;
}

// With ASCII alone each byte is one UTF-16 unit. The loop variable is unsigned because a plain
// char may be negative from 0x80 up and slip past the test.
std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (unsigned char c : text) {
    if (c >= 0x80) throw std::invalid_argument("names and paths are ASCII");
    out.push_back(c);
  }
  return out;
}

// "key=value" options after the positional words.
bool Option(const std::string& word, const char* key, std::string* value) {
  // The equals sign is part of the prefix, so a bare key or a longer one that starts the same does
  // not match. An option such as flags= does match with an empty value, which Number then rejects.
  std::string prefix = std::string(key) + "=";
  if (word.compare(0, prefix.size(), prefix) != 0) return false;
  *value = word.substr(prefix.size());
  return true;
}

// Needs at least one word. Variables, formsets and special controls are filled in a local and
// appended only when their whole line has parsed; problems are thrown, and
// ParseSetupDataDescription turns them into its message.
void ParseLine(const std::vector<std::string>& words, SetupDataDescription* d) {
  const std::string& item = words[0];
  auto need = [&](size_t n) {
    if (words.size() < n) throw std::invalid_argument("'" + item + "' needs more fields");
  };
  if (item == "formset-guid") {
    need(2);
    d->formsetGuid = GuidFromText(words[1]);
  } else if (item == "title" || item == "version") {
    need(2);
    (item == "title" ? d->titleStringId : d->versionStringId) = static_cast<uint16_t>(Number(words[1], 0xFFFF));
  } else if (item == "formset") {
    need(2);
    SetupFormset formset;
    formset.guid = GuidFromText(words[1]);
    if (words.size() > 2) formset.classId = static_cast<uint16_t>(Number(words[2], 0xFFFF));
    if (words.size() > 3) formset.subclass = static_cast<uint16_t>(Number(words[3], 0xFFFF));
    if (words.size() > 4) formset.packageLength = static_cast<uint32_t>(Number(words[4], 0xFFFFFFFF));
    d->formsets.push_back(formset);
  } else if (item == "variable") {
    need(4);
    SetupVariable variable;
    variable.guid = GuidFromText(words[1]);
    variable.name = Utf16(words[2]);
    variable.size = static_cast<uint16_t>(Number(words[3], 0xFFFF));
    for (size_t i = 4; i < words.size(); i++) {
      std::string value;
      if (Option(words[i], "attributes", &value))
        variable.attributes = static_cast<uint32_t>(Number(value, 0xFFFFFFFF));
      else if (Option(words[i], "varstore", &value))
        variable.varStoreId = static_cast<uint16_t>(Number(value, 0xFFFF));
      else if (Option(words[i], "flags", &value))
        variable.flags = static_cast<uint32_t>(Number(value, 0xFFFFFFFF));
      else if (Option(words[i], "name-string", &value))
        variable.nameStringId = static_cast<uint16_t>(Number(value, 0xFFFF));
      else
        throw std::invalid_argument("unknown option '" + words[i] + "'");
    }
    // BuildSetupData would refuse the name as well, but checking here lets the error name the
    // line.
    if (variable.name.size() >= kVariableNameChars) throw std::invalid_argument("variable name too long");
    d->variables.push_back(variable);
  } else if (item == "special") {
    need(3);
    SetupSpecialControl special;
    special.variableGuid = GuidFromText(words[1]);
    special.flags = static_cast<uint8_t>(Number(words[2], 0xFF));
    for (size_t i = 3; i < words.size(); i++) {
      std::string value;
      if (Option(words[i], "kind", &value))
        special.kind = static_cast<uint32_t>(Number(value, 0xFFFFFFFF));
      else if (Option(words[i], "paths", &value))
        special.paths = Utf16(value);
      else
        throw std::invalid_argument("unknown option '" + words[i] + "'");
    }
    if (special.paths.size() >= kSpecialControlPathChars) throw std::invalid_argument("path list too long");
    d->specialControls.push_back(special);
  } else {
    throw std::invalid_argument("unknown item '" + item + "'");
  }
}

}  // namespace

// Parses into a local description, so the caller's one changes only when the whole text is good;
// it is then replaced, not added to.
bool ParseSetupDataDescription(std::string_view text, SetupDataDescription* description, std::string* error) {
  SetupDataDescription parsed;
  std::istringstream lines{std::string(text)};
  std::string line;
  for (unsigned number = 1; std::getline(lines, line); number++) {
    size_t hash = line.find('#');
    // The cut is made wherever the # stands, even inside a word, so no name or path can contain
    // one.
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.empty()) continue;
    try {
      ParseLine(words, &parsed);
    } catch (const std::exception& e) {
      if (error != nullptr) *error = "line " + std::to_string(number) + ": " + e.what();
      return false;
    }
  }
  *description = std::move(parsed);
  return true;
}

}  // namespace tools

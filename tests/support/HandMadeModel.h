// A forms model made by hand for tests of driver code: variable records, pages and their
// controls joined into the tables the setup data points at, and given back at the end.
#pragma once

#include <cstring>
#include <vector>

#include "SetupDataLayout.h"
#include "engine/model/SetupData.h"

namespace handmade {

constexpr UINT64 kDefaultHandle = 0x10000;

// 8-aligned byte storage for hand-built tables.
struct Aligned {
  std::vector<UINT64> words;
  UINT8* data() { return reinterpret_cast<UINT8*>(words.data()); }
  void Resize(size_t bytes) { words.resize((bytes + 7) / 8 + 1, 0); }
};

// A forms model made by hand: variable records, pages and their controls.
class Model {
 public:
  struct Control {
    UINT32 page;
    SetupControlRecord record;
  };

  UINT32 AddVariable(const EFI_GUID& guid, const char16_t* name, UINT32 flags = 0, UINT64 handle = kDefaultHandle,
                     UINT32 varStoreId = 1, UINT16 size = 16) {
    SetupVariableRecord record{};
    record.Guid = guid;
    for (size_t i = 0; name[i] != 0 && i + 1 < kVariableNameChars; i++) record.Name[i] = name[i];
    record.Flags = flags;
    record.HiiHandle = handle;
    record.VarStoreId = varStoreId;
    record.Size = size;
    variables_.push_back(record);
    return static_cast<UINT32>(variables_.size() - 1);
  }
  // A record as it stands in another table (the driver's own, to keep its indexes).
  UINT32 AddVariable(const SetupVariableRecord& record) {
    variables_.push_back(record);
    return static_cast<UINT32>(variables_.size() - 1);
  }
  UINT32 AddPage(UINT64 handle) {
    pageHandles_.push_back(handle);
    return static_cast<UINT32>(pageHandles_.size() - 1);
  }
  // The index of the control within the model's list (not within its page).
  size_t AddControl(UINT32 page, UINT16 type, UINT8* question, UINT8* condition = nullptr, UINT32 variable = 0) {
    SetupControlRecord record{};
    record.HiiHandle = pageHandles_[page];
    record.PageId = static_cast<UINT16>(page);
    record.ControlType = type;
    record.QuestionOp = question;
    record.ConditionOp = condition;
    record.VariableIndex = variable;
    if (question != nullptr) record.QuestionId = static_cast<UINT16>(question[6] | (question[7] << 8));
    controls_.push_back({page, record});
    return controls_.size() - 1;
  }

  // Joins the tables and points the setup data at them.
  void Install() {
    size_t count = variables_.size();
    size_t head = (4 + 4 * count + 7) / 8 * 8;
    variableTable_.Resize(head + 128 * count);
    UINT8* v = variableTable_.data();
    UINT32 n = static_cast<UINT32>(count);
    memcpy(v, &n, 4);
    for (size_t i = 0; i < count; i++) {
      UINT32 offset = static_cast<UINT32>(head + 128 * i);
      memcpy(v + 4 + 4 * i, &offset, 4);
      memcpy(v + offset, &variables_[i], 128);
    }
    controlArea_.Resize(controls_.size() * 64);
    for (size_t i = 0; i < controls_.size(); i++) memcpy(controlArea_.data() + 64 * i, &controls_[i].record, 64);
    size_t pages = pageHandles_.size();
    size_t pageHead = (4 + 4 * pages + 7) / 8 * 8;
    std::vector<std::vector<UINT32>> offsets(pages);
    for (size_t i = 0; i < controls_.size(); i++) offsets[controls_[i].page].push_back(static_cast<UINT32>(64 * i));
    size_t total = pageHead;
    for (auto& o : offsets) total += 32 + 4 * o.size() + 8;
    pageTable_.Resize(total);
    UINT8* p = pageTable_.data();
    UINT32 pc = static_cast<UINT32>(pages);
    memcpy(p, &pc, 4);
    size_t at = pageHead;
    for (size_t i = 0; i < pages; i++) {
      UINT32 offset = static_cast<UINT32>(at);
      memcpy(p + 4 + 4 * i, &offset, 4);
      SetupPageRecord page{};
      page.HiiHandle = pageHandles_[i];
      page.PageId = static_cast<UINT16>(i);
      page.ControlCount = static_cast<UINT32>(offsets[i].size());
      memcpy(p + at, &page, 32);
      if (!offsets[i].empty()) memcpy(p + at + 32, offsets[i].data(), 4 * offsets[i].size());
      at += (32 + 4 * offsets[i].size() + 7) / 8 * 8;
    }
    lent_[0] = SetupData.VariableTable;
    lent_[1] = SetupData.PageTable;
    lent_[2] = SetupData.PageBase;
    lent_[3] = SetupData.ControlArea;
    installed_ = true;
    SetupData.VariableTable = v;
    SetupData.PageTable = p;
    SetupData.PageBase = p;
    SetupData.ControlArea = controlArea_.data();
  }
  // The tables go with the model: the driver is given back the ones it had, so that its teardown
  // (which walks the pages for their callbacks) never reads freed test memory.
  ~Model() {
    if (!installed_ || SetupData.PageTable != pageTable_.data()) return;
    SetupData.VariableTable = lent_[0];
    SetupData.PageTable = lent_[1];
    SetupData.PageBase = lent_[2];
    SetupData.ControlArea = lent_[3];
  }
  Model() = default;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  SetupControlRecord* Get(size_t index) {
    return reinterpret_cast<SetupControlRecord*>(controlArea_.data() + 64 * index);
  }

 private:
  std::vector<SetupVariableRecord> variables_;
  std::vector<UINT64> pageHandles_;
  std::vector<Control> controls_;
  Aligned variableTable_, controlArea_, pageTable_;
  UINT8* lent_[4] = {};
  bool installed_ = false;
};

}  // namespace handmade

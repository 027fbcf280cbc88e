/*
 * Backs an external UI protocol table with captureless lambdas that log what they receive. A table
 * entry gets no object pointer, so each one reaches the fake through the static current_, which
 * the constructor sets and the destructor clears. Box, bar and menu calls go through Record into
 * calls, while Start and ShareState keep their own records. Install publishes the table stored
 * inside the object, so the object has to outlive its use.
 */
#include "tests/support/FakeExternalUi.h"

#include <cassert>

#include "boot/options/BootManager.h"
#include "platform/Platform.h"

namespace fakes {

FakeExternalUi* FakeExternalUi::current_ = nullptr;

namespace {

// Null gives an empty string, because building a u16string from a null pointer is undefined.
std::u16string Text(const CHAR16* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

}  // namespace

// Copies the texts and BootPhase at call time, so later changes by the caller don't alter the log.
void FakeExternalUi::Record(int slot, const CHAR16* title, const CHAR16* text) {
  current_->calls.push_back({slot, Text(title), Text(text), BootPhase});
}

FakeExternalUi::FakeExternalUi() {
  assert(current_ == nullptr);
  current_ = this;
  table_.MessageBox = [](CHAR16* Title, CHAR16* Text, UINT8, UINT8* Chosen) EFIAPI -> EFI_STATUS {
    Record(0, Title, Text);
    // Button 1 is reported even when answer is an error status.
    if (Chosen != nullptr) *Chosen = 1;
    return current_->answer;
  };
  table_.InitProgressBar = [](UINT64, UINT64, UINT64, UINT64, UINT64) EFIAPI -> EFI_STATUS {
    Record(1);
    return current_->answer;
  };
  table_.StepProgressBar = []() EFIAPI -> EFI_STATUS {
    Record(2);
    return current_->answer;
  };
  table_.InfoBox = [](CHAR16* Title, CHAR16* Text, UINT64, EFI_EVENT*) EFIAPI -> EFI_STATUS {
    Record(4, Title, Text);
    return current_->answer;
  };
  table_.PopupMenu = [](EFI_HII_HANDLE, UINT16, UINT16, PopupMenuItem*, UINT16, UINT16*) EFIAPI -> EFI_STATUS {
    Record(5);
    return current_->answer;
  };
  table_.LegendMessageBox = [](CHAR16* Title, CHAR16* Text, CHAR16*, UINT32, UINT8, UINT16*, UINT16, LegendKey*, UINT16,
                               UINT8*, LegendKey*) EFIAPI -> EFI_STATUS {
    Record(6, Title, Text);
    return current_->answer;
  };
  table_.ProgressBox = [](UINT8, CHAR16* Title, CHAR16* Text, CHAR16*, UINT64, VOID**, LegendKey*)
                           EFIAPI -> EFI_STATUS {
    Record(7, Title, Text);
    return current_->answer;
  };
  table_.TextEntryBox = [](EFI_HII_HANDLE, UINT16, TextEntryItem*, UINT16, TEXT_ENTRY_VALIDATE) EFIAPI -> EFI_STATUS {
    Record(8);
    return current_->answer;
  };
  table_.Start = [](EFI_HANDLE, EFI_SYSTEM_TABLE*) EFIAPI -> EFI_STATUS {
    current_->starts++;
    return EFI_SUCCESS;
  };
  table_.ShareState = [](UINT32 Id, UINT8 One, VOID* First, VOID* Second) EFIAPI -> EFI_STATUS {
    current_->shared.push_back({Id, One, First, Second});
    return current_->shareAnswer;
  };
}

FakeExternalUi::~FakeExternalUi() {
  // handle_ stays null if Install never succeeded, and boot services are only asked for while the
  // platform runs.
  if (handle_ != nullptr && hosted::PlatformRunning()) {
    hosted::BootServices()->UninstallProtocolInterface(handle_, &gExternalUiProtocolGuid, &table_);
  }
  current_ = nullptr;
}

EFI_STATUS FakeExternalUi::Install() {
  // A null handle_ makes the boot services create a new handle and store it here for the
  // destructor.
  return hosted::BootServices()->InstallProtocolInterface(&handle_, &gExternalUiProtocolGuid, EFI_NATIVE_INTERFACE,
                                                          &table_);
}

std::vector<int> FakeExternalUi::Slots() const {
  std::vector<int> slots;
  for (const Call& call : calls) slots.push_back(call.slot);
  return slots;
}

}  // namespace fakes

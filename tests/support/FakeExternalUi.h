// A stand-in for the board's external UI: installed on a new handle, it records the state items
// the engine shares, its start, and every box, bar and menu the post manager hands it, and
// answers with a scriptable status. One instance at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boot/post/PostManager.h"

namespace fakes {

class FakeExternalUi {
 public:
  struct Shared {
    UINT32 id = 0;
    UINT8 one = 0;
    VOID* first = nullptr;
    VOID* second = nullptr;
  };
  struct Call {
    int slot = 0;
    std::u16string title, text;
    UINT64 bootPhase = 0;  // the boot phase while the call ran
  };

  FakeExternalUi();
  ~FakeExternalUi();
  FakeExternalUi(const FakeExternalUi&) = delete;
  FakeExternalUi& operator=(const FakeExternalUi&) = delete;

  // Puts the interface on a new handle (the platform must be running).
  EFI_STATUS Install();

  std::vector<Shared> shared;
  int starts = 0;
  std::vector<Call> calls;
  std::vector<int> Slots() const;

  EFI_STATUS answer = EFI_SUCCESS;
  EFI_STATUS shareAnswer = EFI_SUCCESS;

 private:
  static FakeExternalUi* current_;
  static void Record(int slot, const CHAR16* title = nullptr, const CHAR16* text = nullptr);
  ExternalUiProtocol table_{};
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace fakes

// A scriptable HII Config Access driver for tests: one storage (a byte buffer or name/value
// pairs) on its own handle with the device path VenHw(vendor GUID). It logs every request,
// fails on demand and can run a hook while it is inside a call (to call back into routing or
// into the browser, as real drivers do).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "uefi/Protocol/HiiConfigAccess.h"
#include "uefi/UefiSpec.h"

namespace fakes {

class FakeConfigAccess {
 public:
  enum class Store { Buffer, NameValue };
  enum class Call { Extract, Route, Callback };

  struct LoggedCall {
    Call call;
    bool isNull = false;  // ExtractConfig with a null request
    std::u16string text;
    EFI_BROWSER_ACTION action = 0;  // Callback only
    EFI_QUESTION_ID question = 0;
  };

  // A failure that the next calls of one kind answer with; Progress is set this many characters
  // into the string the driver was given.
  struct Fault {
    EFI_STATUS status = EFI_SUCCESS;
    size_t progressOffset = 0;
  };

  FakeConfigAccess(const EFI_GUID& storageGuid, std::u16string storageName, Store kind, const EFI_GUID& vendorGuid);
  ~FakeConfigAccess();
  FakeConfigAccess(const FakeConfigAccess&) = delete;
  FakeConfigAccess& operator=(const FakeConfigAccess&) = delete;

  // Puts the device path and Config Access on a new handle (the platform must be running).
  EFI_STATUS Install();
  void Uninstall();

  EFI_HANDLE Handle() const { return handle_; }
  const EFI_DEVICE_PATH_PROTOCOL* DevicePath() const;
  const std::vector<uint8_t>& DevicePathBytes() const { return path_; }
  const EFI_HII_CONFIG_ACCESS_PROTOCOL* Protocol() const { return &instance_.protocol; }
  // GUID=...&NAME=...&PATH=... of the storage.
  std::u16string Header() const;

  // The storage; a name/value store answers in name order.
  std::vector<uint8_t> buffer;
  std::map<std::u16string, std::vector<uint8_t>> values;

  std::vector<LoggedCall> log;
  Fault extractFault, routeFault, callbackFault;
  // Runs inside every call, after logging and before the answer.
  std::function<void(FakeConfigAccess&, Call)> hook;
  // Answers Callback; without it Callback answers EFI_UNSUPPORTED.
  std::function<EFI_STATUS(EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8, EFI_IFR_TYPE_VALUE*,
                           EFI_BROWSER_ACTION_REQUEST*)>
      onCallback;

  // Name/value digits as the setup engine writes them: up to 8 bytes the number (last byte
  // first), longer values as UTF-16 units of 4 digits.
  static std::u16string ValueHex(const std::vector<uint8_t>& value);
  static std::vector<uint8_t> ValueFromHex(std::u16string_view digits, size_t knownSize);

 private:
  struct Instance {
    EFI_HII_CONFIG_ACCESS_PROTOCOL protocol;
    FakeConfigAccess* self;
  };
  static EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, CONST EFI_STRING Request,
                                         EFI_STRING* Progress, EFI_STRING* Results);
  static EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, CONST EFI_STRING Configuration,
                                       EFI_STRING* Progress);
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                    EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                    EFI_BROWSER_ACTION_REQUEST* ActionRequest);
  static FakeConfigAccess* Self(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This);

  EFI_STATUS Extract(EFI_STRING request, EFI_STRING* progress, EFI_STRING* results);
  EFI_STATUS Route(EFI_STRING configuration, EFI_STRING* progress);
  bool HeaderMatches(std::u16string_view text) const;

  EFI_GUID storageGuid_;
  std::u16string storageName_;
  Store kind_;
  std::vector<uint8_t> path_;
  EFI_HANDLE handle_ = nullptr;
  Instance instance_;
};

}  // namespace fakes

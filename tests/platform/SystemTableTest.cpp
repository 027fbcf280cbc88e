// The service tables of a running platform: every member callable.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"

namespace {

class SystemTableTest : public ::testing::Test {
 protected:
  void SetUp() override { st = hosted::PlatformStart(hosted::PlatformOptions{}); }
  void TearDown() override { hosted::PlatformStop(); }

  EFI_SYSTEM_TABLE* st = nullptr;
};

// The members after the header, read as pointers; `skip` is the offset of a field that is no service.
std::vector<size_t> NullMembers(const void* table, size_t size, size_t skip) {
  std::vector<size_t> nulls;
  const auto* bytes = static_cast<const uint8_t*>(table);
  for (size_t offset = sizeof(EFI_TABLE_HEADER); offset + sizeof(void*) <= size; offset += sizeof(void*)) {
    void* member = nullptr;
    std::memcpy(&member, bytes + offset, sizeof member);
    if (member == nullptr && offset != skip) nulls.push_back(offset);
  }
  return nulls;
}

TEST_F(SystemTableTest, NoServiceIsNull) {
  EXPECT_EQ(NullMembers(st->BootServices, sizeof(EFI_BOOT_SERVICES), offsetof(EFI_BOOT_SERVICES, Reserved)),
            std::vector<size_t>{})
      << "offsets into the boot services";
  EXPECT_EQ(NullMembers(st->RuntimeServices, sizeof(EFI_RUNTIME_SERVICES), SIZE_MAX), std::vector<size_t>{})
      << "offsets into the runtime services";
}

// Every image service is provided: a call without a valid handle gets the standard's answer, and
// nothing is left to log as unsupported.
TEST_F(SystemTableTest, ImageServicesAnswerCallsWithoutAnImage) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  EFI_HANDLE image = nullptr;
  UINTN exitSize = 0;
  CHAR16* exitData = nullptr;
  struct Case {
    const char* name;
    std::function<EFI_STATUS()> call;
    EFI_STATUS status;
  } cases[] = {
      {"LoadImage", [&] { return bs->LoadImage(FALSE, nullptr, nullptr, nullptr, 0, &image); }, EFI_INVALID_PARAMETER},
      {"StartImage", [&] { return bs->StartImage(image, &exitSize, &exitData); }, EFI_INVALID_PARAMETER},
      {"Exit", [&] { return bs->Exit(image, EFI_SUCCESS, 0, nullptr); }, EFI_INVALID_PARAMETER},
      {"UnloadImage", [&] { return bs->UnloadImage(image); }, EFI_INVALID_PARAMETER},
      {"ExitBootServices", [&] { return bs->ExitBootServices(image, 0); }, EFI_INVALID_PARAMETER},
  };
  hosted::EventLog::Clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.status);
  }
  for (const std::string& line : hosted::EventLog::Lines())
    EXPECT_EQ(line.find("\"kind\": \"service.unsupported\""), std::string::npos) << line;
  EXPECT_NE(st->BootServices, nullptr) << "a refused ExitBootServices leaves the services";
}

}  // namespace

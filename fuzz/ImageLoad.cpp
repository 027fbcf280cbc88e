// Fuzzes LoadImage over a source buffer under an enforced security policy, then StartImage: the
// input is an image file. Its headers are checked, its certificate table and signatures read and
// verified (the policy trusts every certificate the input's own signatures carry, so that a
// well-signed input reaches the signature check itself), its HII resource placed and its script
// parsed; an application whose script neither resets nor hands off is run (an application is
// gone when it returns; a started driver would stay resident). Every other image is unloaded.
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/support/FuzzBoot.h"
#include "platform/Platform.h"
#include "platform/image/Images.h"
#include "platform/image/PeImage.h"
#include "platform/image/ScriptedImage.h"
#include "platform/image/Security.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LoadedImage.h"

namespace {

// The certificates of the input's signatures, as DER.
std::vector<hosted::crypto::Certificate> CarriedCertificates(std::span<const uint8_t> file) {
  std::vector<hosted::crypto::Certificate> found;
  hosted::pe::ImageHeaders headers;
  std::vector<hosted::pe::CertificateEntry> entries;
  if (hosted::pe::CheckImage(file, &headers) != EFI_SUCCESS ||
      hosted::pe::ReadCertificates(file, headers, &entries) != EFI_SUCCESS)
    return found;
  for (const auto& e : entries) {
    const unsigned char* p = e.data.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(e.data.size()));
    if (p7 && PKCS7_type_is_signed(p7) && p7->d.sign && p7->d.sign->cert) {
      for (int i = 0; i < sk_X509_num(p7->d.sign->cert) && found.size() < 8; ++i) {
        unsigned char* out = nullptr;
        int length = i2d_X509(sk_X509_value(p7->d.sign->cert, i), &out);
        if (length > 0) found.emplace_back(out, out + length);
        OPENSSL_free(out);
      }
    }
    PKCS7_free(p7);
  }
  // A signature the parser refused leaves its reasons in the thread's error queue, on the heap.
  ERR_clear_error();
  return found;
}

// An application whose script, when it has one, does not end the boot.
bool Startable(std::span<const uint8_t> file) {
  hosted::pe::ImageHeaders headers;
  if (hosted::pe::CheckImage(file, &headers) != EFI_SUCCESS ||
      headers.subsystem != hosted::pe::kSubsystemEfiApplication)
    return false;
  std::span<const uint8_t> section;
  if (hosted::pe::FindSection(file, headers, hosted::image::kScriptSection, &section) != EFI_SUCCESS) return true;
  std::vector<hosted::image::ScriptStep> steps;
  std::string error;
  if (!hosted::image::ParseImageScript(std::string_view(reinterpret_cast<const char*>(section.data()), section.size()),
                                       &steps, &error))
    return true;
  for (const auto& step : steps)
    if (step.kind == hosted::image::ScriptStep::Reset || step.kind == hosted::image::ScriptStep::BootOs) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> file(data, size);
  hosted::image::SecurityPolicy policy;
  policy.enforced = true;
  policy.allowedSigners = CarriedCertificates(file);
  const bool startable = Startable(file);
  fuzzboot::RunInput([&] {
    EFI_BOOT_SERVICES* bs = hosted::BootServices();
    hosted::image::SetSecurityPolicy(policy);
    EFI_LOADED_IMAGE_PROTOCOL parentImage{};
    EFI_HANDLE parent = nullptr;
    if (bs->InstallProtocolInterface(&parent, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &parentImage)) return;
    EFI_HANDLE image = nullptr;
    EFI_STATUS status = bs->LoadImage(FALSE, parent, nullptr, const_cast<uint8_t*>(data), size, &image);
    if (status == EFI_SUCCESS && startable) {
      UINTN exitSize = 0;
      CHAR16* exitData = nullptr;
      bs->StartImage(image, &exitSize, &exitData);
      if (exitData) bs->FreePool(exitData);
    }
    if (image && hosted::image::IsLoadedImage(image)) bs->UnloadImage(image);
    bs->UninstallProtocolInterface(parent, &gEfiLoadedImageProtocolGuid, &parentImage);
  });
  return 0;
}

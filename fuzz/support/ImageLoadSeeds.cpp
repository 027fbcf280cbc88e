/*
 * Builds the images by hand rather than storing binaries: short scripts become PE images, one of
 * them is signed once and then again, and the last image is put together section by section. The
 * signer takes its key and certificate as file paths, so a throwaway pair goes into a temporary
 * folder first and is removed once both signatures exist. The RSA key is new on every run, so the
 * signed seeds differ from run to run while the others do not depend on it.
 */
#include "fuzz/support/ImageLoadSeeds.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "tools/lib/ImageSigner.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/PeBuilder.h"
#include "tools/lib/ScriptedImageBuilder.h"

namespace fuzzseeds {
namespace {

constexpr EFI_GUID kListGuid = {0x5F1C7A20, 0x3D9E, 0x4B61, {0x8A, 0x4F, 0x12, 0xC0, 0x7E, 0x93, 0x2B, 0x56}};

// A self-signed key pair in PEM files of a temporary folder; the folder's path.
std::string MakeKey() {
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/fwsetup-seedkey-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
  std::string dir = pattern;
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("no key");
  // X.509 counts versions from zero, so 2 means v3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3650L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("fwsetup fuzz seed"), -1,
                             -1, 0);
  // Issuer equal to subject makes the certificate self-signed. Names, dates and public key must
  // all be set before X509_sign, which covers them.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  std::FILE* k = std::fopen((dir + "/seed.key").c_str(), "w");
  std::FILE* c = std::fopen((dir + "/seed.crt").c_str(), "w");
  if (!k || !c || !PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) || !PEM_write_X509(c, cert))
    throw std::runtime_error("cannot write the key");
  // Closing flushes the buffered PEM text; the signer opens these files by path later.
  std::fclose(k);
  std::fclose(c);
  X509_free(cert);
  EVP_PKEY_free(key);
  return dir;
}

}  // namespace

std::vector<std::pair<std::string, tools::Bytes>> ImageLoadSeeds() {
  std::vector<std::pair<std::string, tools::Bytes>> seeds;
  const tools::Bytes loader = tools::BuildScriptedImage(
      "print \"Demo loader\\n\"\nset LoaderRan global bs,rt 01\nfail EFI_LOAD_ERROR \"no kernel\"\n");
  seeds.emplace_back("scripted-application", loader);
  seeds.emplace_back("scripted-driver", tools::BuildScriptedImage("return EFI_SUCCESS\n", 11));
  seeds.emplace_back("os-loader", tools::BuildScriptedImage("boot-os\n"));

  const std::string dir = MakeKey();
  const tools::Bytes signedLoader = tools::SignPeImage(loader, dir + "/seed.key", dir + "/seed.crt");
  seeds.emplace_back("signed-application", signedLoader);
  seeds.emplace_back("signed-twice", tools::SignPeImage(signedLoader, dir + "/seed.key", dir + "/seed.crt"));
  // rmdir removes only an empty folder, so both files go first.
  unlink((dir + "/seed.key").c_str());
  unlink((dir + "/seed.crt").c_str());
  rmdir(dir.c_str());

  tools::PeImage withList;
  withList.subsystem = 10;
  withList.sections.push_back({".text", tools::Bytes(16, 0xC3)});
  withList.sections.push_back({".fwsim", tools::Bytes{'r', 'e', 't', 'u', 'r', 'n', ' ', '0', 'x', '0'}, 0x40000040});
  // The list carries its GUID but no packages.
  withList.resources.push_back({u"HII", tools::PackageListBuilder(kListGuid).Build()});
  seeds.emplace_back("application-with-hii", tools::BuildPeImage(withList));
  return seeds;
}

}  // namespace fuzzseeds

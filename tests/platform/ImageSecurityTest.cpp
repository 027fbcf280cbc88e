// The loader's security policy through LoadImage and StartImage, with images signed by the
// image signer of tools/ over keys that openssl makes: trusted and forbidden digests and signers,
// chains up to a trusted certificate, tampered images and broken certificate tables, and the two
// answers of a refusal (EFI_SECURITY_VIOLATION with a handle to unload, EFI_ACCESS_DENIED without).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/image/Images.h"
#include "platform/image/PeImage.h"
#include "platform/image/Security.h"
#include "tools/lib/ImageSigner.h"
#include "tools/lib/ScriptedImageBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LoadedImage.h"

namespace {

using tools::Bytes;

// Keys made once per test program: DB and OTHER stand alone, LEAF is signed by CA.
class Keys {
 public:
  // The pairs are made on the first call and shared by the later ones, since making RSA keys is
  // slow. The function-local static is destroyed at normal program exit, and its destructor then
  // deletes the directory.
  static Keys& Get() {
    static Keys keys;
    return keys;
  }
  bool Ready() const { return ready_; }
  std::string Key(const std::string& name) const { return dir_ + "/" + name + ".key"; }
  std::string Cert(const std::string& name) const { return dir_ + "/" + name + ".crt"; }
  Bytes Der(const std::string& name) const { return tools::CertificateDer(Cert(name)); }
  // The chain names become certificate paths that go into the signature beside the signer's own
  // certificate. The input stays as it was and the signed file is returned. Signing a file that
  // already carries a signature adds a second entry, which the digest test relies on.
  Bytes Sign(const Bytes& image, const std::string& name, const std::vector<std::string>& chain = {}) const {
    std::vector<std::string> paths;
    for (const std::string& c : chain) paths.push_back(Cert(c));
    return tools::SignPeImage(image, Key(name), Cert(name), paths);
  }

 private:
  Keys() {
    char pattern[] = "/tmp/fwsetup-imagekeys-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern must be a writable array. When it fails,
    // ready_ stays false and dir_ stays empty, which keeps the destructor from removing anything.
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    std::string self = "openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 ";
    std::string script = "cd " + dir_ + " && ";
    // The three self-signed pairs are made in parallel, each as a background job in its own shell
    // group. The LEAF request that follows runs in the foreground, and the wait after it must stay
    // in front of the signing step, because CA.crt and CA.key come from one of the background
    // jobs.
    for (const char* key : {"DB", "OTHER", "CA"})
      script += "{ " + self + "-subj '/CN=fwsetup image test " + key + "/' -keyout " + key + ".key -out " + key +
                ".crt >/dev/null 2>&1 & } && ";
    script +=
        "openssl req -new -newkey rsa:2048 -nodes -subj '/CN=fwsetup image test LEAF/' -keyout LEAF.key -out LEAF.csr "
        ">/dev/null 2>&1 && wait && "
        "openssl x509 -req -in LEAF.csr -CA CA.crt -CAkey CA.key -CAcreateserial -days 3650 -sha256 -out LEAF.crt "
        ">/dev/null 2>&1";
    ready_ = std::system(script.c_str()) == 0;
  }
  ~Keys() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  bool ready_ = false;
};

// Copies the tool's digest into the platform's digest type, so that both sides can be compared and
// a policy can list it.
hosted::image::Digest DigestOf(const Bytes& image) {
  tools::ImageDigest d = tools::PeImageDigest(image);
  hosted::image::Digest out;
  std::copy(d.begin(), d.end(), out.begin());
  return out;
}

// A policy that is switched on with all its lists empty. It refuses an unsigned image, as the last
// test shows, so each case adds just the entries it is about.
hosted::image::SecurityPolicy Enforced() {
  hosted::image::SecurityPolicy policy;
  policy.enforced = true;
  return policy;
}

class ImageSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no case runs without keys.
    ASSERT_TRUE(Keys::Get().Ready()) << "openssl could not make the keys";
    st_ = hosted::PlatformStart(hosted::PlatformOptions{});
    bs_ = st_->BootServices;
    parentImage_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    // parent_ is null on entry, so this call creates a new handle and stores it there. LoadImage
    // then gets a parent handle that carries the loaded image protocol, as a real caller's would.
    ASSERT_EQ(
        bs_->InstallProtocolInterface(&parent_, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &parentImage_),
        EFI_SUCCESS);
  }
  void TearDown() override { hosted::PlatformStop(); }

  EFI_STATUS Load(const Bytes& file, EFI_HANDLE* image) {
    // The image comes from memory, so the device path is null and the boot policy FALSE. The cast
    // is there because the service's parameter is not const.
    return bs_->LoadImage(FALSE, parent_, nullptr, const_cast<uint8_t*>(file.data()), file.size(), image);
  }
  // The log grows over the whole boot, so the last matching line belongs to the latest LoadImage.
  // The result is empty when nothing was loaded yet.
  std::string LastLoadEvent() {
    std::string last;
    for (const std::string& line : hosted::EventLog::Lines())
      if (line.find("\"kind\": \"image.load\"") != std::string::npos) last = line;
    return last;
  }

  EFI_SYSTEM_TABLE* st_ = nullptr;
  EFI_BOOT_SERVICES* bs_ = nullptr;
  EFI_HANDLE parent_ = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL parentImage_{};
};

// Signs one image zero, one and two times and compares the digest that the platform computes with
// the signer's digest of the unsigned image. If the two disagreed, the signed cases of the policy
// test could not be trusted to fail or pass for the reason they name.
TEST_F(ImageSecurityTest, TheSignersDigestIsThePlatformsDigest) {
  const Keys& keys = Keys::Get();
  const Bytes image = tools::BuildScriptedImage("return EFI_SUCCESS\n");
  const Bytes signedOnce = keys.Sign(image, "DB");
  const Bytes signedTwice = keys.Sign(signedOnce, "OTHER");
  for (const Bytes* file : {&image, &signedOnce, &signedTwice}) {
    hosted::pe::ImageHeaders headers;
    ASSERT_EQ(hosted::pe::CheckImage(*file, &headers), EFI_SUCCESS);
    hosted::image::Digest digest{};
    ASSERT_TRUE(hosted::image::ImageDigest(*file, headers, &digest));
    EXPECT_EQ(digest, DigestOf(image)) << "signatures are outside what they cover";
    std::vector<hosted::pe::CertificateEntry> entries;
    // An unsigned file answers EFI_NOT_FOUND with no entries, which sets it apart from a table
    // that is present but unreadable.
    EXPECT_EQ(hosted::pe::ReadCertificates(*file, headers, &entries), file == &image ? EFI_NOT_FOUND : EFI_SUCCESS);
    EXPECT_EQ(entries.size(), file == &signedTwice ? 2u : file == &signedOnce ? 1u : 0u);
    for (const auto& e : entries) {
      // In a PE certificate entry these are revision 2.0 and the type for PKCS#7 signed data.
      EXPECT_EQ(e.revision, 0x0200);
      EXPECT_EQ(e.type, 0x0002);
    }
  }
}

// Each case: an image, a policy, and what LoadImage and StartImage answer.
TEST_F(ImageSecurityTest, ThePolicyDecidesWhatLoadsAndStarts) {
  const Keys& keys = Keys::Get();
  const Bytes image = tools::BuildScriptedImage("return EFI_SUCCESS\n");
  const Bytes byDb = keys.Sign(image, "DB");
  const Bytes byLeaf = keys.Sign(image, "LEAF");
  const Bytes byLeafWithChain = keys.Sign(image, "LEAF", {"CA"});
  const Bytes byOther = keys.Sign(image, "OTHER");
  Bytes tampered = byDb;
  tampered[0x201] ^= 0x01;    // a byte of the code, after signing
  Bytes badSignature = byDb;  // the last byte of the signature value itself
  // Reads the file offset of the certificate table from the PE32+ headers: the PE header at 0x40,
  // 24 bytes of signature and file header, then the fifth data directory at 112 + 4 * 8 = 144 in
  // the optional header. That sums to 0xE8. Unlike other directories, this one holds a file offset
  // and not an RVA.
  const size_t table = tools::ReadU32(byDb, 0x40 + 24 + 144);
  // An entry begins with its own length, header included, so table + length - 1 is its last byte.
  // With a table at 0x400 and a length of 0x500, byte 0x8FF is flipped. The signed content and the
  // certificates stay intact.
  badSignature[table + tools::ReadU32(byDb, table) - 1] ^= 0x01;
  Bytes brokenTable = byDb;
  tools::PatchU32(brokenTable, tools::ReadU32(brokenTable, 0x40 + 24 + 144), 0x7FFFFFFF);  // its first entry's length

  hosted::image::SecurityPolicy trustDb = Enforced();
  trustDb.allowedSigners = {keys.Der("DB")};
  hosted::image::SecurityPolicy trustCa = Enforced();
  trustCa.allowedSigners = {keys.Der("CA")};
  hosted::image::SecurityPolicy trustDigest = Enforced();
  trustDigest.allowedDigests = {DigestOf(image)};
  // The forbidding policies start as copies of a trusting one, so the same image is both allowed
  // and forbidden. A refusal then proves that the forbidden lists win over the allowed ones.
  hosted::image::SecurityPolicy forbidDigest = trustDb;
  forbidDigest.forbiddenDigests = {DigestOf(image)};
  hosted::image::SecurityPolicy forbidDb = trustDb;
  forbidDb.forbiddenSigners = {keys.Der("DB")};
  hosted::image::SecurityPolicy forbidCa = trustCa;
  forbidCa.forbiddenSigners = {keys.Der("CA")};
  hosted::image::SecurityPolicy digestButForbiddenSigner = trustDigest;
  digestButForbiddenSigner.forbiddenSigners = {keys.Der("DB")};

  // file is a reference, and one row binds it to a temporary that Sign returns. Brace
  // initialization of an aggregate extends that temporary's life to the array's. Giving Case a
  // constructor would end this and leave the reference dangling.
  struct Case {
    const char* name;
    const Bytes& file;
    hosted::image::SecurityPolicy policy;
    EFI_STATUS load;
    const char* why;
  } cases[] = {
      {"no policy: unsigned", image, {}, EFI_SUCCESS, "no policy enforced"},
      {"no policy: signed by anyone", byOther, {}, EFI_SUCCESS, "no policy enforced"},
      {"unsigned", image, trustDb, EFI_SECURITY_VIOLATION, "unsigned and not allowed"},
      {"signed by the trusted signer", byDb, trustDb, EFI_SUCCESS, "signed by an allowed signer"},
      {"signed by another", byOther, trustDb, EFI_SECURITY_VIOLATION, "no allowed signer"},
      {"signed twice, once by the trusted signer", keys.Sign(byOther, "DB"), trustDb, EFI_SUCCESS, "allowed signer"},
      {"a leaf of the trusted CA", byLeaf, trustCa, EFI_SUCCESS, "allowed signer"},
      {"a leaf with its chain", byLeafWithChain, trustCa, EFI_SUCCESS, "allowed signer"},
      {"a leaf, where only its CA's sibling is trusted", byLeaf, trustDb, EFI_SECURITY_VIOLATION, "no allowed signer"},
      {"changed after signing", tampered, trustDb, EFI_SECURITY_VIOLATION, "no allowed signer"},
      {"a signature value that does not verify", badSignature, trustDb, EFI_SECURITY_VIOLATION, "no allowed signer"},
      {"a certificate table that cannot be read", brokenTable, trustDb, EFI_SECURITY_VIOLATION, "cannot be read"},
      {"an allowed digest, unsigned", image, trustDigest, EFI_SUCCESS, "digest is allowed"},
      {"an allowed digest, signed by another", byOther, trustDigest, EFI_SUCCESS, "digest is allowed"},
      {"a forbidden digest beats a trusted signer", byDb, forbidDigest, EFI_ACCESS_DENIED, "digest is forbidden"},
      {"a forbidden signer beats a trusted one", byDb, forbidDb, EFI_ACCESS_DENIED, "forbidden signer"},
      {"a forbidden signer beats an allowed digest", byDb, digestButForbiddenSigner, EFI_ACCESS_DENIED,
       "forbidden signer"},
      {"a forbidden CA forbids its leaves", byLeaf, forbidCa, EFI_ACCESS_DENIED, "forbidden signer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the policy of the previous case, so the cases do not depend on their order.
    hosted::image::SetSecurityPolicy(c.policy);
    // Taken before the load and compared after the image is gone, so a block kept by either a
    // refusal or a normal run shows up as a leak.
    const size_t blocks = hosted::pool::LiveBlocks();
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(Load(c.file, &handle), c.load);
    EXPECT_NE(LastLoadEvent().find(c.why), std::string::npos) << LastLoadEvent();
    if (c.load == EFI_ACCESS_DENIED) {
      EXPECT_EQ(handle, nullptr) << "nothing was loaded";
      EXPECT_EQ(hosted::pool::LiveBlocks(), blocks);
      continue;
    }
    ASSERT_NE(handle, nullptr);
    VOID* loaded = nullptr;
    EXPECT_EQ(bs_->HandleProtocol(handle, &gEfiLoadedImageProtocolGuid, &loaded), EFI_SUCCESS);
    if (c.load == EFI_SECURITY_VIOLATION) {
      // The image is there, but may not start; the caller unloads it.
      EXPECT_EQ(bs_->StartImage(handle, nullptr, nullptr), EFI_SECURITY_VIOLATION);
      // The refused start must leave the image loaded, otherwise the caller's UnloadImage below
      // would act on a handle that is gone.
      EXPECT_TRUE(hosted::image::IsLoadedImage(handle));
      EXPECT_EQ(bs_->UnloadImage(handle), EFI_SUCCESS);
    } else {
      // The script returns at once, and the image is unloaded on its return, so this branch has no
      // UnloadImage and still has to pass the two checks below.
      EXPECT_EQ(bs_->StartImage(handle, nullptr, nullptr), EFI_SUCCESS);
    }
    EXPECT_FALSE(hosted::image::IsLoadedImage(handle));
    EXPECT_EQ(hosted::pool::LiveBlocks(), blocks);
  }
}

TEST_F(ImageSecurityTest, EveryBootStartsWithoutAPolicy) {
  // The empty enforced policy makes the first load fail, which proves that it was in force before
  // the restart.
  hosted::image::SetSecurityPolicy(Enforced());
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(Load(tools::BuildScriptedImage(""), &handle), EFI_SECURITY_VIOLATION);
  TearDown();
  // The old handle belongs to the platform that was stopped. SetUp must find null here, so that
  // the protocol goes onto a new handle of the new boot.
  parent_ = nullptr;
  SetUp();
  EXPECT_FALSE(hosted::image::CurrentSecurityPolicy().enforced);
  EXPECT_EQ(Load(tools::BuildScriptedImage(""), &handle), EFI_SUCCESS);
}

}  // namespace

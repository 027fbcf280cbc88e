// The one-way password encoding on the running platform: case-insensitive and deterministic per
// machine, never reversible, empty stays all zero, the salt variable made once, the plain stored
// form accepted and replaced at the next store, and every copy wiped before it is freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "driver/HookMembers.h"
#include "engine/base/BaseLib.h"
#include "engine/hooks/HookList.h"
#include "engine/values/PasswordEncoding.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/crypto/Crypto.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Protocol/Hash.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr UINTN kField = 40;  // a 20-character setup password

// Builds a field as storage holds it: two bytes per character with zeros behind. Text longer than
// the field is cut, so 20 characters fill all 40 bytes without a terminator, and u"SECRET" with
// size 12 gives just its six characters.
Bytes Field(const std::u16string& text, UINTN size = kField) {
  Bytes bytes(size, 0);
  std::memcpy(bytes.data(), text.data(), std::min<size_t>(text.size() * 2, size));
  return bytes;
}

// An empty needle counts as found in a non-empty haystack, so the EXPECT_FALSE checks need a
// needle with bytes in it.
bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Every pool block freed while watching must be all zero.
std::map<const void*, size_t> gBlockSizes;
// Snapshots of the freed blocks, taken while their memory is still valid.
std::vector<Bytes> gFreed;
EFI_ALLOCATE_POOL gRealAllocatePool = nullptr;
EFI_FREE_POOL gRealFreePool = nullptr;
// FreePool is told only the address, so the size has to be noted here. A failed allocation leaves
// no entry.
EFI_STATUS EFIAPI WatchingAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  EFI_STATUS status = gRealAllocatePool(Type, Size, Buffer);
  if (!EFI_ERROR(status)) gBlockSizes[*Buffer] = Size;
  return status;
}
// The bytes are copied before the real free, after which they may not be read. A block allocated
// before the watch began has no known size and is passed on without a snapshot.
EFI_STATUS EFIAPI WatchingFreePool(VOID* Buffer) {
  auto it = gBlockSizes.find(Buffer);
  if (it != gBlockSizes.end()) {
    const uint8_t* bytes = static_cast<const uint8_t*>(Buffer);
    gFreed.emplace_back(bytes, bytes + it->second);
    gBlockSizes.erase(it);
  }
  return gRealFreePool(Buffer);
}

class PasswordEncodingTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(1); }
  void TearDown() override {
    hosted::crypto::Reset();
    driverboot::Stop();
  }

  // A fresh machine (empty variable store) whose random source gives the seed's stream.
  void Boot(uint64_t seed) {
    // SetUp has already started a platform when a test calls Boot itself, and that one is stopped
    // first.
    if (hosted::PlatformRunning()) driverboot::Stop();
    st = driverboot::Start();
    hosted::crypto::Reset();
    // The crypto protocols go into the new platform's boot services, so this follows Start. The
    // seed has to be set before the first encoding, which draws the salt.
    hosted::crypto::Install(st->BootServices);
    hosted::crypto::SeedRng(seed);
  }

  // Encodes in place and returns the same buffer. The status is handed on only when result is
  // given; otherwise the tests judge by the bytes.
  Bytes Encode(const std::u16string& text, UINTN size = kField, UINTN* result = nullptr) {
    Bytes bytes = Field(text, size);
    UINTN r = DefaultEncodePassword(reinterpret_cast<UINTN>(bytes.data()), size);
    if (result != nullptr) *result = r;
    return bytes;
  }

  // The 64-byte buffer is shrunk to the size GetVariable reports, so the caller can check the
  // salt's length. On an error the salt comes back empty.
  EFI_STATUS ReadSalt(Bytes* salt, UINT32* attributes) {
    salt->assign(64, 0);
    UINTN size = salt->size();
    EFI_STATUS status = st->RuntimeServices->GetVariable(const_cast<CHAR16*>(kPasswordSaltVariableName),
                                                         const_cast<EFI_GUID*>(&gPasswordSaltVariableGuid), attributes,
                                                         &size, salt->data());
    salt->resize(EFI_ERROR(status) ? 0 : size);
    return status;
  }

  EFI_SYSTEM_TABLE* st = nullptr;
};

TEST_F(PasswordEncodingTest, EitherCaseEncodesAlike) {
  // The first two pairs cover all 26 letters between them, and the first fills the field to its
  // last byte.
  struct Case {
    std::u16string typed, other;
  } cases[] = {
      {u"abcdefghijklmnopqrst", u"ABCDEFGHIJKLMNOPQRST"},
      {u"uvwxyz", u"UVWXYZ"},
      {u"PassWord1", u"pASSwORD1"},
      {u"a", u"A"},
      {u"z{`@[", u"Z{`@["},  // the neighbours of the letters stay as they are
  };
  for (const Case& c : cases) {
    Bytes a = Encode(c.typed);
    EXPECT_EQ(a, Encode(c.other));
    EXPECT_EQ(a, Encode(c.typed)) << "the same machine gives the same bytes";
    EXPECT_TRUE(StoredPasswordMatches(a.data(), c.typed.c_str(), kField));
    EXPECT_TRUE(StoredPasswordMatches(a.data(), c.other.c_str(), kField));
  }
  // The two codes, 0x7B and 0x5B, differ by 0x20 just as a letter and its capital do, so folding
  // without a range check would make them equal.
  EXPECT_NE(Encode(u"{"), Encode(u"["));
  Bytes stored = Encode(u"secret");
  EXPECT_FALSE(StoredPasswordMatches(stored.data(), u"secreu", kField));
  EXPECT_FALSE(StoredPasswordMatches(stored.data(), u"secre", kField));
  EXPECT_FALSE(StoredPasswordMatches(stored.data(), u"", kField));
}

TEST_F(PasswordEncodingTest, EmptyStaysAllZeroAndOthersNeverStartWithZero) {
  Bytes empty(kField, 0);
  EXPECT_EQ(Encode(u""), empty);
  Bytes tail = Field(u"\0LEFTOVER", kField);  // nothing before the first zero unit
  ASSERT_EQ(DefaultEncodePassword(reinterpret_cast<UINTN>(tail.data()), kField), 0u);
  EXPECT_EQ(tail, empty);
  EXPECT_TRUE(StoredPasswordMatches(empty.data(), u"", kField));

  // An empty password is stored as all zeros, so a set one must not begin with a zero unit.
  // Printable ASCII is tried one character at a time.
  for (char16_t c = 0x20; c <= 0x7E; ++c) {
    Bytes field = Encode(std::u16string(1, c));
    uint16_t first;
    std::memcpy(&first, field.data(), 2);
    EXPECT_NE(first, 0) << "character " << int(c);
    EXPECT_NE(field, empty);
  }
}

TEST_F(PasswordEncodingTest, StoredBytesHoldNoFormOfThePassword) {
  const std::string passwords[] = {"hunter", "Password1", "AAAAAAAAAAAAAAAAAAAA", "abc"};
  for (const std::string& p : passwords) {
    std::string upper = p;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::u16string wide(p.begin(), p.end());
    Bytes stored = Encode(wide);
    for (const std::string& form : {p, upper}) {
      Bytes ascii(form.begin(), form.end());
      Bytes le, be;
      // For 'a' the first form gives 61 00 and the second 00 61, so both byte orders are searched
      // for besides plain ASCII.
      for (char ch : form) {
        le.insert(le.end(), {static_cast<uint8_t>(ch), 0});
        be.insert(be.end(), {0, static_cast<uint8_t>(ch)});
      }
      EXPECT_FALSE(Contains(stored, ascii)) << p;
      EXPECT_FALSE(Contains(stored, le)) << p;
      EXPECT_FALSE(Contains(stored, be)) << p;
    }
  }
  // No position-wise scheme: one changed last character changes most of the field.
  Bytes a = Encode(u"PASSWORD"), b = Encode(u"PASSWORE");
  size_t differing = 0;
  // Starts behind the first unit, which holds the marker and not the digest. That leaves 38 bytes
  // and a limit of 28, so at least 29 must differ; unrelated bytes agree by chance about once in
  // 256.
  for (size_t i = 2; i < kField; ++i) differing += a[i] != b[i];
  EXPECT_GT(differing, (kField - 2) * 3 / 4);
}

TEST_F(PasswordEncodingTest, MachinesWithOtherSaltsStoreOtherBytes) {
  Bytes first = Encode(u"SAME");
  // Starting over empties the variable store, so the next encoding makes a new salt from the other
  // seed. Going back to seed 1 below shows that the salt alone made the difference.
  Boot(2);
  Bytes second = Encode(u"SAME");
  EXPECT_NE(first, second);
  EXPECT_FALSE(StoredPasswordMatches(first.data(), u"same", kField));
  Boot(1);
  EXPECT_EQ(Encode(u"SAME"), first) << "the same salt again";
}

TEST_F(PasswordEncodingTest, SaltVariableMadeOnceAndReused) {
  Bytes salt;
  UINT32 attributes = 0;
  // Booting does not make the salt; the first encoding does.
  EXPECT_EQ(ReadSalt(&salt, &attributes), EFI_NOT_FOUND);
  Bytes first = Encode(u"ONE");
  ASSERT_EQ(ReadSalt(&salt, &attributes), EFI_SUCCESS);
  EXPECT_EQ(attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(salt.size(), kPasswordSaltSize);
  EXPECT_NE(salt, Bytes(kPasswordSaltSize, 0));

  hosted::crypto::SeedRng(99);  // a remade salt would come out different
  Encode(u"TWO");
  EXPECT_EQ(Encode(u"ONE"), first);
  Bytes again;
  ASSERT_EQ(ReadSalt(&again, &attributes), EFI_SUCCESS);
  EXPECT_EQ(again, salt);
}

TEST_F(PasswordEncodingTest, SaltReadableAtRunTimeIsReplaced) {
  // The planted salt has the right length but attributes 7, which adds runtime access to the two
  // expected ones, so the attributes are what must get it rejected.
  Bytes planted(kPasswordSaltSize, 0x5A);
  ASSERT_EQ(st->RuntimeServices->SetVariable(const_cast<CHAR16*>(kPasswordSaltVariableName),
                                             const_cast<EFI_GUID*>(&gPasswordSaltVariableGuid), 7, planted.size(),
                                             planted.data()),
            EFI_SUCCESS);
  Encode(u"X");
  Bytes salt;
  UINT32 attributes = 0;
  ASSERT_EQ(ReadSalt(&salt, &attributes), EFI_SUCCESS);
  EXPECT_EQ(attributes, kPasswordSaltAttributes);
  EXPECT_NE(salt, planted);
}

TEST_F(PasswordEncodingTest, PlainStoredFormAcceptedThenReplacedAtTheNextStore) {
  Bytes plain = Field(u"OLDPASS");
  EXPECT_TRUE(StoredPasswordMatches(plain.data(), u"oldpass", kField));
  EXPECT_TRUE(StoredPasswordMatches(plain.data(), u"OLDPASS", kField));
  EXPECT_FALSE(StoredPasswordMatches(plain.data(), u"oldpas", kField));

  // A store goes through the encoding hook of the product's hook table.
  HookTableInUse = &HookList;
  CHAR16 typed[] = u"OLDPASS";
  // The copy is a pool block the caller has to free, so its bytes are taken into stored first.
  // They must equal those of a direct encoding.
  CHAR16* copy = EncodePasswordCopy(typed, kField);
  ASSERT_NE(copy, nullptr);
  Bytes stored(reinterpret_cast<uint8_t*>(copy), reinterpret_cast<uint8_t*>(copy) + kField);
  FreePoolAndClear(&copy);
  EXPECT_EQ(stored, Encode(u"OLDPASS"));
  // Only the 14 bytes of the seven characters are searched for; a full-size needle would include
  // the zero padding and prove less.
  EXPECT_FALSE(Contains(stored, Field(u"OLDPASS", 14)));
  EXPECT_TRUE(StoredPasswordMatches(stored.data(), u"oldpass", kField));
  EXPECT_FALSE(StoredPasswordMatches(stored.data(), u"newpass", kField));
}

TEST_F(PasswordEncodingTest, WithoutHashTheFieldMatchesNothing) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  VOID* hash = nullptr;
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->LocateProtocol(&gBoardHashProtocolGuid, nullptr, &hash), EFI_SUCCESS);
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &gBoardHashProtocolGuid, nullptr, &count, &handles), EFI_SUCCESS);
  // With a second provider the hash would still be found after the uninstall below.
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(bs->UninstallProtocolInterface(handles[0], &gBoardHashProtocolGuid, hash), EFI_SUCCESS);
  bs->FreePool(handles);
  UINTN result = 0;
  Bytes field = Encode(u"SECRET", kField, &result);
  // The encoding reports failure yet has overwritten the field: a marker stands in it and the
  // typed characters are gone. Such a field refuses even the right password.
  EXPECT_NE(result, 0u);
  uint16_t first;
  std::memcpy(&first, field.data(), 2);
  EXPECT_EQ(first, kUnencodedPasswordMarker);
  EXPECT_FALSE(Contains(field, Field(u"SECRET", 12)));
  EXPECT_FALSE(StoredPasswordMatches(field.data(), u"SECRET", kField));
  EXPECT_FALSE(StoredPasswordMatches(field.data(), u"OTHER", kField));
}

TEST_F(PasswordEncodingTest, FieldsOfOtherSizesAndOffsets) {
  // A field inside a record at an odd offset, and sizes around one digest.
  for (UINTN size : {2u, 34u, 35u, 66u, 80u}) {
    Bytes record(size + 1, 0);
    // Starts one byte into the record, so the field is not aligned for 16-bit units. Of the four
    // bytes of u"pw" a 2-byte field takes just the first character, as Field does for the
    // comparison below.
    std::memcpy(record.data() + 1, u"pw", std::min<UINTN>(4, size));
    ASSERT_EQ(DefaultEncodePassword(reinterpret_cast<UINTN>(record.data() + 1), size), 0u) << size;
    EXPECT_EQ(record[0], 0);
    uint16_t first;
    std::memcpy(&first, record.data() + 1, 2);
    if (size < kFullMarkerFieldSize) {
      EXPECT_EQ(first & kShortFieldMarkerMask, kShortFieldMarkerMask) << size;
    } else {
      EXPECT_EQ(first, kEncodedPasswordMarker) << size;
    }
    EXPECT_EQ(Bytes(record.begin() + 1, record.end()), Encode(u"PW", size)) << size;
  }
}

TEST_F(PasswordEncodingTest, ShortFieldsOpenOnlyWithTheirOwnPassword) {
  // A field holds (size / 2) characters; the other password differs within them.
  struct Case {
    UINTN size;
    // The pairs differ in a character, in order or in length. With 3 bytes there is room for one
    // character, since 3 / 2 is 1.
    std::u16string stored, other;
  } cases[] = {
      {2, u"A", u"B"},   {2, u"7", u"x"},  {2, u"q", u"%"},     {3, u"M", u"N"},     {4, u"AB", u"AC"},
      {4, u"PW", u"WP"}, {4, u"Z", u"ZZ"}, {6, u"ABC", u"ABD"}, {6, u"pin", u"nip"}, {6, u"K", u"KK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::string(c.stored.begin(), c.stored.end()));
    const Bytes field = Encode(c.stored, c.size);
    uint16_t first;
    std::memcpy(&first, field.data(), 2);
    if (c.size < kFullMarkerFieldSize) {
      EXPECT_EQ(first & kShortFieldMarkerMask, kShortFieldMarkerMask) << "recognisable as encoded";
      // Keeps an encoded short field apart from the marker of a failed encoding.
      EXPECT_LT(first, kUnencodedPasswordMarker);
    } else {
      EXPECT_EQ(first, kEncodedPasswordMarker);
    }
    EXPECT_TRUE(StoredPasswordMatches(field.data(), c.stored.c_str(), c.size));
    EXPECT_FALSE(StoredPasswordMatches(field.data(), c.other.c_str(), c.size));
    EXPECT_FALSE(StoredPasswordMatches(field.data(), u"", c.size));
  }

  // Of all one-character passwords (a-z fold onto A-Z) hardly any other opens a 2-byte field, and
  // none opens the bare marker such fields held before they kept a digest.
  const Bytes stored = Encode(u"A", 2);
  const Bytes bare = {0xFF, 0xFF};
  UINTN others = 0;
  for (char16_t c = 0x20; c <= 0x7E; ++c) {
    // 'a' would open the field through its capital and be counted as another password. Left are 95
    // - 26 = 69 characters, 68 of them other than 'A'.
    if (c >= u'a' && c <= u'z') continue;
    const char16_t typed[] = {c, 0};
    if (c != u'A' && StoredPasswordMatches(stored.data(), typed, 2)) others++;
    EXPECT_FALSE(StoredPasswordMatches(bare.data(), typed, 2)) << int(c);
  }
  // A 2-byte field has few bits for a digest, so one chance match is allowed.
  EXPECT_LE(others, 1u);
}

TEST_F(PasswordEncodingTest, EncodedBytesTypedInDoNotOpenTheField) {
  // Whoever can read a stored field cannot type its bytes instead of the password.
  const Bytes field = Encode(u"SECRET");
  std::u16string asText(kField / 2, 0);
  std::memcpy(asText.data(), field.data(), kField);
  // A zero unit would end the typed text early, and the refusal below could then come from its
  // length instead of its content.
  ASSERT_EQ(std::u16string(asText.c_str()).size(), asText.size()) << "the digest holds no zero unit";
  EXPECT_FALSE(StoredPasswordMatches(field.data(), asText.c_str(), kField));
  EXPECT_TRUE(StoredPasswordMatches(field.data(), u"secret", kField));
}

TEST_F(PasswordEncodingTest, CopiesAreWipedBeforeTheyAreFreed) {
  Bytes stored = Encode(u"TOPSECRET");
  Bytes plain = Field(u"TOPSECRET");
  EFI_BOOT_SERVICES* bs = st->BootServices;
  gRealAllocatePool = bs->AllocatePool;
  gRealFreePool = bs->FreePool;
  // The watchers call through the two saved pointers, so those are set first.
  bs->AllocatePool = WatchingAllocatePool;
  bs->FreePool = WatchingFreePool;
  EXPECT_TRUE(StoredPasswordMatches(stored.data(), u"topsecret", kField));
  EXPECT_TRUE(StoredPasswordMatches(plain.data(), u"topsecret", kField));
  EXPECT_FALSE(StoredPasswordMatches(stored.data(), u"wrong", kField));
  Encode(u"TOPSECRET");
  bs->AllocatePool = gRealAllocatePool;
  bs->FreePool = gRealFreePool;
  // Four calls were watched and at least four freed blocks are expected; without this bound the
  // loop below would pass on an empty list.
  EXPECT_GE(gFreed.size(), 4u);
  for (const Bytes& block : gFreed) EXPECT_EQ(block, Bytes(block.size(), 0));
}

}  // namespace

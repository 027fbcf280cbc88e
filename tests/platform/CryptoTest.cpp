// The platform's random source and the board's hash protocol: SHA-256 known answers, messages in
// pieces, the seeded stream and the protocol calls' checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/crypto/Crypto.h"
#include "uefi/Protocol/Hash.h"
#include "uefi/Protocol/Rng.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes two lowercase digits per byte, high nibble first, so 0xBA becomes "ba" and a 32-byte
// digest becomes 64 characters.
std::string Hex(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// Every test gets a freshly started platform with the crypto protocols installed. The seeded
// stream lives outside the fixture, so both SetUp and TearDown call Reset to keep one test's seed
// from reaching the next.
class CryptoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st = hosted::PlatformStart(hosted::PlatformOptions{});
    bs = st->BootServices;
    hosted::crypto::Reset();
    hosted::crypto::Install(bs);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use hash and rng
    // without null checks.
    ASSERT_EQ(bs->LocateProtocol(&gBoardHashProtocolGuid, nullptr, reinterpret_cast<VOID**>(&hash)), EFI_SUCCESS);
    ASSERT_EQ(bs->LocateProtocol(&gEfiRngProtocolGuid, nullptr, reinterpret_cast<VOID**>(&rng)), EFI_SUCCESS);
  }
  void TearDown() override {
    hosted::crypto::Reset();
    hosted::PlatformStop();
  }

  // Hashes the pieces as one message through two parallel arrays, one of addresses and one of
  // lengths. The addresses point into the caller's strings, which must stay alive until
  // HashElements returns. An empty list gives a count of 0 with empty arrays.
  std::string Digest(const std::vector<std::string>& pieces) {
    std::vector<const UINT8*> addresses;
    std::vector<UINTN> lengths;
    for (const std::string& piece : pieces) {
      addresses.push_back(reinterpret_cast<const UINT8*>(piece.data()));
      lengths.push_back(piece.size());
    }
    uint8_t digest[kSha256DigestSize] = {};
    EFI_STATUS status =
        hash->HashElements(hash, &gEfiHashAlgorithmSha256Guid, pieces.size(), addresses.data(), lengths.data(), digest);
    // "error" can't equal a hex digest, so a failed call shows up as a mismatch in the caller's
    // comparison.
    return status == EFI_SUCCESS ? Hex(digest, sizeof digest) : "error";
  }

  // The buffer starts as zeros, so a call that reported success without writing would return
  // zeros. EXPECT is used because gtest's ASSERT macros can't be used in a function that returns a
  // value.
  Bytes Draw(size_t size) {
    Bytes bytes(size, 0);
    EXPECT_EQ(rng->GetRNG(rng, nullptr, size, bytes.data()), EFI_SUCCESS);
    return bytes;
  }

  EFI_SYSTEM_TABLE* st = nullptr;
  EFI_BOOT_SERVICES* bs = nullptr;
  BOARD_HASH_PROTOCOL* hash = nullptr;
  EFI_RNG_PROTOCOL* rng = nullptr;
};

TEST_F(CryptoTest, Sha256GivesTheKnownDigests) {
  // 1,000,000 bytes is exactly 15,625 blocks of 64, so the padding needs a block of its own.
  const std::string million(1000000, 'a');
  // Rows with the same digest hold the same message cut differently: no piece and one empty piece
  // both mean the empty message, and "a", "", "bc" must equal "abc". The 56-character message
  // tests the padding: 56 bytes, the 0x80 marker and the 8-byte length make 65, one more than a
  // block holds, so a second block is needed. Its split row cuts it after 32 bytes.
  struct Case {
    std::vector<std::string> pieces;
    const char* digest;
  } cases[] = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{""}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"a", "", "bc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"},
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {{"abcdbcdecdefdefgefghfghighijhijk", "ijkljklmklmnlmnomnopnopq"},
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {{million}, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Digest(c.pieces), c.digest) << c.pieces.size() << " pieces";
}

TEST_F(CryptoTest, OneMessageHashAndSize) {
  UINTN size = 0;
  EXPECT_EQ(hash->GetHashSize(hash, &gEfiHashAlgorithmSha256Guid, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 32u);
  uint8_t digest[32] = {};
  // Hash takes the address of a pointer to the output, so the array needs this separate pointer
  // variable.
  UINT8* out = digest;
  const char* message = "abc";
  ASSERT_EQ(hash->Hash(hash, &gEfiHashAlgorithmSha256Guid, FALSE, reinterpret_cast<const UINT8*>(message), 3, &out),
            EFI_SUCCESS);
  EXPECT_EQ(Hex(digest, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The only change from the call above is the extend flag: continuing an earlier hash is refused.
  EXPECT_EQ(hash->Hash(hash, &gEfiHashAlgorithmSha256Guid, TRUE, reinterpret_cast<const UINT8*>(message), 3, &out),
            EFI_UNSUPPORTED);
}

TEST_F(CryptoTest, HashCallsAreChecked) {
  // A real algorithm GUID, but one that this protocol doesn't offer. It must be refused by the
  // size query and by the hashing call alike.
  constexpr EFI_GUID kSha1 = {0x2AE9D80F, 0x3FB2, 0x4095, {0xB7, 0xB1, 0xE9, 0x31, 0x57, 0xB9, 0x46, 0xB6}};
  const UINT8 byte = 0;
  const UINT8* addresses[] = {&byte};
  const UINT8* none[] = {nullptr};
  const UINTN one[] = {1};
  uint8_t digest[32];
  UINTN size = 0;
  EXPECT_EQ(hash->GetHashSize(hash, &kSha1, &size), EFI_UNSUPPORTED);
  EXPECT_EQ(hash->HashElements(hash, &kSha1, 1, addresses, one, digest), EFI_UNSUPPORTED);
  // Each of these three calls spoils a single argument: a null address for a piece of length 1,
  // then no address array, then no room for the digest.
  EXPECT_EQ(hash->HashElements(hash, &gEfiHashAlgorithmSha256Guid, 1, none, one, digest), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hash->HashElements(hash, &gEfiHashAlgorithmSha256Guid, 1, nullptr, one, digest), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hash->HashElements(hash, &gEfiHashAlgorithmSha256Guid, 1, addresses, one, nullptr), EFI_INVALID_PARAMETER);
}

// 37 bytes is no multiple of a power-of-two block size above 1, so each draw also covers a partly
// used last block.
TEST_F(CryptoTest, SeededStreamRepeats) {
  hosted::crypto::SeedRng(42);
  Bytes first = Draw(37);
  hosted::crypto::SeedRng(42);
  Bytes again = Draw(37);
  EXPECT_EQ(first, again);
  hosted::crypto::SeedRng(43);
  EXPECT_NE(Draw(37), first);
  // A stream goes on: the next draw is not the first one again.
  hosted::crypto::SeedRng(42);
  // This draw is thrown away; it only moves the stream past the 37 bytes that first holds.
  Draw(37);
  EXPECT_NE(Draw(37), first);
}

TEST_F(CryptoTest, HostSourceDiffersBetweenDraws) {
  Bytes a = Draw(32), b = Draw(32);
  EXPECT_NE(a, b);
  // Draw hands over a zeroed buffer, so this catches a source that succeeds without filling it.
  EXPECT_NE(a, Bytes(32, 0));
  // Reset leaves a seeded stream for the host source again.
  hosted::crypto::SeedRng(7);
  Bytes seeded = Draw(32);
  hosted::crypto::Reset();
  // If Reset kept the seed and merely rewound the stream, this draw would repeat the seeded bytes.
  EXPECT_NE(Draw(32), seeded);
}

TEST_F(CryptoTest, GetInfoListsTheRawAlgorithm) {
  UINTN size = 0;
  // With no room and no list, the call reports the needed size, which is one GUID.
  EXPECT_EQ(rng->GetInfo(rng, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_GUID));
  // There is room for two GUIDs, so on success size must drop from 32 to the 16 bytes really
  // written.
  EFI_GUID list[2] = {};
  size = sizeof list;
  ASSERT_EQ(rng->GetInfo(rng, &size, list), EFI_SUCCESS);
  EXPECT_EQ(size, sizeof(EFI_GUID));
  EXPECT_TRUE(list[0] == gEfiRngAlgorithmRawGuid);

  EFI_GUID raw = gEfiRngAlgorithmRawGuid;
  // A valid GUID that names a hash, not a random number algorithm. GetRNG must compare the
  // algorithm, while a null one selects the default, as Draw relies on.
  EFI_GUID other = gEfiHashAlgorithmSha256Guid;
  uint8_t bytes[8];
  EXPECT_EQ(rng->GetRNG(rng, &raw, sizeof bytes, bytes), EFI_SUCCESS);
  EXPECT_EQ(rng->GetRNG(rng, &other, sizeof bytes, bytes), EFI_UNSUPPORTED);
  EXPECT_EQ(rng->GetRNG(rng, nullptr, 0, bytes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rng->GetRNG(rng, nullptr, sizeof bytes, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(CryptoTest, InstalledOncePerBoot) {
  // SetUp has already installed the protocols in this boot, so this second call must add no
  // further handle; the counts below stay at 1.
  hosted::crypto::Install(bs);
  for (const EFI_GUID* guid : {&gEfiRngProtocolGuid, &gBoardHashProtocolGuid}) {
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, guid, nullptr, &count, &handles), EFI_SUCCESS);
    EXPECT_EQ(count, 1u);
    // LocateHandleBuffer allocates the array from pool and leaves it to the caller to free.
    bs->FreePool(handles);
  }
  // The next boot has a new protocol database: Install puts them there again.
  hosted::PlatformStop();
  // st and bs are replaced because the stopped boot's tables are gone. hash and rng still come
  // from that boot and must not be used from here on. TearDown stops this second platform.
  st = hosted::PlatformStart(hosted::PlatformOptions{});
  bs = st->BootServices;
  hosted::crypto::Install(bs);
  VOID* found = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&gBoardHashProtocolGuid, nullptr, &found), EFI_SUCCESS);
}

}  // namespace

// The open link's checks of what the concentrator sends: malformed option lists, lengths beyond
// the frame, answers to no request of the link's, frames of another session or sender, each
// dropped without an answer; and well-formed packets answered within their own bytes.
#include <cstring>

#include "tests/update-net/PppoeFixture.h"

namespace ppptest {
namespace {

class PppPacketChecks : public PppoeTest {
 protected:
  void SetUp() override {
    PppoeTest::SetUp();
    if (HasFatalFailure()) return;
    tools::ConcentratorScript script;
    script.auth = tools::ConcentratorScript::Auth::Chap;
    ASSERT_EQ(Connect(script), EFI_SUCCESS);
    mnp_->peer = nullptr;  // from here the test is the concentrator
  }

  // A session frame from the concentrator; Length 0 takes the packet's size.
  tools::Frame SessionFrame(uint16_t protocol, std::vector<uint8_t> packet, int pppoeLengthDelta = 0,
                            uint16_t session = 0x1234, const uint8_t* source = tools::ScriptedConcentrator::kMac) {
    tools::Frame f(tools::FakeMnp::kClientMac, tools::FakeMnp::kClientMac + 6);
    f.insert(f.end(), source, source + 6);
    const uint16_t length = static_cast<uint16_t>(packet.size() + 2 + pppoeLengthDelta);
    f.insert(f.end(), {0x88, 0x64, 0x11, 0x00, static_cast<uint8_t>(session >> 8), static_cast<uint8_t>(session),
                       static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                       static_cast<uint8_t>(protocol >> 8), static_cast<uint8_t>(protocol)});
    f.insert(f.end(), packet.begin(), packet.end());
    return f;
  }

  // Delivers the frame and runs the dispatch; the frames the link sent in answer.
  std::vector<tools::Frame> Answers(const tools::Frame& frame) {
    const size_t before = mnp_->Sent().size();
    mnp_->Deliver(frame);
    bs_->Stall(1000);
    return std::vector<tools::Frame>(mnp_->Sent().begin() + static_cast<long>(before), mnp_->Sent().end());
  }

  LcpData* Lcp() { return static_cast<LcpData*>(FindPppProtocol(context_->Link, 1)->Data); }
};

TEST_F(PppPacketChecks, MalformedPacketsAreDroppedWithoutAnAnswer) {
  static const uint8_t kStranger[6] = {0x02, 0, 0, 0, 0, 0x99};
  const struct {
    const char* name;
    tools::Frame frame;
  } cases[] = {
      {"option length 0", SessionFrame(0xC021, {1, 9, 0, 8, 1, 0, 5, 6})},
      {"option length 1", SessionFrame(0xC021, {1, 9, 0, 6, 1, 1})},
      {"option past the packet", SessionFrame(0xC021, {1, 9, 0, 8, 1, 9, 5, 6})},
      {"IPCP option length 0", SessionFrame(0x8021, {1, 9, 0, 8, 3, 0, 0, 0})},
      {"packet length beyond the frame", SessionFrame(0xC021, {9, 9, 0, 40, 0, 0, 0, 0})},
      {"packet length below 4", SessionFrame(0xC021, {9, 9, 0, 3, 0, 0, 0, 0})},
      {"Ack of no request", SessionFrame(0xC021, {2, 0x77, 0, 4})},
      {"Reject of an option never asked", SessionFrame(0x8021, {4, 0x77, 0, 10, 2, 6, 0, 0x2d, 0x0f, 0x01})},
      {"Echo-Request without magic", SessionFrame(0xC021, {9, 9, 0, 4})},
      {"CHAP value past the packet", SessionFrame(0xC223, {1, 2, 0, 9, 200, 1, 2, 3, 4})},
      {"CHAP value size 0", SessionFrame(0xC223, {1, 2, 0, 5, 0})},
      {"CHAP Success for another identifier", SessionFrame(0xC223, {3, 0x55, 0, 4})},
      {"another session", SessionFrame(0xC021, {9, 9, 0, 8, 0, 0, 0, 0}, 0, 0x4321)},
      {"another sender", SessionFrame(0xC021, {9, 9, 0, 8, 0, 0, 0, 0}, 0, 0x1234, kStranger)},
      {"PPPoE length beyond the data", SessionFrame(0xC021, {9, 9, 0, 8, 0, 0, 0, 0}, 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Answers(c.frame).empty());
  }
  EXPECT_EQ(static_cast<IpcpData*>(FindPppProtocol(context_->Link, 4)->Data)->State, kStateOpened);
  EXPECT_EQ(Lcp()->State, kStateOpened);
}

TEST_F(PppPacketChecks, AnswersStayWithinTheReceivedPacket) {
  // An Echo-Request with 12 bytes of data, 20 bytes of padding behind its Length.
  std::vector<uint8_t> echo = {9, 0x21, 0, 12, 1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD};
  echo.resize(32, 0xEE);
  auto answers = Answers(SessionFrame(0xC021, echo));
  ASSERT_EQ(answers.size(), 1u);
  const tools::Frame& reply = answers[0];
  EXPECT_EQ(reply[22], 10);
  EXPECT_EQ(reply[23], 0x21);
  ASSERT_EQ(reply[24] << 8 | reply[25], 12);
  EXPECT_EQ(reply.size(), 22u + 12u);
  UINT32 magic = Lcp()->MagicNumber;
  const uint8_t expected[4] = {static_cast<uint8_t>(magic >> 24), static_cast<uint8_t>(magic >> 16),
                               static_cast<uint8_t>(magic >> 8), static_cast<uint8_t>(magic)};
  EXPECT_EQ(std::memcmp(reply.data() + 26, expected, 4), 0);
  EXPECT_EQ(reply[30], 0xAA);

  // An unknown protocol: a Protocol-Reject with the rejected packet, cut to what the frame holds.
  answers = Answers(SessionFrame(0x8057, {1, 7, 0x05, 0xDC, 1, 2, 3, 4}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0][20] << 8 | answers[0][21], 0xC021);
  EXPECT_EQ(answers[0][22], 8);
  EXPECT_EQ(answers[0][24] << 8 | answers[0][25], 4 + 2 + 8);
  EXPECT_EQ(answers[0][26] << 8 | answers[0][27], 0x8057);

  // An unknown code: a Code-Reject carrying the packet.
  answers = Answers(SessionFrame(0xC021, {42, 3, 0, 6, 7, 7}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0][22], 7);
  EXPECT_EQ(answers[0][24] << 8 | answers[0][25], 10);
  EXPECT_EQ(answers[0][26], 42);
}

TEST_F(PppPacketChecks, ANewChallengeOfTheOpenLinkGetsAFreshResponse) {
  std::vector<uint8_t> challenge = {1, 9, 0, 37, 32};
  for (int i = 0; i < 32; ++i) challenge.push_back(static_cast<uint8_t>(i));
  auto answers = Answers(SessionFrame(0xC223, challenge));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0][22], 2);
  EXPECT_EQ(answers[0][23], 9);
  EXPECT_EQ(answers[0][26], 16);  // a 32-byte challenge still gets 16 bytes
  // An Authenticate-Request from the concentrator is not answered.
  EXPECT_TRUE(Answers(SessionFrame(0xC023, {1, 5, 0, 8, 1, 'a', 1, 'b'})).empty());
}

}  // namespace
}  // namespace ppptest

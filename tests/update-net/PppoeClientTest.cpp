// The PPPoE client and its PPP link against the scripted concentrator: discovery, LCP, PAP and
// CHAP-MD5, IPCP, the failures each stage ends in, the published session record, and the secret
// kept out of the debug log and out of every frame but the PAP request.
#include <cstring>

#include "TarqPppoeData.h"
#include "tests/update-net/PppoeFixture.h"

namespace ppptest {
namespace {

using Auth = tools::ConcentratorScript::Auth;

// Hands back the installed record itself, not a copy, so a test can keep the pointer and watch
// PPPOE_Stop or a second link change its fields. Null means nothing is installed under the GUID,
// which the teardown test relies on.
TarqPppoeData* PublishedRecord(EFI_BOOT_SERVICES* bs) {
  VOID* found = nullptr;
  if (EFI_ERROR(bs->LocateProtocol(const_cast<EFI_GUID*>(&gTarqPppoeDataGuid), nullptr, &found))) return nullptr;
  return static_cast<TarqPppoeData*>(found);
}

// Searches each sent frame whole, headers included, and counts frames rather than matches: a text
// twice in one frame adds one. The count is reset first, so the caller's variable needs no
// preparation, and the result is just whether it ended above zero.
bool SentContains(const tools::FakeMnp& mnp, const std::string& text, size_t* frames) {
  *frames = 0;
  for (const tools::Frame& f : mnp.Sent()) {
    if (std::search(f.begin(), f.end(), text.begin(), text.end()) != f.end()) ++*frames;
  }
  return *frames != 0;
}

TEST_F(PppoeTest, ChapSessionComesUpPublishesTheSessionAndStopsWithOnePadt) {
  tools::ConcentratorScript script;
  script.auth = Auth::Chap;
  script.password = "s3cr3t-Pw";
  ASSERT_EQ(Connect(script), EFI_SUCCESS) << Log();
  EXPECT_TRUE(ac_->chapDigestRight);
  EXPECT_EQ(ac_->padis, 1);
  EXPECT_EQ(ac_->padrs, 1);
  EXPECT_TRUE(ac_->padrHadCookie);
  ASSERT_EQ(ac_->chapResponses.size(), 1u);
  // The 21 are the 4-byte CHAP header, the value-size byte and the 16-byte MD5 digest.
  EXPECT_EQ(ac_->chapResponses[0].size(), 25u);  // 4-character name: 21 + 4
  const UINT8 address[4] = {10, 64, 0, 2};
  const UINT8 dns[4] = {10, 77, 0, 1};
  EXPECT_EQ(std::memcmp(local_, address, 4), 0);
  EXPECT_EQ(std::memcmp(dns_, dns, 4), 0);

  TarqPppoeData* record = PublishedRecord(bs_);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Connected, 1);
  EXPECT_EQ(std::memcmp(record->ClientMac, tools::FakeMnp::kClientMac, 6), 0);
  EXPECT_EQ(std::memcmp(record->ServerMac, tools::ScriptedConcentrator::kMac, 6), 0);
  EXPECT_EQ(record->EtherType, 0x8864);
  EXPECT_EQ(record->VersionType, 0x11);
  UINT16 session;
  // Read by raw offset, so this also pins the layout that readers of the record depend on. The
  // wire bytes 0x12 0x34 load on a little-endian machine as 0x3412; a client that swapped them to
  // host order would give 0x1234 and fail.
  std::memcpy(&session, reinterpret_cast<UINT8*>(record) + 18, 2);
  EXPECT_EQ(session, 0x3412);  // network order, as carried
  EXPECT_EQ(record->PppProtocol, 0x0021);

  // The record is read again after the stop, so it must outlive the session: only its Connected
  // flag falls to 0.
  EXPECT_EQ(tarqpppoe.PPPOE_Stop(&tarqpppoe, context_), EFI_SUCCESS);
  EXPECT_EQ(ac_->padts, 1);
  EXPECT_EQ(record->Connected, 0);
  EXPECT_EQ(PublishedRecord(bs_), record);  // stays installed

  const std::string log = Log();
  EXPECT_NE(log.find("PPPoE session in:"), std::string::npos);
  EXPECT_EQ(log.find(script.password), std::string::npos);
  // A frame dump shows bytes as spaced hex, which the plain text search above would miss.
  EXPECT_EQ(log.find(Hex(script.password)), std::string::npos);
  size_t frames = 0;
  EXPECT_FALSE(SentContains(*mnp_, script.password, &frames)) << frames << " frames carry the secret";
}

TEST_F(PppoeTest, PapSessionSendsThePasswordInItsRequestAloneAndNeverLogsIt) {
  tools::ConcentratorScript script;
  script.auth = Auth::Pap;
  // Forty characters is the longest account FillPppoeCredentials accepts, so this also shows that
  // a name at the limit reaches the concentrator uncut.
  script.user = "account-of-exactly-forty-characters-0001";
  script.password = "pap-password-1";
  ASSERT_EQ(Connect(script), EFI_SUCCESS) << Log();
  EXPECT_EQ(ac_->papUser, script.user);
  EXPECT_EQ(ac_->papPassword, script.password);
  size_t frames = 0;
  SentContains(*mnp_, script.password, &frames);
  // Exactly one: a resent request or a copy in some other frame would raise the count.
  EXPECT_EQ(frames, 1u);
  const std::string log = Log();
  // Shows that something was logged with its secret masked. Without this, the two searches below
  // would also pass on a log that left the request out altogether.
  EXPECT_NE(log.find("<redacted>"), std::string::npos);
  EXPECT_EQ(log.find(script.password), std::string::npos);
  EXPECT_EQ(log.find(Hex(script.password)), std::string::npos);
}

TEST_F(PppoeTest, NoAuthenticationStartsIpcpAtOnce) {
  tools::ConcentratorScript script;
  script.auth = Auth::None;
  ASSERT_EQ(Connect(script), EFI_SUCCESS);
  EXPECT_TRUE(ac_->ipcpOpened);
}

// Each stage's failure, with what the client ends in.
struct Failure {
  const char* name;
  // A plain function pointer, so the rows can use only lambdas without captures. Each one changes
  // a script that otherwise has its defaults.
  void (*tweak)(tools::ConcentratorScript*);
  // What Connect reports through its second argument; a failure of Init would show up here too.
  EFI_STATUS discovery;
  // Compared only when discovery succeeded; the rows that fail earlier hold 0 as a filler.
  EFI_STATUS session;
  // The context's ErrorCode, which tells the stage where the status alone cannot: three rows end
  // in EFI_TIMEOUT, with 2 for LCP, 3 for PAP and 4 for CHAP.
  UINT16 error;
};

// A PADT during LCP is the one row that passes discovery and still ends with error 1, the code of
// the discovery failures; its EFI_ABORTED sets it apart. Five rows stop in discovery and five in
// the session.
const Failure kFailures[] = {
    {"silent concentrator", [](tools::ConcentratorScript* s) { s->silent = true; }, EFI_UNSUPPORTED, 0, 1},
    {"PADO without AC-Name", [](tools::ConcentratorScript* s) { s->noAcName = true; }, EFI_UNSUPPORTED, 0, 1},
    {"PADO with another Host-Uniq", [](tools::ConcentratorScript* s) { s->wrongHostUniq = true; }, EFI_UNSUPPORTED, 0,
     1},
    {"PADS with an error tag", [](tools::ConcentratorScript* s) { s->padsError = true; }, EFI_UNSUPPORTED, 0, 1},
    {"PADS for another service", [](tools::ConcentratorScript* s) { s->serviceName = "OTHER"; }, EFI_UNSUPPORTED, 0, 1},
    {"PADT during LCP", [](tools::ConcentratorScript* s) { s->padtInLcp = true; }, EFI_SUCCESS, EFI_ABORTED, 1},
    {"session frames of another session", [](tools::ConcentratorScript* s) { s->otherSessionId = true; }, EFI_SUCCESS,
     EFI_TIMEOUT, 2},
    {"CHAP never answered",
     [](tools::ConcentratorScript* s) {
       // The protocol has to be fixed along with the silence, since it decides whether the timeout
       // is reported as 4 here or as 3 in the PAP row.
       s->auth = Auth::Chap;
       s->silentAfterLcp = true;
     },
     EFI_SUCCESS, EFI_TIMEOUT, 4},
    {"PAP never answered",
     [](tools::ConcentratorScript* s) {
       s->auth = Auth::Pap;
       s->silentAfterLcp = true;
     },
     EFI_SUCCESS, EFI_TIMEOUT, 3},
    {"IPCP address rejected", [](tools::ConcentratorScript* s) { s->rejectAddress = true; }, EFI_SUCCESS,
     EFI_UNSUPPORTED, 5},
};

TEST_F(PppoeTest, EveryStageEndsInItsFailure) {
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.name);
    tools::ConcentratorScript script;
    f.tweak(&script);
    EFI_STATUS discovery = EFI_SUCCESS;
    EFI_STATUS session = Connect(script, &discovery);
    EXPECT_EQ(discovery, f.discovery);
    // After a failed discovery Connect returns that same status without calling Session, so there
    // is no session result to compare.
    if (!EFI_ERROR(discovery)) { EXPECT_EQ(session, f.session); }
    EXPECT_EQ(context_->ErrorCode, f.error);
    const std::string name = f.name;
    if (name == "silent concentrator") {
      EXPECT_EQ(ac_->padis, 6);  // one send and five resends
    }
    // The error tag does not end discovery at once: the PADR goes out six times, as often as the
    // PADI does when nobody answers.
    if (name == "PADS with an error tag") { EXPECT_EQ(ac_->padrs, 6); }
    if (name == "PADS for another service") {
      EXPECT_EQ(ac_->padts, 1);  // the session just opened ends with its own id
      const tools::Frame& padt = mnp_->Sent().back();
      // The Ethernet header takes bytes 0 to 13 and the version and type byte 14, so 15 is the
      // PPPoE code, 0xA7 for PADT, and 16 and 17 are the session id, high byte first.
      EXPECT_EQ(padt[15], 0xA7);
      EXPECT_EQ(padt[16] << 8 | padt[17], script.sessionId);
    }
    // Runs after failures too, so the next row's Init does not start on top of this row's client.
    tarqpppoe.PPPOE_Stop(&tarqpppoe, context_);
  }
}

TEST_F(PppoeTest, WrongPasswordIsRefusedByPapAndByChap) {
  for (Auth auth : {Auth::Pap, Auth::Chap}) {
    tools::ConcentratorScript script;
    script.auth = auth;
    // Takes the place of the script's password on the client's side only; the concentrator still
    // expects its own.
    clientPassword_ = "not-the-password";
    EXPECT_EQ(Connect(script), EFI_INVALID_PARAMETER);
    // A refusal has the same ErrorCode as an unanswered request of that protocol, and differs in
    // its status: EFI_INVALID_PARAMETER instead of EFI_TIMEOUT. The code also rules out a refusal
    // by FillPppoeCredentials, which returns the same status before any link starts.
    EXPECT_EQ(context_->ErrorCode, auth == Auth::Pap ? 3 : 4);
    tarqpppoe.PPPOE_Stop(&tarqpppoe, context_);
  }
}

TEST_F(PppoeTest, NakOfTheMruIsAnsweredWithANewRequest) {
  tools::ConcentratorScript script;
  script.nakMru = true;
  ASSERT_EQ(Connect(script), EFI_SUCCESS);
  EXPECT_GE(ac_->lcpRequests.size(), 2u);
  // One magic number for the link: every request carries the same.
  for (const auto& request : ac_->lcpRequests) {
    // The 4-byte LCP header, the 4-byte MRU option and the 6-byte magic number option. The magic
    // value therefore starts at 4 + 4 + 2 = 10, the offset compared below.
    ASSERT_EQ(request.size(), 14u);
    EXPECT_EQ(std::memcmp(request.data() + 10, ac_->lcpRequests[0].data() + 10, 4), 0);
  }
}

TEST_F(PppoeTest, RejectedDnsOptionsShortenTheNextRequestInAPaddedPayload) {
  tools::ConcentratorScript script;
  script.rejectDns = true;
  script.auth = Auth::Pap;
  EXPECT_EQ(Connect(script), EFI_SUCCESS);
  ASSERT_GE(ac_->ipcpRequests.size(), 2u);
  // A 4-byte header and three 6-byte options: the address and two DNS servers. With both DNS
  // options rejected only the address stays, 4 + 6 = 10, and with the protocol field that fills
  // just 12 bytes of a 24-byte payload.
  EXPECT_EQ(ac_->ipcpRequests[0].size(), 22u);
  EXPECT_EQ(ac_->ipcpRequests.back().size(), 10u);
  EXPECT_EQ(ac_->ipcpRequestPayload, 24u);  // protocol and 22 bytes, zero-padded
}

TEST_F(PppoeTest, AuthenticationProposalsAndRejectsInTheLcpAnswer) {
  struct Case {
    const char* name;
    Auth auth;
    bool quality;
    // 3 is Configure-Nak, which names the value the client would accept, and 4 is
    // Configure-Reject, which hands the refused option back as it came.
    UINT8 code;
    std::vector<UINT8> options;
  } cases[] = {
      {"CHAP with another algorithm", Auth::ChapSha1, false, 3, {3, 5, 0xC2, 0x23, 5}},
      {"unknown protocol", Auth::Unknown, false, 3, {3, 4, 0xC0, 0x23}},
      {"Quality-Protocol", Auth::Pap, true, 4, {4, 8, 0xC0, 0x25, 0, 0, 0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools::ConcentratorScript script;
    script.auth = c.auth;
    script.quality = c.quality;
    // The result is left unchecked, because only the client's first answer matters here and not
    // whether the link comes up afterwards.
    Connect(script);
    ASSERT_FALSE(ac_->lcpAnswers.empty());
    const auto& answer = ac_->lcpAnswers.front();
    EXPECT_EQ(answer[0], c.code);
    // Skips the code, the identifier and the two length bytes, leaving the options alone.
    EXPECT_EQ(std::vector<UINT8>(answer.begin() + 4, answer.end()), c.options);
    tarqpppoe.PPPOE_Stop(&tarqpppoe, context_);
  }
}

TEST_F(PppoeTest, ALengthBeyondTheDeliveredDataIsDropped) {
  // Every frame arrives with 4 bytes fewer than its PPPoE LENGTH says.
  mnp_->deliveredLength = [](const tools::Frame& f) { return static_cast<uint32_t>(f.size() - 14 - 4); };
  tools::ConcentratorScript script;
  EXPECT_EQ(Discover(script), EFI_UNSUPPORTED);
  // The concentrator's offer is among the shortened frames, so the client never has one to answer
  // with a PADR.
  EXPECT_EQ(ac_->padrs, 0);
  // Ties the failure to the length check; a silent concentrator would end in the same status.
  EXPECT_NE(Log().find("beyond the data"), std::string::npos);
}

TEST_F(PppoeTest, CredentialsAreRefusedRatherThanCut) {
  const struct {
    std::u16string account, password;
    EFI_STATUS expected;
  } cases[] = {
      {u"user", u"pass", EFI_SUCCESS},
      {std::u16string(40, u'a'), std::u16string(40, u'b'), EFI_SUCCESS},
      {std::u16string(41, u'a'), u"pass", EFI_INVALID_PARAMETER},
      {u"user", std::u16string(41, u'b'), EFI_INVALID_PARAMETER},
      {u"us\u00e9r", u"p\u00e4ss", EFI_SUCCESS},
      {u"user", u"pa\u0101ss", EFI_INVALID_PARAMETER},  // above 0xFF: 8 bits cannot carry it
  };
  for (const auto& c : cases) {
    PppoeConfig config = {};
    // Each UTF-16 unit has to fit in one byte: U+00E9 becomes 0xE9, while U+0101 would lose its
    // high bits and is refused.
    EXPECT_EQ(FillPppoeCredentials(&config, c.account.c_str(), c.password.c_str()), c.expected);
    if (c.expected == EFI_SUCCESS) {
      // For the 40-character account this reads index 40, so the field has to keep a byte for the
      // terminator beyond the limit.
      EXPECT_EQ(config.Login_Name[c.account.size()], 0);
      EXPECT_EQ(config.Login_Name[0], static_cast<UINT8>(c.account[0]));
    } else {
      // Holds for a bad password with a good account as well, so both must be checked before
      // either is written.
      EXPECT_EQ(config.Login_Name[0], 0);  // nothing written
    }
  }
}

TEST_F(PppoeTest, TwoSessionsInOneRunReuseTheRecord) {
  tools::ConcentratorScript script;
  ASSERT_EQ(Connect(script), EFI_SUCCESS);
  TarqPppoeData* first = PublishedRecord(bs_);
  tarqpppoe.PPPOE_Stop(&tarqpppoe, context_);
  ASSERT_EQ(Connect(script), EFI_SUCCESS);
  // The first stop leaves the record installed, and the second link has to fill that one again;
  // users holding the pointer see Connected return to 1.
  EXPECT_EQ(PublishedRecord(bs_), first);
  EXPECT_EQ(first->Connected, 1);
}

// The authentication a link was asked for does not carry over to the next link of the run.
TEST_F(PppoeTest, ALaterLinkWithoutAuthenticationDoesNotWaitForTheEarlierOnes) {
  tools::ConcentratorScript chap;
  chap.auth = Auth::Chap;
  ASSERT_EQ(Connect(chap), EFI_SUCCESS);
  // Only the link is stopped, with no driver teardown, so whatever the client keeps between links
  // is still there for the second one.
  tarqpppoe.PPPOE_Stop(&tarqpppoe, context_);
  tools::ConcentratorScript none;
  none.auth = Auth::None;
  EXPECT_EQ(Connect(none), EFI_SUCCESS);
}

// Entry, a link, the driver's teardown and entry again: the second link begins clean.
TEST_F(PppoeTest, ALinkAfterTheDriversTeardownBeginsClean) {
  tools::ConcentratorScript script;
  ASSERT_EQ(Connect(script), EFI_SUCCESS);
  // Called by hand in the middle of the test; the framework calls TearDown once more at the end,
  // so the SetUp after it is needed to keep the two paired.
  TearDown();
  SetUp();
  ASSERT_EQ(PublishedRecord(bs_), nullptr);
  ASSERT_EQ(Connect(script), EFI_SUCCESS);
  // Byte 1 of an LCP packet is its identifier.
  EXPECT_EQ(ac_->lcpRequests[0][1], 1);  // the identifier counter starts again
}

}  // namespace
}  // namespace ppptest

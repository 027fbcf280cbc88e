// A scripted PPPoE access concentrator for tests of the update's PPPoE client over FakeMnp:
// discovery (PADO, PADS, PADT) and the session's LCP, PAP or CHAP-MD5 (checked with OpenSSL's
// MD5) and IPCP, with the faults a test asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lib/FakeMnp.h"

namespace tools {

struct ConcentratorScript {
  enum class Auth { None, Pap, Chap, ChapSha1, Unknown };
  Auth auth = Auth::Chap;
  std::string user = "user";
  std::string password = "secret";
  std::string acName = "test-ac";
  std::string cookie = "cookie-1";
  std::string serviceName = "BIOS";  // answered in the PADS
  uint16_t sessionId = 0x1234;
  uint32_t address = 0x0A400002;  // given to the client by a Nak (10.64.0.2)
  uint32_t peerAddress = 0x0A400001;
  uint32_t dns = 0x0A4D0001;
  uint32_t magic = 0x11223344;
  // Faults.
  bool silent = false;          // no PADO
  bool noAcName = false;        // PADO without AC-Name
  bool wrongHostUniq = false;   // PADO echoes another counter
  bool padsError = false;       // PADS with Service-Name-Error and session id 0
  bool padtInLcp = false;       // PADT instead of an LCP answer
  bool silentAfterLcp = false;  // no answer to the authentication
  bool nakMru = false;          // the first LCP request gets a Nak of the MRU
  bool rejectDns = false;       // the IPCP request's DNS options are rejected
  bool rejectAddress = false;   // the IPCP request's address is rejected
  bool quality = false;         // the LCP request carries a Quality-Protocol option
  bool otherSessionId = false;  // session frames carry another session id
};

class ScriptedConcentrator {
 public:
  static constexpr uint8_t kMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0xAC};
  ScriptedConcentrator(FakeMnp* mnp, const ConcentratorScript& script);

  const ConcentratorScript& script() const { return script_; }
  int padis = 0, padrs = 0, padts = 0;
  bool padrHadCookie = false;
  std::vector<std::vector<uint8_t>> lcpRequests;  // the client's Configure-Requests (packets)
  std::vector<std::vector<uint8_t>> lcpAnswers;   // the client's answers to ours
  std::vector<std::vector<uint8_t>> ipcpRequests;
  std::vector<std::vector<uint8_t>> chapResponses;
  std::string papUser, papPassword;
  bool chapDigestRight = false;
  bool ipcpOpened = false;
  size_t ipcpRequestPayload = 0;  // PPPoE LENGTH of the last IPCP request

 private:
  void OnFrame(const Frame& frame);
  void Discovery(const Frame& frame);
  void SessionPacket(uint16_t protocol, const std::vector<uint8_t>& packet);
  void SendDiscovery(uint8_t code, uint16_t session, const std::vector<uint8_t>& tags);
  void SendPpp(uint16_t protocol, uint8_t code, uint8_t id, const std::vector<uint8_t>& data);
  void SendLcpRequest();

  FakeMnp* mnp_;
  ConcentratorScript script_;
  uint8_t client_[6] = {};
  uint8_t nextId_ = 0x40;
  uint8_t challengeId_ = 0;
  std::vector<uint8_t> challenge_;
  bool mruNaked_ = false;
  bool ownIpcpAcked_ = false;
  int lcpResends_ = 0;
};

}  // namespace tools

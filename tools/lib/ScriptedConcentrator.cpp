/*
 * Plays the server end of a PPPoE connection, answering each client frame as the script says.
 * OnFrame sorts the frames: Discovery handles the exchange that hands out the session number, and
 * SessionPacket takes the client through LCP, then PAP or CHAP if asked for, then IPCP. Replies
 * leave through SendDiscovery and SendPpp, addressed to the sender of the latest frame. Script
 * switches bend single steps, while counters and stored packets record what the client did.
 */
#include "tools/lib/ScriptedConcentrator.h"

#include <openssl/evp.h>

#include <cstring>

namespace tools {

namespace {

// Put16, Put32 and Get16 use network byte order, high byte first.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, static_cast<uint16_t>(x >> 16));
  Put16(v, static_cast<uint16_t>(x));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void Tag(std::vector<uint8_t>& tags, uint16_t type, const std::vector<uint8_t>& value) {
  Put16(tags, type);
  Put16(tags, static_cast<uint16_t>(value.size()));
  tags.insert(tags.end(), value.begin(), value.end());
}
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Md5(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> out(16);
  unsigned int n = 0;
  EVP_Digest(input.data(), input.size(), out.data(), &n, EVP_md5(), nullptr);
  return out;
}

}  // namespace

ScriptedConcentrator::ScriptedConcentrator(FakeMnp* mnp, const ConcentratorScript& script)
    : mnp_(mnp), script_(script) {
  // The hook holds this object's address, so the object must stay in place as long as the hook can
  // be called.
  mnp_->peer = [this](const Frame& frame) { OnFrame(frame); };
}

void ScriptedConcentrator::SendDiscovery(uint8_t code, uint16_t session, const std::vector<uint8_t>& tags) {
  Frame f(client_, client_ + 6);
  f.insert(f.end(), kMac, kMac + 6);
  Put16(f, 0x8863);
  f.push_back(0x11);
  f.push_back(code);
  Put16(f, session);
  Put16(f, static_cast<uint16_t>(tags.size()));
  f.insert(f.end(), tags.begin(), tags.end());
  mnp_->Deliver(f);
}

void ScriptedConcentrator::SendPpp(uint16_t protocol, uint8_t code, uint8_t id, const std::vector<uint8_t>& data) {
  Frame f(client_, client_ + 6);
  f.insert(f.end(), kMac, kMac + 6);
  Put16(f, 0x8864);
  f.push_back(0x11);
  f.push_back(0);
  // With otherSessionId set, the packets carry a number one above the session the client was
  // given.
  Put16(f, script_.otherSessionId ? static_cast<uint16_t>(script_.sessionId + 1) : script_.sessionId);
  // The outer length counts the two protocol bytes and the PPP header, the inner one only the
  // header and data: 6 bytes of options give 12 and 10.
  Put16(f, static_cast<uint16_t>(data.size() + 6));
  Put16(f, protocol);
  f.push_back(code);
  f.push_back(id);
  Put16(f, static_cast<uint16_t>(data.size() + 4));
  f.insert(f.end(), data.begin(), data.end());
  mnp_->Deliver(f);
}

void ScriptedConcentrator::OnFrame(const Frame& frame) {
  // 14 bytes of Ethernet header and 6 of PPPoE header must be there before any field is read.
  if (frame.size() < 20) return;
  std::memcpy(client_, frame.data() + 6, 6);
  const uint16_t type = Get16(frame.data() + 12);
  if (type == 0x8863) return Discovery(frame);
  if (type != 0x8864 || frame.size() < 22) return;
  const size_t length = Get16(frame.data() + 18);
  // The PPPoE length, not the frame's size, sets where the packet ends, so padding of short
  // Ethernet frames is dropped.
  if (length < 2 || frame.size() < 20 + length) return;
  const uint16_t protocol = Get16(frame.data() + 20);
  std::vector<uint8_t> packet(frame.begin() + 22, frame.begin() + 20 + static_cast<long>(length));
  if (protocol == 0x8021) ipcpRequestPayload = length;
  SessionPacket(protocol, packet);
}

void ScriptedConcentrator::Discovery(const Frame& frame) {
  const uint8_t code = frame[15];
  const size_t length = Get16(frame.data() + 18);
  std::vector<uint8_t> uniq;
  bool cookie = false;
  for (size_t at = 20; at + 4 <= 20 + length && at + 4 <= frame.size();) {
    const uint16_t t = Get16(frame.data() + at), n = Get16(frame.data() + at + 2);
    // The client's Host-Uniq is kept because the answers return it, which lets the client match
    // them to its request.
    if (t == 0x0103)
      uniq.assign(frame.begin() + static_cast<long>(at) + 4, frame.begin() + static_cast<long>(at + 4 + n));
    if (t == 0x0104) cookie = true;
    at += 4 + n;
  }
  if (code == 0x09) {
    // Counted before the silent exit, so that retries to a mute server can still be counted.
    ++padis;
    if (script_.silent) return;
    std::vector<uint8_t> tags;
    Tag(tags, 0x0101, Bytes("BIOS"));
    if (!script_.noAcName) Tag(tags, 0x0102, Bytes(script_.acName));
    Tag(tags, 0x0104, Bytes(script_.cookie));
    // One bit is flipped in the first byte, and in a 4-byte value one in the last byte too, so
    // that it differs at both ends. An absent value stays empty.
    if (script_.wrongHostUniq && !uniq.empty()) uniq[0] ^= 0x01;
    if (script_.wrongHostUniq && uniq.size() == 4) uniq[3] ^= 0x80;
    Tag(tags, 0x0103, uniq);
    SendDiscovery(0x07, 0, tags);
  } else if (code == 0x19) {
    ++padrs;
    padrHadCookie = cookie;
    std::vector<uint8_t> tags;
    Tag(tags, 0x0101, Bytes(script_.serviceName));
    Tag(tags, 0x0103, uniq);
    if (script_.padsError) {
      Tag(tags, 0x0201, Bytes("no service"));
      // A refusal uses the same code as a grant, but with session 0 and an error tag.
      SendDiscovery(0x65, 0, tags);
      return;
    }
    SendDiscovery(0x65, script_.sessionId, tags);
  } else if (code == 0xA7) {
    ++padts;
  }
}

void ScriptedConcentrator::SendLcpRequest() {
  std::vector<uint8_t> o;
  o.insert(o.end(), {1, 4});
  // 1492 is the Ethernet payload of 1500 less 6 bytes of PPPoE header and 2 of PPP protocol.
  Put16(o, 1492);
  switch (script_.auth) {
    case ConcentratorScript::Auth::Pap: o.insert(o.end(), {3, 4, 0xC0, 0x23}); break;
    case ConcentratorScript::Auth::Chap: o.insert(o.end(), {3, 5, 0xC2, 0x23, 5}); break;
    case ConcentratorScript::Auth::ChapSha1: o.insert(o.end(), {3, 5, 0xC2, 0x23, 0x80}); break;
    case ConcentratorScript::Auth::Unknown: o.insert(o.end(), {3, 4, 0xC2, 0x27}); break;
    case ConcentratorScript::Auth::None: break;
  }
  o.insert(o.end(), {5, 6});
  Put32(o, script_.magic);
  if (script_.quality) o.insert(o.end(), {4, 8, 0xC0, 0x25, 0, 0, 0, 10});
  SendPpp(0xC021, 1, ++nextId_, o);
}

void ScriptedConcentrator::SessionPacket(uint16_t protocol, const std::vector<uint8_t>& packet) {
  if (packet.size() < 4) return;
  const uint8_t code = packet[0], id = packet[1];
  const size_t length = Get16(packet.data() + 2);
  // The length includes the 4-byte header, so a smaller value is malformed; bytes beyond it are
  // left out of data.
  if (length < 4 || length > packet.size()) return;
  std::vector<uint8_t> data(packet.begin() + 4, packet.begin() + static_cast<long>(length));
  if (protocol == 0xC021) {
    if (code == 1) {
      lcpRequests.push_back(std::vector<uint8_t>(packet.begin(), packet.begin() + static_cast<long>(length)));
      if (script_.padtInLcp) return SendDiscovery(0xA7, script_.sessionId, {});
      // The flag limits this to one Nak. The client's next request is then acknowledged whatever
      // size it names.
      if (script_.nakMru && !mruNaked_) {
        mruNaked_ = true;
        std::vector<uint8_t> nak = {1, 4};
        Put16(nak, 1480);
        return SendPpp(0xC021, 3, id, nak);
      }
      SendPpp(0xC021, 2, id, data);
      // Our own request follows the first acknowledgement. After a Nak that is already the
      // client's second request, so the count alone would never let it out and mruNaked_ does.
      if (lcpRequests.size() == 1 || mruNaked_) SendLcpRequest();
    } else if (code >= 2 && code <= 4) {
      lcpAnswers.push_back(packet);
      if (code == 2 && !script_.silentAfterLcp) {
        // Only CHAP has the server speak first; with PAP the client sends its name and password
        // unasked.
        if (script_.auth == ConcentratorScript::Auth::Chap) {
          challenge_.assign(16, 0);
          // The challenge is always 0xA0 to 0xAF, so the same password gives the same digest on
          // each run.
          for (size_t i = 0; i < 16; ++i) challenge_[i] = static_cast<uint8_t>(0xA0 + i);
          challengeId_ = 1;
          std::vector<uint8_t> c = {16};
          c.insert(c.end(), challenge_.begin(), challenge_.end());
          std::vector<uint8_t> name = Bytes(script_.acName);
          c.insert(c.end(), name.begin(), name.end());
          SendPpp(0xC223, 1, challengeId_, c);
        }
      } else if ((code == 3 || code == 4) && lcpResends_ < 3) {
        ++lcpResends_;  // a peer that does not give in: a few more tries, then silence
        SendLcpRequest();
      }
    }
  } else if (protocol == 0xC023 && code == 1 && data.size() >= 2) {
    // Name and password each follow a length byte, and each length is checked before its bytes are
    // read. For ab and xyz the data is 2, a, b, 3, x, y, z: n is 2, m comes from index 3 and the
    // password starts at 4.
    const size_t n = data[0];
    if (1 + n + 1 > data.size()) return;
    papUser.assign(data.begin() + 1, data.begin() + 1 + static_cast<long>(n));
    const size_t m = data[1 + n];
    if (2 + n + m > data.size()) return;
    papPassword.assign(data.begin() + 2 + static_cast<long>(n), data.begin() + 2 + static_cast<long>(n + m));
    // The name and password are recorded first, so they can be inspected even when no answer goes
    // out.
    if (script_.silentAfterLcp) return;
    const bool right = papUser == script_.user && papPassword == script_.password;
    SendPpp(0xC023, right ? 2 : 3, id, {0});
    if (right) {
      std::vector<uint8_t> o = {3, 6};
      Put32(o, script_.peerAddress);
      SendPpp(0x8021, 1, ++nextId_, o);
    }
  } else if (protocol == 0xC223 && code == 2 && !data.empty()) {
    chapResponses.push_back(packet);
    const size_t size = data[0];
    if (size + 1 > data.size()) return;
    // CHAP hashes the identifier, the secret and the challenge in this order. The identifier comes
    // from the response and is compared with the one sent further down.
    std::vector<uint8_t> input = {id};
    std::vector<uint8_t> secret = Bytes(script_.password);
    input.insert(input.end(), secret.begin(), secret.end());
    input.insert(input.end(), challenge_.begin(), challenge_.end());
    std::vector<uint8_t> expected = Md5(input);
    // The size test comes first, so the comparison reads only 16 bytes known to be present.
    chapDigestRight = size == 16 && std::equal(expected.begin(), expected.end(), data.begin() + 1);
    std::string name(data.begin() + 1 + static_cast<long>(size), data.end());
    const bool right = chapDigestRight && name == script_.user && id == challengeId_;
    SendPpp(0xC223, right ? 3 : 4, id, Bytes(right ? "welcome" : "denied"));
    if (right) {
      std::vector<uint8_t> o = {3, 6};
      Put32(o, script_.peerAddress);
      SendPpp(0x8021, 1, ++nextId_, o);
    }
  } else if (protocol == 0x8021) {
    if (code == 1) {
      ipcpRequests.push_back(std::vector<uint8_t>(packet.begin(), packet.begin() + static_cast<long>(length)));
      // The address and DNS the client asks for (0.0.0.0) get a Nak with the real ones.
      std::vector<uint8_t> rejected, naked;
      bool asksZero = false;
      // An option length below 2 ends the walk, since a length of 0 would never advance it.
      for (size_t at = 0; at + 2 <= data.size() && data[at + 1] >= 2; at += data[at + 1]) {
        const uint8_t t = data[at];
        std::vector<uint8_t> opt(data.begin() + static_cast<long>(at),
                                 data.begin() + static_cast<long>(at + data[at + 1]));
        if ((t == 129 || t == 131) && script_.rejectDns)
          rejected.insert(rejected.end(), opt.begin(), opt.end());
        else if (t == 3 && script_.rejectAddress)
          rejected.insert(rejected.end(), opt.begin(), opt.end());
        else if (opt.size() == 6 && opt[2] == 0 && opt[3] == 0 && opt[4] == 0 && opt[5] == 0) {
          asksZero = true;
          std::vector<uint8_t> n = {t, 6};
          Put32(n, t == 3 ? script_.address : script_.dns);
          naked.insert(naked.end(), n.begin(), n.end());
        }
      }
      // Refused options go back first and alone. The client has to ask again without them, and
      // zeros still in that request then get their Nak.
      if (!rejected.empty()) return SendPpp(0x8021, 4, id, rejected);
      if (asksZero) return SendPpp(0x8021, 3, id, naked);
      // Nonzero values are acknowledged as they are, without comparing them with the script's
      // address or DNS.
      SendPpp(0x8021, 2, id, data);
      ipcpOpened = true;
      // After PAP or CHAP our own IPCP request went out on success. Without authentication nothing
      // has sent it yet, so it starts here, and is repeated on later requests until the client
      // acknowledges it.
      if (script_.auth == ConcentratorScript::Auth::None && !ownIpcpAcked_) {
        std::vector<uint8_t> o = {3, 6};
        Put32(o, script_.peerAddress);
        SendPpp(0x8021, 1, ++nextId_, o);
      }
    } else if (code == 2) {
      ownIpcpAcked_ = true;
    }
  }
}

}  // namespace tools

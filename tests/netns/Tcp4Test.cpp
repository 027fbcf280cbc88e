// TCPv4 children against the HTTP peer (keep-alive), a closed server and a stalled one.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/netns/NetFixture.h"
#include "uefi/Protocol/Tcp4.h"

namespace nettest {
namespace {

constexpr uint32_t kStation = 0x0A4D0033;  // 10.77.0.51

class Tcp4Test : public NetTest {
 protected:
  // The scripted peer gets two paths: /stall, which leaves the client waiting for a reply, and
  // /bye, which sends a complete two-byte reply and then closes the connection. The tests of the
  // timeout and of the FIN depend on them.
  tools::TestNetwork::Options NetworkOptions() const override {
    tools::TestNetwork::Options o;
    o.dnsmasq = false;
    o.script = R"({"http": [{"path": "/stall", "reply": "stall"},
                            {"path": "/bye", "reply": "raw", "raw": "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                             "close_after": true}]})";
    return o;
  }

  // Configured as the update's HTTP client does: explicit address, port 80, its options.
  EFI_TCP4_PROTOCOL* Configured(uint32_t remote, EFI_HANDLE* child) {
    auto* tcp = Child<EFI_TCP4_PROTOCOL>(gEfiTcp4ServiceBindingProtocolGuid, gEfiTcp4ProtocolGuid, child);
    if (tcp == nullptr) return nullptr;
    // The configuration carries only a pointer to these options, so they live in the fixture and
    // not on this function's stack. The 15 is the connection timeout that the keep-alive test
    // reads back.
    option_ = EFI_TCP4_OPTION{65535, 65535, 5, 15, 12, 2, 1, 6, 7200, 30, TRUE, FALSE, FALSE, FALSE, FALSE};
    EFI_TCP4_CONFIG_DATA config{};
    config.TimeToLive = 128;
    // StationPort stays zero, which leaves the choice of a local port to the stack; the keep-alive
    // test checks that one was chosen.
    config.AccessPoint.StationAddress = Ip(kStation);
    config.AccessPoint.SubnetMask = Ip(tools::TestNetwork::kMask);
    config.AccessPoint.RemoteAddress = Ip(remote);
    config.AccessPoint.RemotePort = 80;
    config.AccessPoint.ActiveFlag = TRUE;
    config.ControlOption = &option_;
    // A failed Configure is recorded but does not end the test here: the caller still gets the
    // protocol pointer, and null means only that no child could be made.
    EXPECT_EQ(tcp->Configure(tcp, &config), EFI_SUCCESS);
    return tcp;
  }

  // Returns either the immediate refusal of the call or the token's final status, so a caller sees
  // one result for both. The token and its flag are on the stack, which is why the function does
  // not leave after an accepted request until the event has fired. Send and Receive follow the
  // same pattern.
  EFI_STATUS Connect(EFI_TCP4_PROTOCOL* tcp) {
    Notified done;
    EFI_TCP4_CONNECTION_TOKEN token{{Event(&done), EFI_NOT_READY}};
    EFI_STATUS status = tcp->Connect(tcp, &token);
    if (EFI_ERROR(status)) return status;
    while (!done.done) tcp->Poll(tcp);
    return token.CompletionToken.Status;
  }

  EFI_STATUS Send(EFI_TCP4_PROTOCOL* tcp, const std::string& text) {
    EFI_TCP4_TRANSMIT_DATA tx{};
    tx.Push = TRUE;
    tx.DataLength = static_cast<UINT32>(text.size());
    tx.FragmentCount = 1;
    // The fragment type wants a mutable pointer even for data to be sent. The text must stay alive
    // until the token completes, which the polling below ensures.
    tx.FragmentTable[0] = {static_cast<UINT32>(text.size()), const_cast<char*>(text.data())};
    Notified done;
    EFI_TCP4_IO_TOKEN token{{Event(&done), EFI_NOT_READY}, {}};
    token.Packet.TxData = &tx;
    EFI_STATUS status = tcp->Transmit(tcp, &token);
    if (EFI_ERROR(status)) return status;
    while (!done.done) tcp->Poll(tcp);
    return token.CompletionToken.Status;
  }

  // One receive of at most 4,096 bytes, as the HTTP client posts them.
  EFI_STATUS Receive(EFI_TCP4_PROTOCOL* tcp, std::string* out) {
    std::vector<char> buffer(4096);
    EFI_TCP4_RECEIVE_DATA rx{};
    rx.DataLength = 4096;
    rx.FragmentCount = 1;
    rx.FragmentTable[0] = {4096, buffer.data()};
    Notified done;
    EFI_TCP4_IO_TOKEN token{{Event(&done), EFI_NOT_READY}, {}};
    token.Packet.RxData = &rx;
    EFI_STATUS status = tcp->Receive(tcp, &token);
    if (EFI_ERROR(status)) return status;
    while (!done.done) tcp->Poll(tcp);
    // On success the lengths have been rewritten from the room offered to the bytes received, so a
    // short read of 100 bytes leaves 100 in both and only those are appended. On an error nothing
    // is added to out.
    if (!EFI_ERROR(token.CompletionToken.Status)) {
      EXPECT_EQ(rx.FragmentTable[0].FragmentLength, rx.DataLength);
      EXPECT_LE(rx.DataLength, 4096u);
      out->append(buffer.data(), rx.DataLength);
    }
    return token.CompletionToken.Status;
  }

  // A whole reply: the header, then Content-Length bytes.
  EFI_STATUS Reply(EFI_TCP4_PROTOCOL* tcp, std::string* body) {
    std::string text;
    size_t end = std::string::npos, length = 0;
    // Until the header's end is found, the first test keeps the loop going and the sum with npos
    // is not evaluated. For /bye the blank line is found at offset 34 and the length is 2, so the
    // reply is whole at 34 + 4 + 2 = 40 bytes. An error returns at once and leaves body untouched.
    while (end == std::string::npos || text.size() < end + 4 + length) {
      EFI_STATUS status = Receive(tcp, &text);
      if (EFI_ERROR(status)) return status;
      if (end == std::string::npos && (end = text.find("\r\n\r\n")) != std::string::npos) {
        // "Content-Length: " has 16 characters, so the number starts at offset 16, and stoul stops
        // at the carriage return. The match is case-sensitive, and without the header the length
        // counts as 0.
        size_t at = text.find("Content-Length: ");
        length = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
      }
    }
    *body = text.substr(end + 4);
    return EFI_SUCCESS;
  }

  EFI_TCP4_OPTION option_{};
};

std::string Get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nAccept: */*\r\nAccept-Encoding: gzip, deflate\r\nHost: dl.fwsetup.test\r\n" +
         "Connection: Keep-Alive\r\n\r\n";
}

// The large file needs at least 49 receives of 4,096 bytes, so this also covers a reply put
// together from many segments before the connection is closed in an orderly way.
TEST_F(Tcp4Test, TwoRequestsShareOneKeepAliveConnection) {
  std::string index = "<version> 1702\n", image(200'000, '\0');
  // Multiplying by 7 runs through all 256 byte values before repeating, so lost or shifted data
  // shows up in the comparison.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the server is asked for it.
  std::ofstream(net_->WwwRoot() + "/index.idx", std::ios::binary) << index;
  std::ofstream(net_->WwwRoot() + "/image.zip", std::ios::binary) << image;
  EFI_HANDLE child = nullptr;
  EFI_TCP4_PROTOCOL* tcp = Configured(tools::TestNetwork::kPeerAddress, &child);
  ASSERT_NE(tcp, nullptr);
  ASSERT_EQ(Connect(tcp), EFI_SUCCESS);
  EFI_TCP4_CONNECTION_STATE state{};
  EFI_TCP4_OPTION option{};
  EFI_TCP4_CONFIG_DATA config{};
  // GetModeData can report the options only through storage the caller supplies here.
  config.ControlOption = &option;
  ASSERT_EQ(tcp->GetModeData(tcp, &state, &config, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(state, Tcp4StateEstablished);
  EXPECT_NE(config.AccessPoint.StationPort, 0);
  EXPECT_EQ(option.ConnectionTimeout, 15u);

  std::string body;
  ASSERT_EQ(Send(tcp, Get("/index.idx")), EFI_SUCCESS);
  ASSERT_EQ(Reply(tcp, &body), EFI_SUCCESS);
  EXPECT_EQ(body, index);
  ASSERT_EQ(Send(tcp, Get("/image.zip")), EFI_SUCCESS);
  ASSERT_EQ(Reply(tcp, &body), EFI_SUCCESS);
  EXPECT_EQ(body, image);
  std::string log = ReadFile(net_->HttpLog());
  // One connection line, with both requests logged under the same number, shows that the second
  // did not open a new connection.
  EXPECT_EQ(Count(log, "connection "), 1u) << log;
  EXPECT_EQ(Count(log, "request 1 GET"), 2u) << log;

  Notified closed;
  // FALSE asks for an orderly close instead of an abort.
  EFI_TCP4_CLOSE_TOKEN close{{Event(&closed), EFI_NOT_READY}, FALSE};
  ASSERT_EQ(tcp->Close(tcp, &close), EFI_SUCCESS);
  while (!closed.done) tcp->Poll(tcp);
  EXPECT_EQ(close.CompletionToken.Status, EFI_SUCCESS);
  ASSERT_EQ(tcp->GetModeData(tcp, &state, nullptr, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(state, Tcp4StateClosed);
  EXPECT_EQ(DestroyChild(gEfiTcp4ServiceBindingProtocolGuid, child), EFI_SUCCESS);
}

// The refusal may come from the call or through the token; Connect returns it either way. The
// receive afterwards must fail too, whatever its exact error.
TEST_F(Tcp4Test, AClosedServerRefusesTheConnection) {
  EFI_HANDLE child = nullptr;
  EFI_TCP4_PROTOCOL* tcp = Configured(tools::TestNetwork::kClosedAddress, &child);
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(Connect(tcp), EFI_CONNECTION_REFUSED);
  std::string text;
  EFI_STATUS status = Receive(tcp, &text);
  EXPECT_TRUE(EFI_ERROR(status)) << "a receive without a connection";
}

// The limit comes from StallSeconds, 2 seconds here. The bounds of 1.5 and 6.0 leave room for
// timer steps and a slow host, yet still tell a real wait from an immediate error.
TEST_F(Tcp4Test, AStalledServerEndsTheReceiveWithATimeout) {
  EFI_HANDLE child = nullptr;
  EFI_TCP4_PROTOCOL* tcp = Configured(tools::TestNetwork::kScriptedAddress, &child);
  ASSERT_NE(tcp, nullptr);
  ASSERT_EQ(Connect(tcp), EFI_SUCCESS);
  ASSERT_EQ(Send(tcp, Get("/stall")), EFI_SUCCESS);
  auto start = std::chrono::steady_clock::now();
  std::string text;
  EXPECT_EQ(Receive(tcp, &text), EFI_TIMEOUT);
  EXPECT_GE(Seconds(start), 1.5);
  EXPECT_LT(Seconds(start), 6.0);
  EFI_TCP4_CONNECTION_STATE state{};
  tcp->GetModeData(tcp, &state, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(state, Tcp4StateClosed);
  // The server's log proves that the request arrived, so the timeout was spent waiting for the
  // reply.
  EXPECT_NE(ReadFile(net_->ScriptedLog()).find("http /stall stall"), std::string::npos);
}

// Content-Length lets Reply finish without noticing the close, so the FIN is left for the next
// receive to report.
TEST_F(Tcp4Test, APeerThatClosesEndsTheNextReceiveWithFin) {
  EFI_HANDLE child = nullptr;
  EFI_TCP4_PROTOCOL* tcp = Configured(tools::TestNetwork::kScriptedAddress, &child);
  ASSERT_NE(tcp, nullptr);
  ASSERT_EQ(Connect(tcp), EFI_SUCCESS);
  ASSERT_EQ(Send(tcp, Get("/bye")), EFI_SUCCESS);
  std::string body;
  ASSERT_EQ(Reply(tcp, &body), EFI_SUCCESS);
  EXPECT_EQ(body, "ok");
  std::string more;
  EFI_STATUS status = Receive(tcp, &more);
  EXPECT_EQ(status, EFI_CONNECTION_FIN);
  // Once the FIN is known, a receive is refused at once.
  EXPECT_EQ(Receive(tcp, &more), EFI_CONNECTION_FIN);
}

TEST_F(Tcp4Test, TokensAreCheckedAgainstTheirBuffers) {
  EFI_HANDLE child = nullptr;
  EFI_TCP4_PROTOCOL* tcp = Configured(tools::TestNetwork::kPeerAddress, &child);
  ASSERT_NE(tcp, nullptr);
  char buffer[64];
  Notified done;
  struct Case {
    UINT32 dataLength, fragmentLength;
    void* buffer;
  } cases[] = {{64, 32, buffer}, {32, 64, buffer}, {64, 64, nullptr}, {0, 0, buffer}};
  // Connected first, so that the refusals below come from the lengths and buffers and not from a
  // missing connection.
  ASSERT_EQ(Connect(tcp), EFI_SUCCESS);
  for (const Case& c : cases) {
    EFI_TCP4_RECEIVE_DATA rx{};
    rx.DataLength = c.dataLength;
    rx.FragmentCount = 1;
    rx.FragmentTable[0] = {c.fragmentLength, c.buffer};
    EFI_TCP4_IO_TOKEN token{{Event(&done), EFI_NOT_READY}, {}};
    token.Packet.RxData = &rx;
    EXPECT_EQ(tcp->Receive(tcp, &token), EFI_INVALID_PARAMETER) << c.dataLength << " in " << c.fragmentLength;
    EFI_TCP4_TRANSMIT_DATA tx{};
    tx.DataLength = c.dataLength;
    tx.FragmentCount = 1;
    tx.FragmentTable[0] = {c.fragmentLength, c.buffer};
    // The packet is a union, so this replaces the receive data and the same token serves for the
    // transmit check.
    token.Packet.TxData = &tx;
    EXPECT_EQ(tcp->Transmit(tcp, &token), EFI_INVALID_PARAMETER) << c.dataLength << " in " << c.fragmentLength;
  }
  EFI_TCP4_CONFIG_DATA again{};
  EXPECT_EQ(tcp->Configure(tcp, &again), EFI_ACCESS_DENIED) << "configured already";
  EXPECT_EQ(tcp->Configure(tcp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(InterfaceAddresses().find("10.77.0.51"), std::string::npos);
}

}  // namespace
}  // namespace nettest

// The HTTP client's request text, its reading of a reply's head, and the dotted-quad reader.
#include <gtest/gtest.h>

#include <string>

#include "update/net/HttpClient.h"

namespace {

// Runs tables of inputs through the HTTP client's text functions: building a request, reading a
// reply's head and reading a dotted quad. A refused request shows as length 0, which this helper
// turns into a marker text so that one comparison serves both outcomes. The head parser reports
// two things apart, whether the head has fully arrived and whether it is valid. The quad reader
// reports success in all the cases here, so its output bytes are what tells.
std::string Request(const char* host, const char* path) {
  CHAR8 buffer[kHttpRequestBytes];
  UINTN n = BuildHttpRequest(host, path, buffer, sizeof buffer);
  return n == 0 ? "(refused)" : std::string(buffer, n);
}

TEST(HttpRequestTest, TheRequestIsExactAndOutsideTextCannotSteerIt) {
  // The whole text is compared, including the order of the headers and the blank line that ends
  // the request.
  EXPECT_EQ(Request("dl.fwsetup.test", "/pub/TARQ/mb/idx/Z2/KESTO-K720-BASE.idx"),
            "GET /pub/TARQ/mb/idx/Z2/KESTO-K720-BASE.idx HTTP/1.1\r\nAccept: */*\r\nHost: dl.fwsetup.test\r\n"
            "Connection: Keep-Alive\r\n\r\n");
  // Spaces and control characters are refused, since they could end the request line or start a
  // header of their own. Quotes, backslashes and bytes above 0x7F are percent-escaped instead. A
  // percent sign stays if two hex digits follow, so "%20" is kept while "%zz" becomes "%25zz".
  struct Case {
    const char* host;
    const char* path;
    const char* line;  // the request line, or "(refused)"
  } cases[] = {
      {"h", "/a b", "(refused)"},
      {"h", "/a\r\nX-Evil: 1", "(refused)"},
      {"h", "/a\tb", "(refused)"},
      {"h", "/a\x7f", "(refused)"},
      {"h\r\nX: y", "/a", "(refused)"},
      {"h h", "/a", "(refused)"},
      {"", "/a", "(refused)"},
      {"h", "", "(refused)"},
      {"h", "/F\xC3\xA9.zip", "GET /F%C3%A9.zip HTTP/1.1"},
      {"h", "/a\\b\"<>#", "GET /a%5Cb%22%3C%3E%23 HTTP/1.1"},
      {"h", "/a%20b%zz", "GET /a%20b%25zz HTTP/1.1"},
      {"h", "/~x_y-z.1+2=3;4@5:6!$&'()*,", "GET /~x_y-z.1+2=3;4@5:6!$&'()*, HTTP/1.1"},
  };
  for (const Case& c : cases) {
    std::string request = Request(c.host, c.path);
    // The marker holds no line break, so find returns npos and substr yields the marker whole.
    EXPECT_EQ(request.substr(0, request.find("\r\n")), c.line) << c.path;
  }
  // A request that does not fit is refused as a whole; cut short, it would ask for a different
  // path.
  std::string longPath = "/" + std::string(1000, 'a');
  EXPECT_EQ(Request("h", longPath.c_str()), "(refused)") << "past the request buffer";
}

TEST(HttpHeadTest, HeadsOfReplies) {
  // A head can be complete and still invalid, as with a bad length or two that differ. A reply
  // without Content-Length is valid and gives -1, which keeps it apart from a length of 0.
  struct Case {
    const char* name;
    std::string reply;
    BOOLEAN complete;
    BOOLEAN valid;
    UINTN code;
    INT64 length;
  } cases[] = {
      {"a plain reply", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nbody", TRUE, TRUE, 200, 12},
      {"lower case, no space", "HTTP/1.1 200 OK\r\ncontent-length:7\r\n\r\n", TRUE, TRUE, 200, 7},
      {"tabs around the number", "HTTP/1.0 200 OK\r\nCONTENT-LENGTH:\t 7 \t\r\n\r\n", TRUE, TRUE, 200, 7},
      {"no Content-Length", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", TRUE, TRUE, 200, -1},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\n", TRUE, TRUE, 404, 3},
      {"the head not complete yet", "HTTP/1.1 200 OK\r\nContent-Len", FALSE, FALSE, 0, -1},
      {"no status line", "<html>\r\n\r\n", TRUE, FALSE, 0, -1},
      {"a status code of letters", "HTTP/1.1 2x0 OK\r\n\r\n", TRUE, FALSE, 0, -1},
      {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", TRUE, FALSE, 200, -1},
      {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", TRUE, FALSE, 200, -1},
      {"two lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", TRUE, FALSE, 200,
       1},
      {"a length of thousands of digits", "HTTP/1.1 200 OK\r\nContent-Length: " + std::string(5000, '9') + "\r\n\r\n",
       TRUE, FALSE, 200, -1},
      {"a header named like it", "HTTP/1.1 200 OK\r\nX-Content-Length: 5\r\nContent-Lengthy: 6\r\n\r\n", TRUE, TRUE,
       200, -1},
  };
  for (const Case& c : cases) {
    // The head starts zeroed, so the -1 for an absent length has to come from the parser.
    HttpHead head{};
    BOOLEAN complete = FALSE;
    BOOLEAN valid = ParseHttpHead(c.reply.data(), c.reply.size(), &head, &complete);
    EXPECT_EQ(complete, c.complete) << c.name;
    EXPECT_EQ(valid, c.valid) << c.name;
    // Code and length are compared just for valid heads; in the other rows these two columns are
    // not checked.
    if (valid) {
      EXPECT_EQ(head.StatusCode, c.code) << c.name;
      EXPECT_EQ(head.ContentLength, c.length) << c.name;
      // The head's length includes the blank line, so it is also the offset of the body. In the
      // plain reply the line break is found at 35, and "body" starts at 39.
      EXPECT_EQ(head.HeaderLength, c.reply.find("\r\n\r\n") + 4) << c.name;
    }
  }
  // The status line is found behind two stray characters as well. With two digits before the end
  // of the data the result is 0, not 30.
  EXPECT_EQ(GetResponseCode("xxHTTP/1.1 301 Moved", 20), 301u);
  EXPECT_EQ(GetResponseCode("HTTP/1.1 30", 11), 0u) << "cut short";
}

TEST(DottedQuadTest, OnlyFourNumbersUpTo255AreTaken) {
  struct Case {
    const char16_t* text;
    bool written;
    UINT8 bytes[4];
  } cases[] = {
      {u" 10.0.0.1", true, {10, 0, 0, 1}},
      {u"\t\r\n192.168.1.254\r\n", true, {192, 168, 1, 254}},
      {u"255.255.255.255", true, {255, 255, 255, 255}},
      {u"10.0.0.1 x", true, {10, 0, 0, 1}},
      {u"10.0.0.256", false, {}},
      {u"10..0.1", false, {}},
      {u"10.0.0.1x", false, {}},
      {u"10.0.0", false, {}},
      {u"10.0.0.", false, {}},
      {u"", false, {}},
      {u"99999999999999999999.1.1.1", false, {}},
  };
  for (const Case& c : cases) {
    // The sevens show whether anything was written, which the return value does not tell: it is
    // success for bad text too.
    UINT8 out[4] = {7, 7, 7, 7};
    EXPECT_EQ(ParseDottedQuad(reinterpret_cast<const CHAR16*>(c.text), out), EFI_SUCCESS);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.written ? c.bytes[i] : 7) << i;
  }
  EXPECT_EQ(ParseDottedQuad(u"1.2.3.4", nullptr), EFI_SUCCESS) << "no output: nothing written";
}

}  // namespace

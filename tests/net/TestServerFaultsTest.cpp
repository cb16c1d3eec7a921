// The test server's and the cutting proxy's answers as a client on a plain socket receives them:
// byte ranges as a resuming server sends them, answers in sequence, and connections cut short.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/Utf8Path.h"
#include "support/CutProxy.h"
#include "support/Files.h"
#include "support/Sockets.h"
#include "support/TestHttpServer.h"

using namespace testsupport;

namespace {

constexpr int kWaitMs = 60000;  // for a reply on a busy machine; a hang fails the test instead

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Bytes 0..255 over and over, `size` long.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // A part taken from a wrong offset differs from the expected one, unless the shift is a
    // multiple of 256.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

// A client connection on a plain blocking socket.
class TClient final {
public:
    // A failed open or connect is not reported here: connected_ stays false, so Send returns false
    // and Receive returns an empty string at once.
    explicit TClient(int port) : socket_(OpenSocket(SOCK_STREAM)) {
        connected_ =
            socket_ != kNoSocket && ConnectSocket(socket_, LoopbackAddress(static_cast<std::uint16_t>(port)));
    }
    ~TClient() { CloseSocket(socket_); }
    // The object owns its socket and closes it in the destructor; a copy would close the same
    // socket a second time.
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    bool Send(const std::string& bytes) {
        // One call may take only part of the bytes, so the loop goes on from where the last one
        // stopped. Without a connection it does not run at all, and the result is false.
        for (std::size_t sent = 0; connected_ && sent < bytes.size();) {
            const std::ptrdiff_t n = SendSome(socket_, bytes.data() + sent, bytes.size() - sent);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return connected_;
    }

    // Receives until `size` bytes came, the peer closed, or nothing came for a long time.
    std::string Receive(std::size_t size = SIZE_MAX) {
        std::string data;
        char buf[16 * 1024];
        while (connected_ && data.size() < size) {
            pollfd fd{socket_, POLLIN, 0};
            // The limit holds for each wait, not for the whole reply, so a slow answer that keeps
            // coming is never cut off. Leaving the loop here keeps closed_ false, which also fails
            // the check in Exchange.
            if (PollSockets(&fd, 1, kWaitMs) <= 0) {
                ADD_FAILURE() << "no reply within " << kWaitMs << " ms";
                break;
            }
            // Never asks for more than is still wanted, so bytes after `size` stay in the socket
            // for the next call. StopsWithAConnectionOpen relies on this to read the head and the
            // body separately.
            const std::ptrdiff_t n = ReceiveSome(socket_, buf, std::min(sizeof buf, size - data.size()));
            // An orderly close and a failed read both count as closed; Closed() does not tell them
            // apart.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            data.append(buf, static_cast<std::size_t>(n));
        }
        return data;
    }

    // Becomes true only when a Receive meets the end of the stream. A call that stops because it
    // has its `size` bytes leaves it false, even if the peer has closed since.
    bool Closed() const { return closed_; }

private:
    TSocket socket_;
    bool connected_ = false;
    bool closed_ = false;
};

struct TReply {
    int Status = 0;
    std::string Head;  // status line and header lines
    std::string Body;

    // Finds the name in any letter case but cuts the value from the original head, so the value
    // keeps its case; lowering does not change the length, so positions match. The leading line
    // break in the key stops "Range" from matching inside "Content-Range". The first match wins,
    // and exactly one space is expected after the colon.
    std::optional<std::string> Header(const std::string& name) const {
        const std::string key = "\r\n" + Lower(name) + ": ";
        const std::string head = Lower(Head);
        const auto at = head.find(key);
        if (at == std::string::npos) return std::nullopt;
        const auto begin = at + key.size();
        return Head.substr(begin, Head.find("\r\n", begin) - begin);
    }
};

TReply Parsed(const std::string& bytes) {
    TReply reply;
    const auto headEnd = bytes.find("\r\n\r\n");
    // A malformed answer fails the test here and gives a reply with status 0 and empty texts, so
    // callers can go on comparing without a check of their own.
    if (bytes.rfind("HTTP/", 0) != 0 || headEnd == std::string::npos) {
        ADD_FAILURE() << "not an HTTP answer: " << bytes.substr(0, 200);
        return reply;
    }
    // Keeps the line break after the last header line; Header needs it to find where that header's
    // value ends.
    reply.Head = bytes.substr(0, headEnd + 2);
    reply.Body = bytes.substr(headEnd + 4);
    // Takes the three characters after the first space: "HTTP/1.0 503 Service Unavailable" gives
    // 503.
    reply.Status = std::stoi(bytes.substr(bytes.find(' ') + 1, 3));
    return reply;
}

// The header lines are passed without line ends, which are added here, and the final empty line
// closes the request. There is never a request body, whatever the method.
std::string GetRequest(const std::string& path, const std::vector<std::string>& headerLines = {},
                       const std::string& method = "GET") {
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& line : headerLines) request += line + "\r\n";
    return request + "\r\n";
}

// Everything the server at `port` answers `request` with, to its close.
std::string Exchange(int port, const std::string& request) {
    // Each call uses a connection of its own and reads to its end, so it suits only answers after
    // which the peer closes; on one that stalls, Receive would run into its time limit. The checks
    // are EXPECT because ASSERT cannot be used in a function that returns a value.
    TClient client(port);
    EXPECT_TRUE(client.Send(request)) << LastSocketError();
    std::string answer = client.Receive();
    EXPECT_TRUE(client.Closed());
    return answer;
}

TReply Get(int port, const std::string& path, const std::vector<std::string>& headerLines = {}) {
    return Parsed(Exchange(port, GetRequest(path, headerLines)));
}

// --- Byte ranges ---

const std::string kBody = Pattern(1000);
// ResumableFolderSendsValidators gives its file this same moment as its write time, so the two
// must change together.
const std::string kDate = "Wed, 21 Oct 2015 07:28:00 GMT";

struct TRangeCase {
    const char* name;
    bool ranges;
    std::string etag;     // the response's ETag
    std::string range;    // the request's Range; none when empty
    std::string ifRange;  // the request's If-Range; none when empty
    int status;
    std::string contentRange;  // none when empty
    std::size_t offset;        // the body: kBody.substr(offset, size)
    std::size_t size;
};

void PrintTo(const TRangeCase& c, std::ostream* out) {
    *out << c.name;
}

// A row gets 206 only for a single well-formed range in bytes that starts inside the body, with
// If-Range absent or equal to the ETag or date. A weak ETag does not match even itself. A range
// that cannot be understood is ignored and answered with the whole body and 200, while one that
// starts at or past the end gets 416 and no body.
std::vector<TRangeCase> RangeCases() {
    const std::string tag = "\"v1\"";
    // An end past the body is brought back to the last byte: 990-5000 of 1000 bytes becomes
    // 990-999, 10 bytes long. If-Range is judged before the range, so PastTheEndOfOtherContent
    // gets the whole new body with 200, although the same start without a validator would be a
    // 416.
    return {
        {"NoRange", true, tag, "", "", 200, "", 0, 1000},
        {"OpenRange", true, tag, "bytes=100-", "", 206, "bytes 100-999/1000", 100, 900},
        {"ClosedRange", true, tag, "bytes=100-199", "", 206, "bytes 100-199/1000", 100, 100},
        {"FirstByte", true, tag, "bytes=0-0", "", 206, "bytes 0-0/1000", 0, 1},
        {"LastByte", true, tag, "bytes=999-", "", 206, "bytes 999-999/1000", 999, 1},
        {"EndPastTheSize", true, tag, "bytes=990-5000", "", 206, "bytes 990-999/1000", 990, 10},
        {"IfRangeSameETag", true, tag, "bytes=500-", tag, 206, "bytes 500-999/1000", 500, 500},
        {"IfRangeSameDate", true, tag, "bytes=500-", kDate, 206, "bytes 500-999/1000", 500, 500},
        {"IfRangeWeakETag", true, "W/\"v1\"", "bytes=500-", "W/\"v1\"", 200, "", 0, 1000},
        {"IfRangeOtherETag", true, tag, "bytes=500-", "\"v2\"", 200, "", 0, 1000},
        {"IfRangeETagUnquoted", true, tag, "bytes=500-", "v1", 200, "", 0, 1000},
        {"IfRangeOtherDate", true, tag, "bytes=500-", "Thu, 22 Oct 2015 07:28:00 GMT", 200, "", 0, 1000},
        {"StartAtTheEnd", true, tag, "bytes=1000-", "", 416, "bytes */1000", 0, 0},
        {"StartPastTheEnd", true, tag, "bytes=5000-6000", "", 416, "bytes */1000", 0, 0},
        {"PastTheEndOfOtherContent", true, tag, "bytes=5000-", "\"v2\"", 200, "", 0, 1000},
        {"EndBeforeStart", true, tag, "bytes=200-100", "", 200, "", 0, 1000},
        {"NotANumber", true, tag, "bytes=abc-", "", 200, "", 0, 1000},
        {"Suffix", true, tag, "bytes=-100", "", 200, "", 0, 1000},
        {"TwoRanges", true, tag, "bytes=0-5,10-20", "", 200, "", 0, 1000},
        {"OtherUnit", true, tag, "items=0-5", "", 200, "", 0, 1000},
        {"RangesOff", false, tag, "bytes=100-", "", 200, "", 0, 1000},
    };
}

class RangeTest : public ::testing::TestWithParam<TRangeCase> {};

TEST_P(RangeTest, AnswersAsAResumingServer) {
    const TRangeCase& c = GetParam();
    QTemporaryDir dir;
    const std::string file = dir.filePath("body.bin").toStdString();
    WriteFile(file, kBody);
    std::vector<std::string> headerLines;
    if (!c.range.empty()) headerLines.push_back("Range: " + c.range);
    if (!c.ifRange.empty()) headerLines.push_back("If-Range: " + c.ifRange);

    TTestHttpServer server;
    // Each row runs against a body held in memory and one read from a file, which must give the
    // same answer. The second pass replaces the route of the first.
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "body file" : "body");
        TResponse r = fromFile ? TResponse::File(file) : TResponse::Ok(kBody);
        r.Ranges = c.ranges;
        r.Headers = {{"ETag", c.etag}, {"Last-Modified", kDate}};
        server.Route("/body.bin", r);

        const TReply reply = Get(server.Port(), "/body.bin", headerLines);
        EXPECT_EQ(reply.Status, c.status);
        // Comparing optionals also fails the test when the header is present but the row expects
        // none.
        EXPECT_EQ(reply.Header("Content-Range"),
                  c.contentRange.empty() ? std::nullopt : std::optional(c.contentRange));
        EXPECT_EQ(reply.Header("Content-Length"), std::to_string(c.size));
        EXPECT_EQ(reply.Header("ETag"), c.etag);
        EXPECT_EQ(reply.Body, kBody.substr(c.offset, c.size));
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, RangeTest, ::testing::ValuesIn(RangeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// CloseAfter counts from the start of the part, not of the whole body: the client gets bytes 100
// to 149. The head still announces all 900 bytes of the part, which is how a client can tell that
// it was cut.
TEST(TestServerRanges, BodyFaultsCountBytesOfThePart) {
    TTestHttpServer server;
    TResponse r = TResponse::Ok(kBody);
    r.Ranges = true;
    r.CloseAfter = 50;
    server.Route("/body.bin", r);
    const TReply reply = Get(server.Port(), "/body.bin", {"Range: bytes=100-"});
    EXPECT_EQ(reply.Status, 206);
    EXPECT_EQ(reply.Header("Content-Length"), "900");
    EXPECT_EQ(reply.Body, kBody.substr(100, 50));
}

// The forced range replaces the one asked for, and length and body follow it: a request from byte
// 500 gets bytes 100 to 999, which are 900 bytes. It applies only to requests that carry a Range;
// the second request has none and gets the plain 200.
TEST(TestServerRanges, ForcedContentRangeSendsWhatItClaims) {
    TTestHttpServer server;
    TResponse r = TResponse::Ok(kBody);
    r.ForcedContentRange = "bytes 100-999/1000";
    server.Route("/body.bin", r);

    const TReply wrong = Get(server.Port(), "/body.bin", {"Range: bytes=500-"});
    EXPECT_EQ(wrong.Status, 206);
    EXPECT_EQ(wrong.Header("Content-Range"), "bytes 100-999/1000");
    EXPECT_EQ(wrong.Header("Content-Length"), "900");
    EXPECT_EQ(wrong.Body, kBody.substr(100));

    const TReply unasked = Get(server.Port(), "/body.bin");
    EXPECT_EQ(unasked.Status, 200);
    EXPECT_EQ(unasked.Header("Content-Range"), std::nullopt);
    EXPECT_EQ(unasked.Body, kBody);
}

// A folder served as a server that resumes serves it: validators from the file's time and size, as
// nginx makes them, and ranges that honour them.
TEST(TestServerRanges, ResumableFolderSendsValidators) {
    using namespace std::chrono;
    QTemporaryDir dir;
    const std::string file = dir.filePath("body.bin").toStdString();
    WriteFile(file, kBody);
    // The time is set explicitly because both validators derive from it; the time of writing would
    // make them differ in every run.
    std::filesystem::last_write_time(
        Utf8Path(file), file_clock::from_sys(sys_seconds{sys_days{2015y / October / 21} + 7h + 28min}));
    TTestHttpServer server;
    server.ServeFolder("/plain/", dir.path().toStdString());
    server.ServeFolder("/resumable/", dir.path().toStdString(), true);
    // Write time in seconds since 1970 and size, both in hexadecimal: 0x56273e80 is 1445412480,
    // the moment in kDate, and 0x3e8 is the 1000 bytes of kBody.
    const std::string etag = "\"56273e80-3e8\"";

    const TReply whole = Get(server.Port(), "/resumable/body.bin");
    EXPECT_EQ(whole.Status, 200);
    EXPECT_EQ(whole.Header("ETag"), etag);
    EXPECT_EQ(whole.Header("Last-Modified"), kDate);
    EXPECT_EQ(whole.Body, kBody);

    for (const std::string& validator : {etag, kDate}) {
        const TReply part =
            Get(server.Port(), "/resumable/body.bin", {"Range: bytes=600-", "If-Range: " + validator});
        EXPECT_EQ(part.Status, 206) << validator;
        EXPECT_EQ(part.Header("Content-Range"), "bytes 600-999/1000");
        EXPECT_EQ(part.Body, kBody.substr(600));
    }

    // Without the resumable flag the same file comes without validators, and its Range is ignored.
    const TReply plain = Get(server.Port(), "/plain/body.bin", {"Range: bytes=600-"});
    EXPECT_EQ(plain.Status, 200);
    EXPECT_EQ(plain.Header("ETag"), std::nullopt);
    EXPECT_EQ(plain.Header("Last-Modified"), std::nullopt);
    EXPECT_EQ(plain.Body, kBody);
    EXPECT_EQ(Get(server.Port(), "/resumable/missing.bin").Status, 404);
}

// --- Answers in sequence ---

TEST(TestServerSequence, AnswersInOrderThenRepeatsTheLast) {
    TTestHttpServer server;
    TResponse busy = TResponse::Error(503, "busy");
    busy.Headers = {{"Retry-After", "1"}};
    server.RouteSequence("/file.bin", {busy, TResponse::Error(429, "slow down"), TResponse::Ok("content")});
    server.Route("/other", TResponse::Ok("other"));

    std::vector<std::string> answers;
    // Five rounds against three answers: the last two must repeat the third.
    for (int i = 0; i < 5; ++i) {
        const TReply reply = Get(server.Port(), "/file.bin");
        // Joins the status line and the body, so that one comparison covers the code, its reason
        // phrase and the content.
        answers.push_back(reply.Head.substr(0, reply.Head.find("\r\n")) + " " + reply.Body);
        EXPECT_EQ(Get(server.Port(), "/other").Body, "other");  // another path does not advance it
    }
    EXPECT_EQ(answers,
              (std::vector<std::string>{"HTTP/1.0 503 Service Unavailable busy",
                                        "HTTP/1.0 429 Too Many Requests slow down", "HTTP/1.0 200 OK content",
                                        "HTTP/1.0 200 OK content", "HTTP/1.0 200 OK content"}));

    // A new route for the path starts from its first answer again.
    server.RouteSequence("/file.bin", {TResponse::Error(502, "gateway"), TResponse::Ok("again")});
    EXPECT_EQ(Get(server.Port(), "/file.bin").Status, 502);
    EXPECT_EQ(Get(server.Port(), "/file.bin").Body, "again");
    // An empty sequence is refused, as it has no last answer to repeat.
    EXPECT_THROW(server.RouteSequence("/file.bin", {}), std::invalid_argument);
}

// --- The cutting proxy ---

struct TCutCase {
    std::size_t cut;
    std::size_t slowChunk;  // the server sends the body in pieces this long; 0: at once
};

// The first response through the proxy ends after exactly `cut` body bytes, with its head whole; the
// next one passes whole; the server receives the requests as sent.
TEST(CutProxy, CutsTheNextResponseAfterItsBodyBytes) {
    const std::string body = Pattern(std::size_t{256} * 1024);
    TTestHttpServer server;
    TCutProxy proxy(server.Port());
    const std::string request = GetRequest("/file.bin", {"Range: bytes=0-", "X-Probe: 1"});
    std::uint64_t received = 0;
    std::size_t connections = 0;
    // The cuts fall right after the head, after one byte, in mid-body, inside the third 4096-byte
    // piece (8192 to 12287), exactly at the end and one byte past it. The last two must both
    // deliver the whole body.
    const TCutCase cases[] = {{0, 0},        {1, 0},           {100000, 0},
                              {10000, 4096}, {body.size(), 0}, {body.size() + 1, 0}};
    for (const TCutCase& c : cases) {
        SCOPED_TRACE("cut after " + std::to_string(c.cut) + ", pieces of " + std::to_string(c.slowChunk));
        TResponse r = TResponse::Ok(body);
        r.SlowChunk = c.slowChunk;
        r.SlowPause = std::chrono::milliseconds(c.slowChunk > 0 ? 1 : 0);
        server.Route("/file.bin", r);
        // Starts the request list afresh, so that each round finds exactly its own two. The proxy
        // lives through all rounds, so its connection and byte counts are compared with running
        // totals instead.
        server.ClearRequests();

        // Must be set before the request goes out. It is used up by one response, which is why the
        // second exchange below passes whole.
        proxy.CutNextResponse(c.cut);
        const std::string cutBytes = Exchange(proxy.Port(), request);
        const TReply cut = Parsed(cutBytes);
        EXPECT_EQ(cut.Status, 200);
        EXPECT_EQ(cut.Header("Content-Length"), std::to_string(body.size()));
        EXPECT_EQ(cut.Body.size(), std::min(c.cut, body.size()));
        // Comparing inside EXPECT_TRUE keeps a failure from printing bodies of up to 256 KiB.
        EXPECT_TRUE(cut.Body == body.substr(0, c.cut));

        const std::string wholeBytes = Exchange(proxy.Port(), request);
        EXPECT_TRUE(Parsed(wholeBytes).Body == body);

        connections += 2;
        // The proxy's count covers heads as well as bodies, so the raw answers are added up, not
        // the parsed bodies.
        received += cutBytes.size() + wholeBytes.size();
        EXPECT_EQ(proxy.Connections(), connections);
        EXPECT_EQ(proxy.BytesToClients(), received);
        const std::vector<TRequest> requests = server.Requests();
        // ASSERT, because the next lines index into the list.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].Target, "/file.bin");
        // The full list in order shows that the proxy neither adds, drops nor reorders headers.
        EXPECT_EQ(requests[0].Headers,
                  (THeaders{{"Host", "127.0.0.1"}, {"Range", "bytes=0-"}, {"X-Probe", "1"}}));
    }
}

// A cut for one target waits for a request of it, whatever comes before on other connections.
TEST(CutProxy, CutsTheResponseToAGivenTarget) {
    const std::string body = Pattern(50000);
    TTestHttpServer server;
    server.Route("/a.bin", TResponse::Ok(body));
    server.Route("/b.bin", TResponse::Ok(body));
    TCutProxy proxy(server.Port());
    // The request for /a.bin comes first and must pass whole without using up the cut; the first
    // /b.bin then takes it, and the second one passes whole again.
    proxy.CutResponseTo("/b.bin", 1000);
    EXPECT_TRUE(Parsed(Exchange(proxy.Port(), GetRequest("/a.bin", {}))).Body == body);
    EXPECT_EQ(Parsed(Exchange(proxy.Port(), GetRequest("/b.bin", {}))).Body.size(), 1000u);
    EXPECT_TRUE(Parsed(Exchange(proxy.Port(), GetRequest("/b.bin", {}))).Body == body) << "cut twice";
}

// Stopping the proxy ends its connections at once, also one whose server has gone quiet.
TEST(CutProxy, StopsWithAConnectionOpen) {
    TTestHttpServer server;
    TResponse stalled = TResponse::Ok(kBody);
    // The server sends 10 body bytes and then goes quiet with the connection open, so only the
    // proxy can end it.
    stalled.StallAfter = 10;
    server.Route("/stalled", stalled);
    auto proxy = std::make_unique<TCutProxy>(server.Port());

    TClient client(proxy->Port());
    ASSERT_TRUE(client.Send(GetRequest("/stalled")));
    // The head is read byte by byte to stop exactly at its end. A larger read could swallow some
    // of the 10 body bytes, and the next Receive would then wait for bytes that never come.
    std::string bytes;
    while (!client.Closed() && bytes.find("\r\n\r\n") == std::string::npos) bytes += client.Receive(1);
    bytes += client.Receive(10);
    ASSERT_EQ(Parsed(bytes).Body, kBody.substr(0, 10));

    // Destroys the proxy while the client is still connected. If the connection stayed open, the
    // Receive below would wait out its limit and fail the test.
    proxy.reset();
    EXPECT_EQ(client.Receive(), "");
    EXPECT_TRUE(client.Closed());
}

// A proxy whose server does not listen closes the client's connection without an answer.
TEST(CutProxy, ClosesWhenTheServerIsAway) {
    const TSocket notListening = OpenSocket(SOCK_STREAM);  // holds the port, so that nobody else takes it
    // Port 0 lets the system choose a free port, which BoundPort then reads back. The socket is
    // bound but never listens, so connections to it are refused.
    ASSERT_TRUE(BindSocket(notListening, LoopbackAddress(0))) << LastSocketError();
    {
        // The inner block destroys the proxy before the socket that holds the port is closed.
        TCutProxy proxy(BoundPort(notListening));
        EXPECT_EQ(Exchange(proxy.Port(), GetRequest("/file.bin")), "");
        // The client's connection counts although the proxy could not reach its server.
        EXPECT_EQ(proxy.Connections(), 1u);
    }
    CloseSocket(notListening);
}

}  // namespace

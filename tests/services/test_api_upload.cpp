// File upload against the server test double: the multipart part on the
// pooled path, the byte-exact request of a closed client, progress reports,
// and failures in the middle of the body.
#include "services/api_client.h"

#include "app/api_env.h"
#include "tests/services/support_api_error.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Json = nlohmann::ordered_json;
using testdouble::FakeServer;
using testdouble::RawListener;
using testdouble::Reply;
using Reports = std::vector<std::pair<long long, long long>>;

namespace {

std::string u8(const QString& s) { return s.toStdString(); }
QString qs(const std::string& s) { return QString::fromStdString(s); }
// Goes through UTF-16 rather than the local 8-bit encoding, so Chinese file names survive on
// Windows too.
QString qpath(const std::filesystem::path& p) { return QString::fromStdU16String(p.u16string()); }

using testsupport::api_error_of;

// 131 is odd, so the sequence runs through all 256 byte values before it repeats. It starts 7,
// 138, 13, which means that NUL, CR and LF are in the data and a path that treats the file as text
// would damage it.
std::string pattern_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 256);
    return s;
}

struct Part {
    std::string headers;  // raw header block of the part
    std::string content;
};

// Splits a multipart/form-data body by the boundary of its Content-Type.
std::vector<Part> parse_multipart(const std::string& content_type, const std::string& body) {
    std::vector<Part> parts;
    auto b = content_type.find("boundary=");
    // An empty list, which the size checks of the tests then report.
    if (b == std::string::npos) return parts;
    // Takes the rest of the header value, so the boundary must be its last parameter. The 9 is the
    // length of "boundary=".
    std::string boundary = content_type.substr(b + 9);
    if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
    const std::string delim = "--" + boundary;
    std::size_t pos = body.find(delim);
    while (pos != std::string::npos) {
        pos += delim.size();
        // Two dashes straight after the delimiter mark the end of the body; a further part has
        // CRLF there.
        if (body.compare(pos, 2, "--") == 0) break;
        pos += 2;  // CRLF
        std::size_t head_end = body.find("\r\n\r\n", pos);
        // The content ends at the CRLF before the next delimiter, and that CRLF belongs to the
        // delimiter, not to the file. If head_end is npos this search finds nothing either, and
        // the check below stops the loop.
        std::size_t next = body.find("\r\n" + delim, head_end);
        if (head_end == std::string::npos || next == std::string::npos) break;
        parts.push_back({body.substr(pos, head_end - pos), body.substr(head_end + 4, next - head_end - 4)});
        // Skips the CRLF so that pos stands on the dashes of the next delimiter, where the top of
        // the loop expects it.
        pos = next + 2;
    }
    return parts;
}

class UploadTest : public ::testing::Test {
protected:
    // The environment setting is shared by the process, so a choice made by an earlier test would
    // otherwise show up in the request headers compared here.
    void SetUp() override { api_env::reset_environment_for_tests(); }
    std::filesystem::path make_file(const std::string& name, const std::string& bytes) {
        // The names are UTF-8 literals; u8path reads them as such whatever the system's own
        // encoding is.
        auto p = dir.path() / std::filesystem::u8path(name);
        testsupport::write_file(p, bytes);
        return p;
    }
    // GoogleTest builds a new fixture for each test, so files of the same name in two tests do not
    // meet.
    testsupport::TempDir dir;
};

// Answers one request with `reply` after reading its whole body; keeps the raw bytes.
class RecordingServer {
public:
    // The handler keeps its own copy of reply, because the argument is gone once the constructor
    // returns.
    explicit RecordingServer(std::string reply)
        : listener_([this, reply](int fd) {
              std::string in;
              if (!RawListener::recv_until(fd, "\r\n\r\n", in)) return;
              // Position of the first body byte, after the blank line of four characters. The
              // buffer may already hold some of the body.
              const auto head_end = in.find("\r\n\r\n") + 4;
              std::size_t length = 0;
              static const QRegularExpression re(QStringLiteral("\\r\\nContent-Length: (\\d+)\\r\\n"));
              // Latin-1 maps each byte to one character, so no header byte is lost or merged
              // before the match. Without a Content-Length the length stays 0 and just the headers
              // are kept.
              auto m = re.match(QString::fromLatin1(in.substr(0, head_end)));
              if (m.hasMatch()) length = m.captured(1).toULongLong();
              // The count is a total for the buffer, including what arrived together with the
              // headers.
              RawListener::recv_count(fd, head_end + length, in);
              {
                  std::lock_guard lk(mu_);
                  // Stored before the reply is sent: once the client has its answer, requests()
                  // already holds the request. The inner block frees the lock before the network
                  // is used again.
                  requests_.push_back(in);
              }
              RawListener::send_all(fd, reply);
              // Waits for the client to finish before the connection is given up, so the reply is
              // not cut off by an early close.
              RawListener::drain(fd);
          }) {}
    std::string api_base() const { return listener_.api_base(); }
    int port() const { return listener_.port(); }
    std::vector<std::string> requests() const {
        std::lock_guard lk(mu_);
        // A copy made under the lock, since the handler may add to the list while a test reads it.
        return requests_;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> requests_;
    // Declared last on purpose of order: the mutex and the list exist before a handler can run,
    // and the listener is destroyed before they are.
    RawListener listener_;
};

std::string http_reply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// ---- pooled path ----------------------------------------------------------------------

std::string header_of(const std::string& raw, const std::string& name) {
    // Keeps the CRLF of the last header, so the search for the end of a value below succeeds for
    // that header as well.
    const std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
    // The leading CRLF ties the match to the start of a line, so a name inside another header's
    // value is not found. The comparison is case-sensitive.
    const std::string key = "\r\n" + name + ": ";
    auto p = head.find(key);
    if (p == std::string::npos) return {};
    p += key.size();
    return head.substr(p, head.find("\r\n", p) - p);
}

// Needs a request that contains the blank line; RecordingServer stores no other.
std::string body_of(const std::string& raw) { return raw.substr(raw.find("\r\n\r\n") + 4); }

TEST_F(UploadTest, PooledPartCarriesOnlyTheExtensionOfTheName) {
    const std::string data = pattern_bytes(70000);
    struct Row {
        const char* name;
        const char* filename;
        const char* type;
    };
    const std::vector<Row> rows = {
        {"聊天截图.JPG", "file.jpg", "image/jpeg"},
        {"clip.MOV", "file.mov", "application/octet-stream"},
        {"无扩展名", "file", "application/octet-stream"},
        {".png", "file", "application/octet-stream"},
    };
    for (const auto& row : rows) {
        // A new server for each row, so the list of requests holds just the upload under test.
        RecordingServer server(http_reply(200, R"({"success":true,"url":"/u/1.jpg","kind":"image"})"));
        // The client is left open, which selects the pooled path; close() would switch it to the
        // plain one.
        ApiClient c(qs(server.api_base()), QStringLiteral("tok"));
        auto path = make_file(row.name, data);
        Json reply = c.upload_file(QStringLiteral("upload.php"), qpath(path));
        EXPECT_EQ(reply, Json({{"success", true}, {"url", "/u/1.jpg"}, {"kind", "image"}})) << row.name;
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u) << row.name;
        const std::string& raw = reqs[0];
        // rfind with position 0 can match at the start alone, which makes it a starts-with test.
        EXPECT_EQ(raw.rfind("POST /api/desktop/upload.php HTTP/1.1\r\n", 0), 0u);
        EXPECT_EQ(header_of(raw, "Authorization"), "Bearer tok");
        EXPECT_EQ(header_of(raw, "X-Desktop-Version"), "2.3.0");
        const std::string ct = header_of(raw, "Content-Type");
        EXPECT_EQ(ct.rfind("multipart/form-data; boundary=", 0), 0u) << ct;
        auto parts = parse_multipart(ct, body_of(raw));
        ASSERT_EQ(parts.size(), 1u) << row.name;
        EXPECT_NE(parts[0].headers.find("name=\"file\""), std::string::npos) << parts[0].headers;
        EXPECT_NE(parts[0].headers.find(std::string("filename=\"") + row.filename + "\""), std::string::npos)
            << parts[0].headers;
        EXPECT_NE(parts[0].headers.find(std::string("Content-Type: ") + row.type), std::string::npos) << parts[0].headers;
        // Compared inside EXPECT_TRUE so that a mismatch does not print 70000 bytes of binary
        // data.
        EXPECT_TRUE(parts[0].content == data) << row.name;
        const std::string stem = std::string(row.name).substr(0, std::string(row.name).rfind('.'));
        // The stem of ".png" is empty, and an empty string is found in any text, so that row is
        // left out. The name without a dot is searched for whole, because rfind returns npos
        // there.
        if (!stem.empty()) EXPECT_EQ(raw.find(stem), std::string::npos) << "the file's own name leaves the machine";
    }
}

TEST_F(UploadTest, PooledProgressIsOncePerPercentEndingAtTotal) {
    FakeServer server;
    server.reply("POST", "upload.php", Reply::ok());
    ApiClient c(qs(server.api_base()));
    const std::string data = pattern_bytes(3'000'000);
    auto path = make_file("v.mp4", data);
    Reports reports;
    // The third argument is the timeout in seconds; the progress callback follows it.
    c.upload_file(QStringLiteral("upload.php"), qpath(path), 30,
                  [&](long long s, long long t) { reports.emplace_back(s, t); });
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (std::pair<long long, long long>{3'000'000, 3'000'000}));
    // Percents 0 to 100 allow 101 reports at most. The exact number is open, since a read larger
    // than 30000 bytes passes over a percent.
    EXPECT_LE(reports.size(), 101u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].second, 3'000'000);
        if (i) {
            EXPECT_GT(reports[i].first, reports[i - 1].first);
            // Integer division gives the whole percent, which must differ between neighbours:
            // 30000 bytes is 1 and 59999 is still 1.
            EXPECT_NE(reports[i].first * 100 / 3'000'000, reports[i - 1].first * 100 / 3'000'000) << "one per percent";
        }
    }
    // Parsed by the server double, independently of parse_multipart above.
    auto parts = server.requests("upload.php").at(0).parts;
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].filename, "file.mp4");
    EXPECT_EQ(parts[0].content_type, "video/mp4");
    EXPECT_TRUE(parts[0].content == data);

    // An empty file: the part goes out empty and nothing is reported.
    server.clear_requests();
    auto empty = make_file("e.png", "");
    Reports none;
    c.upload_file(QStringLiteral("upload.php"), qpath(empty), 30, [&](long long s, long long t) { none.emplace_back(s, t); });
    EXPECT_TRUE(none.empty());
    parts = server.requests("upload.php").at(0).parts;
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].filename, "file.png");
    EXPECT_TRUE(parts[0].content.empty());
}

// ---- plain path: a hand-written request -----------------------------------------------------

TEST_F(UploadTest, PlainRequestIsByteExact) {
    RecordingServer server(http_reply(200, R"({"success":true,"url":"/u/2.png","kind":"image"})"));
    ApiClient c(qs(server.api_base()), QStringLiteral("tk"));
    // A closed client still uploads, but over the plain path with its own connection.
    c.close();
    const std::string data = pattern_bytes(1234);
    auto path = make_file("图.PNG", data);
    // Given with a leading slash here and without one in the second upload; both requests are
    // compared with the same request line.
    Json reply = c.upload_file(QStringLiteral("/upload.php"), qpath(path));
    EXPECT_EQ(reply["url"], "/u/2.png");
    c.upload_file(QStringLiteral("upload.php"), qpath(path));

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    static const QRegularExpression bre(QStringLiteral("boundary=(----Brindle[0-9a-f]{32})\\r\\n"));
    std::vector<std::string> boundaries;
    for (const auto& raw : reqs) {
        auto m = bre.match(QString::fromLatin1(raw.substr(0, raw.find("\r\n\r\n") + 2)));
        ASSERT_TRUE(m.hasMatch()) << raw.substr(0, 400);
        // The boundary differs from run to run, so it is read out of the request and the expected
        // text is built around it.
        const std::string boundary = m.captured(1).toStdString();
        boundaries.push_back(boundary);
        const std::string prefix = "--" + boundary + "\r\n" +
                                   "Content-Disposition: form-data; name=\"file\"; filename=\"file.png\"\r\n" +
                                   "Content-Type: image/png\r\n\r\n";
        const std::string suffix = "\r\n--" + boundary + "--\r\n";
        // Header order, spelling and line ends are all compared. Content-Length has to cover the
        // text before and after the file as well as its 1234 bytes; a wrong sum would leave the
        // server waiting or cut the closing delimiter.
        const std::string expected = "POST /api/desktop/upload.php HTTP/1.1\r\n"
                                     "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n" +
                                     "Accept-Encoding: identity\r\n"
                                     "Accept: application/json\r\n"
                                     "Authorization: Bearer tk\r\n"
                                     "X-Desktop-Environment: dev\r\n"
                                     "X-Desktop-Version: 2.3.0\r\n"
                                     "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n" +
                                     "Content-Length: " + std::to_string(prefix.size() + data.size() + suffix.size()) +
                                     "\r\n\r\n" + prefix + data + suffix;
        EXPECT_TRUE(raw == expected) << raw.substr(0, 600);
    }
    EXPECT_NE(boundaries[0], boundaries[1]) << "a fresh boundary per upload";
}

TEST_F(UploadTest, PlainProgressPerSlice) {
    RecordingServer server(http_reply(200, R"({"success":true})"));
    ApiClient c(qs(server.api_base()));
    c.close();
    struct Row {
        std::size_t size;
        Reports expected;  // empty: checked below
    };
    // The body goes out in slices of 65536 bytes with a report after each new percent. 100000
    // bytes make two slices, 65536 and 34464, so 65 and then 100 percent. An empty file reports
    // (0, 0) once, where the pooled path reports nothing.
    const std::vector<Row> rows = {
        {100000, {{65536, 100000}, {100000, 100000}}},
        {65536, {{65536, 65536}}},
        {10, {{10, 10}}},
        {0, {{0, 0}}},
    };
    for (const auto& row : rows) {
        auto path = make_file("p.bin", pattern_bytes(row.size));
        Reports got;
        c.upload_file(QStringLiteral("upload.php"), qpath(path), 30, [&](long long s, long long t) { got.emplace_back(s, t); });
        EXPECT_EQ(got, row.expected) << row.size;
    }
    // Ten million bytes: 153 slices, one report per percent.
    auto big = make_file("big.webm", pattern_bytes(10'000'000));
    Reports got;
    c.upload_file(QStringLiteral("upload.php"), qpath(big), 60, [&](long long s, long long t) { got.emplace_back(s, t); });
    // A slice is about 0.66 percent, so no percent from 0 to 100 is passed over, while some get
    // two slices. 65536 is percent 0, 131072 is 1, and 196608 is still 1 and makes no report.
    ASSERT_EQ(got.size(), 101u);
    EXPECT_EQ(got[0], (std::pair<long long, long long>{65536, 10'000'000}));
    EXPECT_EQ(got[1], (std::pair<long long, long long>{131072, 10'000'000}));
    EXPECT_EQ(got.back(), (std::pair<long long, long long>{10'000'000, 10'000'000}));
    // Without a callback nothing is computed, the file still goes out whole.
    const auto before = server.requests().size();
    c.upload_file(QStringLiteral("upload.php"), qpath(big));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    // Larger than the file alone, because the headers and the text around the part are counted
    // too.
    EXPECT_GT(reqs.back().size(), 10'000'000u);
}

// ---- replies and failures, on both paths --------------------------------------------------

TEST_F(UploadTest, RepliesAreCheckedForSuccessOnBothPaths) {
    struct Row {
        const char* name;
        int status;
        std::string body;
        std::string message;  // "" = success
        // Zero for a refusal inside a 200 reply; the HTTP code is kept just for an error status.
        int error_status;
    };
    // The reply counts as success when success is true. Otherwise its message is used, and 上传失败
    // takes its place when that is missing, empty or 0. An empty 200 body parses to {}, which has
    // no success key, so it is a refusal too. The last two rows get their text from the HTTP error
    // builder instead.
    const std::vector<Row> rows = {
        {"success returned whole", 200, R"({"success":true,"url":"u","kind":"video"})", "", 0},
        {"refusal with message", 200, R"({"success":false,"message":"文件过大"})", "文件过大", 0},
        {"refusal with empty message", 200, R"({"success":false,"message":""})", "上传失败", 0},
        {"refusal with zero message", 200, R"({"success":false,"message":0})", "上传失败", 0},
        {"missing success", 200, R"({"url":"u"})", "上传失败", 0},
        {"empty body", 200, "", "上传失败", 0},
        {"not json", 200, "<html>", "响应不是有效 JSON: <html>", 0},
        {"413 after the body", 413, R"({"success":false,"message":"太大了"})", "太大了", 413},
        {"500 with empty body", 500, "", "HTTP 500", 500},
    };
    auto path = make_file("a.gif", pattern_bytes(5000));
    // Both paths run through the same rows, so a caller cannot tell from a reply which one was
    // taken.
    for (bool open : {true, false}) {
        for (const auto& row : rows) {
            RecordingServer server(http_reply(row.status, row.body));
            ApiClient c(qs(server.api_base()));
            if (!open) c.close();
            if (row.message.empty()) {
                EXPECT_EQ(c.upload_file(QStringLiteral("upload.php"), qpath(path)), Json::parse(row.body)) << row.name;
            } else {
                ApiError e = api_error_of([&] { c.upload_file(QStringLiteral("upload.php"), qpath(path)); });
                EXPECT_EQ(u8(e.message()), row.message) << row.name << " open=" << open;
                EXPECT_EQ(e.status(), row.error_status) << row.name << " open=" << open;
            }
            // Holds for the 413 row as well: the refusal comes after the complete body, and a
            // failed upload is not sent again.
            EXPECT_EQ(server.requests().size(), 1u) << row.name << ": the server read the whole body";
        }
    }
}

TEST_F(UploadTest, ResetWhileTheBodyIsWritten) {
    // Takes the headers and a little of the body, then resets the connection.
    RawListener dropper([](int fd) {
        std::string in;
        RawListener::recv_until(fd, "\r\n\r\n", in);
        // Reads 100000 bytes beyond what has arrived, a small part of the 8000000, so the client
        // still has most of the body to write when the reset comes.
        RawListener::recv_count(fd, in.size() + 100000, in);
        RawListener::reset(fd);
    });
    auto path = make_file("big.mp4", pattern_bytes(8'000'000));
    ApiClient c(qs(dropper.api_base()));
    ApiError pooled = api_error_of([&] { c.upload_file(QStringLiteral("upload.php"), qpath(path)); });
    // The two paths word the same event differently: the pooled one as a failed request, the plain
    // one further down as an unreachable server. Just the prefix is compared, as the rest comes
    // from the library or the system.
    EXPECT_EQ(u8(pooled.message()).rfind("网络请求失败: ", 0), 0u) << u8(pooled.message());
    EXPECT_EQ(pooled.status(), 0);
    c.close();
    ApiError plain = api_error_of([&] { c.upload_file(QStringLiteral("upload.php"), qpath(path)); });
    EXPECT_EQ(u8(plain.message()).rfind("无法连接服务器: ", 0), 0u) << u8(plain.message());
    EXPECT_GT(plain.message().size(), QStringLiteral("无法连接服务器: ").size()) << "the system's text follows";
    EXPECT_EQ(plain.status(), 0);
}

TEST_F(UploadTest, PlainPathTimesOutOnASilentServer) {
    testdouble::SilentListener silent;
    ApiClient c(qs(silent.api_base()));
    c.close();
    auto path = make_file("a.png", pattern_bytes(100));
    // The steady clock is not moved by changes of the system time, which would spoil the
    // measurement.
    const auto t0 = std::chrono::steady_clock::now();
    ApiError e = api_error_of([&] { c.upload_file(QStringLiteral("upload.php"), qpath(path), 1); });
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(u8(e.message()), "连接服务器超时，请稍后重试");
    // The lower bound shows that the client really waited out its one second, with a little room
    // for timer rounding. The upper one shows that the limit is not applied several times in a
    // row.
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 3.0);
}

// A type of its own, unrelated to ApiError, so catching it shows that the upload passed the
// callback's exception through without wrapping it.
struct Boom : std::runtime_error {
    Boom() : std::runtime_error("progress display gone") {}
};

TEST_F(UploadTest, RaisingCallbackStopsTheUploadUnchanged) {
    // Atomic because the handlers count on the listener's side while the test reads. Declared
    // before sink, so it outlives the handlers that use it.
    std::atomic<int> peer_closed{0};
    RawListener sink([&](int fd) {
        RawListener::drain(fd);  // returns when the client closes
        ++peer_closed;
    });
    auto path = make_file("a.webp", pattern_bytes(1'000'000));
    for (bool open : {true, false}) {
        ApiClient c(qs(sink.api_base()));
        if (!open) c.close();
        int calls = 0;
        EXPECT_THROW(c.upload_file(QStringLiteral("upload.php"), qpath(path), 10,
                                   [&](long long, long long) {
                                       // Throws on the second report. With 1000000 bytes the plain
                                       // path is then at 131072, well inside the body.
                                       if (++calls == 2) throw Boom();
                                   }),
                     Boom)
            << "open=" << open;
        // No further report may follow the one that threw.
        EXPECT_EQ(calls, 2);
    }
    // The listener notices a close a little later than the client makes it, so the count is polled
    // for up to about one second.
    for (int i = 0; i < 100 && peer_closed.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(peer_closed.load(), 2) << "both connections were closed";
}

TEST_F(UploadTest, FileErrorsAreNotApiErrorsAndSendNothing) {
    FakeServer server;
    server.reply("POST", "upload.php", Reply::ok());
    ApiClient c(qs(server.api_base()));
    EXPECT_THROW(c.upload_file(QStringLiteral("upload.php"), qpath(dir.path() / "missing.png")),
                 std::filesystem::filesystem_error);
    // A directory exists but cannot be read as a file, and it has to fail in the same way as a
    // missing one.
    EXPECT_THROW(c.upload_file(QStringLiteral("upload.php"), qpath(dir.path())), std::filesystem::filesystem_error);
    // The file is read before a request is started, so a local error leaves nothing at the server.
    EXPECT_EQ(server.request_count("upload.php"), 0u);
}

TEST_F(UploadTest, PlainPathRefusesAnUnusableAddress) {
    // In turn: a scheme other than HTTP, an empty host, no scheme at all, and a port above 65535.
    for (const char* url : {"ftp://127.0.0.1/upload.php", "http:///upload.php", "127.0.0.1/upload.php",
                            "http://127.0.0.1:99999/x"}) {
        // Calls the plain sender directly, because these addresses are to be tested as they stand,
        // without the joining done by the client.
        ApiError e = api_error_of([&] { api_client::_post_plain_file(url, {}, "", "abc", "", 1, {}); });
        EXPECT_EQ(u8(e.message()), "上传地址无效") << url;
    }
}

TEST_F(UploadTest, UploadsShareTheFivePermitsWithRequests) {
    FakeServer server;
    server.on("*", "slow.php", [](const testdouble::RecordedRequest&) {
        // Holds each request open for 100 milliseconds so that the threads pile up. Without the
        // pause the requests might not overlap and the peak would stay below the limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return Reply::ok();
    });
    ApiClient c(qs(server.api_base()));
    auto path = make_file("a.jpg", pattern_bytes(20000));
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            // Odd numbers upload and even ones fetch, eight of each, all through one shared
            // client.
            if (i % 2)
                c.upload_file(QStringLiteral("slow.php"), qpath(path));
            else
                c.get(QStringLiteral("slow.php"));
            // Reached when the call returned normally. An exception that left the thread would end
            // the whole test program.
            ++ok;
        });
    // The threads use the client, the path and the counter by reference, so they must end before
    // these are read or go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 16);
    // Exactly five: a higher peak would mean that uploads bypass the permits or have their own
    // set, a lower one that permits lie idle while threads wait.
    EXPECT_EQ(server.peak_in_flight(), 5);
}

}  // namespace

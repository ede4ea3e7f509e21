// Tenant code of the update check, URL escaping, the digest check and the
// streamed package download against the test double.
#include "services/update_service.h"

#include "services/api_error.h"

#include "tests/support/fake_server.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
namespace us = update_service;
using testdouble::FakeServer;
using testdouble::Reply;
using testsupport::read_file;
using testsupport::ScopedAppDir;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Writes the bytes to a file of its own, since sha256sum reads files. The output starts with 64
// hex digits and then names the file; reading stops after the digits. If the command cannot be
// started, the result is empty.
std::string sha256_hex(const std::string& bytes) {
    // An oracle outside the program: the system's sha256sum.
    TempDir tmp;
    write_file(tmp.path() / "f", bytes);
    FILE* p = popen(("sha256sum '" + (tmp.path() / "f").string() + "'").c_str(), "r");
    char buf[65] = {0};
    const size_t n = p ? fread(buf, 1, 64, p) : 0;
    if (p) pclose(p);
    return std::string(buf, n);
}

// Fills n bytes from a linear congruential generator with a fixed start value, so the same n gives
// the same bytes in every run. Unsigned overflow wraps by definition and is part of the method.
// Bits 16 to 23 are used because the lowest bits of such a generator repeat after a short period.
// A lost, repeated or swapped block therefore shows up in a comparison.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    unsigned x = 12345;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// ---- tenant code --------------------------------------------------------------------

TEST(UpdateLicenseCode, FromTheLastLoginElseTheFirstRememberedTenant) {
    struct Row {
        const char* name;
        std::optional<std::string> config;
        const char* expected;
    };
    // Only the first remembered tenant is looked at: when it is the text "R1", the valid object
    // with code R2 behind it is not tried. A last code that is false or only blanks counts as
    // absent, while the number 8801 is accepted and becomes "8801". Broken configurations give an
    // empty code, not an exception.
    const Row rows[] = {
        {"no configuration file gives nothing", std::nullopt, ""},
        {"last code is trimmed", R"({"last_license_code": "  T100 \t"})", "T100"},
        {"blank last code falls through to the first tenant",
         R"({"last_license_code": "   ", "remembered_tenants": [{"code": " R1 ", "name": "n"}, {"code": "R2"}]})",
         "R1"},
        {"false last code falls through", R"({"last_license_code": false, "remembered_tenants": [{"code": "R9"}]})",
         "R9"},
        {"numeric last code becomes its text", R"({"last_license_code": 8801})", "8801"},
        {"first tenant that is not an object gives nothing", R"({"remembered_tenants": ["R1", {"code": "R2"}]})",
         ""},
        {"empty tenant list gives nothing", R"({"remembered_tenants": []})", ""},
        {"tenant list that is text gives nothing", R"({"remembered_tenants": "R1"})", ""},
        {"first tenant without a code gives nothing", R"({"remembered_tenants": [{"name": "x"}]})", ""},
        {"unreadable configuration gives nothing", "{not json", ""},
    };
    for (const auto& r : rows) {
        // A fresh application folder for each row keeps one row's configuration from reaching the
        // next. The row without a configuration runs with no file at all, which is a different
        // case from an empty object.
        ScopedAppDir dir;
        if (r.config) write_file(dir.path() / "config.json", *r.config);
        EXPECT_EQ(us::saved_update_license_code(), QString::fromUtf8(r.expected)) << r.name;
    }
}

// ---- update check -------------------------------------------------------------------

TEST(UpdateCheck, SendsVersionAndTenantCodeWithoutTokenAndReturnsTheReply) {
    ScopedAppDir dir;
    FakeServer server;
    // The whole object is compared with what the check returns, so a field such as channel has to
    // come through unchanged as well.
    const us::Json reply = {{"success", true},        {"update_enabled", true},
                            {"has_update", true},     {"latest_version", "2.4.0"},
                            {"download_url", "https://cdn.example/p.zip"},
                            {"file_sha256", std::string(64, 'b')}, {"channel", "beta"}};
    server.reply("GET", "check_update.php", Reply::json(reply));

    write_file(dir.path() / "config.json", R"({"last_license_code": " T77 "})");
    EXPECT_EQ(us::check_update_info(QString::fromStdString(server.api_base())), reply);
    // Changing the file between two calls shows that the tenant code is read again for each check
    // and not kept from the first one.
    write_file(dir.path() / "config.json", "{}");
    us::check_update_info(QString::fromStdString(server.api_base()));

    const auto reqs = server.requests("check_update.php");
    ASSERT_EQ(reqs.size(), 2u);
    using Params = std::vector<std::pair<std::string, std::string>>;
    // Pairs in a vector compare in order, so the sequence of the parameters is checked along with
    // their values. The blanks around T77 must be gone by the time it is sent.
    EXPECT_EQ(reqs[0].query_params(), (Params{{"current_version", "2.3.0"}, {"license_code", "T77"}}));
    EXPECT_EQ(reqs[1].query_params(), (Params{{"current_version", "2.3.0"}})) << "no code, no parameter";
    for (const auto& r : reqs) EXPECT_FALSE(r.header("Authorization").has_value());
}

TEST(UpdateCheck, FailuresArriveAsApiErrors) {
    ScopedAppDir dir;
    FakeServer server;
    const QString base = QString::fromStdString(server.api_base());
    // A refusal inside a well-formed reply must reach the caller with the server's own text. The
    // 502 further down has a body that is not JSON and must end in the same exception type.
    server.reply("GET", "check_update.php", Reply::fail("更新服务维护中"));
    try {
        us::check_update_info(base);
        ADD_FAILURE() << "a refused check returned";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("更新服务维护中"));
    }
    server.reply("GET", "check_update.php", Reply::raw(502, "bad gateway"));
    EXPECT_THROW(us::check_update_info(base), ApiError);

    Reply slow = Reply::json({{"success", true}});
    // The headers come after 2.5 seconds while the call may wait only one. The limit of 2.3
    // seconds lies between the two: a call that waited for the reply fails the test, and a slow
    // machine still has 1.3 seconds to spare.
    slow.delay_before_headers = std::chrono::milliseconds(2500);
    server.reply("GET", "check_update.php", slow);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(us::check_update_info(base, 1), ApiError);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2300)) << "the time-out was not used";

    FakeServer gone;
    const QString gone_base = QString::fromStdString(gone.api_base());
    // The server ran only to get a usable address. Once it is stopped, nobody listens on that port
    // and no reply can come.
    gone.stop();
    try {
        us::check_update_info(gone_base);
        ADD_FAILURE() << "no failure without a server";
    } catch (const ApiError& e) {
        // Status 0 means that there was no HTTP reply at all, which lets a caller tell this case
        // from an error sent by the server.
        EXPECT_EQ(e.status(), 0);
    }
}

// ---- URL escaping -------------------------------------------------------------------

TEST(DownloadUrl, PathAndQueryEscapedFragmentKept) {
    struct Row {
        const char* name;
        const char* in;
        const char* out;
    };
    // Path, query and fragment follow different rules: a blank becomes %20 in the first two and
    // stays in the fragment. A percent sign is always escaped, so "a%20b" turns into "a%2520b" and
    // addresses have to arrive unescaped. An empty query loses its question mark. Text without a
    // scheme or a host is only trimmed, and it is left to the download to refuse it.
    const Row rows[] = {
        {"chinese and a blank are escaped as UTF-8", "https://cdn.example/dl/更新 包.zip",
         "https://cdn.example/dl/%E6%9B%B4%E6%96%B0%20%E5%8C%85.zip"},
        {"safe characters of a path stay", "http://h:8080/a-b._~!$&'()*+,;=:@/x", "http://h:8080/a-b._~!$&'()*+,;=:@/x"},
        {"an existing escape is escaped again", "http://h/a%20b.zip", "http://h/a%2520b.zip"},
        {"query keeps = and & and escapes a blank", "http://h/p?a=1&b=c d", "http://h/p?a=1&b=c%20d"},
        {"query keeps a question mark", "http://h/p?x=?y", "http://h/p?x=?y"},
        {"question mark cannot stay in a path", "http://h/p?", "http://h/p"},
        {"fragment is kept as it came", "http://h/p q#frag ment", "http://h/p%20q#frag ment"},
        {"quotes, brackets and backslashes are escaped", "http://h/a\"<>\\[]{}|^`", "http://h/a%22%3C%3E%5C%5B%5D%7B%7D%7C%5E%60"},
        {"surrounding blanks are trimmed", "  http://h/x.zip \n", "http://h/x.zip"},
        {"no scheme is passed on unchanged", " //h/a b ", "//h/a b"},
        {"no host is passed on unchanged", "file:/tmp/a b", "file:/tmp/a b"},
        {"plain text is passed on unchanged", "not a url", "not a url"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(us::_encode_download_url(QString::fromUtf8(r.in)), QString::fromUtf8(r.out)) << r.name;
}

// ---- digest ------------------------------------------------------------------------

TEST(PackageDigest, OnlyAFull64DigitMatchPasses) {
    TempDir tmp;
    const fs::path f = tmp.path() / "p.zip";
    write_file(f, "abc");
    // The well-known SHA-256 of the three bytes "abc", so these rows rely neither on the program
    // nor on sha256_hex.
    const QString good = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    struct Row {
        const char* name;
        QString expected;
        bool pass;
    };
    // Blanks around the digest and the case of its letters do not matter, but its length does. A
    // comparison of only the common part would accept both the 63-digit and the 65-digit row. The
    // last row changes the first digit alone.
    const Row rows[] = {
        {"lower-case match passes", good, true},
        {"upper-case match passes", good.toUpper(), true},
        {"match with surrounding blanks passes", QStringLiteral("  ") + good + QStringLiteral("\n"), true},
        {"63 digits fail", good.left(63), false},
        {"65 digits fail", good + QStringLiteral("0"), false},
        {"empty fails", QString(), false},
        {"a different digest fails", QString(good).replace(0, 1, QStringLiteral("c")), false},
    };
    for (const auto& r : rows) EXPECT_EQ(us::_verify_sha256(f, r.expected), r.pass) << r.name;
    // A file that cannot be read counts as a mismatch and must not throw, since an exception would
    // fail this test.
    EXPECT_FALSE(us::_verify_sha256(tmp.path() / "missing.zip", good));

    const std::string big = pattern(3 * 1048576 + 5);  // several hashing chunks and a short tail
    write_file(f, big);
    EXPECT_TRUE(us::_verify_sha256(f, QString::fromStdString(sha256_hex(big))));
}

// ---- download ----------------------------------------------------------------------

class Download : public ::testing::Test {
protected:
    // Each download gets a folder of its own below this root, so the tests can see what a call
    // left behind. The override is not tied to the fixture, hence the reset in TearDown.
    void SetUp() override { us::set_temp_root_for_tests(temp.path()); }
    void TearDown() override { us::set_temp_root_for_tests(std::nullopt); }

    std::vector<fs::path> download_folders() const {
        std::vector<fs::path> out;
        // rfind with start position 0 can match only at the beginning of the name, so it works as
        // a prefix test.
        for (const auto& e : fs::directory_iterator(temp.path()))
            if (e.path().filename().string().rfind("lottery_upd_", 0) == 0) out.push_back(e.path());
        return out;
    }
    QString url(const std::string& path) const { return QString::fromStdString(server.base_url() + path); }

    TempDir temp;
    FakeServer server;
    std::vector<std::pair<long long, long long>> calls;
    // Appends to calls, which is not cleared between two downloads of the same test.
    us::ProgressCb record = [this](long long done, long long total) { calls.emplace_back(done, total); };
};

TEST_F(Download, StreamsInBlocksWithProgressAndOnlyItsOwnHeader) {
    // Two full blocks of 262144 bytes and a rest of 76000, 600288 bytes in all. The progress calls
    // must therefore report 262144, 524288 and 600288.
    const std::string body = pattern(2 * 262144 + 76000);
    // The double matches the raw target, so only the escaped name is served.
    server.reply("GET", "/files/%E6%9B%B4%E6%96%B0%20%E5%8C%85.zip", Reply::raw(200, body, "application/zip"));
    const long long n = static_cast<long long>(body.size());

    // Each block is on disk before its progress call: the package is streamed, not held.
    std::vector<std::uintmax_t> on_disk;
    // Measures package.zip from inside the callback. If a block were still held in a buffer, the
    // file would be smaller than done and the sizes compared below would differ. Only one download
    // folder exists here, so each call adds one size.
    const us::ProgressCb watch = [&](long long done, long long total) {
        record(done, total);
        for (const auto& f : download_folders()) on_disk.push_back(fs::file_size(f / "package.zip"));
    };
    const fs::path zip = us::download_update_package(url("/files/更新 包.zip"),
                                                     QString::fromStdString(sha256_hex(body)), watch);

    EXPECT_EQ(zip.filename(), "package.zip");
    // The package lies in a new folder directly below the temp root, and callers remove the
    // download by deleting that folder.
    EXPECT_EQ(zip.parent_path().parent_path(), temp.path());
    EXPECT_EQ(zip.parent_path().filename().string().rfind("lottery_upd_", 0), 0u);
    EXPECT_EQ(read_file(zip), body);
    EXPECT_EQ(calls, (std::vector<std::pair<long long, long long>>{{262144, n}, {524288, n}, {n, n}}));
    EXPECT_EQ(on_disk, (std::vector<std::uintmax_t>{262144, 524288, static_cast<std::uintmax_t>(n)}));

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // There is exactly one request, and it uses the escaped name. The address may lead to a host
    // other than the API's, so neither a token nor the X-Desktop headers may go along with it.
    EXPECT_EQ(reqs[0].target, "/files/%E6%9B%B4%E6%96%B0%20%E5%8C%85.zip");
    EXPECT_EQ(reqs[0].header("User-Agent").value_or(""), "BrindleUpdater/1.0");
    EXPECT_FALSE(reqs[0].header("Authorization").has_value());
    EXPECT_FALSE(reqs[0].header("X-Desktop-Version").has_value());
    EXPECT_FALSE(reqs[0].header("X-Desktop-Environment").has_value());
}

TEST_F(Download, WithoutContentLengthEveryTotalIsZero) {
    const std::string body = pattern(262144 + 10);
    Reply r = Reply::raw(200, body, "application/zip");
    // A chunked reply has no Content-Length, so the total is unknown and reported as 0, while done
    // still counts up to 262154. A progress display must not divide by the total without checking
    // it.
    r.chunked = true;
    server.reply("GET", "/p.zip", r);
    us::download_update_package(url("/p.zip"), QString::fromStdString(sha256_hex(body)), record);
    const long long n = static_cast<long long>(body.size());
    EXPECT_EQ(calls, (std::vector<std::pair<long long, long long>>{{262144, 0}, {n, 0}}));
}

// The package may be served from anywhere its address leads: unlike the
// API's requests, the download follows a redirect to another host or port.
TEST_F(Download, RedirectIsFollowedToAnyOrigin) {
    const std::string body = pattern(5000);
    FakeServer mirror;
    server.reply("GET", "/final/p.zip", Reply::raw(200, body, "application/zip"));
    mirror.reply("GET", "/cdn/p.zip", Reply::raw(200, body, "application/zip"));
    struct Row {
        const char* what;
        int status;
        std::string location;
        FakeServer* serving;
        const char* path;
    };
    // The localhost row reaches the same double under another host name, and the mirror rows reach
    // a second double on its own port. serving is the double that must have been asked exactly
    // once for path, which proves where the redirect led.
    const Row rows[] = {
        {"the same host", 302, "/final/p.zip", &server, "/final/p.zip"},
        {"another host name", 307, "http://localhost:" + std::to_string(server.port()) + "/final/p.zip", &server,
         "/final/p.zip"},
        {"another port", 302, mirror.base_url() + "/cdn/p.zip", &mirror, "/cdn/p.zip"},
        {"another port, moved for good", 301, mirror.base_url() + "/cdn/p.zip", &mirror, "/cdn/p.zip"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Both final paths are used by two rows each, so the counts have to start again from zero
        // for every row.
        server.clear_requests();
        mirror.clear_requests();
        // The redirect has a body of its own. Saving that instead of following the address would
        // fail the digest.
        Reply moved = Reply::raw(r.status, "moved", "text/plain");
        moved.headers = {{"Location", r.location}};
        server.reply("GET", "/start.zip", moved);
        const fs::path zip = us::download_update_package(url("/start.zip"), QString::fromStdString(sha256_hex(body)));
        EXPECT_EQ(read_file(zip), body);
        EXPECT_EQ(r.serving->request_count(r.path), 1u);
        // The folder of an accepted package stays until the caller removes it.
        fs::remove_all(zip.parent_path());
    }
    // Anywhere over http and https only.
    Reply to_ftp = Reply::raw(302, "moved", "text/plain");
    // The first address is plain http, so the scheme has to be checked again for the target of the
    // redirect and not only for the address passed in.
    to_ftp.headers = {{"Location", "ftp://127.0.0.1/p.zip"}};
    server.reply("GET", "/ftp.zip", to_ftp);
    try {
        us::download_update_package(url("/ftp.zip"), QString::fromStdString(sha256_hex(body)));
        ADD_FAILURE() << "a redirect to ftp was followed";
    } catch (const us::UpdateError& e) {
        EXPECT_STREQ(e.what(), "下载更新包失败: 不支持的协议（只支持 http 和 https）");
    }
}

TEST_F(Download, EmptyBodyMakesNoProgressCallAndPassesOnlyTheEmptyDigest) {
    server.reply("GET", "/empty.zip", Reply::raw(200, "", "application/zip"));
    // A package of zero bytes is not an error in itself: it is accepted when the digest asked for
    // is that of empty input. Progress is reported only for data received, so calls stays empty.
    const fs::path zip = us::download_update_package(url("/empty.zip"), QString::fromStdString(sha256_hex("")), record);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(fs::file_size(zip), 0u);

    // Removes the accepted download, so the last check sees only what the rejected one left
    // behind.
    fs::remove_all(zip.parent_path());
    EXPECT_THROW(us::download_update_package(url("/empty.zip"), QString::fromStdString(sha256_hex("x")), record),
                 us::UpdateError);
    EXPECT_TRUE(download_folders().empty());
}

TEST_F(Download, RejectedDigestRemovesTheDownloadFolder) {
    const std::string body = pattern(70000);
    server.reply("GET", "/p.zip", Reply::raw(200, body, "application/zip"));
    const QString good = QString::fromStdString(sha256_hex(body));
    struct Row {
        const char* name;
        QString expected;
    };
    // A missing digest is treated like a wrong one and never means that the check is skipped. All
    // four rows give the same message, and in each the downloaded file goes away together with its
    // folder.
    const Row rows[] = {
        {"missing digest", QString()},
        {"63 digits", good.left(63)},
        {"65 digits", good + QStringLiteral("a")},
        {"digest of other bytes", QString::fromStdString(sha256_hex("other"))},
    };
    for (const auto& r : rows) {
        try {
            us::download_update_package(url("/p.zip"), r.expected);
            ADD_FAILURE() << r.name << ": accepted";
        } catch (const us::UpdateError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("更新包校验失败（SHA256 不匹配）")) << r.name;
        }
        EXPECT_TRUE(download_folders().empty()) << r.name;
    }
    const fs::path zip = us::download_update_package(url("/p.zip"), QStringLiteral(" ") + good.toUpper() + QStringLiteral(" "));
    EXPECT_EQ(read_file(zip), body) << "an upper-case digest with blanks matches";
}

TEST_F(Download, BodyShorterThanAnnouncedEndsAndFailsTheDigest) {
    const std::string full = pattern(300000);
    Reply r = Reply::raw(200, full.substr(0, 100000), "application/zip");
    // The reply announces 300000 bytes but ends after 100000. The download takes this as the end
    // of the data, so it is the digest that rejects the package, and the folder is removed as for
    // any other mismatch.
    r.announced_length = full.size();
    server.reply("GET", "/short.zip", r);
    try {
        us::download_update_package(url("/short.zip"), QString::fromStdString(sha256_hex(full)), record);
        ADD_FAILURE() << "a short body was accepted";
    } catch (const us::UpdateError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("更新包校验失败（SHA256 不匹配）"));
    }
    // Stops the test here if nothing was recorded, because back() on an empty vector is undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (std::pair<long long, long long>{100000, 300000}));
    EXPECT_TRUE(download_folders().empty());
}

TEST_F(Download, NetworkFailuresLeaveTheFolder) {
    Reply dropped = Reply::raw(200, pattern(600000), "application/zip");
    // The connection breaks while data is being read, which is a network error and not a short
    // file. The digest check is not reached, and unlike after a mismatch, the folder and the part
    // already received stay on disk.
    dropped.reset_mid_body = true;
    dropped.chunked = true;
    server.reply("GET", "/dropped.zip", dropped);
    server.reply("GET", "/missing.zip", Reply::raw(404, "not here"));

    EXPECT_THROW(us::download_update_package(url("/dropped.zip"), QString(64, QLatin1Char('a'))), us::UpdateError);
    auto folders = download_folders();
    ASSERT_EQ(folders.size(), 1u) << "the folder with the partial package stays";
    EXPECT_TRUE(fs::exists(folders[0] / "package.zip"));
    // Without this the folder of the first failure would be counted again after the 404.
    fs::remove_all(folders[0]);

    try {
        us::download_update_package(url("/missing.zip"), QString(64, QLatin1Char('a')));
        ADD_FAILURE() << "a 404 was accepted";
    } catch (const us::UpdateError& e) {
        EXPECT_NE(std::string(e.what()).find("404"), std::string::npos) << e.what();
    }
    folders = download_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(fs::is_empty(folders[0])) << "no package file before an accepted reply";
}

// One connection answered with fixed bytes, for replies the double cannot
// produce (a Content-Length that is not a number).
class RawReplyServer {
public:
    // Leaves the port at 0 so that the system picks a free one, then reads the number back with
    // getsockname. Listening begins before the thread starts, so a client may connect as soon as
    // the constructor returns; the connection waits in the queue until accept takes it.
    explicit RawReplyServer(std::string reply) : reply_(std::move(reply)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 4);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string req;
            char buf[4096];
            // Reads up to the blank line that ends the request headers. Closing a socket with
            // unread data can reset the connection, and the client might then lose the reply.
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<std::size_t>(n));
            }
            // If the client has already gone, MSG_NOSIGNAL makes send return an error; a SIGPIPE
            // would end the whole test program.
            send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            close(c);
        });
    }
    // shutdown wakes the thread if it is still blocked in accept because no client came; on Linux
    // close alone would not do that. The join has to follow, since destroying a joinable
    // std::thread ends the program.
    ~RawReplyServer() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(Download, ContentLengthThatIsNotANumberFailsBeforeThePackageFile) {
    // A parser that stops at the first bad character would read "12abc" as 12, which is exactly
    // the length of the body below, and "1.5" as 1. The whole value has to be a number that is not
    // negative.
    for (const char* length : {"abc", "12abc", "-5", "1.5"}) {
        // Each value needs a new server, because one instance answers a single connection.
        RawReplyServer raw(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + length +
                           "\r\nConnection: close\r\n\r\n0123456789ab");
        EXPECT_THROW(us::download_update_package(QString::fromStdString(raw.url("/p.zip")), QString(64, QLatin1Char('a'))),
                     us::UpdateError)
            << length;
        const auto folders = download_folders();
        ASSERT_EQ(folders.size(), 1u) << length;
        EXPECT_TRUE(fs::is_empty(folders[0])) << length << ": a package file was created";
        fs::remove_all(folders[0]);
    }
}

TEST_F(Download, OnlyHttpAndHttpsAreFetched) {
    for (const char* u : {"ftp://127.0.0.1/p.zip", "file:///etc/hostname", "127.0.0.1/p.zip", "gopher://x/y"}) {
        EXPECT_THROW(us::download_update_package(QString::fromUtf8(u), QString(64, QLatin1Char('a'))),
                     us::UpdateError)
            << u;
    }
    EXPECT_EQ(server.requests().size(), 0u);
    // Whether a download folder was created before the refusal is left open, but none may contain
    // a package.
    for (const auto& f : download_folders()) EXPECT_TRUE(fs::is_empty(f));
}

TEST_F(Download, RefusedConnectionFails) {
    FakeServer gone;
    // The address is taken while the double runs and used after it has stopped, so the connection
    // meets a port where nobody listens any more.
    const QString u = QString::fromStdString(gone.base_url() + "/p.zip");
    gone.stop();
    EXPECT_THROW(us::download_update_package(u, QString(64, QLatin1Char('a'))), us::UpdateError);
}

TEST_F(Download, StalledReadTimesOutButASlowSteadyOneHasNoOverallLimit) {
    const std::string body = pattern(200000);
    Reply slow = Reply::raw(200, body, "application/zip");
    // Two pauses of 1.2 seconds against a time-out of 2: each one fits, their sum of 2.4 does not.
    // Success therefore shows that the time-out applies to each wait and not to the whole
    // download. The lower bound of 2.2 seconds makes sure that both pauses really took place.
    slow.delay_before_headers = std::chrono::milliseconds(1200);
    slow.delay_mid_body = std::chrono::milliseconds(1200);
    server.reply("GET", "/slow.zip", slow);
    const auto t0 = std::chrono::steady_clock::now();
    const fs::path zip = us::download_update_package(url("/slow.zip"), QString::fromStdString(sha256_hex(body)), {}, 2);
    EXPECT_GT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2200)) << "longer than the bound in all";
    EXPECT_EQ(read_file(zip), body);

    Reply stalled = Reply::raw(200, body, "application/zip");
    // One pause of 4 seconds against a time-out of 1. The limit of 3.5 seconds lies below the
    // pause, so a client that sat it out would fail the test.
    stalled.delay_mid_body = std::chrono::milliseconds(4000);
    server.reply("GET", "/stalled.zip", stalled);
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_THROW(us::download_update_package(url("/stalled.zip"), QString::fromStdString(sha256_hex(body)), {}, 1),
                 us::UpdateError);
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(3500)) << "the stall was not bounded";
}

TEST_F(Download, ProgressCallbackFailureStopsTheDownload) {
    server.reply("GET", "/p.zip", Reply::raw(200, pattern(600000), "application/zip"));
    // Throwing from the callback is how a caller cancels a download. 600000 bytes are more than
    // two blocks, so the callback runs long before the end. Its text must arrive without the
    // prefix that download errors get, and the digest, which does not match here, is not reached.
    const us::ProgressCb boom = [](long long, long long) { throw std::runtime_error("cancelled by caller"); };
    try {
        us::download_update_package(url("/p.zip"), QString(64, QLatin1Char('a')), boom);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cancelled by caller");
    }
}

}  // namespace

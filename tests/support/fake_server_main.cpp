// The test double as a program, so the real client can be pointed at it:
//   fake_server [--port N] [--script FILE]
// FILE is a JSON object mapping "METHOD endpoint" (method may be "*") to a
// reply {"status": 200, "body": <JSON or text>, "content_type": "..."}.
//   fake_server --self-test   checks the double itself over real HTTP.
//   --accounts   also serves the login and sign-up endpoints from the account
//                model, with the tenant DEMO01 (user demo, password demo123).
//   --demo       serves a whole seeded office instead (every model, tenant
//                DEMO01, user demo, password demo123; see demo_office.h),
//                its business day today's local date, its clock the local
//                time.
//   --log        prints every request with the status of its reply.
// GET /fake_server/whoami answers {"program":"fake_server","pid":<its pid>}:
// scripts/run.sh --demo knows by it that the port is its own double's.
#include "tests/support/demo_office.h"
#include "tests/support/fake_account_model.h"
#include "tests/support/fake_server.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include <unistd.h>

using testdouble::FakeServer;
using testdouble::Reply;
using json = nlohmann::ordered_json;

namespace {

int g_failed = 0, g_passed = 0;
void check(bool ok, const char* what) {
    (ok ? g_passed : g_failed)++;
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
}

int self_test() {
    FakeServer srv;
    check(srv.port() > 0, "binds a system-chosen port on 127.0.0.1");

    // Scripted reply and recorded request, raw query and body kept.
    srv.reply("POST", "login.php", Reply::ok({{"token", "t1"}}));
    httplib::Client cli("127.0.0.1", srv.port());
    auto r = cli.Post("/api/desktop/login.php?a=1&b=%E4%BD%A0", httplib::Headers{{"X-Test", "yes"}},
                      std::string("{\"z\":1,\"a\":2}"), "application/json");
    check(r && r->status == 200 && json::parse(r->body)["token"] == "t1", "serves a scripted JSON reply");
    auto reqs = srv.requests("login.php");
    check(reqs.size() == 1 && reqs[0].target == "/api/desktop/login.php?a=1&b=%E4%BD%A0", "records the raw target");
    check(reqs.size() == 1 && reqs[0].body == "{\"z\":1,\"a\":2}", "records the raw body");
    check(reqs.size() == 1 && reqs[0].header("x-test") == std::optional<std::string>("yes"), "records headers");
    check(reqs.size() == 1 && reqs[0].query_params().at(1).second == "\xE4\xBD\xA0", "decodes query parameters");

    // Unscripted endpoint, odd bodies.
    auto r404 = cli.Get("/api/desktop/nothing.php");
    check(r404 && r404->status == 404, "answers 404 for an unscripted endpoint");
    srv.reply("GET", "bad.php", Reply::raw(502, "\xff\xfe<html>", "text/html"));
    auto rb = cli.Get("/api/desktop/bad.php");
    check(rb && rb->status == 502 && rb->body == "\xff\xfe<html>", "serves raw invalid UTF-8 with any status");
    srv.reply("GET", "empty.php", Reply::raw(200, ""));
    auto re = cli.Get("/api/desktop/empty.php");
    check(re && re->status == 200 && re->body.empty(), "serves an empty body");

    // Sequences.
    srv.reply_sequence("GET", "seq.php", {Reply::fail("one"), Reply::ok()});
    auto s1 = cli.Get("/api/desktop/seq.php");
    auto s2 = cli.Get("/api/desktop/seq.php");
    auto s3 = cli.Get("/api/desktop/seq.php");
    check(s1 && s2 && s3 && json::parse(s1->body)["success"] == false && json::parse(s3->body)["success"] == true,
          "plays a reply sequence and repeats its last reply");

    // Delays and reset.
    Reply slow = Reply::ok();
    slow.delay_before_headers = std::chrono::milliseconds(300);
    srv.reply("GET", "slow.php", slow);
    auto t0 = std::chrono::steady_clock::now();
    auto rs = cli.Get("/api/desktop/slow.php");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    check(rs && rs->status == 200 && ms >= 290, "delays before the headers");

    Reply mid = Reply::json(json{{"success", true}, {"pad", std::string(1000, 'x')}});
    mid.delay_mid_body = std::chrono::milliseconds(300);
    srv.reply("GET", "mid.php", mid);
    t0 = std::chrono::steady_clock::now();
    auto rm = cli.Get("/api/desktop/mid.php");
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    check(rm && rm->status == 200 && rm->body.size() > 1000 && ms >= 290, "delays in the middle of the body");

    Reply cut = Reply::json(json{{"success", true}, {"pad", std::string(1000, 'x')}});
    cut.reset_mid_body = true;
    srv.reply("GET", "cut.php", cut);
    httplib::Client cli2("127.0.0.1", srv.port());
    auto rc = cli2.Get("/api/desktop/cut.php");
    check(!rc || rc->body.size() < 1000, "drops the connection in the middle of a reply");

    // Peak of requests in flight.
    srv.clear_requests();
    srv.reset_peak();
    Reply hold = Reply::ok();
    hold.delay_before_headers = std::chrono::milliseconds(200);
    srv.reply("GET", "hold.php", hold);
    std::vector<std::thread> ts;
    for (int i = 0; i < 6; ++i)
        ts.emplace_back([&] {
            httplib::Client c("127.0.0.1", srv.port());
            c.Get("/api/desktop/hold.php");
        });
    for (auto& t : ts) t.join();
    check(srv.peak_in_flight() == 6, "reports the peak number of requests in flight");
    check(srv.connection_count() == 6, "counts distinct connections");
    // The count drops once the double has finished writing, which may come
    // just after the client has read the whole reply.
    for (int i = 0; i < 100 && srv.in_flight() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    check(srv.in_flight() == 0, "in-flight count returns to zero");

    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string script;
    bool accounts = false;
    bool demo = false;
    bool log = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--self-test") return self_test();
        if (a == "--port" && i + 1 < argc) port = std::stoi(argv[++i]);
        else if (a == "--script" && i + 1 < argc) script = argv[++i];
        else if (a == "--accounts") accounts = true;
        else if (a == "--demo") demo = true;
        else if (a == "--log") log = true;
        else {
            std::cerr << "usage: fake_server [--port N] [--script FILE] [--accounts | --demo] [--log] | --self-test\n";
            return 2;
        }
    }
    if (accounts && demo) {
        std::cerr << "fake_server: --demo already serves the accounts\n";
        return 2;
    }
    std::unique_ptr<FakeServer> server;
    try {
        server = std::make_unique<FakeServer>(port);
    } catch (const std::exception& e) {
        std::cerr << "fake_server: cannot listen on port " << port << ": " << e.what() << "\n";
        return 1;
    }
    FakeServer& srv = *server;
    srv.reply("GET", "/fake_server/whoami",
              Reply::json(json{{"program", "fake_server"}, {"pid", static_cast<long long>(getpid())}}));
    std::unique_ptr<testdouble::DemoOffice> office;
    if (demo) {
        // The program's business day is the local date: the seeded orders are
        // of it; the office's clock is the local time.
        const auto local_now = [](const char* format) {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            char text[32];
            std::strftime(text, sizeof text, format, &local);
            return std::string(text);
        };
        office = std::make_unique<testdouble::DemoOffice>(srv, local_now("%Y-%m-%d"),
                                                          [local_now] { return local_now("%Y-%m-%d %H:%M:%S"); });
    }
    std::unique_ptr<testdouble::FakeAccountModel> model;
    if (accounts) {
        model = std::make_unique<testdouble::FakeAccountModel>(srv);
        model->add_tenant("DEMO01", "演示门店", "demo", "demo123");
    }
    if (!script.empty()) {
        std::ifstream in(script);
        std::stringstream ss;
        ss << in.rdbuf();
        json spec = json::parse(ss.str());
        for (auto it = spec.begin(); it != spec.end(); ++it) {
            const std::string key = it.key();
            auto sp = key.find(' ');
            const json& v = it.value();
            Reply r;
            r.status = v.value("status", 200);
            if (v.contains("body")) r.body = v["body"].is_string() ? v["body"].get<std::string>() : v["body"].dump();
            r.content_type = v.value("content_type", std::string("application/json; charset=utf-8"));
            srv.reply(key.substr(0, sp), key.substr(sp + 1), r);
        }
    }
    if (log)
        srv.watch([](const testdouble::RecordedRequest& req, const Reply& reply) {
            std::printf("%s %s -> %d\n", req.method.c_str(), req.target.c_str(), reply.status);
            std::fflush(stdout);
        });
    std::printf("test double listening on %s\n", srv.api_base().c_str());
    if (office)
        std::printf("demo office of %s: log in with 授权码 %s, user %s, password %s\n", office->today().c_str(),
                    testdouble::DemoOffice::kLicense, testdouble::DemoOffice::kUser, testdouble::DemoOffice::kPassword);
    std::fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    sigwait(&set, &sig);
    srv.stop();
    return 0;
}

// The main reads answered with a redirect: one on the API's own origin is
// followed; one to another host or another port is no answer. The read then
// fails with words saying the server sent it elsewhere (a mirrored list
// stands in, marked, as for any failed read), and nothing the other host
// would have answered is shown or kept: it is never even asked.
#include "services/api_error.h"
#include "services/data_cache.h"
#include "tests/services/support_main_reads.h"
#include "tests/services/support_store_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testdouble::RecordedRequest;
using testdouble::Reply;
using testsupport::MainRead;

namespace {

using Json = nlohmann::ordered_json;

enum class Redirect { Moved301OtherHost, Temporary307OtherHost, Found302OtherPort, Temporary307SameOrigin };
const char* const kRedirectNames[] = {"Moved301OtherHost", "Temporary307OtherHost", "Found302OtherPort",
                                      "Temporary307SameOrigin"};

struct Case {
    std::size_t read;  // the index in main_reads()
    Redirect redirect;
    std::string name;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> reads_by_redirect() {
    std::vector<Case> out;
    const auto reads = testsupport::main_reads();
    for (std::size_t i = 0; i < reads.size(); ++i)
        for (std::size_t r = 0; r < std::size(kRedirectNames); ++r)
            out.push_back({i, static_cast<Redirect>(r), std::string(reads[i].name) + "_" + kRedirectNames[r]});
    return out;
}

int status_of(Redirect r) {
    switch (r) {
        case Redirect::Moved301OtherHost: return 301;
        case Redirect::Found302OtherPort: return 302;
        default: return 307;
    }
}

class ReadRedirects : public testsupport::StoreSessionTest, public ::testing::WithParamInterface<Case> {
protected:
    // The origin the redirect points at: the double by another name (only
    // the host differs), the other double (only the port differs), or the
    // API's own address.
    std::string target_origin() const {
        switch (GetParam().redirect) {
            case Redirect::Moved301OtherHost:
            case Redirect::Temporary307OtherHost: return "http://localhost:" + std::to_string(server_.port());
            case Redirect::Found302OtherPort: return other_.base_url();
            case Redirect::Temporary307SameOrigin: return server_.base_url();
        }
        return {};
    }

    testdouble::FakeServer other_;
};

TEST_P(ReadRedirects, AreFollowedOnlyOnTheApisOwnOrigin) {
    const MainRead read = testsupport::main_reads().at(GetParam().read);
    const std::string ep = read.endpoint;
    open_store();
    // A load of the server's own list first: the mirror keeps it.
    server_.reply("GET", ep, Reply::json(read.reply("本店数据")));
    ASSERT_NE(read.read().rows.dump().find("本店数据"), std::string::npos);
    const std::string kept = read.mirrored();

    // Now the endpoint sends the read elsewhere, where a list of other data waits.
    const int status = status_of(GetParam().redirect);
    const std::string away = target_origin() + "/api/desktop/moved/" + ep;
    server_.on("GET", ep, [status, away](const RecordedRequest& r) {
        Reply moved = Reply::raw(status, "", "text/plain");
        moved.headers.emplace_back("Location", away + (r.query.empty() ? "" : "?" + r.query));
        return moved;
    });
    const bool own = GetParam().redirect == Redirect::Temporary307SameOrigin;
    server_.reply("GET", "moved/" + ep, Reply::json(read.reply(own ? "迁移后的本店数据" : "外站数据")));
    other_.reply("GET", "moved/" + ep, Reply::json(read.reply("外站数据")));
    data_cache::cache_invalidate();

    if (own) {
        const testsupport::Shown shown = read.read();
        EXPECT_NE(shown.rows.dump().find("迁移后的本店数据"), std::string::npos) << shown.rows.dump();
        EXPECT_FALSE(shown.from_mirror);
        const auto moved = server_.requests("moved/" + ep);
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(moved[0].header("Authorization"), "Bearer tok-1");
        return;
    }
    try {
        const testsupport::Shown shown = read.read();
        // A list the mirror keeps stands in, marked as the local copy.
        EXPECT_TRUE(shown.from_mirror) << shown.rows.dump();
        EXPECT_NE(shown.rows.dump().find("本店数据"), std::string::npos) << shown.rows.dump();
        EXPECT_EQ(shown.rows.dump().find("外站数据"), std::string::npos) << shown.rows.dump();
        EXPECT_FALSE(kept.empty()) << "no mirror, yet something was shown";
    } catch (const ApiError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("服务器把请求转到了其他地址"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("HTTP %1").arg(status))) << e.message().toStdString();
        EXPECT_TRUE(kept.empty()) << "the mirror could have stood in";
    }
    EXPECT_EQ(read.mirrored(), kept);
    EXPECT_TRUE(other_.requests().empty()) << "the other port was asked";
    EXPECT_TRUE(server_.requests("moved/" + ep).empty()) << "the other host was asked";
    EXPECT_EQ(server_.request_count(ep), 2u);
}

INSTANTIATE_TEST_SUITE_P(MainReadsByRedirect, ReadRedirects, ::testing::ValuesIn(reads_by_redirect()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

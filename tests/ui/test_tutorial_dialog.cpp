// The tutorials window and its reading pane against the server double.
#include "platform/link_opener.h"
#include "services/api_worker.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_tutorials_model.h"
#include "tests/support/service_session.h"
#include "tests/support/test_paths.h"
#include "tests/ui/quiet_qpa.h"
#include "ui/panels/floating_message.h"
#include "ui/tabs/tutorials/tutorial_dialog.h"
#include "ui/tabs/tutorials/tutorial_video.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSslConfiguration>

#include <gtest/gtest.h>

using testdouble::FakeServer;
using testdouble::FakeTutorialsModel;
using testsupport::pump_for;
using testsupport::pump_until;
using Json = nlohmann::ordered_json;

namespace {

// Records addresses instead of opening them, so no browser starts during the tests. The prefix
// "system:" tells the two routes apart, and the list is mutable because the overridden methods are
// const.
class RecordingOpener : public link_opener::LinkOpener {
public:
    bool open_in_browser(const QString& address) const override {
        opened << address;
        return true;
    }
    bool open_with_system(const QString& address) const override {
        opened << QStringLiteral("system:") + address;
        return true;
    }
    mutable QStringList opened;
};

Json tutorial(long long id, const std::string& title, const std::string& content,
              const std::string& updated = "2026-12-01 10:00") {
    return Json{{"id", id}, {"title", title}, {"updated_at", updated}, {"content", content}};
}

// Collects the non-empty texts of the labels at any depth below root, so tests can look for a note
// without knowing which widget holds it.
QStringList label_texts(QWidget* root) {
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (!l->text().isEmpty()) out << l->text();
    return out;
}

class TutorialTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The static initialiser runs the call once per process, however many tests use the
        // fixture. The comma expression only supplies a value to store.
        static const bool quiet = (testsupport::quiet_offscreen_notes(), true);
        (void)quiet;
        // Notes the dialog's texts and rejects it at once, so a modal message cannot leave the
        // test waiting for a user. A heading and its message end up as one entry joined by " | ".
        floating_message::set_modal_hook_for_tests([this](QDialog* d) {
            alerts << label_texts(d).join(QStringLiteral(" | "));
            d->reject();
        });
        link_opener::set_opener_for_tests(&opener);
    }
    void TearDown() override {
        // The hook captures this and the opener is a member, so both are taken out before the
        // fixture is destroyed.
        floating_message::set_modal_hook_for_tests({});
        link_opener::set_opener_for_tests(nullptr);
        // Workers still running may talk to the server double, which is a member and lives until
        // after this wait.
        pump_until([] { return api_worker::live_worker_count() == 0; });
    }

    // Waits until the window has taken the reply of its latest load.
    bool settle(TutorialDialog& w, std::size_t requests) {
        (void)w;
        // The request count is a running total of the model, not the number since the last call,
        // so callers pass the old count plus one. Waiting for the count as well as for the workers
        // keeps a load that has not started yet from looking finished.
        const bool done =
            pump_until([&] { return model.list_requests() >= requests && api_worker::live_worker_count() == 0; });
        // The last worker may be gone before its result has passed through the event loop, so a
        // little more time is given.
        pump_for(std::chrono::milliseconds(20));
        return done;
    }

    // The order matters: the model and the session are built from the server, and members are
    // destroyed in reverse, so the server goes after both.
    FakeServer server;
    FakeTutorialsModel model{server};
    testsupport::ServiceSession session{server.api_base(), "tok"};
    RecordingOpener opener;
    QStringList alerts;
};

}  // namespace

// Both sides are capped at 1180 x 760 and do not go below 760 x 480, even when the screen is
// smaller, as with 640 x 400. In between, the height is 48 less than the available one: 728 gives
// 680. Without a known screen the upper size is used.
TEST(TutorialReveal, SizeFromTheAvailableArea) {
    struct Case {
        std::optional<QSize> avail;
        QSize size;
    } cases[] = {
        {QSize(1920, 1040), {1180, 760}},
        {QSize(1366, 728), {1180, 680}},
        {QSize(800, 500), {760, 480}},
        {QSize(640, 400), {760, 480}},
        {std::nullopt, {1180, 760}},
    };
    for (const auto& c : cases) EXPECT_EQ(tutorial_dialog::reveal_size(c.avail), c.size);
}

TEST_F(TutorialTest, BodyWidthsPicturesAndTheirFailures) {
    // Natural sizes are chosen around the 800 px reference column: one wider, one narrower, and
    // one small enough to be enlarged.
    model.add_picture("wide.png", 1024, 200);
    model.add_picture("small.png", 300, 100);
    model.add_picture("natural.png", 640, 100);
    model.add_picture_status("missing.png", 404);
    model.add_picture_status("garbage.png", 200);
    TutorialBody body;
    body.resize(524, 600);  // viewport 524 - frame: column = viewport - 24
    body.show();
    const std::string p = "/media/";
    body.set_html(QString::fromStdString(
        "<p>First paragraph</p>"
        "<p><img src='" + p + "wide.png' style='width: 50%'></p>"
        "<img src='" + p + "wide.png'>"
        "<img src='" + p + "natural.png'>"
        "<img src='" + p + "small.png' width='600'>"
        "<img src='relative/a.png'>"
        "<img src='" + p + "missing.png'>"
        "<img src='" + p + "garbage.png'>"
        "<img src='" + server.base_url() + p + "small.png' style='width:1200px'>"));
    // Failed downloads have to leave the count too, otherwise this wait would never end.
    ASSERT_TRUE(pump_until([&] { return body.running_downloads() == 0; }));
    pump_for(std::chrono::milliseconds(20));

    const auto& items = body.items();
    // One text block and eight pictures, in page order, so the index in the table below is the
    // position in the page.
    ASSERT_EQ(items.size(), 9u);
    const int column = std::max(200, body.viewport()->width() - 24);
    EXPECT_EQ(items[0].second->width(), column);
    // Gives null if the block at this index is no picture, which is why the loop asserts it before
    // use.
    auto image = [&](int i) { return qobject_cast<_ImageBlock*>(items[std::size_t(i)].second); };
    struct Expect {
        int index;
        int width;  // 0: failed
        const char* text;
    } expects[] = {
        {1, 400, ""},                 // 50 % of the 800 px column, whatever the pane
        {2, 800, ""},                 // natural 1024 capped at 800
        {3, 640, ""},                 // natural, unscaled
        {4, 600, ""},                 // 300 px picture enlarged to its stored 600
        {5, 0, "图片地址无效"},       // no request made
        {6, 0, "图片加载失败"},       // 404
        {7, 0, "图片加载失败"},       // not a picture
        {8, 1200, ""},                // wider than the pane: the column widens
    };
    for (const auto& e : expects) {
        SCOPED_TRACE(e.index);
        ASSERT_TRUE(image(e.index));
        if (e.width > 0) {
            EXPECT_FALSE(image(e.index)->pixmap().isNull());
            EXPECT_EQ(image(e.index)->width(), e.width);
        } else {
            EXPECT_EQ(image(e.index)->text(), QString::fromUtf8(e.text));
            // A failed picture shrinks to a line of fixed height holding its message.
            EXPECT_EQ(image(e.index)->height(), 28);
        }
    }
    // Blocks 1 and 2 show the same address and still make a request each.
    EXPECT_EQ(model.picture_requests("wide.png"), 2u);
    EXPECT_EQ(server.request_count("/relative/a.png"), 0u);
    // The widest picture sets the minimum width of the content, so a narrower pane scrolls
    // sideways instead of shrinking it.
    EXPECT_EQ(body.inner()->minimumWidth(), 1200);

    // A resize changes text widths only; pictures keep their stored size
    // and are not scaled again.
    const QPixmap before = image(1)->pixmap();
    body.resize(900, 600);
    pump_for(std::chrono::milliseconds(10));
    EXPECT_EQ(items[0].second->width(), std::max(200, body.viewport()->width() - 24));
    // An equal cache key means the pixmap is still the same one and has not been scaled or
    // replaced.
    EXPECT_EQ(image(1)->pixmap().cacheKey(), before.cacheKey());
}

// Percentages refer to a fixed 800 px and not to the pane, so 50 gives 400. Pixel values are taken
// as stored, even above 800. Otherwise the natural width counts, capped at 800, and 300 stands in
// while it is unknown. No result drops below 1: 0.1 percent would be 0.8 px and becomes 1. An
// unknown mode is handled like "auto".
TEST_F(TutorialTest, MediaWidthRule) {
    struct Case {
        const char* mode;
        double value;
        int natural;
        int width;
    } cases[] = {
        {"percent", 50, 0, 400}, {"percent", 1, 0, 8},     {"percent", 100, 0, 800}, {"percent", 0.1, 0, 1},
        {"px", 1200, 0, 1200},   {"px", 0.4, 0, 1},        {"auto", 0, 1024, 800},   {"auto", 0, 640, 640},
        {"auto", 0, 0, 300},     {"anything", 0, 50, 50},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TutorialBody::_media_width(QString::fromUtf8(c.mode), c.value, c.natural), c.width)
            << c.mode << " " << c.value << " " << c.natural;

    TutorialBody narrow;
    narrow.resize(150, 300);
    narrow.show();
    narrow.set_html(QStringLiteral("<p>text</p>"));
    pump_for(std::chrono::milliseconds(10));
    EXPECT_EQ(narrow.items()[0].second->width(), 200);  // never below 200
    // The text column is wider than this 150 px pane, so the rest must be reachable by scrolling.
    EXPECT_TRUE(narrow.horizontalScrollBar()->maximum() > 0);
}

TEST_F(TutorialTest, ReplacingThePageWhilePicturesLoadTouchesNoOldBlock) {
    // The late reply is no valid picture, so a block that still took it would show the failure
    // text searched for below.
    model.add_picture_status("slow.png", 200, std::chrono::milliseconds(400));
    model.add_picture("fine.png", 120, 40);
    TutorialBody body;
    body.resize(600, 400);
    body.show();
    body.set_html(QStringLiteral("<img src='/media/slow.png'><img src='/media/slow.png'>"));
    // Both requests have to be at the server before the page changes, otherwise nothing would be
    // in flight to arrive late.
    ASSERT_TRUE(pump_until([&] { return model.picture_requests("slow.png") == 2; }));
    // QPointer turns null when the widget is deleted, so it can be checked afterwards without
    // touching freed memory.
    QPointer<QWidget> old_block = body.items()[0].second;
    body.set_html(QStringLiteral("<p>next page</p><img src='/media/fine.png'>"));
    // Only the new page's picture counts; the two old downloads are dropped from the number at
    // once.
    EXPECT_EQ(body.running_downloads(), 1);
    // Longer than the 400 ms delay, so the old replies would have come in by the time the blocks
    // are checked.
    pump_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(pump_until([&] { return body.running_downloads() == 0; }));
    EXPECT_TRUE(old_block.isNull());
    for (QLabel* l : body.findChildren<QLabel*>()) EXPECT_NE(l->text(), QStringLiteral("图片加载失败"));
    auto* fine = qobject_cast<_ImageBlock*>(body.items()[1].second);
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->width(), 120);

    // Empty pages: the default note, the caller's, or nothing.
    body.set_html(QStringLiteral("<p>&nbsp;</p>"));
    EXPECT_TRUE(label_texts(&body).contains(QStringLiteral("这篇教程没有正文。")));
    // An empty note given by the caller is respected and does not fall back to the default text.
    body.set_html(QString(), QString());
    pump_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(label_texts(body.inner()).isEmpty());
}

TEST_F(TutorialTest, LinksReachTheBrowserOnlyAsWebAddresses) {
    TutorialBody body;
    body.resize(600, 400);
    body.show();
    body.set_html(QStringLiteral("<p><a href='https://example.com/a?x=1&amp;y=2'>web</a></p>"));
    auto* label = qobject_cast<QLabel*>(body.items()[0].second);
    ASSERT_TRUE(label);
    // With this switched on, Qt would open the link itself and the address check would be
    // bypassed.
    EXPECT_FALSE(label->openExternalLinks());
    // Stands for a click. The label hands over the address with &amp; already resolved to &.
    emit label->linkActivated(QStringLiteral("https://example.com/a?x=1&y=2"));
    // Targets as a label could hand them over, whatever the cutter let through.
    for (const char* target : {"javascript:alert(1)", "data:text/html,x", "file:///etc/passwd", "C:\\x", "rel/x"})
        EXPECT_FALSE(tutorial_dialog::open_tutorial_link(QString::fromUtf8(target))) << target;
    // An address without a scheme gets the one of the API, and a bare path below gets the server's
    // base address in front.
    EXPECT_TRUE(tutorial_dialog::open_tutorial_link(QStringLiteral("//host/share")));
    EXPECT_TRUE(tutorial_dialog::open_tutorial_link(QStringLiteral("/local")));
    const QString root = QString::fromStdString(server.base_url());
    // The refused targets left no entry, and nothing went through the "system:" route.
    EXPECT_EQ(opener.opened, (QStringList{QStringLiteral("https://example.com/a?x=1&y=2"),
                                          QStringLiteral("http://host/share"), root + QStringLiteral("/local")}));
    for (const QString& o : opener.opened) EXPECT_TRUE(link_opener::_is_web_address(o)) << o.toStdString();

    // A video block's notice link goes the same way.
    tutorial_video::set_has_video_for_tests(false);
    _VideoBlock video(QStringLiteral("https://v.example/a.mp4?a=1&b=\"2\""), &body);
    EXPECT_FALSE(video.note()->openExternalLinks());
    // Ampersands and quotes are escaped inside the attribute; a raw quote in the address would end
    // the href early.
    EXPECT_TRUE(video.note()->text().contains(QStringLiteral("href=\"https://v.example/a.mp4?a=1&amp;b=&quot;2&quot;\"")));
    EXPECT_TRUE(video.note()->text().startsWith(QStringLiteral("当前环境不能内嵌播放，")));
    _VideoBlock no_address(QString(), &body);
    EXPECT_EQ(no_address.note()->text(), QStringLiteral("视频地址无效"));
    video.set_display_width(200);
    EXPECT_EQ(video.size(), QSize(200, 112));  // 112.5 to the even neighbour; no bar under a notice
    tutorial_video::set_has_video_for_tests(std::nullopt);
}

TEST_F(TutorialTest, OnlyTheNewestLoadIsShown) {
    model.set_tutorials(Json::array({tutorial(1, "旧", "<p>old</p>")}));
    // Holds back the first reply, so that the second load overtakes it.
    model.delay_next(std::chrono::milliseconds(500));
    TutorialDialog w;
    w.open_dialog();
    // The first request must have arrived before the list changes, so that the two loads are
    // really distinct.
    ASSERT_TRUE(pump_until([&] { return model.list_requests() == 1; }));
    model.set_tutorials(Json::array({tutorial(2, "新的一篇", "<p>new</p>")}));
    w.open_dialog();
    EXPECT_FALSE(w.isVisible());  // nothing shows before a reply
    ASSERT_TRUE(pump_until([&] { return w.isVisible(); }));
    // The window is already showing the newer list here. Waiting for the slower worker gives its
    // outdated reply the chance to overwrite that list, which the checks below must not find.
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
    pump_for(std::chrono::milliseconds(20));
    ASSERT_EQ(w.list()->count(), 1);
    EXPECT_EQ(w.list()->item(0)->text(), QStringLiteral("新的一篇"));
    EXPECT_EQ(w.title_label()->text(), QStringLiteral("新的一篇"));
    EXPECT_EQ(w.meta_label()->text(), QStringLiteral("更新于 2026-12-01 10:00"));
}

TEST_F(TutorialTest, RefusalsAndFailures) {
    model.set_tutorials(Json::array({tutorial(1, "第一篇", "<p>one</p>")}));
    // The server can refuse by a code or by text alone, and both must end in the same alert
    // without the window opening.
    for (auto refusal : {FakeTutorialsModel::Refusal::ByCode, FakeTutorialsModel::Refusal::ByText}) {
        TutorialDialog w;
        alerts.clear();
        model.set_refusal(refusal);
        // Requests of earlier rounds stay in the total, so the wait is set relative to it.
        const auto before = model.list_requests();
        w.open_dialog();
        ASSERT_TRUE(settle(w, before + 1));
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(alerts, QStringList{QStringLiteral("新手教程 | 未开启")});
        EXPECT_EQ(w.list()->count(), 0);
    }
    model.set_refusal(FakeTutorialsModel::Refusal::None);

    // Failure without data: the failure heading and the error under it.
    TutorialDialog w;
    // Scripts the answer to a single request; the load after it gets the model's normal list again
    // unless scripted too.
    model.script_next(testdouble::Reply::fail("服务器维护中"));
    w.open_dialog();
    ASSERT_TRUE(pump_until([&] { return w.isVisible(); }));
    EXPECT_EQ(w.title_label()->text(), QStringLiteral("教程加载失败"));
    EXPECT_EQ(w.meta_label()->text(), QStringLiteral("服务器维护中"));
    EXPECT_EQ(w.list()->count(), 0);
    // A refusal without a message of its own makes the window use its default text.
    model.script_next(testdouble::Reply::json(Json{{"success", false}}));
    w.open_dialog();
    // The window is already visible from the failure before, so only the changed text shows that
    // this reply has been taken.
    ASSERT_TRUE(pump_until([&] { return w.meta_label()->text() == QStringLiteral("获取教程失败"); }));

    // With data held: only the line under the heading changes.
    w.open_dialog();
    ASSERT_TRUE(pump_until([&] { return w.list()->count() == 1; }));
    // A reply that is no JSON, with an error status. The list and the heading must survive it,
    // while the date line gives way to some error text.
    model.script_next(testdouble::Reply::raw(500, "oops"));
    const auto n = model.list_requests();
    w.open_dialog();
    ASSERT_TRUE(settle(w, n + 1));
    EXPECT_EQ(w.list()->count(), 1);
    EXPECT_EQ(w.title_label()->text(), QStringLiteral("第一篇"));
    EXPECT_FALSE(w.meta_label()->text().startsWith(QStringLiteral("更新于")));
    EXPECT_FALSE(w.meta_label()->text().isEmpty());
    // Tutorials that are no list: a failure; the list held stays.
    model.script_next(testdouble::Reply::ok(Json{{"tutorials", {{"id", 1}}}}));
    const auto m = model.list_requests();
    w.open_dialog();
    ASSERT_TRUE(settle(w, m + 1));
    EXPECT_EQ(w.list()->count(), 1);
    EXPECT_EQ(w.meta_label()->text(), QStringLiteral("响应格式错误"));
    // The list is cleared in each refusal round, so one entry is left from the last. Failed loads
    // are told inside the window and raise no alert.
    EXPECT_EQ(alerts.size(), 1);  // the refusal's alone
}

// A record is kept only if it is an object with a positive whole id, where the string "7" counts
// as 7. Of the seven entries here two remain: the ones with ids 7 and 8.
TEST_F(TutorialTest, RecordsAndTheirShownForms) {
    model.set_tutorials(Json::array({
        "not an object",
        Json{{"id", 0}, {"title", "zero"}},
        Json{{"id", "abc"}, {"title", "text id"}},
        Json{{"id", -3}, {"title", "negative"}},
        Json{{"title", "no id"}},
        Json{{"id", "7"}, {"title", "<b>标记</b>"}, {"content", "<p>body</p>"}},
        Json{{"id", 8}},
    }));
    TutorialDialog w;
    w.open_dialog();
    ASSERT_TRUE(pump_until([&] { return w.list()->count() == 2; }));
    EXPECT_EQ(w.list()->item(0)->text(), QStringLiteral("<b>标记</b>"));
    EXPECT_EQ(w.list()->item(1)->text(), QStringLiteral("未命名教程"));
    // Titles come from the server, so plain text keeps markup in them from being rendered.
    EXPECT_EQ(w.title_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.title_label()->text(), QStringLiteral("<b>标记</b>"));
    // Without an update time the line stays empty rather than showing a bare prefix.
    EXPECT_EQ(w.meta_label()->text(), QString());
    EXPECT_EQ(w.selected_id(), 7);
    w.list()->setCurrentRow(1);
    // The substitute name appears in the list only; the heading of an untitled tutorial stays
    // empty.
    EXPECT_EQ(w.title_label()->text(), QString());
    EXPECT_TRUE(label_texts(w.body()).contains(QStringLiteral("这篇教程没有正文。")));

    model.set_tutorials(Json::array({Json{{"id", 0}}}));
    w.open_dialog();
    ASSERT_TRUE(pump_until([&] { return w.title_label()->text() == QStringLiteral("暂无教程"); }));
    // Zero stands for no selection, which fits because a record with id 0 is dropped.
    EXPECT_EQ(w.selected_id(), 0);
    EXPECT_TRUE(label_texts(w.body()).contains(QStringLiteral("还没有发布教程，请稍后再来查看。")));
}

TEST_F(TutorialTest, AnUnchangedTutorialIsNeitherDownloadedNorRebuilt) {
    model.add_picture("p.png", 200, 900);
    std::string long_text;
    // Sixty paragraphs make the page tall enough for the scroll position 300 used below.
    for (int i = 0; i < 60; ++i) long_text += "<p>第 " + std::to_string(i) + " 段说明文字</p>";
    model.set_tutorials(Json::array({tutorial(3, "一", "<p>a</p>"),
                                     tutorial(4, "二", long_text + "<img src='/media/p.png'>")}));
    TutorialDialog w;
    w.open_dialog();
    ASSERT_TRUE(pump_until([&] { return w.list()->count() == 2; }));
    w.list()->setCurrentRow(1);
    // Waits for the picture before scrolling, since its arrival changes the height of the page.
    ASSERT_TRUE(pump_until([&] { return model.picture_requests("p.png") == 1 && w.body()->running_downloads() == 0; }));
    pump_for(std::chrono::milliseconds(20));
    w.body()->verticalScrollBar()->setValue(300);
    // Kept only to compare identity: if the same block is still there after a reload, the page was
    // not rebuilt.
    const QWidget* first_block = w.body()->items()[0].second;
    w.hide();
    EXPECT_EQ(w.selected_id(), 4);

    w.open_dialog();
    // This is the second list request of the test, counted from the start.
    ASSERT_TRUE(settle(w, 2));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.list()->currentRow(), 1);
    EXPECT_EQ(w.body()->items()[0].second, first_block);
    EXPECT_EQ(w.body()->verticalScrollBar()->value(), 300);
    // The picture was not fetched again, so reopening costs one list request only.
    EXPECT_EQ(model.picture_requests("p.png"), 1u);

    // Its content changed on the server: rebuilt.
    model.set_tutorials(Json::array({tutorial(3, "一", "<p>a</p>"),
                                     tutorial(4, "二", long_text + "<img src='/media/p.png'>", "2026-12-02 09:00")}));
    w.open_dialog();
    ASSERT_TRUE(pump_until([&] { return w.meta_label()->text() == QStringLiteral("更新于 2026-12-02 09:00"); }));
    // Text and picture are the same as before and only the update time differs, so the new time
    // alone must lead to fresh blocks.
    EXPECT_NE(w.body()->items()[0].second, first_block);

    // Removed: the first one is shown.
    model.set_tutorials(Json::array({tutorial(3, "一", "<p>a</p>")}));
    w.open_dialog();
    ASSERT_TRUE(pump_until([&] { return w.title_label()->text() == QStringLiteral("一"); }));
    // The selected id 4 no longer exists, so the selection falls back to the first row instead of
    // staying at a row that is gone.
    EXPECT_EQ(w.list()->currentRow(), 0);
}

TEST_F(TutorialTest, FirstRevealPlacesLaterOnesKeepTheUsersGeometry) {
    model.set_tutorials(Json::array({tutorial(1, "一", "<p>a</p>")}));
    QWidget main_window;
    main_window.resize(1000, 700);
    main_window.show();
    TutorialDialog w(&main_window);
    w.open_dialog();
    ASSERT_TRUE(pump_until([&] { return w.isVisible(); }));
    pump_for(std::chrono::milliseconds(50));
    // The expected size is worked out from the screen the window is on, so the test does not
    // depend on the machine's resolution.
    const QSize expected = tutorial_dialog::reveal_size(w.screen()->availableGeometry().size());
    EXPECT_EQ(w.size(), expected);
    w.hide();
    // Plays the part of a user resizing the window. The second reveal must leave this size alone
    // and not apply the computed one again.
    w.setFixedSize(QSize(900, 600));
    w.open_dialog();
    ASSERT_TRUE(pump_until([&] { return w.isVisible(); }));
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(w.size(), QSize(900, 600));
}

// Pictures of the window (folder: TALLIMER_TUTORIAL_SHOTS, else
// "tutorial_shots" in the working folder): a tutorial with headings, a list,
// a picture at 50 % and one at its natural size, and the failure heading.
TEST_F(TutorialTest, Look) {
    model.add_picture("half.png", 1024, 300);
    model.add_picture("natural.png", 360, 140);
    model.set_tutorials(Json::array({
        tutorial(1, "第一步：登录与租户代码",
                 "<h1>登录</h1><p>打开程序后，输入<b>租户代码</b>、用户名和密码。</p>"
                 "<h3>注意事项</h3><ul><li>租户代码不区分大小写</li><li>记住的用户可在下拉框中删除</li></ul>"
                 "<p><img src='/media/half.png' style='width: 50%'></p><p>下单页面如下：</p>"
                 "<img src='/media/natural.png'><p>更多帮助请访问 <a href='https://help.example/'>帮助中心</a>。</p>"),
        tutorial(2, "第二步：粘贴聊天消息下单", "<p>text</p>"),
        tutorial(3, "第三步：对账", "<p>text</p>"),
    }));
    const QByteArray env = qgetenv("TALLIMER_TUTORIAL_SHOTS");
    // An unset variable and an empty one are treated alike, and both lead to the default folder.
    const QString dir = env.isEmpty() ? QDir::current().filePath("tutorial_shots") : QString::fromLocal8Bit(env);
    QDir().mkpath(dir);

    TutorialDialog w;
    w.open_dialog();
    ASSERT_TRUE(pump_until([&] { return w.isVisible() && w.list()->count() == 3; }));
    w.resize(1180, 760);
    // Checks for the request as well as for no running download, because the count is also zero
    // before the downloads begin.
    ASSERT_TRUE(pump_until([&] { return model.picture_requests("natural.png") == 1 && w.body()->running_downloads() == 0; }));
    pump_for(std::chrono::milliseconds(100));
    const QPixmap page = w.grab();
    ASSERT_FALSE(page.isNull());
    // save() returns false when the file cannot be written, so a folder without write access fails
    // the test.
    EXPECT_TRUE(page.save(QDir(dir).filePath("tutorial_page.png")));

    // A new window holds no tutorials yet, and only then does a failed load replace the heading
    // instead of just the line under it.
    TutorialDialog failed;
    model.script_next(testdouble::Reply::fail("服务器维护中，请稍后再试"));
    failed.open_dialog();
    ASSERT_TRUE(pump_until([&] { return failed.isVisible(); }));
    failed.resize(900, 520);
    pump_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(failed.grab().save(QDir(dir).filePath("tutorial_failed.png")));
}

// Protocol-relative sources take the API's scheme; an https picture that
// redirects to http is refused like a failed download.
TEST_F(TutorialTest, PictureAddressesAndTheRedirectPolicy) {
    testsupport::TempDir dir;
    const testdouble::TlsFiles tls = testdouble::make_test_certificate(dir.path().string());
    // A second server that speaks https, beside the fixture's plain http one, so that both schemes
    // and a step from one to the other can be tried.
    FakeServer secure(tls);
    const std::string png = testdouble::png_bytes(50, 20);
    secure.reply("GET", "/media/ok.png", testdouble::Reply::raw(200, png, "image/png"));
    testdouble::Reply down = testdouble::Reply::raw(302, "", "text/plain");
    // The redirect points at a picture that does exist, so a failure can only come from refusing
    // the step down to http.
    down.headers.push_back({"Location", server.base_url() + "/media/plain.png"});
    secure.reply("GET", "/media/down.png", down);
    model.add_picture("plain.png", 60, 20);
    // The default configuration applies to the whole process, so it is saved here and put back
    // once the downloads are over.
    QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration conf = saved;
    // The test certificate is not known to the system; without this the https pictures would fail
    // for the wrong reason.
    conf.addCaCertificates(QString::fromStdString(tls.cert_pem));
    QSslConfiguration::setDefaultConfiguration(conf);

    TutorialBody body;
    body.resize(600, 400);
    body.show();
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::string secure_base = "https://127.0.0.1:" + std::to_string(secure.port());
    body.set_html(QString::fromStdString("<img src='//" + host + "/media/plain.png'>"
                                         "<img src='" + secure_base + "/media/ok.png'>"
                                         "<img src='" + secure_base + "/media/down.png'>"));
    ASSERT_TRUE(pump_until([&] { return body.running_downloads() == 0; }));
    QSslConfiguration::setDefaultConfiguration(saved);
    auto image = [&](int i) { return qobject_cast<_ImageBlock*>(body.items()[std::size_t(i)].second); };
    // The pictures have different natural widths, 60 and 50, so the number also proves which one
    // was loaded.
    EXPECT_EQ(image(0)->natural_width(), 60);
    EXPECT_EQ(image(1)->natural_width(), 50);
    EXPECT_EQ(image(2)->text(), QStringLiteral("图片加载失败"));
    // The redirecting address was really asked for, so the failure is not that of a request never
    // sent.
    EXPECT_EQ(secure.request_count("/media/down.png"), 1u);
    EXPECT_EQ(model.picture_requests("plain.png"), 1u);  // only the protocol-relative one
}

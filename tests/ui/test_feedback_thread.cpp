// The ticket thread view against a loopback picture server: headers and
// bodies as plain text, thumbnails that load, fail, stall or are never
// requested, and a view replaced while its thumbnails still load.
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_tutorials_model.h"
#include "tests/support/media_server.h"
#include "ui/tabs/feedback/feedback_dialog.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using testdouble::MediaServer;
using testsupport::pump_for;
using testsupport::pump_until;

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

_ThreadView::Message record(const QString& meta, const QString& color, const QString& text, const QStringList& urls) {
    _ThreadView::Message m;
    if (!meta.isNull()) m[QStringLiteral("meta")] = meta;
    if (!color.isNull()) m[QStringLiteral("color")] = color;
    if (!text.isNull()) m[QStringLiteral("text")] = text;
    if (!urls.isEmpty()) m[QStringLiteral("urls")] = urls;
    return m;
}

// The blocks of the view, each as its labels (header, body) and attachments.
struct Block {
    QList<QLabel*> labels;
    QList<QWidget*> attachments;
};

QList<Block> blocks(_ThreadView& view) {
    QList<Block> out;
    QVBoxLayout* lay = view.content_layout();
    for (int i = 0; i < lay->count() - 1; ++i) {
        QWidget* w = lay->itemAt(i)->widget();
        Block b;
        auto* bl = qobject_cast<QVBoxLayout*>(w->layout());
        if (!bl) {
            b.labels << qobject_cast<QLabel*>(w);
            out << b;
            continue;
        }
        for (int j = 0; j < bl->count(); ++j) {
            if (auto* label = qobject_cast<QLabel*>(bl->itemAt(j)->widget())) b.labels << label;
            if (auto* row = qobject_cast<QHBoxLayout*>(bl->itemAt(j)->layout()))
                for (int k = 0; k < row->count(); ++k)
                    if (QWidget* a = row->itemAt(k)->widget()) b.attachments << a;
        }
        out << b;
    }
    return out;
}

class ThreadViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.route("/ok.png", {MediaServer::Kind::File, testdouble::png_bytes(40, 30), "image/png"});
        server.route("/wide.png", {MediaServer::Kind::File, testdouble::png_bytes(4000, 1000), "image/png"});
        server.route("/page.png", {MediaServer::Kind::File, "<html>not a picture</html>", "text/html"});
        server.route("/missing.png", {MediaServer::Kind::Status, "", "text/plain", true, "", 404});
        server.route("/stall.png", {MediaServer::Kind::Stall, testdouble::png_bytes(40, 30), "image/png"});
        view.resize(600, 500);
        view.show();
    }
    void TearDown() override { server.stop(); }
    QString url(const char* path) { return QString::fromStdString(server.url(path)); }

    MediaServer server;
    QList<QImage> opened_images;
    QStringList opened_videos;
    _ThreadView view{[this](const QImage& i) { opened_images << i; }, [this](const QString& u) { opened_videos << u; }};
};

}  // namespace

TEST_F(ThreadViewTest, HeadersAndBodiesArePlainAndThumbnailsLoadOrFail) {
    EXPECT_EQ(view.content_layout()->count(), 1);  // the stretch only
    view.set_plain(u8("第一条"));
    view.set_plain(u8("选择左侧一条反馈可查看回复。"));
    ASSERT_EQ(blocks(view).size(), 1);
    EXPECT_EQ(blocks(view)[0].labels[0]->text(), u8("选择左侧一条反馈可查看回复。"));

    const QString markup = u8("<b>粗体</b> <img src='file:///etc/passwd'> &amp;");
    view.set_messages({
        record(u8("我 · 2024-05-06 07:08:09"), u8("#6b7280"), markup,
               {url("/ok.png"), u8("   "), url("/page.png"), url("/missing.png"), url("/wide.png"),
                u8("file:///etc/hosts.png"), url("/clip.mp4")}),
        record(u8("客服 · 2024-05-07 10:00:00"), u8("#2563eb"), u8("已处理"), {}),
        record(u8("这条反馈已完成，不能再补充说明。"), QString(), QString(), {}),
    });
    const QList<Block> b = blocks(view);
    ASSERT_EQ(b.size(), 3);
    EXPECT_EQ(b[0].labels[0]->text(), u8("我 · 2024-05-06 07:08:09"));
    EXPECT_EQ(b[0].labels[0]->styleSheet(), u8("color: #6b7280;"));
    // Markup in a message is shown as written, never rendered.
    ASSERT_EQ(b[0].labels.size(), 2);
    EXPECT_EQ(b[0].labels[1]->text(), markup);
    EXPECT_EQ(b[0].labels[1]->textFormat(), Qt::PlainText);
    EXPECT_EQ(b[0].labels[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(b[0].labels[1]->textInteractionFlags(), Qt::TextSelectableByMouse);
    EXPECT_EQ(b[1].labels[0]->styleSheet(), u8("color: #2563eb;"));
    ASSERT_EQ(b[2].labels.size(), 1);  // the closing note: a header only
    EXPECT_TRUE(b[2].attachments.isEmpty());

    ASSERT_EQ(b[0].attachments.size(), 6);  // the blank entry is skipped
    QList<_ImageThumb*> thumbs;
    for (int i = 0; i < 5; ++i) thumbs << qobject_cast<_ImageThumb*>(b[0].attachments[i]);
    for (auto* t : thumbs) ASSERT_TRUE(t);
    auto* mark = qobject_cast<_VideoMark*>(b[0].attachments[5]);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->text(), u8("视频"));
    EXPECT_EQ(thumbs[0]->size(), QSize(96, 96));

    // A local address is never requested.
    EXPECT_EQ(thumbs[4]->text(), u8("图片"));
    EXPECT_FALSE(thumbs[4]->loading());

    // A press on a loading thumbnail does nothing.
    EXPECT_EQ(thumbs[0]->text(), u8("…"));
    QTest::mousePress(thumbs[0], Qt::LeftButton);
    EXPECT_TRUE(opened_images.isEmpty());

    ASSERT_TRUE(pump_until([&] {
        for (auto* t : thumbs)
            if (t->loading()) return false;
        return true;
    }));
    EXPECT_TRUE(thumbs[0]->text().isEmpty());
    EXPECT_EQ(thumbs[0]->pixmap().size(), QSize(96, 72));
    EXPECT_EQ(thumbs[1]->text(), u8("图片"));  // an HTML page
    EXPECT_EQ(thumbs[2]->text(), u8("图片"));  // 404
    EXPECT_EQ(thumbs[3]->pixmap().size(), QSize(96, 24));
    std::size_t requested_local = 0;
    for (const auto& seen : server.seen())
        if (seen.path.find("hosts") != std::string::npos) ++requested_local;
    EXPECT_EQ(requested_local, 0u);
    EXPECT_EQ(server.request_count(), 4u);

    // Presses: the full picture opens; right presses and failed ones do nothing.
    QTest::mousePress(thumbs[3], Qt::RightButton);
    QTest::mousePress(thumbs[2], Qt::LeftButton);
    EXPECT_TRUE(opened_images.isEmpty());
    QTest::mousePress(thumbs[3], Qt::LeftButton);
    ASSERT_EQ(opened_images.size(), 1);
    EXPECT_EQ(opened_images[0].size(), QSize(4000, 1000));
    QTest::mousePress(mark, Qt::RightButton);
    EXPECT_TRUE(opened_videos.isEmpty());
    QTest::mousePress(mark, Qt::LeftButton);
    EXPECT_EQ(opened_videos, QStringList{url("/clip.mp4")});

    // Replacing the content removes the blocks; the stretch stays last.
    view.set_messages({});
    EXPECT_EQ(view.content_layout()->count(), 1);
    EXPECT_TRUE(view.content_layout()->itemAt(0)->spacerItem());
}

TEST_F(ThreadViewTest, ClearedWhileThumbnailsLoadAbortsTheirDownloads) {
    QStringList urls;
    for (int i = 0; i < 4; ++i) urls << url("/stall.png");
    urls << url("/ok.png");
    view.set_messages({record(u8("我 · 1"), QString(), u8("x"), urls)});
    QList<QPointer<_ImageThumb>> thumbs;
    const QList<Block> shown = blocks(view);
    for (QWidget* w : shown[0].attachments) thumbs << qobject_cast<_ImageThumb*>(w);
    ASSERT_TRUE(pump_until([&] { return server.request_count() >= 5u; }));
    pump_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(thumbs[0]->loading());

    // Replaced while four downloads stall: all of them go, and no handler
    // touches a deleted thumbnail (the sanitizer would say so).
    view.set_plain(u8("加载失败"));
    ASSERT_TRUE(pump_until([&] {
        for (const auto& t : thumbs)
            if (t) return false;
        return true;
    }));
    EXPECT_TRUE(pump_until([&] { return view.network()->findChildren<QNetworkReply*>().isEmpty(); }));
    ASSERT_EQ(blocks(view).size(), 1);
    EXPECT_EQ(blocks(view)[0].labels[0]->text(), u8("加载失败"));
}

// A long thread is built a batch a turn (the window answers meanwhile), in
// order, with its note in place; a new content stops a fill under way.
TEST_F(ThreadViewTest, ALongThreadIsBuiltABatchATurnAndANewContentStopsIt) {
    QList<_ThreadView::Message> messages;
    for (int i = 0; i < 25; ++i) messages << record(QStringLiteral("客服 · %1").arg(i), QString(), u8("x"), {});
    view.set_messages(messages, 1, 7);
    EXPECT_TRUE(view.filling());
    EXPECT_LT(blocks(view).size(), 25);
    ASSERT_TRUE(pump_until([&] { return !view.filling(); }));
    QVBoxLayout* lay = view.content_layout();
    ASSERT_EQ(lay->count(), 25 + 2);  // the messages, the note, the stretch
    auto* note = qobject_cast<QLabel*>(lay->itemAt(1)->widget());
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), u8("另有 7 项未显示"));
    for (int i = 0; i < 25; ++i) {
        QWidget* block = lay->itemAt(i < 1 ? i : i + 1)->widget();
        EXPECT_EQ(qobject_cast<QLabel*>(block->layout()->itemAt(0)->widget())->text(), QStringLiteral("客服 · %1").arg(i));
    }

    view.set_messages(messages);
    ASSERT_TRUE(view.filling());
    view.set_plain(u8("加载失败"));
    EXPECT_FALSE(view.filling());
    // The batch that was due has had its turn.
    ASSERT_TRUE(testsupport::pump_posted(2));
    EXPECT_EQ(lay->count(), 2);  // the text and the stretch, nothing after
}

// A label's height at a width is worked out once and kept (the column's
// layout asks every label of a long thread after each batch), and worked
// out again once what it depends on changes: a larger font gives a taller
// body, laid out whole.
TEST_F(ThreadViewTest, ABodysHeightAtAWidthIsLaidOutOnceUntilItsFontChanges) {
    QString long_body;
    while (long_body.size() < 600) long_body += u8("很长的一段回复 ");
    view.set_messages({record(u8("我 · 10:00"), QString(), long_body, {}), record(u8("客服 · 10:01"), QString(), u8("好"), {})});
    ASSERT_TRUE(pump_until([&] { return !view.filling(); }));
    QLabel* body = blocks(view)[0].labels.value(1);
    ASSERT_NE(body, nullptr);
    // Until the column's layout has given the body its height.
    ASSERT_TRUE(pump_until([&] { return body->height() == body->heightForWidth(body->width()); }));
    EXPECT_EQ(body->text(), long_body);
    // The selectable body lays its text out in a document of its own.
    auto* doc = body->findChild<QTextDocument*>();
    ASSERT_NE(doc, nullptr);
    int layouts = 0;
    QObject::connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, [&] { ++layouts; });
    const int w = body->width();
    ASSERT_GT(w, 100);
    const int narrow = body->heightForWidth(w - 60), wide = body->heightForWidth(w);
    EXPECT_GT(narrow, wide);
    EXPECT_EQ(body->height(), wide);
    layouts = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(body->heightForWidth(w - 60), narrow);
        EXPECT_EQ(body->heightForWidth(w), wide);
    }
    EXPECT_EQ(layouts, 0) << "the text was laid out again for a height already known";

    QFont larger = body->font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    body->setFont(larger);
    EXPECT_GT(body->heightForWidth(w), wide);
    // Until the layout has given the larger text its height, however slow the build.
    EXPECT_TRUE(pump_until([&] { return body->height() == body->heightForWidth(body->width()); }))
        << "the body stands cut: " << body->height() << " for " << body->heightForWidth(body->width());
    EXPECT_GT(body->height(), wide);
}


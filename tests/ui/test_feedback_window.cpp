// The feedback window as built: its state and widgets after construction,
// the wiring exercised by real clicks, progress crossing from a worker
// thread, and the window opened from the real main window's corner button.
#include "tests/ui/support_main_window.h"
#include "ui/tabs/feedback/feedback_dialog.h"

#include <QButtonGroup>
#include <QListWidget>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <thread>

using namespace testsupport;

namespace {

// Builds the feedback window, reads its state straight from its members and then drives it with
// mouse clicks. It moves from a window that is not shown, through opening, choosing a tab and
// category, hiding and reopening, to one created by the main window. Two flows are followed across
// these steps: unread counts, which go to a callback while the window is hidden and are held back
// while it is visible, and upload ticks, which a worker thread emits and the GUI thread receives.
// Closing hides the window, so its draft and page have to survive.
QString u8(const char* s) { return QString::fromUtf8(s); }

// Searches the whole widget tree by caption and returns the first match, or null when there is
// none. A second button with the same caption would make the result depend on child order.
QPushButton* close_button(QWidget* w) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == u8("×")) return b;
    return nullptr;
}

QStringList label_texts(QWidget* w) {
    QStringList out;
    for (QLabel* l : w->findChildren<QLabel*>()) out << l->text();
    return out;
}

// Sends the click to the centre of the tab's rectangle, so the page changes through the bar's own
// mouse handling and signals instead of a direct call.
void click_tab(QTabBar* bar, int index) {
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

}  // namespace

TEST(FeedbackWindow, ConstructionStateAndWidgets) {
    int reported = 0;
    FeedbackDialog d(nullptr, [&](int) { ++reported; });
    EXPECT_TRUE(d._on_unread_changed);
    // Kept apart from the count itself: a zero that was never received must not be reported as if
    // the server had sent it.
    EXPECT_FALSE(d._unread_known);
    EXPECT_EQ(d._unread_count, 0);
    EXPECT_FALSE(d._list_loads.loading());
    EXPECT_FALSE(d._selection_changed);
    EXPECT_TRUE(d._read_stamp.empty());
    ASSERT_TRUE(d._list_poll);
    EXPECT_EQ(d._list_poll->interval(), 10000);
    EXPECT_FALSE(d._list_poll->isSingleShot());
    // The poll is set up with the window but starts on showing, so a window that is built and not
    // opened sends no periodic requests.
    EXPECT_FALSE(d._list_poll->isActive());
    EXPECT_EQ(d._list_poll->parent(), &d);
    EXPECT_TRUE(d._rows.empty());
    EXPECT_TRUE(d._order.empty());
    EXPECT_EQ(d._list_loads.sent(), 0);
    EXPECT_EQ(d._detail_loads.sent(), 0);
    EXPECT_EQ(d._current_id, 0);
    EXPECT_FALSE(d._current_closed);
    EXPECT_FALSE(d._busy);
    EXPECT_FALSE(d._placed);
    EXPECT_TRUE(d._attachments.empty());
    EXPECT_TRUE(d._follow_attachments.empty());
    EXPECT_TRUE(d._jobs.empty());
    EXPECT_FALSE(d._active);
    EXPECT_EQ(d._job_seq, 0);
    EXPECT_TRUE(d._status_rows.empty());
    ASSERT_TRUE(d._progress_bus);
    EXPECT_EQ(d._progress_bus->parent(), &d);
    EXPECT_EQ(d._follow_for, 0);
    EXPECT_EQ(d._select_after_load, 0);
    // These three defaults must agree with the attachment hint checked further down, which spells
    // out 8 MB, 80 MB and 5.
    EXPECT_EQ(d._image_max_mb, 8);
    EXPECT_EQ(d._video_max_mb, 80);
    EXPECT_EQ(d._max_files, 5);
    EXPECT_FALSE(d._image_viewer);
    EXPECT_FALSE(d._video_player);
    EXPECT_EQ(d._media_nam->parent(), &d);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(d.minimumSize(), QSize(760, 480));

    ASSERT_EQ(d._status_bar->count(), 3);
    EXPECT_EQ(d._status_bar->tabText(0), u8("提交反馈"));
    EXPECT_EQ(d._status_bar->tabText(1), u8("处理中 (0)"));
    EXPECT_EQ(d._status_bar->tabText(2), u8("已完成 (0)"));
    EXPECT_EQ(d._status_bar->currentIndex(), 0);
    EXPECT_FALSE(d._status_bar->expanding());
    EXPECT_EQ(d._stack->currentIndex(), 0);

    // The compose page.
    EXPECT_EQ(d._counter->text(), u8("0/2000"));
    EXPECT_EQ(d._attach_hint->text(),
              u8("支持 jpg、png、gif、webp、mp4、webm。图片不超过 8 MB，视频不超过 80 MB，最多 5 个附件"));
    // The window has not been shown, so isVisible() would be false for every child. isHidden()
    // still tells which widgets were hidden explicitly, and that is what the construction checks
    // need.
    EXPECT_FALSE(d._category_empty->isHidden());
    EXPECT_EQ(d._category_empty->text(), u8("暂无类别"));
    EXPECT_TRUE(d._category_group->buttons().isEmpty());
    EXPECT_TRUE(d._compose_status_host->isHidden());
    EXPECT_TRUE(d._attach_host->isHidden());
    EXPECT_FALSE(d._btn_submit->isEnabled());  // no category, no text
    EXPECT_TRUE(d._btn_attach->isEnabled());
    EXPECT_EQ(d._edit->placeholderText(), u8("请描述您的问题，支持图片粘贴及拖拽"));
    int starred = 0;
    for (const QString& t : label_texts(&d)) {
        if (t.contains(u8("反馈类别")) || t.contains(u8("问题描述"))) {
            EXPECT_TRUE(t.startsWith(u8("<span style='color:#ef4444;'>*</span> "))) << t.toStdString();
            ++starred;
        }
    }
    // Counting the matches keeps the loop from passing when neither label is found.
    EXPECT_EQ(starred, 2);
    EXPECT_TRUE(label_texts(&d).contains(u8("附件")));  // plain, without the asterisk
    // The label comes back without a parent, so the test owns it. Its text is rich because of the
    // coloured asterisk, which is why the caption must be escaped: otherwise the <b> in it would
    // be taken as markup.
    std::unique_ptr<QLabel> marked(FeedbackDialog::_required_label(u8("a<b>&\"'")));
    EXPECT_EQ(marked->textFormat(), Qt::RichText);
    EXPECT_EQ(marked->text(), u8("<span style='color:#ef4444;'>*</span> a&lt;b&gt;&amp;&quot;&#39;"));

    // The list page with its empty detail pane.
    EXPECT_EQ(d._hint->text(), u8("红色条目表示有新回复。"));
    EXPECT_EQ(d._detail_title->text(), u8("我的反馈"));
    EXPECT_EQ(d._detail_title->textFormat(), Qt::PlainText);
    EXPECT_EQ(d._list->minimumWidth(), 220);
    EXPECT_EQ(d._list->maximumWidth(), 320);
    EXPECT_TRUE(qobject_cast<_FeedbackItemDelegate*>(d._list->itemDelegate()));
    EXPECT_EQ(d._follow->placeholderText(), u8("补充说明，支持图片粘贴及拖拽"));
    EXPECT_EQ(d._follow->minimumHeight(), 72);
    EXPECT_EQ(d._follow->maximumHeight(), 140);
    EXPECT_FALSE(d._follow->isHidden());
    EXPECT_FALSE(d._follow_bar->isHidden());
    EXPECT_FALSE(d._btn_follow->isEnabled());
    EXPECT_FALSE(d._btn_follow_attach->isEnabled());
    EXPECT_TRUE(d._follow_status_host->isHidden());
    EXPECT_TRUE(d._follow_host->isHidden());
    const QVBoxLayout* thread = d._thread->content_layout();
    ASSERT_EQ(thread->count(), 2);
    EXPECT_EQ(qobject_cast<QLabel*>(thread->itemAt(0)->widget())->text(), u8("选择左侧一条反馈可查看回复。"));
}

TEST(FeedbackWindow, TabsSwitchPagesCloseHidesAndTheEdgesTakeTheBigWidgets) {
    QWidget anchor;
    anchor.resize(1200, 800);
    anchor.show();
    std::vector<int> reports;
    // The anchor owns the dialog and deletes it at the end. The QPointer turns null if closing
    // destroys the window, which makes the later check meaningful.
    auto* d = new FeedbackDialog(&anchor, [&](int n) { reports.push_back(n); });
    QPointer<FeedbackDialog> alive(d);
    d->open_dialog();
    ASSERT_TRUE(pump_until([&] { return d->isVisible(); }));
    EXPECT_TRUE(d->_placed);
    EXPECT_TRUE(d->_list_poll->isActive());  // runs exactly while shown
    // More than 9000 of the 10000 ms remaining means that the timer was started by the opening
    // just now.
    EXPECT_EQ(d->_list_poll->remainingTime() > 9000, true);

    // Three tabs share two pages: tab 0 is the compose page, while 1 and 2 both show the list page
    // with a different group.
    click_tab(d->_status_bar, 1);
    EXPECT_EQ(d->_stack->currentIndex(), 1);
    click_tab(d->_status_bar, 2);
    EXPECT_EQ(d->_stack->currentIndex(), 1);
    click_tab(d->_status_bar, 0);
    EXPECT_EQ(d->_stack->currentIndex(), 0);

    // Edge resizing reaches through the lists, editors, tabs and stack.
    for (QWidget* w : std::initializer_list<QWidget*>{d->_list, d->_list->viewport(), d->_edit, d->_edit->viewport(),
                                                      d->_follow, d->_thread, d->_thread->viewport(), d->_stack,
                                                      d->_status_bar})
        EXPECT_TRUE(d->_frameless_resize_should_attach(w)) << w->metaObject()->className();
    // A small label is refused, so the answer is not simply yes for any child.
    EXPECT_FALSE(d->_frameless_resize_should_attach(d->_counter));

    // A category choice re-evaluates the submit button at once.
    using Json = nlohmann::ordered_json;
    // Two of the five entries survive. An id of 0, a name of blanks and an entry that is not an
    // object are skipped, and the first valid category, 3, is preselected.
    d->_set_categories(Json::array({Json{{"id", 3}, {"name", "账号"}}, Json{{"id", 4}, {"name", "开奖"}},
                                    Json{{"id", 0}, {"name", "坏"}}, Json{{"id", 5}, {"name", "  "}}, Json("x")}));
    const auto radios = d->_category_group->buttons();
    ASSERT_EQ(radios.size(), 2);
    EXPECT_TRUE(d->_category_empty->isHidden());
    EXPECT_EQ(d->_selected_category(), 3);
    d->_edit->setFocus();
    d->_edit->insertPlainText(u8("打不开"));
    EXPECT_EQ(d->_counter->text(), u8("3/2000"));
    // Both conditions now hold, a chosen category and some text; at construction neither did.
    EXPECT_TRUE(d->_btn_submit->isEnabled());
    // New radio buttons get their place when the layout is next processed. Clicking earlier could
    // hit a button without a usable size.
    ASSERT_TRUE(pump_until([&] { return radios[1]->isVisible() && radios[1]->width() > 20; }));
    QTest::mouseClick(radios[1], Qt::LeftButton);
    EXPECT_EQ(d->_selected_category(), 4);

    // The close button only hides; the draft survives a reopening.
    const QRect placed = d->geometry();
    QTest::mouseClick(close_button(d), Qt::LeftButton);
    EXPECT_FALSE(d->isVisible());
    EXPECT_FALSE(d->_list_poll->isActive());
    EXPECT_TRUE(reports.empty());  // no count has arrived yet
    ASSERT_TRUE(alive);
    d->_notify_unread(-3);  // hidden: handed over at once, as 0
    EXPECT_EQ(reports, std::vector<int>{0});
    d->open_dialog();
    ASSERT_TRUE(pump_until([&] { return d->isVisible(); }));
    // The position is worked out for the first opening and kept afterwards, so a window the user
    // has moved does not jump back.
    EXPECT_EQ(d->geometry(), placed);
    EXPECT_EQ(d->_edit->toPlainText(), u8("打不开"));
    d->_notify_unread(2);  // visible: kept for the hide
    EXPECT_EQ(reports, std::vector<int>{0});
    // Nothing is pumped between hiding and the check, so the kept count has to be delivered during
    // hide() itself.
    d->hide();
    EXPECT_EQ(reports, (std::vector<int>{0, 2}));
}

TEST(FeedbackWindow, UploadProgressCrossesToTheGuiThreadInOrder) {
    FeedbackDialog d;
    std::vector<std::tuple<int, qint64, qint64>> got;
    bool on_gui = true;
    // The receiver &d belongs to the GUI thread, so an emission from another thread is queued to
    // it. Without that context object the lambda would run on the worker and touch got and on_gui
    // with no lock.
    QObject::connect(d._progress_bus, &_UploadProgress::tick, &d, [&](int job, qint64 sent, qint64 total) {
        on_gui = on_gui && QThread::currentThread() == d.thread();
        got.emplace_back(job, sent, total);
    });
    const qint64 big = 3000LL * 1048576;  // past what an int holds
    std::thread worker([&] {
        // Each step is 629145600 bytes, so from the fourth tick on the sent value also exceeds
        // 2147483647. Narrowing to int anywhere on the way would show up in the comparison below.
        for (int i = 1; i <= 5; ++i) emit d._progress_bus->tick(7, big / 5 * i, big);
    });
    // Joining before any event is processed means all five ticks are waiting when the list is
    // found empty, and no emission can still be running when the dialog goes away.
    worker.join();
    EXPECT_TRUE(got.empty());  // queued, not run on the worker
    ASSERT_TRUE(pump_until([&] { return got.size() == 5; }));
    EXPECT_TRUE(on_gui);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], std::make_tuple(7, big / 5 * (i + 1), big));
}

TEST_F(MainWindowTest, FeedbackOpenedFromTheCornerButtonShownEmptyClosedAndOpenedAgain) {
    main_tabs::Factories f = double_factories(log_);
    // The remaining factories stay test doubles. They must be installed before open_window(),
    // because the main window creates the dialog while it is being built, as the hidden dialog
    // below shows.
    f.feedback_dialog = nullptr;  // the real window
    main_tabs::set_factories_for_tests(f);
    BrindleApp& w = open_window();
    w.show();
    settle();
    ASSERT_TRUE(pump_until([&] { return w._btn_feedback->isVisible(); }));
    auto* dialog = dynamic_cast<FeedbackDialog*>(w._feedback_dialog);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->parentWidget(), &w);
    EXPECT_FALSE(dialog->isVisible());

    QTest::mouseClick(w._btn_feedback, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return dialog->isVisible(); }));
    EXPECT_EQ(dialog->_stack->count(), 2);
    EXPECT_EQ(dialog->_stack->currentIndex(), 0);
    click_tab(dialog->_status_bar, 1);
    EXPECT_EQ(dialog->_stack->currentIndex(), 1);
    EXPECT_EQ(dialog->_list->count(), 0);

    QTest::mouseClick(close_button(dialog), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dynamic_cast<FeedbackDialog*>(w._feedback_dialog), dialog);  // kept, not destroyed

    // The window reports unread counts to the main window's button while hidden.
    dialog->_notify_unread(2);
    // The dialog is hidden here, so the count reaches the button at once; with the dialog open it
    // would wait for the next hide.
    EXPECT_EQ(w._btn_feedback->text(), u8("问题反馈 (2)"));

    QTest::mouseClick(w._btn_feedback, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return dialog->isVisible(); }));
    // Reopening keeps the list page chosen before the close, so opening must not reset the tab.
    EXPECT_EQ(dialog->_stack->currentIndex(), 1);  // as it was left
}

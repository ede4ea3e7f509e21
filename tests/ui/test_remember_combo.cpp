#include "ui/widgets/remember_combo.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(RememberComboDelegate, RemoveAreaIsTheRightStripWithoutTheLastColumn) {
    struct Case {
        const char* name;
        QRect row;
        QRect want;
    } cases[] = {
        {"row at the origin", QRect(0, 0, 200, 28), QRect(170, 0, 29, 28)},
        {"row further down and right", QRect(10, 56, 120, 30), QRect(100, 56, 29, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect r = RememberComboDelegate::remove_rect_for_item(c.row);
        EXPECT_EQ(r, c.want);
        EXPECT_FALSE(r.contains(QPoint(c.row.right(), c.row.center().y())));
        EXPECT_TRUE(r.contains(QPoint(c.row.right() - 1, c.row.center().y())));
        EXPECT_TRUE(r.contains(QPoint(c.row.right() - 29, c.row.center().y())));
        EXPECT_FALSE(r.contains(QPoint(c.row.right() - 30, c.row.center().y())));
    }
}

TEST(RememberComboDelegate, RowsAreAtLeast28High) {
    QStandardItemModel model;
    for (int h : {20, 32}) {
        auto* item = new QStandardItem(QStringLiteral("x"));
        item->setData(QSize(90, h), Qt::SizeHintRole);
        model.appendRow(item);
    }
    RememberComboDelegate delegate;
    QStyleOptionViewItem opt;
    EXPECT_EQ(delegate.sizeHint(opt, model.index(0, 0)), QSize(90, 28));
    EXPECT_EQ(delegate.sizeHint(opt, model.index(1, 0)), QSize(90, 32));
}

// Count of pixels darker than `limit` inside `area`.
int dark_pixels(const QImage& img, const QRect& area, int limit = 200) {
    int n = 0;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (qGray(img.pixel(x, y)) < limit) ++n;
    return n;
}

TEST(RememberComboDelegate, PaintsTextSelectionAndCrossOnly) {
    QStandardItemModel model;
    model.appendRow(new QStandardItem(QStringLiteral("MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM")));
    model.appendRow(new QStandardItem(QString()));
    RememberComboDelegate delegate;
    const auto paint = [&](int row, bool selected) {
        QImage img(200, 28, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        QStyleOptionViewItem opt;
        opt.rect = QRect(0, 0, 200, 28);
        opt.state = selected ? QStyle::State_Selected : QStyle::State_None;
        delegate.paint(&p, opt, model.index(row, 0));
        p.end();
        return img;
    };
    const QImage long_text = paint(0, true);
    EXPECT_EQ(long_text.pixelColor(199, 0), QColor(QStringLiteral("#eff6ff")));
    EXPECT_GT(dark_pixels(long_text, QRect(8, 0, 162, 28)), 0);
    EXPECT_EQ(dark_pixels(long_text, QRect(0, 0, 8, 28)), 0) << "text starts 8 px in";
    // The long text is cut at the text area and never runs into the cross:
    // the strip between the area and the cross' glyph stays clear.
    EXPECT_EQ(dark_pixels(long_text, QRect(170, 0, 4, 28), 240), 0);
    EXPECT_GT(dark_pixels(long_text, QRect(170, 0, 29, 28), 240), 0) << "the cross";

    const QImage empty = paint(1, false);
    EXPECT_EQ(empty.pixelColor(100, 1), QColor(Qt::white)) << "no background unless selected";
    EXPECT_EQ(dark_pixels(empty, QRect(0, 0, 170, 28), 240), 0);
    EXPECT_GT(dark_pixels(empty, QRect(170, 0, 29, 28), 240), 0);
}

class Combo : public ::testing::Test {
protected:
    void SetUp() override {
        window_.resize(300, 200);
        combo_ = new QComboBox(&window_);
        combo_->setGeometry(10, 10, 220, 28);
        combo_->addItems({QStringLiteral("AB12"), QStringLiteral("CD34"), QStringLiteral("EF56")});
        combo_->setCurrentIndex(0);
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }
    void install(remember_combo::ConfirmCallback confirm = {}) {
        delegate_ = remember_combo::setup_remember_combo(
            combo_,
            [this](int row) {
                removed_.push_back(row);
                removed_text_.push_back(combo_->itemText(row));
            },
            std::move(confirm));
    }
    QWidget* viewport() { return combo_->view()->viewport(); }
    void open() {
        combo_->showPopup();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(combo_->view()->window()));
    }
    QPoint cross_of(int row) {
        const QRect r = combo_->view()->visualRect(combo_->model()->index(row, 0));
        return RememberComboDelegate::remove_rect_for_item(r).center();
    }
    QPoint text_of(int row) {
        const QRect r = combo_->view()->visualRect(combo_->model()->index(row, 0));
        return QPoint(r.left() + 20, r.center().y());
    }
    _RememberComboEventFilter* filter() { return combo_->findChild<_RememberComboEventFilter*>(); }

    QWidget window_;
    QComboBox* combo_ = nullptr;
    RememberComboDelegate* delegate_ = nullptr;
    std::vector<int> removed_;
    std::vector<QString> removed_text_;
};

TEST_F(Combo, SetupMakesAnEditableBoxThatInsertsNothing) {
    install();
    EXPECT_TRUE(combo_->isEditable());
    EXPECT_EQ(combo_->insertPolicy(), QComboBox::NoInsert);
    EXPECT_EQ(combo_->itemDelegate(), delegate_);
    EXPECT_EQ(delegate_->parent(), combo_);
    ASSERT_NE(filter(), nullptr);
    EXPECT_EQ(combo_->property("_remember_event_filter").value<QObject*>(), filter());
    combo_->lineEdit()->setText(QStringLiteral("ZZ99"));
    QTest::keyClick(combo_->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(combo_->count(), 3);
}

TEST_F(Combo, ClickOnTheCrossRemovesTheRowWithoutChoosingIt) {
    install();
    QSignalSpy index_spy(combo_, &QComboBox::currentIndexChanged);
    QSignalSpy text_spy(combo_, &QComboBox::currentTextChanged);
    open();
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, cross_of(1));
    ASSERT_EQ(removed_.size(), 1u);
    EXPECT_EQ(removed_[0], 1);
    EXPECT_EQ(removed_text_[0], QStringLiteral("CD34")) << "told while the item is still there";
    EXPECT_EQ(combo_->count(), 2);
    EXPECT_EQ(combo_->itemText(1), QStringLiteral("EF56"));
    EXPECT_EQ(combo_->currentIndex(), 0);
    EXPECT_EQ(index_spy.count(), 0);
    EXPECT_EQ(text_spy.count(), 0);
    EXPECT_TRUE(combo_->view()->isVisible()) << "the list opens again";
    EXPECT_FALSE(filter()->_swallow_release) << "the release was taken";
    EXPECT_FALSE(combo_->signalsBlocked());
}

TEST_F(Combo, ClicksThatAreNotOnACrossChooseOrPassThrough) {
    install();
    open();
    // Rightmost pixel column belongs to the row, not to the cross.
    const QRect r2 = combo_->view()->visualRect(combo_->model()->index(2, 0));
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, QPoint(r2.right(), r2.center().y()));
    EXPECT_TRUE(removed_.empty());
    EXPECT_EQ(combo_->count(), 3);
    EXPECT_EQ(combo_->currentIndex(), 2);

    open();
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, text_of(1));
    EXPECT_TRUE(removed_.empty());
    EXPECT_EQ(combo_->currentIndex(), 1);
    EXPECT_FALSE(combo_->view()->isVisible());
}

TEST_F(Combo, FilterTableForEventsNotTaken) {
    install();
    combo_->view()->setMinimumHeight(150);  // room below the last row
    open();
    ASSERT_FALSE(combo_->view()->indexAt(QPoint(cross_of(0).x(), viewport()->height() - 1)).isValid());
    _RememberComboEventFilter* f = filter();
    const QPointF cross = cross_of(0);
    const QPoint global = viewport()->mapToGlobal(cross.toPoint());
    struct Case {
        const char* name;
        QObject* watched;
        QEvent::Type type;
        Qt::MouseButton button;
        QPointF pos;
    };
    const Case cases[] = {
        {"right press on the cross", viewport(), QEvent::MouseButtonPress, Qt::RightButton, cross},
        {"left press below the last row", viewport(), QEvent::MouseButtonPress, Qt::LeftButton,
         QPointF(cross.x(), viewport()->height() - 1)},
        {"double-click event on the cross", viewport(), QEvent::MouseButtonDblClick, Qt::LeftButton, cross},
        {"move over the cross", viewport(), QEvent::MouseMove, Qt::NoButton, cross},
        {"press on the cross of another object", combo_, QEvent::MouseButtonPress, Qt::LeftButton, cross},
        {"left release without a taken press", viewport(), QEvent::MouseButtonRelease, Qt::LeftButton, cross},
    };
    QSignalSpy spy(delegate_, &RememberComboDelegate::remove_clicked);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Qt::MouseButtons buttons = c.type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(c.button);
        QMouseEvent ev(c.type, c.pos, global, c.button, buttons, Qt::NoModifier);
        EXPECT_FALSE(f->eventFilter(c.watched, &ev));
        EXPECT_FALSE(f->_swallow_release);
    }
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(Combo, RefusedConfirmationKeepsTheRowAndReopens) {
    std::vector<int> asked;
    install([&](int row) {
        asked.push_back(row);
        EXPECT_FALSE(combo_->view()->isVisible()) << "the list is closed while asking";
        return false;
    });
    open();
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, cross_of(2));
    EXPECT_EQ(asked, std::vector<int>{2});
    EXPECT_TRUE(removed_.empty());
    EXPECT_EQ(combo_->count(), 3);
    EXPECT_TRUE(combo_->view()->isVisible());
}

TEST_F(Combo, ReleaseArrivingWhileTheHandlerRunsIsTaken) {
    bool flag_during = false;
    bool release_taken = false;
    install([&](int) {
        flag_during = filter()->_swallow_release;
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(cross_of(0)),
                            viewport()->mapToGlobal(cross_of(0)), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        release_taken = filter()->eventFilter(viewport(), &release);
        return true;
    });
    open();
    QTest::mousePress(viewport(), Qt::LeftButton, {}, cross_of(0));
    EXPECT_TRUE(flag_during);
    EXPECT_TRUE(release_taken);
    EXPECT_EQ(removed_, std::vector<int>{0});
    EXPECT_EQ(combo_->itemText(0), QStringLiteral("CD34"));
    // Nothing else clears the flag, so the real release later passes.
    EXPECT_FALSE(filter()->_swallow_release);
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, cross_of(0));
}

TEST_F(Combo, ClosedListStaysClosedAndStaleRowsAreIgnored) {
    install();
    emit delegate_->remove_clicked(1);  // list not open
    EXPECT_EQ(removed_, std::vector<int>{1});
    EXPECT_EQ(combo_->count(), 2);
    EXPECT_FALSE(combo_->view()->isVisible());
    for (int stale : {-1, 2, 9}) {
        emit delegate_->remove_clicked(stale);
        EXPECT_EQ(combo_->count(), 2);
    }
    EXPECT_EQ(removed_.size(), 1u);
}

}  // namespace

namespace {

class ThrowingCombo : public Combo, public ::testing::WithParamInterface<bool> {};

TEST_P(ThrowingCombo, CallbackThatThrowsIsReportedAndTheEntryStays) {
    const bool confirm_throws = GetParam();
    int told = 0;
    remember_combo::setup_remember_combo(
        combo_,
        [&](int) {
            ++told;
            throw std::runtime_error("disk full while saving config.json");
        },
        [&](int) -> bool {
            if (confirm_throws) throw std::runtime_error("confirmation dialog failed");
            return true;
        });
    open();
    testing::internal::CaptureStderr();
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, cross_of(1));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(confirm_throws ? "confirmation dialog failed" : "disk full while saving config.json"),
              std::string::npos)
        << err;
    EXPECT_EQ(told, confirm_throws ? 0 : 1);
    EXPECT_EQ(combo_->count(), 3) << "the entry was not forgotten";
    EXPECT_TRUE(combo_->view()->isVisible()) << "the list opens again";
    EXPECT_FALSE(combo_->signalsBlocked());
    // The box goes on working.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, text_of(2));
    EXPECT_EQ(combo_->currentText(), QStringLiteral("EF56"));
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ThrowingCombo, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "ConfirmationThrows" : "RemovalHandlerThrows"); });

}  // namespace

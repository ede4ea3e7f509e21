// The seven-box draw input through real key events on the offscreen platform.
#include "tests/ui/support_results_tab.h"

#include "ui/tabs/results/settlement_numbers_input.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QVBoxLayout>

using namespace testsupport;

namespace {

using Input = SettlementNumbersInput;

// Recovers a box's state from its look: the whole style sheet must equal what _num_edit_qss builds
// for one of the three state names. A sheet that matches none gives "?", so a comparison with a
// real state fails visibly.
QString state_of(QLineEdit* e) {
    for (const char* s : {"success", "error", "normal"})
        if (e->styleSheet() == Input::_num_edit_qss(QString::fromLatin1(s))) return QString::fromLatin1(s);
    return QStringLiteral("?");
}

// Box text, state and label, e.g. "05 success 05 虎\n红波 小 单".
struct Box {
    QString text;
    QString state;
    QString label;  // "*" skips the label
};

// Fixture that puts one Input in a shown host window and drives it by events. The helpers take box
// indexes 0 to 6, where 6 is the special box.
class InputTest : public ResultsDoubleTest {
public:
    void SetUp() override {
        ResultsDoubleTest::SetUp();
        host_ = std::make_unique<QWidget>();
        auto* l = new QVBoxLayout(host_.get());
        input_ = new Input(host_.get());
        l->addWidget(input_);
        host_->show();
        host_->activateWindow();
        // Focus checks need an active window, since a widget has keyboard focus only there. The
        // ASSERT stops a test whose window never became active instead of letting each hasFocus
        // check fail.
        ASSERT_TRUE(QTest::qWaitForWindowActive(host_.get()));
    }
    void TearDown() override {
        // Destroying the host also destroys the input, its child, so both are gone before the base
        // class tears down its own parts. input_ dangles from here until the next SetUp.
        host_.reset();
        ResultsDoubleTest::TearDown();
    }
    QLineEdit* box(int i) { return input_->_number_cells[i].edit; }
    QLabel* label(int i) { return input_->_number_cells[i].attr; }
    // Key presses carrying each character (QTest's own helper takes Latin-1 only).
    static void key_text(QWidget* w, const QString& keys) {
        for (QChar c : keys) {
            // The key code is unknown on purpose: the line edit has just the event's text to go
            // by, which lets full-width digits through. sendEvent delivers at once, so the box has
            // handled each character before the next is sent.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
            QApplication::sendEvent(w, &release);
        }
    }
    void type(int i, const QString& keys) {
        box(i)->setFocus();
        key_text(box(i), keys);
    }
    // Selecting everything first makes the first key replace the old text, whereas type() adds to
    // whatever the box holds.
    void retype(int i, const QString& keys) {
        box(i)->setFocus();
        box(i)->selectAll();
        key_text(box(i), keys);
    }
    void enter(int i) {
        box(i)->setFocus();
        QTest::keyClick(box(i), Qt::Key_Return);
    }
    // Waits 60 ms beyond the delay, so that a focus move queued by the last keystroke has happened
    // before the caller goes on.
    void past_focus_moves() { pump_for(std::chrono::milliseconds(Input::FOCUS_DELAY_MS + 60)); }
    void expect_box(int i, const Box& b, const std::string& name) {
        EXPECT_EQ(box(i)->text(), b.text) << name << " box " << i;
        EXPECT_EQ(state_of(box(i)), b.state) << name << " box " << i;
        if (b.label != QLatin1String("*")) EXPECT_EQ(label(i)->text(), b.label) << name << " box " << i;
    }
    // Types seven distinct numbers between 1 and 49, so no box ends in error. The default of -1
    // matches no index and fills all; fill_valid(3) leaves only the fourth box alone.
    void fill_valid(int except = -1) {
        const QStringList nums = {"11", "22", "33", "44", "15", "26", "37"};
        for (int i = 0; i < 7; ++i)
            if (i != except) type(i, nums[i]);
    }

    std::unique_ptr<QWidget> host_;
    Input* input_ = nullptr;
};

TEST_F(InputTest, KeyedInputMarksOnlyTheEditedBoxAndKeepsItsState) {
    // One row of the table: act does the typing, expect lists just the boxes worth checking, and
    // submits is the exact number of submit_requested signals, zero unless given.
    struct Case {
        std::string name;
        std::function<void(InputTest&)> act;
        std::vector<std::pair<int, Box>> expect;
        int submits = 0;
    };
    const QString range = Input::MSG_RANGE, repeat = Input::MSG_REPEAT;
    const std::vector<Case> cases = {
        {"a lone digit stays normal and unlabelled",
         [](InputTest& t) { t.type(0, "5"); },
         {{0, {"5", "normal", ""}}}},
        {"zero is out of range at once", [](InputTest& t) { t.type(0, "0"); }, {{0, {"0", "error", range}}}},
        {"double zero is out of range", [](InputTest& t) { t.type(0, "00"); }, {{0, {"00", "error", range}}}},
        {"fifty is out of range", [](InputTest& t) { t.type(2, "50"); }, {{2, {"50", "error", range}}}},
        {"99 is out of range", [](InputTest& t) { t.type(3, "99"); }, {{3, {"99", "error", range}}}},
        {"letters never stay", [](InputTest& t) { t.type(1, "a1b"); }, {{1, {"1", "normal", ""}}}},
        {"full-width digits are read by value", [](InputTest& t) { t.type(1, QStringLiteral("１２")); },
         {{1, {"12", "success", "*"}}}},
        {"a repeat in a normal box marks only that box",
         [](InputTest& t) {
             t.type(1, "12");
             // Order decides who is marked: box 1 held 12 first and stays in success, while box 4,
             // edited second, gets the error.
             t.type(4, "12");
         },
         {{1, {"12", "success", "*"}}, {4, {"12", "error", repeat}}}},
        {"the special box repeating a normal number is marked alike",
         [](InputTest& t) {
             t.type(0, "07");
             t.type(6, "07");
         },
         {{0, {"07", "success", "*"}}, {6, {"07", "error", repeat}}}},
        {"changing the other box later keeps the repeat mark",
         [](InputTest& t) {
             t.type(1, "12");
             t.type(4, "12");
             // Box 1 now holds 13, so 12 is no longer doubled, yet box 4 keeps its mark because an
             // edit evaluates only the edited box.
             t.retype(1, "13");
         },
         {{1, {"13", "success", "*"}}, {4, {"12", "error", repeat}}}},
        {"Enter in a box in error empties it without a submit",
         [](InputTest& t) {
             t.fill_valid(4);
             // 11 is already in box 0, so this box is in error when Enter arrives.
             t.type(4, "11");
             t.enter(4);
         },
         {{4, {"", "normal", ""}}}},
        {"Enter on a lone digit completing the set pads it and does not submit",
         [](InputTest& t) {
             t.fill_valid(6);
             t.type(6, "8");
             t.enter(6);
         },
         {{6, {"08", "success", "*"}}}},
        {"a second Enter submits once",
         [](InputTest& t) {
             t.fill_valid(6);
             t.type(6, "8");
             // The first Enter only turns 8 into 08; the next one finds seven complete numbers and
             // submits, giving a count of 1.
             t.enter(6);
             t.enter(6);
         },
         {{6, {"08", "success", "*"}}},
         1},
        {"Enter on a full set submits once", [](InputTest& t) {
             t.fill_valid();
             t.enter(2);
         },
         {{2, {"33", "success", "*"}}},
         1},
        {"Enter with a box empty submits nothing", [](InputTest& t) {
             t.fill_valid(3);
             t.enter(2);
         },
         {{3, {"", "normal", ""}}},
         0},
    };
    for (const Case& c : cases) {
        // All cases share one widget, so each starts from emptied boxes. The spy is created
        // afterwards and counts only what act causes.
        input_->clear_inputs();
        QSignalSpy spy(input_, &Input::submit_requested);
        c.act(*this);
        for (const auto& [i, b] : c.expect) expect_box(i, b, c.name);
        EXPECT_EQ(spy.count(), c.submits) << c.name;
        // Lets pending focus moves run out here; otherwise one could fire during a later case and
        // take the focus from the box under test.
        past_focus_moves();
    }
}

TEST_F(InputTest, ValidBoxShowsAttributesInWaveColourAndMovesFocusLater) {
    type(0, "5");
    EXPECT_EQ(state_of(box(0)), "normal");
    QTest::keyClick(box(0), Qt::Key_Tab);  // leaving the box completes it
    EXPECT_EQ(box(0)->text(), "05");
    EXPECT_EQ(state_of(box(0)), "success");
    const QStringList lines = label(0)->text().split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    // Only the number at the start of the first line is pinned; what follows it is left open.
    EXPECT_TRUE(lines[0].startsWith("05")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("绿波 小 单"));
    EXPECT_EQ(label(0)->styleSheet(), "color: #28a745; font-size: 11px;");

    type(2, "07");
    EXPECT_TRUE(box(2)->hasFocus());  // the move waits
    past_focus_moves();
    EXPECT_TRUE(box(3)->hasFocus());
    // value(1) yields an empty string if the label has a single line, so a missing second line
    // shows up as a mismatch rather than an out-of-range access.
    EXPECT_EQ(label(2)->text().split(u'\n').value(1), QStringLiteral("红波 小 单"));
    EXPECT_EQ(label(2)->styleSheet(), "color: #dc3545; font-size: 11px;");

    type(6, "49");  // the special box moves the focus nowhere
    past_focus_moves();
    EXPECT_TRUE(box(6)->hasFocus());
}

TEST_F(InputTest, PastedTextKeepsTheDigitsWithTheCursorAtTheirEnd) {
    QGuiApplication::clipboard()->setText("4a9");
    box(0)->setFocus();
    QTest::keyClick(box(0), Qt::Key_V, Qt::ControlModifier);
    // The 9 behind the letter is dropped too: "4a9" leaves "4", not "49", and so a lone digit in
    // the normal state.
    EXPECT_EQ(box(0)->text(), "4");
    EXPECT_EQ(box(0)->cursorPosition(), 1);
    EXPECT_EQ(state_of(box(0)), "normal");
}

TEST_F(InputTest, FillNumbersTakesOnlySevenAndEvaluatesEveryBox) {
    // 33 serves as a marker: it must survive the lists of six and eight entries, which shows that
    // a wrong count changes nothing.
    type(0, "33");
    input_->fill_numbers({"1", "2", "3", "4", "5", "6"});
    EXPECT_EQ(box(0)->text(), "33");
    input_->fill_numbers({"1", "2", "3", "4", "5", "6", "7", "8"});
    EXPECT_EQ(box(0)->text(), "33");

    // Entries are trimmed, read by value and padded, so "7" and "007" both become 07. The last
    // four are out of range, not numeric or empty, and leave their boxes blank.
    input_->fill_numbers({"7", " 8 ", "007", "0", "50", "ab", ""});
    EXPECT_EQ(box(0)->text(), "07");
    EXPECT_EQ(box(1)->text(), "08");
    EXPECT_EQ(box(2)->text(), "07");
    for (int i = 3; i < 7; ++i) expect_box(i, {"", "normal", ""}, "unusable entry");
    // The repeat marks both boxes that hold it: each is compared with all others.
    EXPECT_EQ(label(0)->text(), Input::MSG_REPEAT);
    EXPECT_EQ(label(2)->text(), Input::MSG_REPEAT);
    EXPECT_EQ(state_of(box(1)), "success");
    EXPECT_FALSE(input_->_filling_numbers);

    input_->fill_numbers({"1", "2", "3", "4", "5", "6", "7"});
    for (int i = 0; i < 7; ++i) expect_box(i, {QStringLiteral("0%1").arg(i + 1), "success", "*"}, "1 to 7");
    EXPECT_TRUE(input_->all_numbers_valid());
    input_->focus_first();  // overtaken by the moves already queued
    past_focus_moves();
    EXPECT_TRUE(box(6)->hasFocus());
}

TEST_F(InputTest, CollectNumbersFocusesTheFirstBadBoxButNotARepeat) {
    fill_valid(3);
    // Pending moves are drained before the focus is set to box 0, so that finding it on box 3
    // afterwards can only come from collect_numbers.
    past_focus_moves();
    box(0)->setFocus();
    EXPECT_EQ(input_->collect_numbers(), std::nullopt);
    EXPECT_TRUE(box(3)->hasFocus());

    input_->fill_numbers({"1", "2", "8", "4", "5", "09", "7"});
    past_focus_moves();
    // Box 2 holds 08 from the fill, so box 5 now repeats it. Completing box 2 again during the
    // collection marks that box as well, and the result is nullopt with the focus left on box 0.
    retype(5, "08");
    box(2)->setText("8");  // a lone digit, completed by the collection
    box(0)->setFocus();
    EXPECT_EQ(input_->collect_numbers(), std::nullopt);
    EXPECT_EQ(box(2)->text(), "08");
    EXPECT_EQ(label(2)->text(), Input::MSG_REPEAT);
    EXPECT_TRUE(box(0)->hasFocus());

    input_->fill_numbers({"1", "2", "3", "4", "5", "6", "7"});
    box(1)->setText("9");
    // The 9 set without any key event is padded to 09 and repeats no other box, so all seven come
    // back in box order.
    EXPECT_EQ(input_->collect_numbers(), (QStringList{"01", "09", "03", "04", "05", "06", "07"}));
}

TEST_F(InputTest, KeystrokesAnswerAtOnceWhileTheZodiacMapHangs) {
    lottery_maps::reset_for_tests();  // nothing held: the look-up wants a load
    // The server stalls for 2500 ms against a limit of 300 ms per box, so a keystroke that waited
    // for the map would clearly miss it.
    model_.hang_lottery_maps(server_, std::chrono::milliseconds(2500));
    const QStringList nums = {"10", "17", "24", "31", "38", "45", "02"};
    QElapsedTimer t;
    for (int i = 0; i < 7; ++i) {
        // Restarting for each box bounds every entry separately, so one slow box cannot hide in a
        // total.
        t.restart();
        type(i, nums[i]);
        EXPECT_LT(t.elapsed(), 300) << "box " << i;
        EXPECT_EQ(state_of(box(i)), "success") << "box " << i;
    }
    // The map is reloaded in the background meanwhile.
    EXPECT_TRUE(pump_until([&] { return server_.request_count("lottery_maps.php") >= 1; }));
}

}  // namespace

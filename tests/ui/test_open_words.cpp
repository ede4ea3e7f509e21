// The words of a long store open, shown while no window of the session is up.
#include "tests/ui/support_main_window.h"
#include "tests/support/older_store.h"

#include "services/local_store.h"
#include "services/ui_io.h"
#include "ui/app/open_words.h"
#include "ui/panels/floating_message.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>

using namespace testsupport;

namespace {

class OpenWordsTest : public MainWindowTest {
protected:
    void TearDown() override {
        local_store::set_open_progress_listener(nullptr);
        local_store::_set_open_progress_after_for_tests(-1);
        MainWindowTest::TearDown();
    }
    static QString words_of(FloatingTip* tip) {
        QStringList out;
        if (tip)
            for (QLabel* l : tip->findChildren<QLabel*>()) out << l->text();
        return out.join(QLatin1Char('|'));
    }
};

TEST_F(OpenWordsTest, AnOpenThatFillsAnOlderStoreSaysSoUntilTheOpenIsDoneAndTheNextOpenSaysNothing) {
    local_store::open_store(QStringLiteral("t9_u5"));
    for (int i = 0; i < 3; ++i)
        local_store::outbox_enqueue("k" + std::to_string(i), "bet", "submit",
                                    Json{{"customer_id", 7}, {"bet_content", "09各10"}, {"lottery_type", "香港"}});
    drop_waiting_order_tables();
    local_store::close_store();
    local_store::_set_open_progress_after_for_tests(0);  // any open that fills says so

    QPointer<FloatingTip> seen;
    {
        open_words::OpenWords words;
        ui_io::run_io_with_events([] { local_store::open_store(QStringLiteral("t9_u5")); });
        ASSERT_TRUE(pump_until([&] { return words.shown() && words.shown()->isVisible(); }))
            << "a fill is said while no window is up";
        seen = words.shown();
        EXPECT_TRUE(words_of(seen).contains(QString::fromUtf8(local_store::kMsgOpenFilling))) << words_of(seen).toStdString();
        if (QScreen* screen = QGuiApplication::primaryScreen())
            EXPECT_TRUE(screen->availableGeometry().contains(seen->geometry())) << "on the screen, with no window to sit on";
        const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            seen->grab().save(shots + QStringLiteral("/open_words_filling.png"));
        }
    }
    EXPECT_TRUE(pump_until([&] { return seen.isNull(); })) << "the words go with the open they were about";

    // Filled and sealed once: the next open has nothing to say.
    local_store::close_store();
    {
        open_words::OpenWords words;
        ui_io::run_io_with_events([] { local_store::open_store(QStringLiteral("t9_u5")); });
        pump_for(std::chrono::milliseconds(50));
        EXPECT_EQ(words.shown(), nullptr);
    }
}

TEST_F(OpenWordsTest, WordsThatArriveAfterTheOpenIsOverShowNothing) {
    // The listener's call reaches the GUI thread through its queue: one that
    // lands after the session went on must not put up a tip nobody closes.
    std::function<void(const std::string&)> late;
    {
        open_words::OpenWords words;
        local_store::_set_open_progress_after_for_tests(0);
        local_store::open_store(QStringLiteral("t9_u5"));
        drop_waiting_order_tables();
        local_store::close_store();
        // The open runs on this thread: its words are queued, not yet shown.
        local_store::open_store(QStringLiteral("t9_u5"));
        EXPECT_EQ(words.shown(), nullptr);
    }
    pump_for(std::chrono::milliseconds(50));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* tip = qobject_cast<FloatingTip*>(w)) EXPECT_FALSE(tip->isVisible()) << words_of(tip).toStdString();
}

}  // namespace

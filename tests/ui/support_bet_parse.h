// The bet-entry screen with the parse double: the screen's busy callbacks
// counted, waits for the parse to settle, and texts of several buyers.
#pragma once

#include "app/app_paths.h"
#include "services/bet_keywords.h"
#include "tests/support/fake_parse_model.h"
#include "tests/ui/support_bet_tab.h"
#include "ui/widgets/loading_spinner.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

namespace testsupport {

class BetParseTest : public BetTabTest {
protected:
    void SetUp() override {
        BetTabTest::SetUp();
        bet_keywords::invalidate_bet_keywords_cache();
    }
    void TearDown() override {
        floating_message::set_modal_hook_for_tests({});
        app_paths::set_frozen_for_tests(std::nullopt);
        BetTabTest::TearDown();
        bet_keywords::invalidate_bet_keywords_cache();
    }

    // A loaded screen in a shown window, the busy callbacks counted, the
    // first seeded buyer selected.
    BetTab& ready(const std::vector<std::string>& buyers = {"甲"}) {
        for (const auto& b : buyers) model_.seed(b);
        window_ = std::make_unique<QWidget>();
        tab_ = std::make_unique<BetTab>([this](const QString& s) { statuses_.push_back(s); }, nullptr,
                                        [this](const QString& s) { changed_.push_back(s); },
                                        [this] { ++busy_starts_; }, [this] { ++busy_ends_; });
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(tab_.get());
        window_->resize(1280, 780);
        window_->show();
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        load(*tab_);
        tab_->content_text->setFocus();
        QApplication::processEvents();
        return *tab_;
    }

    // No parse pending or running, every task back.
    void settle(BetTab& tab) {
        ASSERT_TRUE(pump_until([&] {
            return !tab._bet_content_parsing && tab._parse_busy_depth == 0 && api_worker::live_worker_count() == 0 &&
                   !tab._parse_timer->isActive() && !tab._parse_immediate_timer->isActive();
        }));
        QApplication::processEvents();
    }

    // Puts text in the editor as a paste would (parsed at once).
    static void paste(BetTab& tab, const QString& text) { tab.content_text->setPlainText(text); }
    // Sets the editor's text without a parse.
    static void set_quietly(BetTab& tab, const QString& text) {
        tab._with_suppressed_content_changed([&] { tab.content_text->setPlainText(text); });
    }

    // "name：line" per buyer, one line each.
    static QString message_of(const std::vector<std::pair<std::string, std::string>>& parts) {
        QString out;
        for (const auto& [name, line] : parts)
            out += QString::fromStdString(name) + QStringLiteral("：") + QString::fromStdString(line) + QChar('\n');
        return out;
    }

    std::size_t parses() const { return parse_.parse_count(); }
    bool status_contains(const QString& s) const {
        return std::any_of(statuses_.begin(), statuses_.end(), [&](const QString& x) { return x.contains(s); });
    }

    testdouble::FakeParseModel parse_{server_};
    int busy_starts_ = 0;
    int busy_ends_ = 0;
};

}  // namespace testsupport

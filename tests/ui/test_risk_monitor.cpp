// The risk monitor: its region tables, the bets on one number, the supplier
// order records, its loads and poll against the test double, and its size
// on screens of several sizes (each in a child process with its own screen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/risk_logic.h"
#include "services/risk_maps.h"
#include "services/session.h"
#include "services/api_client.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/service_session.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_paths.h"
#include "tests/ui/quiet_qpa.h"
#include "tests/ui/support_undo_endings.h"
#include "ui/panels/floating_message.h"
#include "ui/look/styles.h"
#include "ui/tabs/risk/number_bet_records_dialog.h"
#include "ui/tabs/risk/report_records_dialog.h"
#include "ui/tabs/risk/risk_monitor_dialog.h"
#include "ui/tabs/risk/risk_record_texts.h"
#include "ui/tabs/risk/risk_region_panel.h"
#include "ui/tabs/risk/risk_report_dialog.h"

using Json = nlohmann::ordered_json;
using testdouble::FakeServer;
using testdouble::RecordedRequest;
using testdouble::Reply;
using testsupport::pump_until;
using namespace std::chrono_literals;

namespace {

// One row in the shape the server sends, with the risk under "risk_value". Other tests build rows
// by hand where the field names or value types matter.
Json row(const char* number, double amount, double risk) {
    return Json{{"number", number}, {"amount", amount}, {"risk_value", risk}};
}

// Starts from an explicit array and appends. A braced list with a single Json value can be read as
// that value itself and not as a list of one, so one row would be ambiguous without this.
Json rows_of(std::initializer_list<Json> rows) {
    Json a = Json::array();
    for (const auto& r : rows) a.push_back(r);
    return a;
}

// The item must exist: the call reads through the pointer unchecked, so use it after set_items()
// has filled the rows.
QString cell(const _RegionPanel& p, int r, int c) {
    return p.table->item(r, c)->text();
}

QStringList header_labels(const _RegionPanel& p) {
    QStringList out;
    for (int c = 0; c < 4; ++c) out << p.table->horizontalHeaderItem(c)->text();
    return out;
}

// Gives the first parameter of that name. A missing one comes back as "<absent>", which keeps "not
// sent" apart from "sent empty"; several tests check exactly that a parameter was left out.
QString query_value(const RecordedRequest& req, const std::string& key) {
    for (const auto& [k, v] : req.query_params())
        if (k == key) return QString::fromStdString(v);
    return QStringLiteral("<absent>");
}

// Joins title and message as "title|message", and gives an empty string when no tip is visible. A
// test can so compare both in one check, or wait for a tip by polling until the text is no longer
// empty.
QString active_tip_text() {
    QPointer<FloatingTip> tip = FloatingTip::_active;
    if (!tip || !tip->isVisible()) return {};
    return (tip->_title_label ? tip->_title_label->text() : QString()) + QStringLiteral("|") +
           (tip->_message_label ? tip->_message_label->text() : QString());
}

// Fires a timer's timeout as the event loop would, without waiting for it.
void fire(QTimer* t) {
    // The signal is called by name because QTimer's timeout cannot be emitted from outside the
    // class. In the timer's own thread the call is direct, so the connected slots have run when it
    // returns, and it works whether or not the timer is active.
    QMetaObject::invokeMethod(t, "timeout");
}

// Clears the tip on show. Call it before a step whose tip is to be checked, or else a tip left by
// the step before would be read as the new one.
void hide_tip() {
    if (FloatingTip::_active) FloatingTip::_active->hide();
}

// ---------------- region table ----------------

TEST(RiskRegionTable, EmptyListShowsAll49NumbersWithoutData) {
    _RegionPanel p(QStringLiteral("MO"), QStringLiteral("澳"), QStringLiteral("#198754"));
    // The headers before the first set_items() call carry no sort arrow and a different second
    // label. Filling the table rewrites them, as the check further down shows.
    EXPECT_EQ(header_labels(p), (QStringList{"号码", "金额", "风险数", "ID"}));
    p.set_items(Json::array());
    EXPECT_EQ(p.lbl_total->text(), QStringLiteral("总计: ¥0.00"));
    EXPECT_EQ(header_labels(p), (QStringList{"号码", "下注数", "风险数↑", "ID"}));
    ASSERT_EQ(p.table->rowCount(), 49);
    for (int r = 0; r < 49; ++r) {
        // Pads to two digits, so row 0 expects "01" and row 48 expects "49". All risks are 0 here,
        // and equal risks fall back to number order, which is why row r holds number r + 1.
        const QString n = QStringLiteral("%1").arg(r + 1, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(cell(p, r, 0), n + risk_maps::get_zodiac(n));
        EXPECT_EQ(cell(p, r, 1), QStringLiteral("¥0"));
        EXPECT_EQ(cell(p, r, 2), QStringLiteral("0"));
        // The ID column is the position in the table, not a property of the number; it equals the
        // number here because of the order.
        EXPECT_EQ(cell(p, r, 3), QString::number(r + 1));
        EXPECT_TRUE(p.table->item(r, 0)->toolTip().isEmpty());
        EXPECT_EQ(p.table->item(r, 2)->foreground().color(), risk_maps::RISK_ZERO);
        EXPECT_EQ(p.table->item(r, 1)->foreground().color().alphaF(), risk_maps::amount_qcolor(n, 0).alphaF());
    }
}

// Halves go to the even neighbour: 1234.5 gives 1234 while 1235.5 gives 1236. The sign of the risk
// is taken before rounding, so 0.4 reads "+0" and -0.4 reads "-0", and a plain "0" is left for an
// exact zero.
TEST(RiskRegionTable, CellTextsRoundHalvesToEvenAndSignRisk) {
    struct Case {
        double v;
        const char* amount;
        const char* risk;
    } cases[] = {
        {1234.5, "¥1234", "+1234"}, {1235.5, "¥1236", "+1236"}, {0.4, "¥0", "+0"},
        {-0.4, "¥-0", "-0"},        {0.0, "¥0", "0"},           {-12.6, "¥-13", "-13"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(risk_region::amount_cell_text(c.v), QString::fromUtf8(c.amount)) << c.v;
        EXPECT_EQ(risk_region::risk_cell_text(c.v), QString::fromUtf8(c.risk)) << c.v;
    }
}

TEST(RiskRegionTable, RowsWithDataOutOfRangeNumbersAndRepeats) {
    _RegionPanel p(QStringLiteral("HK"), QStringLiteral("香"), QStringLiteral("#0d6efd"));
    // "" pads to "00": counted in the total, never shown; "05" twice: the later wins.
    p.set_items(risk_logic::normalize_risk_items(
        rows_of({row("07", 0, 0), row("", 100, 5), row("05", 10, -0.4), row("05", 30.5, 0.4)})));
    // The total adds up the rows as sent: 0 + 100 + 10 + 30.5 = 140.50. Both "05" rows and the row
    // without a number count, although the table shows one "05" and no "00".
    EXPECT_EQ(p.lbl_total->text(), QStringLiteral("总计: ¥140.50"));
    // Risk ascending: 05 (+0.4) last among the zeros? No: 0.4 is above every 0.
    QStringList shown;
    // A cell holds the number followed by its zodiac sign, so the first two characters are the
    // number.
    for (int r = 0; r < 49; ++r) shown << cell(p, r, 0).left(2);
    EXPECT_FALSE(shown.contains(QStringLiteral("00")));
    EXPECT_EQ(shown.last(), QStringLiteral("05"));
    EXPECT_EQ(cell(p, 48, 1), QStringLiteral("¥30"));  // 30.5 -> 30
    EXPECT_EQ(cell(p, 48, 2), QStringLiteral("+0"));
    const int r07 = int(shown.indexOf(QStringLiteral("07")));
    // The tooltip depends on whether the reply had a row for the number, not on its figures: "07"
    // came with amount 0 and risk 0 and still offers its records.
    EXPECT_EQ(p.table->item(r07, 0)->toolTip(), QStringLiteral("点击查看该号码下单记录"));
    EXPECT_TRUE(p.table->item(0, 0)->toolTip().isEmpty());  // "01" has no data
}

// Clicking another column starts it in its own direction, descending for amount and risk and
// ascending for the number; clicking the same field again turns the order round. The steps build
// on each other, starting from the default of risk ascending, so they cannot be reordered freely.
TEST(RiskRegionTable, HeaderClicksFollowTheSortRules) {
    _RegionPanel p(QStringLiteral("MO"), QStringLiteral("澳"), QStringLiteral("#198754"));
    p.set_items(risk_logic::normalize_risk_items(
        rows_of({row("03", 50, -10), row("09", 50, 20), row("20", 70, 5), row("02", 10, 20)})));
    p.resize(600, 1200);  // every section inside the viewport
    p.show();
    // Equal values stay in ascending number order in both directions. Amounts descending give 20
    // (70), then 03 before 09 (both 50), then 02 (10); risks descending give 02 before 09 (both
    // 20). Amounts ascending start with 01, 04, 05, 06, since 02 and 03 have bets. The ID column
    // sorts by the number as well, so clicking it after "49, 48, ..." turns that order back to
    // ascending.
    struct Step {
        int column;
        const char* field;
        const char* order;
        QStringList labels;
        QStringList top;  // first rows' numbers
    } steps[] = {
        {1, "amount", "desc", {"号码", "下注数↓", "风险数", "ID"}, {"20", "03", "09", "02"}},
        {1, "amount", "asc", {"号码", "下注数↑", "风险数", "ID"}, {"01", "04", "05", "06"}},
        {2, "risk", "desc", {"号码", "下注数", "风险数↓", "ID"}, {"02", "09", "20", "01"}},
        {0, "number", "asc", {"号码↑", "下注数", "风险数", "ID"}, {"01", "02", "03", "04"}},
        {0, "number", "desc", {"号码↓", "下注数", "风险数", "ID"}, {"49", "48", "47", "46"}},
        {3, "number", "asc", {"号码↑", "下注数", "风险数", "ID"}, {"01", "02", "03", "04"}},
        {2, "risk", "desc", {"号码", "下注数", "风险数↓", "ID"}, {"02", "09", "20", "01"}},
        {2, "risk", "asc", {"号码", "下注数", "风险数↑", "ID"}, {"03", "01", "04", "05"}},
    };
    for (const auto& s : steps) {
        // A real click on the header section.
        QHeaderView* hh = p.table->horizontalHeader();
        // Aims at the middle of the section in viewport coordinates. The panel was made wide
        // enough above; a section outside the viewport would not get the click.
        QTest::mouseClick(
            hh->viewport(), Qt::LeftButton, {},
            QPoint(hh->sectionViewportPosition(s.column) + hh->sectionSize(s.column) / 2, hh->height() / 2));
        EXPECT_EQ(p.sort_field, QString::fromUtf8(s.field)) << s.column;
        EXPECT_EQ(p.sort_order, QString::fromUtf8(s.order)) << s.column;
        EXPECT_EQ(header_labels(p), s.labels);
        for (int r = 0; r < s.top.size(); ++r) EXPECT_EQ(cell(p, r, 0).left(2), s.top[r]) << s.field << " row " << r;
        // The ID column counts positions, so the top row reads 1 under every sort order.
        EXPECT_EQ(cell(p, 0, 3), QStringLiteral("1"));
    }
}

// A row counts as having data once the reply held its number, even with zero figures. Rows without
// data must not call back, and the region code passed to the panel decides the lottery name that
// is reported: "HK" gives "香港", "MO" gives "澳门".
TEST(RiskRegionTable, ClickOnARowWithDataReportsNumberAndLottery) {
    std::vector<std::pair<QString, QString>> calls;
    for (const char* region : {"MO", "HK"}) {
        calls.clear();
        _RegionPanel p(QString::fromLatin1(region), QStringLiteral("x"), QStringLiteral("#198754"), nullptr,
                       [&](const QString& n, const QString& l) { calls.emplace_back(n, l); });
        p.set_items(risk_logic::normalize_risk_items(rows_of({row("07", 0, 0)})));
        // Needed because the default order is by risk. Sorted by number, the row index is the
        // number less one, so row 6 is "07" and row 0 is "01".
        p._on_header_clicked(0);  // number order: row 6 is "07"
        p.show();
        // Clicks the middle of the row's second cell. The rectangle comes from the table's layout,
        // which is why the panel is shown first.
        auto click_row = [&](int r) {
            QTest::mouseClick(p.table->viewport(), Qt::LeftButton, {},
                              p.table->visualItemRect(p.table->item(r, 1)).center());
        };
        click_row(0);  // "01": no data
        EXPECT_TRUE(calls.empty());
        click_row(6);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, QStringLiteral("07"));
        EXPECT_EQ(calls[0].second, QString::fromUtf8(std::string(region) == "HK" ? "香港" : "澳门"));
    }
}

TEST(RiskRegionTable, MetricsSetFontsWidthsAndTitleSize) {
    _RegionPanel p(QStringLiteral("MO"), QStringLiteral("澳"), QStringLiteral("#198754"));
    // Before any metrics are applied there is nothing to fit, and the call answers 0 instead of a
    // height.
    EXPECT_EQ(p.sync_table_geometry(), 0);
    risk_region::_TableMetrics m;
    m.row_height = 16;
    m.font_px = 9;
    m.header_font_px = 9;
    m.col_widths = {67, 60, 90, 43};
    p.apply_metrics(m);
    // The size is written into the style sheet with all its digits, so this compares exact text; a
    // change in the conversion or in the number formatting shows up here.
    EXPECT_TRUE(p.lbl_flag->styleSheet().contains(QStringLiteral("font-size: 8.470588235294118pt;")));
    EXPECT_EQ(p._cell_font.pointSize(), 9);
    EXPECT_TRUE(p._cell_font.bold());
    EXPECT_EQ(p.table->columnWidth(2), 90);
    // The four columns make 67 + 60 + 90 + 43 = 260; the frame on both sides and 2 more pixels
    // come on top. A narrower table would cut into the last column.
    EXPECT_EQ(p.table->width(), 67 + 60 + 90 + 43 + 2 * p.table->frameWidth() + 2);
    p.set_items(Json::array());
    // Rows created after apply_metrics() must take the height too, down to the last one, index 48.
    // The panel's height below is then its fixed parts plus the table's content.
    EXPECT_EQ(p.table->rowHeight(48), 16);
    EXPECT_EQ(p.height(), p._panel_chrome_height() + p._table_content_height(m));
}

// ---------------- fingerprint ----------------

TEST(RiskMonitorFingerprint, CasesOfTheReply) {
    // Missing parts read as zero: an empty reply still names both regions and both totals. A
    // "risk_value" of 0 beside a "risk_amount" of 12 gives 12.00, the text "7.5" is read as a
    // number, and a total of 2.004 becomes 2.00.
    struct Case {
        Json data;
        const char* expected;
    } cases[] = {
        {Json::object(), "macau|hong_kong|mo:0.00|hk:0.00"},
        {Json{{"macau", rows_of({row("01", 100, -50.5)})}, {"mo_total", 100}},
         "macau|01:100.00:-50.50|hong_kong|mo:100.00|hk:0.00"},
        {Json{{"hong_kong", rows_of({Json{{"number", "02"}, {"amount", 3}, {"risk_value", 0}, {"risk_amount", 12}},
                                     Json{{"number", "03"}}})}},
         "macau|hong_kong|02:3.00:12.00|03:0.00:0.00|mo:0.00|hk:0.00"},
        {Json{{"macau", rows_of({Json{{"number", "04"}, {"amount", 1}, {"risk_value", "7.5"}}})}, {"hk_total", 2.004}},
         "macau|04:1.00:7.50|hong_kong|mo:0.00|hk:2.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RiskMonitorDialog::_risk_data_fingerprint(c.data), QString::fromUtf8(c.expected));
    const Json a{{"macau", rows_of({row("01", 1, 1), row("02", 2, 2)})}};
    const Json b{{"macau", rows_of({row("02", 2, 2), row("01", 1, 1)})}};
    // The order of the rows is part of the fingerprint: the same two rows swapped give another
    // text.
    EXPECT_NE(RiskMonitorDialog::_risk_data_fingerprint(a), RiskMonitorDialog::_risk_data_fingerprint(b));
    // Differences below the second decimal vanish: 1.001 and 1.004 both become 1.00, and 2.004 and
    // 2.001 both become 2.00, so these two replies count as the same.
    const Json c{{"macau", rows_of({row("01", 1.001, 1), row("02", 2, 2.004)})}};
    const Json d{{"macau", rows_of({row("01", 1.004, 1), row("02", 2, 2.001)})}};
    EXPECT_EQ(RiskMonitorDialog::_risk_data_fingerprint(c), RiskMonitorDialog::_risk_data_fingerprint(d));
}

// ---------------- record texts ----------------

TEST(RiskRecordTexts, TimesAsWrittenWithoutZoneConversion) {
    // Text that is not read as a time comes back unchanged in both forms. That is why the slashed
    // input keeps its seconds even in the minutes form, and why 30 February stays as written and
    // does not roll over into March.
    struct Case {
        const char* in;
        const char* minutes;
        const char* seconds;
    } cases[] = {
        {"2024-05-06 07:08:09", "2024/05/06 07:08", "2024/05/06 07:08:09"},
        {"2024-05-06T07:08:09Z", "2024/05/06 07:08", "2024/05/06 07:08:09"},
        {"2024-05-06T23:30:00+08:00", "2024/05/06 23:30", "2024/05/06 23:30:00"},
        {"2024-05-06T23:30:00.123456-05:00", "2024/05/06 23:30", "2024/05/06 23:30:00"},
        {"2024-05-06", "2024/05/06 00:00", "2024/05/06 00:00:00"},
        {"20240506T070809", "2024/05/06 07:08", "2024/05/06 07:08:09"},
        {"2024/05/06 07:08:09", "2024/05/06 07:08:09", "2024/05/06 07:08:09"},
        {"2024-02-30 10:00:00", "2024-02-30 10:00:00", "2024-02-30 10:00:00"},
        {"昨天", "昨天", "昨天"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // The second argument chooses the form: false stops at the minutes, true adds the seconds.
        EXPECT_EQ(risk_record_texts::format_record_time(QString::fromUtf8(c.in), false), QString::fromUtf8(c.minutes))
            << c.in;
        EXPECT_EQ(risk_record_texts::format_record_time(QString::fromUtf8(c.in), true), QString::fromUtf8(c.seconds))
            << c.in;
    }
}

// Of the markup in a highlighted text, the marking span turns into a fixed inline style and a line
// break stays; other tags go while their text is kept, and loose characters such as "&" are
// escaped.
TEST(RiskRecordTexts, ChatTextNeverBecomesMarkup) {
    // The last case shows how nesting is handled: each run of text gets a span of its own. "红" and
    // the "斜" inside the italic tag so come out as two styled spans next to each other, and "黑"
    // after the closing tag is plain again.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(01各<span class="text-danger fw-bold">10</span>)",
         R"(01各<span style="color:#dc3545;font-weight:bold">10</span>)"},
        {R"(<a href="http://x">link</a><img src=x onerror=y><br>二&lt;b&gt;)", "link<br>二&lt;b&gt;"},
        {"<b>bold</b> & done", "bold &amp; done"},
        {R"(<span class="text-danger fw-bold">红<i>斜</i></span>黑)",
         R"(<span style="color:#dc3545;font-weight:bold">红</span><span style="color:#dc3545;font-weight:bold">斜</span>黑)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(risk_record_texts::cell_html_from_highlighted(QString::fromUtf8(c.in)), QString::fromUtf8(c.out))
            << c.in;
    // Plain text takes the other way: every tag is escaped and shown literally, and a newline
    // becomes a line break.
    EXPECT_EQ(risk_record_texts::cell_html_from_plain(QStringLiteral("<b>x</b>\n第二行")),
              QStringLiteral("&lt;b&gt;x&lt;/b&gt;<br>第二行"));
}

// ---------------- against the double ----------------

struct RiskDouble {
    testsupport::ScopedAppDir dir;
    FakeServer server;
    testsupport::ServiceSession session{server.api_base(), "tok"};
    std::shared_ptr<BetService> bets = std::make_shared<BetService>();
    QWidget main_window;
    RiskDouble() {
        testsupport::quiet_offscreen_notes();
        main_window.resize(1000, 700);
        main_window.show();
    }
    // Runs before any member goes. It takes back the modal hook, which may hold references into
    // the test, and then waits up to 5 s for the workers, because one that still runs would reach
    // for the session and the server while they are being destroyed.
    ~RiskDouble() {
        floating_message::set_modal_hook_for_tests({});
        hide_tip();
        pump_until([] { return api_worker::live_worker_count() == 0; }, 5s);
    }
};

// The title and the request have to agree on the scope. Showing all buyers wins over a given id;
// an id of 0 or none means all buyers as well. The name affects the title alone: it is trimmed,
// and with an empty one the request still carries customer 12.
TEST(NumberBetRecords, TitleAndCustomerParameterFollowTheScope) {
    RiskDouble d;
    d.server.reply("GET", "number_bet_records.php", Reply::ok({{"records", Json::array()}}));
    NumberBetRecordsDialog dlg(&d.main_window, d.bets);
    struct Case {
        std::optional<long long> id;
        const char* name;
        bool show_all;
        const char* title;
        const char* customer_param;
    } cases[] = {
        {12, "客户A", true, "号码 07 - 澳门 - 全部买家 下单记录", "<absent>"},
        {12, "  客户A ", false, "号码 07 - 澳门 - 客户A 下单记录", "12"},
        {12, "", false, "号码 07 - 澳门 下单记录", "12"},
        {0, "客户A", false, "号码 07 - 澳门 - 全部买家 下单记录", "<absent>"},
        {std::nullopt, "", false, "号码 07 - 澳门 - 全部买家 下单记录", "<absent>"},
    };
    for (const auto& c : cases) {
        // The same dialog and server serve all cases, so the log is emptied to let the count of
        // exactly one request hold for each.
        d.server.clear_requests();
        dlg.open_for_number(QStringLiteral("07"), QStringLiteral("澳门"), c.id, QString::fromUtf8(c.name), c.show_all);
        EXPECT_EQ(dlg._lbl_title->text(), QString::fromUtf8(c.title));
        // The loading page is there as soon as the call returns; the reply can be applied later,
        // when the event loop runs.
        EXPECT_EQ(dlg._stack->currentWidget(), dlg._page_loading);
        ASSERT_TRUE(pump_until([&] { return dlg._stack->currentWidget() == dlg._page_empty; }));
        const auto reqs = d.server.requests("number_bet_records.php");
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(query_value(reqs[0], "customer_id"), QString::fromUtf8(c.customer_param)) << c.title;
        EXPECT_EQ(query_value(reqs[0], "number"), QStringLiteral("07"));
        EXPECT_EQ(query_value(reqs[0], "lottery_type"), QStringLiteral("澳门"));
    }
}

// The text names the buyer in a single-buyer view, taking the reply's "customer_name" when the
// caller gave no name. With neither there is no name, and in the view of all buyers both names are
// ignored. A null list and a missing list count as empty lists.
TEST(NumberBetRecords, EmptyTextsAndStatus) {
    RiskDouble d;
    QStringList status;
    NumberBetRecordsDialog dlg(&d.main_window, d.bets, [&](const QString& s) { status << s; });
    struct Case {
        Json reply;
        const char* caller_name;
        bool show_all;
        const char* message;
    } cases[] = {
        {Json{{"records", Json::array()}, {"customer_name", "客户B"}}, "", false, "买家 客户B 在该号码暂无下单记录"},
        {Json{{"records", nullptr}}, "客户A", false, "买家 客户A 在该号码暂无下单记录"},
        {Json::object(), "", false, "该号码暂无下单记录"},
        {Json{{"customer_name", "客户B"}}, "客户A", true, "该号码暂无下单记录"},
    };
    for (const auto& c : cases) {
        // The wait below ends at the first status text, so a text left from the case before would
        // end it too early.
        status.clear();
        d.server.reply("GET", "number_bet_records.php", Reply::ok(c.reply));
        dlg.open_for_number(QStringLiteral("07"), QStringLiteral("香港"), 5, QString::fromUtf8(c.caller_name),
                            c.show_all);
        ASSERT_TRUE(pump_until([&] { return !status.isEmpty(); }));
        EXPECT_EQ(dlg._lbl_empty->text(), QString::fromUtf8(c.message));
        EXPECT_EQ(dlg._stack->currentWidget(), dlg._page_empty);
        EXPECT_EQ(status, QStringList{QStringLiteral("号码 07 · 无下单记录")});
        EXPECT_EQ(dlg._lbl_count->text(), QStringLiteral("共 0 条记录"));
    }
}

TEST(NumberBetRecords, RowsAmountsTimesAndMarkup) {
    RiskDouble d;
    QStringList status;
    Json records = Json::array();
    // The type, the amount and the lottery vary between the rows. The name and the bet text carry
    // markup on purpose, to see how the two kinds of cell treat it.
    auto rec = [](const char* type, Json amount, const char* lottery = "澳门") {
        return Json{{"lottery_type", lottery}, {"created_at", "2024-05-06T07:08:09Z"}, {"customer_name", "<b>张三</b>"},
                    {"customer_type", type},   {"bet_data", "<b>07各10</b>"},          {"actual_amount", amount}};
    };
    // A supplier's amount is shown as money going out, whatever its sign: 120 and -120 would both
    // be negative, and -5 stays -¥5.00 and does not turn positive. Text such as "12.5" is read as
    // a number, while an empty or unreadable amount gives ¥0.00 in green.
    struct Case {
        Json record;
        const char* text;
        const char* color;
    } cases[] = {
        {rec("buyer", 120), "¥120.00", "#198754"},   {rec("supplier", 120), "-¥120.00", "#dc3545"},
        {rec("buyer", -5), "-¥5.00", "#dc3545"},     {rec("supplier", -5), "-¥5.00", "#dc3545"},
        {rec("buyer", 0), "¥0.00", "#198754"},       {rec("buyer", ""), "¥0.00", "#198754"},
        {rec("buyer", "12.5"), "¥12.50", "#198754"}, {rec("buyer", 1234.5, "香港"), "¥1234.50", "#198754"},
        {rec("buyer", "abc"), "¥0.00", "#198754"},
    };
    for (const auto& c : cases) records.push_back(c.record);
    // The tenth record has a highlighted text and nothing else, which shows that the missing
    // fields do not stop the row; its amount reads ¥0.00.
    records.push_back(Json{{"highlighted_data", R"(01各<span class="text-danger fw-bold">07</span>各5)"}});
    d.server.reply("GET", "number_bet_records.php", Reply::ok({{"records", records}}));
    NumberBetRecordsDialog dlg(&d.main_window, d.bets, [&](const QString& s) { status << s; });
    dlg.open_for_number(QStringLiteral("07"), QStringLiteral("澳门"));
    ASSERT_TRUE(pump_until([&] { return !status.isEmpty(); }));
    EXPECT_EQ(status.front(), QStringLiteral("号码 07 · 10 条下单记录"));
    EXPECT_EQ(dlg._lbl_count->text(), QStringLiteral("共 10 条记录"));
    ASSERT_EQ(dlg.table->rowCount(), 10);
    for (int r = 0; r < 9; ++r) {
        EXPECT_EQ(dlg.table->item(r, 4)->text(), QString::fromUtf8(cases[r].text)) << r;
        EXPECT_EQ(dlg.table->item(r, 4)->foreground().color(), QColor(QString::fromLatin1(cases[r].color))) << r;
        EXPECT_EQ(dlg.table->item(r, 1)->text(), QStringLiteral("2024/05/06 07:08"));
        // The name sits in an ordinary table item, which draws its text literally, so it needs no
        // escaping. The bet text below sits in a label that shows rich text and therefore has to
        // be escaped.
        EXPECT_EQ(dlg.table->item(r, 2)->text(), QStringLiteral("<b>张三</b>"));
        auto* html = qobject_cast<_HtmlCell*>(dlg.table->cellWidget(r, 3));
        ASSERT_NE(html, nullptr);
        EXPECT_EQ(html->label->text(), QStringLiteral("&lt;b&gt;07各10&lt;/b&gt;"));
    }
    // Row 7 is the one "香港" record of the list; its lottery cell has a colour of its own.
    EXPECT_TRUE(dlg.table->cellWidget(7, 0)->styleSheet().contains(QStringLiteral("#0d6efd")));
    auto* marked = qobject_cast<_HtmlCell*>(dlg.table->cellWidget(9, 3));
    EXPECT_EQ(marked->label->text(), QStringLiteral("01各<span style=\"color:#dc3545;font-weight:bold\">07</span>各5"));
    EXPECT_EQ(dlg.table->item(9, 4)->text(), QStringLiteral("¥0.00"));
}

// Two openings follow each other, and the first one's answer arrives last. It must be dropped:
// otherwise the panel titled with number 08 would show the bets on 07.
TEST(NumberBetRecords, OnlyTheNewestOpeningIsApplied) {
    RiskDouble d;
    QStringList status;
    std::atomic<int> n{0};
    // The handler runs outside the test's thread, hence the atomic counter. Each reply carries the
    // number that was asked for as its bet text, so the table tells whose answer was applied.
    d.server.on("GET", "number_bet_records.php", [&](const RecordedRequest& req) {
        const bool first = n.fetch_add(1) == 0;
        Reply r = Reply::ok({{"records", rows_of({Json{{"bet_data", query_value(req, "number").toStdString()}}})}});
        if (first) r.delay_before_headers = 600ms;  // the first opening answers last
        return r;
    });
    NumberBetRecordsDialog dlg(&d.main_window, d.bets, [&](const QString& s) { status << s; });
    dlg.open_for_number(QStringLiteral("07"), QStringLiteral("澳门"));
    // Waits until the first request has reached the server. Without this the second could arrive
    // first and would be the one to get the delay.
    ASSERT_TRUE(pump_until([&] { return d.server.request_count("number_bet_records.php") == 1; }));
    dlg.open_for_number(QStringLiteral("08"), QStringLiteral("澳门"));
    ASSERT_TRUE(pump_until([&] { return api_worker::live_worker_count() == 0 && n == 2; }));
    // The workers are done, but a result may still wait in the event queue; these 50 ms let a
    // wrongly accepted one show itself.
    pump_until([] { return false; }, 50ms);
    EXPECT_EQ(status, QStringList{QStringLiteral("号码 08 · 1 条下单记录")});
    EXPECT_EQ(qobject_cast<_HtmlCell*>(dlg.table->cellWidget(0, 3))->label->text(), QStringLiteral("08"));
    EXPECT_EQ(dlg._lbl_title->text(), QStringLiteral("号码 08 - 澳门 - 全部买家 下单记录"));
}

// The panel appears at once on its loading page and hides again when the load fails; the reason
// moves to a tip, with the server's own words. A failure must not spoil the panel, so the next
// opening shows the loading page again.
TEST(NumberBetRecords, FailureHidesThePanelWithTheServersMessage) {
    RiskDouble d;
    d.server.reply("GET", "number_bet_records.php", Reply::fail("号码无效"));
    NumberBetRecordsDialog dlg(&d.main_window, d.bets);
    dlg.open_for_number(QStringLiteral("07"), QStringLiteral("澳门"));
    EXPECT_TRUE(dlg.isVisible());
    ASSERT_TRUE(pump_until([&] { return !dlg.isVisible(); }));
    EXPECT_EQ(active_tip_text(), QStringLiteral("加载失败|号码无效"));
    d.server.reply("GET", "number_bet_records.php", Reply::ok({{"records", Json::array()}}));
    dlg.open_for_number(QStringLiteral("09"), QStringLiteral("澳门"));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg._stack->currentWidget(), dlg._page_loading);
}

// ---------------- supplier order records ----------------

Json supplier(long long id, const char* content, Json amount = 120, const char* created = "2024-05-01T12:30:00Z") {
    return Json{{"id", id},
                {"lottery_type", "澳门"},
                {"supplier_name", "上家甲"},
                {"total_amount", amount},
                {"raw_content", content},
                {"created_at", created}};
}

TEST(SupplierRecords, RowsListEveryRecordTheServerSent) {
    RiskDouble d;
    Json list = Json::array();
    list.push_back(supplier(1, "澳门 07各120", 12.5));
    list.push_back(supplier(2, "", "12.5", "2024-05-01 08:00:00"));
    // A record without an id has nothing to name in a deletion, so its row gets no delete button.
    // The empty amount and the null content are shown as ¥0.00 and as an empty cell.
    list.push_back(Json{
        {"lottery_type", "香港"}, {"total_amount", ""}, {"raw_content", nullptr}, {"created_at", "2024-05-01"}});
    list.push_back(supplier(4, "x", nullptr, "昨天"));
    d.server.reply("GET", "supplier_bets.php", Reply::ok({{"bets", list}}));
    ReportRecordsDialog dlg(&d.main_window, d.bets);
    dlg.show_and_load();
    ASSERT_TRUE(pump_until([&] { return dlg.table->rowCount() == 4; }));
    const auto reqs = d.server.requests("supplier_bets.php");
    ASSERT_EQ(reqs.size(), 1u);
    // The list is asked for with a limit of 50 and without a lottery, so both lotteries arrive
    // together.
    EXPECT_EQ(query_value(reqs[0], "limit"), QStringLiteral("50"));
    EXPECT_EQ(query_value(reqs[0], "lottery_type"), QStringLiteral("<absent>"));
    const char* expected[4][3] = {{"¥12.50", "2024/05/01 12:30:00", "删"},
                                  {"¥12.50", "2024/05/01 08:00:00", "删"},
                                  {"¥0.00", "2024/05/01 00:00:00", ""},
                                  {"¥0.00", "昨天", "删"}};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(dlg.table->item(r, 2)->text(), QString::fromUtf8(expected[r][0])) << r;
        EXPECT_EQ(dlg.table->item(r, 4)->text(), QString::fromUtf8(expected[r][1])) << r;
        auto* btn = qobject_cast<QPushButton*>(dlg.table->cellWidget(r, 5));
        // A cell without a button gives an empty text here, which is what the row without an id
        // expects.
        EXPECT_EQ(btn ? btn->text() : QString(), QString::fromUtf8(expected[r][2])) << r;
    }
    EXPECT_EQ(dlg.table->item(0, 3)->toolTip(), QStringLiteral("澳门 07各120"));
    EXPECT_EQ(dlg.table->item(2, 3)->text(), QString());
}

// A reload that fails keeps the rows on show, marked as the copy read
// before, and says why in the pop-up (no tip that closes by itself); an
// amount that is no number makes the reply unreadable, never a row of "NaN".
TEST(SupplierRecords, AFailedReloadMarksTheRowsKeptAsTheEarlierCopyAndSaysWhyInThePopUp) {
    // Holds the clock at noon, so that the time of the earlier copy in the note below can be
    // checked as "12:00:"; the seconds are left open.
    const testsupport::WallClockAt noon;
    struct Case {
        const char* name;
        Json amount;  // of the second row; null: the server refuses the list
        const char* said;
    };
    // A null amount can serve as the mark for a refusal because it is not an unreadable one:
    // another test shows that null reads as ¥0.00. The other values do reach the client and make
    // the whole list unreadable.
    const Case cases[] = {
        {"amount NaN", "NaN", "响应格式错误"},
        {"amount n/a", "n/a", "响应格式错误"},
        {"amount as markup", "<b>30</b>", "响应格式错误"},
        {"amount a list", Json::array({30}), "响应格式错误"},
        {"amount true", true, "响应格式错误"},
        {"the server refuses", nullptr, "上家记录暂不可用"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RiskDouble d;
        const Json good = Json::array({supplier(1, "澳门 07各120"), supplier(2, "澳门 08各30", 30)});
        d.server.reply("GET", "supplier_bets.php", Reply::ok({{"bets", good}}));
        ReportRecordsDialog dlg(&d.main_window, d.bets);
        dlg.show_and_load();
        // Waits for the worker as well as for the rows, so that the reload below starts with no
        // load in flight.
        ASSERT_TRUE(pump_until([&] { return dlg.table->rowCount() == 2 && api_worker::live_worker_count() == 0; }));
        EXPECT_TRUE(dlg._failure->isHidden());
        EXPECT_EQ(dlg._title->text(), QStringLiteral("上家下单记录 (当天数据)"));

        // Just the second row is spoilt. The first stays readable, so the checks show that one bad
        // amount rejects the whole reply and that no half of it is painted.
        Json bad = good;
        bad[1]["total_amount"] = c.amount;
        if (c.amount.is_null())
            d.server.reply("GET", "supplier_bets.php", Reply::fail("上家记录暂不可用"));
        else
            d.server.reply("GET", "supplier_bets.php", Reply::ok({{"bets", bad}}));
        // Removes any earlier tip, so that the empty tip text further down proves that this
        // failure raised none.
        hide_tip();
        dlg.reload();
        ASSERT_TRUE(pump_until([&] { return !dlg._failure->isHidden(); }));
        ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
        EXPECT_EQ(dlg.table->rowCount(), 2);
        EXPECT_EQ(dlg.table->item(1, 2)->text(), QStringLiteral("¥30.00")) << "the earlier copy, never the unreadable amount";
        EXPECT_EQ(dlg._title->text(), QStringLiteral("上家下单记录 (上次读取的数据)"));
        const QString note = dlg._failure->text();
        EXPECT_TRUE(note.startsWith(QStringLiteral("刷新失败：") + QString::fromUtf8(c.said))) << note.toStdString();
        EXPECT_TRUE(note.contains(QStringLiteral("下面仍是 12:00:"))) << note.toStdString();
        EXPECT_TRUE(note.contains(QStringLiteral("读取的数据，可能不是最新"))) << note.toStdString();
        EXPECT_EQ(active_tip_text(), QString()) << "said in the pop-up, not in a tip";
        if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR"); !shots.isEmpty() && c.amount == "NaN")
            dlg.grab().save(QDir(shots).filePath(QStringLiteral("supplier_records_earlier_copy.png")));

        // Read again: the note goes, the title names the day's data.
        d.server.reply("GET", "supplier_bets.php", Reply::ok({{"bets", good}}));
        dlg.reload();
        ASSERT_TRUE(pump_until([&] { return dlg._failure->isHidden(); }));
        EXPECT_EQ(dlg._title->text(), QStringLiteral("上家下单记录 (当天数据)"));
    }
    // The first load failing: nothing is kept, the pop-up says so.
    RiskDouble d;
    // With no earlier rows the wording differs: "加载失败" instead of "刷新失败", no time of a kept copy,
    // and the title stays with the day's data since there is nothing older on show.
    Json bad = Json::array({supplier(1, "澳门 07各120", "NaN")});
    d.server.reply("GET", "supplier_bets.php", Reply::ok({{"bets", bad}}));
    ReportRecordsDialog dlg(&d.main_window, d.bets);
    dlg.show_and_load();
    ASSERT_TRUE(pump_until([&] { return !dlg._failure->isHidden(); }));
    EXPECT_EQ(dlg.table->rowCount(), 0);
    EXPECT_EQ(dlg._failure->text(), QStringLiteral("加载失败：响应格式错误"));
    EXPECT_EQ(dlg._title->text(), QStringLiteral("上家下单记录 (当天数据)"));
}

// Goes through the three ways a deletion can end, on the same row. Declined, nothing is sent.
// Refused, the server's words appear in a tip and the row stays. Done, the list is loaded again
// and the business data version rises, which tells other views that their figures are old.
TEST(SupplierRecords, DeletionDeclinedRefusedAndDone) {
    RiskDouble d;
    testdouble::FakeBetsModel model(d.server);
    const long long id = model.seed(9, "澳门 07各120", Json::array());
    // The list is made from the model's orders on each request, so a deletion done on the server
    // shows up in the next load without further help.
    d.server.on("GET", "supplier_bets.php", [&](const RecordedRequest&) {
        Json list = Json::array();
        for (const auto& o : model.orders()) list.push_back(supplier(o.id, o.bet_content.c_str()));
        return Reply::ok({{"bets", list}});
    });
    // Holds how many list requests the server had seen each time the dialog reported a change;
    // that gives the order of callback and reload.
    std::vector<std::size_t> loads_at_change;
    ReportRecordsDialog dlg(&d.main_window, d.bets,
                            [&] { loads_at_change.push_back(d.server.request_count("supplier_bets.php")); });
    dlg.show_and_load();
    ASSERT_TRUE(pump_until([&] { return dlg.table->rowCount() == 1; }));
    std::vector<QString> questions;
    // Sets what the next questions are answered with and records all their label texts. The
    // button's name is copied into the hook, since the hook outlives this call; the rest is held
    // by reference and lives as long as the test.
    auto answer = [&](const QString& button) {
        floating_message::set_modal_hook_for_tests([&, button](QDialog* p) {
            QStringList texts;
            for (QLabel* l : p->findChildren<QLabel*>()) texts << l->text();
            questions.push_back(texts.join(QLatin1Char('\n')));
            for (QPushButton* b : p->findChildren<QPushButton*>())
                if (b->text() == button) return QTest::mouseClick(b, Qt::LeftButton);
            p->reject();
        });
    };
    // Looks the button up on every call, because a reload replaces the cell widgets and an old
    // pointer would be left dangling.
    auto del = [&] { QTest::mouseClick(qobject_cast<QPushButton*>(dlg.table->cellWidget(0, 5)), Qt::LeftButton); };

    answer(QStringLiteral("取消"));
    del();
    // Nothing is expected to happen, so there is nothing to wait for; 100 ms give a request sent
    // by mistake the time to arrive.
    pump_until([] { return false; }, 100ms);
    EXPECT_EQ(d.server.request_count("undo_bet.php"), 0u);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].contains(
        QStringLiteral("确认删除此条当天上家下单记录吗？\n下单内容：澳门 07各120\n\n此操作不可恢复！")))
        << questions[0].toStdString();
    EXPECT_TRUE(questions[0].contains(QStringLiteral("删除记录")));

    // Keeps the model's own handler aside while a refusal stands in for it. It is put back
    // afterwards, so that the last deletion really removes the order.
    const testdouble::Handler undo = d.server.handler("POST", "undo_bet.php");
    d.server.reply("POST", "undo_bet.php", Reply::fail("该订单已结算，不能撤销"));
    answer(QStringLiteral("确定"));
    del();
    ASSERT_TRUE(pump_until([&] { return !active_tip_text().isEmpty(); }));
    EXPECT_EQ(active_tip_text(), QStringLiteral("删除失败|该订单已结算，不能撤销"));
    // A refusal changed nothing on the server, so there is neither a change callback nor a reload,
    // and the row stays.
    EXPECT_TRUE(loads_at_change.empty());
    EXPECT_EQ(dlg.table->rowCount(), 1);
    hide_tip();
    d.server.on("POST", "undo_bet.php", undo);

    const long long version = data_cache::business_data_version();
    del();
    ASSERT_TRUE(pump_until([&] { return dlg.table->rowCount() == 0; }));
    EXPECT_EQ(model.order_count(), 0u);
    // One list request had been made when the callback came, and two by the end: the change is
    // reported before the dialog reloads itself.
    EXPECT_EQ(loads_at_change, std::vector<std::size_t>{1});  // before the reload went out
    EXPECT_EQ(d.server.request_count("supplier_bets.php"), 2u);
    EXPECT_GT(data_cache::business_data_version(), version);
    (void)id;
}

// A deletion (an undo on the server) that heard no answer of its endpoint may
// be done: "撤销订单结果未知" stays until closed, with no page text, and the list
// is read again to show what the server holds. The endpoint's own refusal
// keeps its words.
TEST(SupplierRecords, ADeletionWithoutItsEndpointsAnswerSaysItsOutcomeIsUnknownAndReloads) {
    // Each ending gets a fresh server, model and dialog, since some of them remove an order and
    // others do not.
    for (const auto& c : testsupport::undo_endings()) {
        SCOPED_TRACE(c.name);
        RiskDouble d;
        testdouble::FakeBetsModel model(d.server);
        // Two orders, so that one remains when the deletion went through; an empty table could
        // also come from a failed load.
        model.seed(9, "澳门 07各120", Json::array());
        model.seed(9, "澳门 08各30", Json::array());
        d.server.on("GET", "supplier_bets.php", [&](const RecordedRequest&) {
            Json list = Json::array();
            for (const auto& o : model.orders()) list.push_back(supplier(o.id, o.bet_content.c_str()));
            return Reply::ok({{"bets", list}});
        });
        int changes = 0;
        ReportRecordsDialog dlg(&d.main_window, d.bets, [&] { ++changes; });
        dlg.show_and_load();
        ASSERT_TRUE(pump_until([&] { return dlg.table->rowCount() == 2 && api_worker::live_worker_count() == 0; }));
        const testdouble::Handler undo = d.server.handler("POST", "undo_bet.php");
        ASSERT_TRUE(undo);
        // Wraps the model's handler, so that the ending decides both whether the order is really
        // removed and what the client hears of it.
        d.server.on("POST", "undo_bet.php", testsupport::undo_answering(undo, c));
        floating_message::set_modal_hook_for_tests([](QDialog* p) {
            for (QPushButton* b : p->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("确定")) return QTest::mouseClick(b, Qt::LeftButton);
            p->reject();
        });
        // Counted before the click; whether a reload followed is judged by the difference.
        const std::size_t loads = d.server.request_count("supplier_bets.php");
        QTest::mouseClick(qobject_cast<QPushButton*>(dlg.table->cellWidget(0, 5)), Qt::LeftButton);
        ASSERT_TRUE(pump_until([&] { return d.server.request_count("undo_bet.php") == 1; }));
        ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
        floating_message::set_modal_hook_for_tests({});
        // An unknown outcome is treated as a possible change: one callback and at least one
        // reload. A refusal by the endpoint is certain, so it brings neither, just the tip with
        // the endpoint's words.
        if (c.unknown) {
            if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
                !shots.isEmpty() && c.done_first && c.answer.status == 502) {
                // The tip is a window of its own and missing from the dialog's grab, so it is
                // painted onto the picture at its offset from the dialog.
                FloatingTip* shown = app_message::current_outcome(testsupport::kUndoUnknownTitle);
                QPixmap shot = dlg.grab();
                if (shown) {
                    QPainter p(&shot);
                    p.drawPixmap(shown->frameGeometry().topLeft() - dlg.frameGeometry().topLeft(), shown->grab());
                }
                shot.save(shots + QStringLiteral("/supplier_records_undo_unknown.png"));
            }
            testsupport::expect_undo_unknown_stays(&dlg);
            EXPECT_GT(d.server.request_count("supplier_bets.php"), loads);
            EXPECT_EQ(changes, 1);
        } else {
            EXPECT_EQ(active_tip_text(), QStringLiteral("删除失败|") + QString::fromUtf8(c.words));
            EXPECT_EQ(d.server.request_count("supplier_bets.php"), loads);
            EXPECT_EQ(changes, 0);
        }
        // The rows are the server's.
        EXPECT_EQ(model.order_count(), c.done_first ? 1u : 2u);
        EXPECT_EQ(dlg.table->rowCount(), static_cast<int>(model.order_count()));
        // An unknown outcome stays on show until it is closed, so it is hidden here or it would
        // still stand there in the next case.
        if (FloatingTip* t = app_message::current_outcome(testsupport::kUndoUnknownTitle)) t->hide();
        hide_tip();
    }
}

// ---------------- the window against the double ----------------

Json risk_payload(double amount_07) {
    return Json{{"success", true},
                {"macau", rows_of({row("07", amount_07, 100 - amount_07)})},
                {"hong_kong", rows_of({Json{{"number", "08"}, {"total_amount", 5}, {"risk_amount", -3}}})},
                {"mo_total", amount_07},
                {"hk_total", 5}};
}

// Answers "customer_tm_risk.php" with the amount of the n-th request (from 1)
// after that request's delay. The handler keeps what it reads alive: a poll
// can still reach the double while the test's own objects go.
struct RiskEndpoint {
    // Kept behind a shared pointer, of which the installed handler holds a copy. The references
    // that follow are shorthands into it, so the pointer must be declared before them.
    struct State {
        std::mutex mu;
        std::vector<std::chrono::milliseconds> delays;
        std::atomic<int> served{0};
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    std::mutex& mu = state->mu;
    std::vector<std::chrono::milliseconds>& delays = state->delays;
    std::atomic<int>& served = state->served;
    void install(FakeServer& s) {
        s.on("GET", "customer_tm_risk.php", [st = state](const RecordedRequest&) {
            // The amount tells the request: the first answer shows 100 for number 07, the third
            // 300. A test can so read from the table which load was painted.
            const int n = ++st->served;
            Reply r = Reply::json(risk_payload(100.0 * n));
            // The delays are also written by the test's thread while requests may arrive, so they
            // are read under the lock. Requests beyond the end of the list are answered without a
            // delay.
            std::lock_guard<std::mutex> l(st->mu);
            if (std::size_t(n) <= st->delays.size()) r.delay_before_headers = st->delays[std::size_t(n - 1)];
            return r;
        });
    }
};

// Looks the number up by its text because the rows are sorted by risk and move with every reply.
// It strips the "¥" and gives the amount, or -1 when no row has the number.
int amount_shown(const _RegionPanel& p, const QString& number) {
    for (int r = 0; r < 49; ++r)
        if (p.table->item(r, 0) && p.table->item(r, 0)->text().startsWith(number))
            return p.table->item(r, 1)->text().mid(1).toInt();
    return -1;
}

// Follows the monitor's loads by their epoch. Polls and data bumps do nothing while it is hidden;
// a poll during a load is skipped, while a bump during a load is not lost but leads to one more
// load.
TEST(RiskMonitorWindow, PollSkipsWhileHiddenOrPendingAndTheNewestLoadPaints) {
    RiskDouble d;
    RiskEndpoint ep;
    // The second request is held for 700 ms, so that there is time to poll and bump while it is
    // pending.
    ep.delays = {0ms, 700ms, 0ms};
    ep.install(d.server);
    std::vector<bool> visibility;
    RiskMonitorDialog w(&d.main_window, d.bets, {}, [&](bool v) { visibility.push_back(v); });
    EXPECT_EQ(w._poll_timer->interval(), 5000);
    EXPECT_FALSE(w._poll_timer->isActive());
    w._poll_risk_data();  // hidden
    data_cache::bump_business_data();
    pump_until([] { return false; }, 50ms);
    EXPECT_EQ(d.server.request_count("customer_tm_risk.php"), 0u);

    w.open_with_customer(std::nullopt);
    // Opening shows the window twice: once to measure it, then hidden again, then for real. That
    // first hide must not be taken for one by the user, so no position is saved.
    EXPECT_EQ(visibility, (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(w._saved_frame_pos.has_value());
    EXPECT_TRUE(w._poll_timer->isActive());
    ASSERT_TRUE(pump_until([&] { return !w._risk_refresh_pending(); }));
    EXPECT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 100);
    EXPECT_EQ(amount_shown(*w.panel_hk, QStringLiteral("08")), 5);
    // The rows start with the lowest risk, and -3 is below the zeros of all other numbers, so 08
    // stands at the top.
    EXPECT_EQ(w.panel_hk->table->item(0, 2)->text(), QStringLiteral("-3"));

    // A poll starts the held load 2; while it runs polls start nothing, a bump goes after it as load 3.
    fire(w._poll_timer);
    // The poll's slot runs within fire(), so the load is already pending when it returns.
    ASSERT_TRUE(w._risk_refresh_pending());
    ASSERT_TRUE(pump_until([&] { return d.server.request_count("customer_tm_risk.php") == 2; }));
    fire(w._poll_timer);
    // The epoch counts the loads started; staying at 2 shows that the second poll started none.
    EXPECT_EQ(w._risk_epoch, 2);
    data_cache::bump_business_data();
    ASSERT_TRUE(pump_until([&] { return w._risk_epoch == 3 && !w._risk_refresh_pending(); }));
    EXPECT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 300);
    ASSERT_TRUE(pump_until([&] { return api_worker::live_worker_count() == 0; }));
    EXPECT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 300);  // load 2 answered last, dropped

    // Hiding stops the poll, saves the place for the next opening and reports the change.
    w.hide();
    EXPECT_FALSE(w._poll_timer->isActive());
    EXPECT_TRUE(w._saved_frame_pos.has_value());
    EXPECT_EQ(visibility.back(), false);
}

// The monitor outlives changes of session. Every bump after a new login must be served through the
// new client and painted, and every fifth round the monitor is destroyed in the middle of a load
// and built anew.
TEST(RiskMonitorWindow, TwentyReloginsBumpingTheBusinessData) {
    RiskDouble d;
    RiskEndpoint ep;
    ep.install(d.server);
    auto w = std::make_unique<RiskMonitorDialog>(&d.main_window, d.bets);
    w->open_with_customer(std::nullopt);
    ASSERT_TRUE(pump_until([&] { return !w->_risk_refresh_pending(); }));
    for (int i = 0; i < 20; ++i) {
        // Logged out and in again with a new client, then a write bumps the data.
        session::clear_session(false);
        session::init_session(std::make_shared<ApiClient>(QString::fromStdString(d.server.api_base()),
                                                          QStringLiteral("tok-%1").arg(i)),
                              SessionUser{{"id", 1}, {"username", "tester"}});
        // Taken before the bump, so that the wait ends on a request caused by it and not on an
        // earlier one.
        const int served = ep.served;
        data_cache::bump_business_data();
        ASSERT_TRUE(pump_until([&] { return ep.served > served && !w->_risk_refresh_pending(); })) << i;
        EXPECT_EQ(amount_shown(*w->panel_mo, QStringLiteral("07")), 100 * ep.served) << i;
        if (i % 5 == 4) {
            // The monitor goes with a load in flight and a bump queued: neither
            // may reach it afterwards.
            {
                std::lock_guard<std::mutex> l(ep.mu);
                // Builds a list that delays just the next request: with 6 served it gets 7
                // entries, and the seventh, which belongs to the coming request, is 150 ms.
                ep.delays.assign(std::size_t(ep.served + 1), 0ms);
                ep.delays.back() = 150ms;
            }
            // Starts the delayed load; the bump after it has to queue behind it. Both are
            // outstanding when the monitor is destroyed on the next line.
            w->refresh(true, true);
            data_cache::bump_business_data();
            w.reset();
            ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
            w = std::make_unique<RiskMonitorDialog>(&d.main_window, d.bets);
            w->open_with_customer(std::nullopt);
            ASSERT_TRUE(pump_until([&] { return !w->_risk_refresh_pending(); })) << i;
        }
    }
    EXPECT_EQ(amount_shown(*w->panel_mo, QStringLiteral("07")), 100 * ep.served);
}

// A worker shares ownership of the bet service. While a request hangs, the test gives up its own
// pointer and destroys the monitor; the service must live until the worker ends, and no longer.
TEST(RiskMonitorWindow, AWorkerKeepsTheBetServiceItUsesAfterTheMonitorAndItsOwnerGo) {
    RiskDouble d;
    std::atomic<bool> arrived{false}, release{false};
    // Holds the answer until the test lets it go. The two flags pass between the handler's thread
    // and the test's, hence the atomics.
    d.server.on("GET", "customer_tm_risk.php", [&](const RecordedRequest&) {
        arrived = true;
        while (!release) std::this_thread::sleep_for(5ms);
        return Reply::json(risk_payload(100));
    });
    auto w = std::make_unique<RiskMonitorDialog>(&d.main_window, d.bets);
    w->open_with_customer(std::nullopt);
    ASSERT_TRUE(pump_until([&] { return arrived.load(); }));
    // A re-login: the bet-entry screen and its service go while the load runs.
    const std::weak_ptr<BetService> seen = d.bets;
    d.bets.reset();
    w.reset();
    EXPECT_FALSE(seen.expired());
    release = true;
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
    EXPECT_TRUE(seen.expired());
}

// A refused poll says so in a tip and leaves the last good figures in the table. It does not stop
// the polling: the next one asks again, paints 300 and raises no tip.
TEST(RiskMonitorWindow, RefusalOfTheNewestShowsOneTipAndKeepsTheRows) {
    RiskDouble d;
    d.server.reply_sequence("GET", "customer_tm_risk.php",
                            {Reply::json(risk_payload(200)), Reply::fail("风险服务维护中")});
    RiskMonitorDialog w(&d.main_window, d.bets);
    w.open_with_customer(std::nullopt);
    ASSERT_TRUE(pump_until([&] { return !w._risk_refresh_pending(); }));
    fire(w._poll_timer);
    ASSERT_TRUE(pump_until([&] { return !w._risk_refresh_pending(); }));
    EXPECT_EQ(active_tip_text(), QStringLiteral("加载失败|风险服务维护中"));
    EXPECT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 200);
    // The next poll tries again.
    hide_tip();
    d.server.reply("GET", "customer_tm_risk.php", Reply::json(risk_payload(300)));
    fire(w._poll_timer);
    ASSERT_TRUE(pump_until([&] { return d.server.request_count("customer_tm_risk.php") == 3 && !w._risk_refresh_pending(); }));
    EXPECT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 300);
    EXPECT_EQ(active_tip_text(), QString());
}

// In the view of a single buyer a buyer is required. Without one the opening shows a hint and
// sends no request, since a request without a customer would not match the chosen view.
TEST(RiskMonitorWindow, SingleBuyerScopeWithoutBuyerSendsNothing) {
    RiskDouble d;
    RiskEndpoint ep;
    ep.install(d.server);
    RiskMonitorDialog w(&d.main_window, d.bets);
    w.open_with_customer(std::nullopt, {}, false);
    EXPECT_EQ(active_tip_text(), QStringLiteral("提示|请先在下单页选择买家，或点击「显示全部」查看全部风险。"));
    pump_until([] { return false; }, 50ms);
    EXPECT_EQ(d.server.request_count("customer_tm_risk.php"), 0u);
    hide_tip();
    // The name is trimmed, and its "&" is doubled on the button below, because a single one in a
    // Qt button's text marks a shortcut key and would not be drawn.
    w.open_with_customer(12, QStringLiteral(" A&B "), false);
    // The button names the view it leads to, not the one on show: here it offers all buyers, and
    // after the toggle it offers the buyer.
    EXPECT_EQ(w.btn_show_toggle->text(), QStringLiteral("显示全部"));
    ASSERT_TRUE(pump_until([&] { return d.server.request_count("customer_tm_risk.php") == 1; }));
    EXPECT_EQ(query_value(d.server.requests("customer_tm_risk.php")[0], "customer_id"), QStringLiteral("12"));
    w._toggle_show_all();
    EXPECT_EQ(w.btn_show_toggle->text(), QStringLiteral("显示A&&B"));
    ASSERT_TRUE(pump_until([&] { return d.server.request_count("customer_tm_risk.php") == 2; }));
    EXPECT_EQ(query_value(d.server.requests("customer_tm_risk.php")[1], "show_all"), QStringLiteral("1"));
}

// The three pop-ups are made on first use and kept: opening one again gives the same object. Their
// parent is the main window and not the monitor, so hiding the monitor leaves them open.
TEST(RiskMonitorWindow, PopUpsAreMadeOnceWithTheMainWindowAsParent) {
    RiskDouble d;
    RiskEndpoint ep;
    ep.install(d.server);
    d.server.reply("GET", "number_bet_records.php", Reply::ok({{"records", Json::array()}}));
    d.server.reply("GET", "supplier_bets.php", Reply::ok({{"bets", Json::array()}}));
    RiskMonitorDialog w(&d.main_window, d.bets);
    w.open_with_customer(std::nullopt);
    ASSERT_TRUE(pump_until([&] { return !w._risk_refresh_pending(); }));
    // Sorted by number, so that row 6 is "07", the number with data; a row without data would open
    // nothing.
    w.panel_mo->_on_header_clicked(0);
    QTest::mouseClick(w.panel_mo->table->viewport(), Qt::LeftButton, {},
                      w.panel_mo->table->visualItemRect(w.panel_mo->table->item(6, 1)).center());
    ASSERT_TRUE(w._number_records_popup);
    NumberBetRecordsDialog* first = w._number_records_popup;
    EXPECT_EQ(first->parentWidget(), &d.main_window);
    EXPECT_EQ(first->_lbl_title->text(), QStringLiteral("号码 07 - 澳门 - 全部买家 下单记录"));
    w._open_number_records(QStringLiteral("08"), QStringLiteral("香港"));
    EXPECT_EQ(w._number_records_popup.data(), first);
    QTest::mouseClick(w.btn_records, Qt::LeftButton);
    ASSERT_TRUE(w._records_popup);
    EXPECT_EQ(w._records_popup->parentWidget(), &d.main_window);
    EXPECT_TRUE(w._records_popup->isVisible());
    // "风险上报": one report panel, on the main window, reading the scope live.
    QTest::mouseClick(w.btn_report, Qt::LeftButton);
    ASSERT_TRUE(w._report_popup);
    RiskReportDialog* report = w._report_popup;
    EXPECT_EQ(report->parentWidget(), &d.main_window);
    EXPECT_TRUE(report->isVisible());
    EXPECT_EQ(report->size(), QSize(1080, 640));
    EXPECT_EQ(report->_get_scope(), std::make_pair(std::optional<long long>(), true));
    w.open_with_customer(12, QStringLiteral("甲"), false);
    // The report panel asks the monitor for the scope each time, so the change of buyer made after
    // it was opened shows through at once.
    EXPECT_EQ(report->_get_scope(), std::make_pair(std::optional<long long>(12), false));
    pump_until([] { return api_worker::live_worker_count() == 0; });
    QWidget other;
    // Stands for a new main window. The existing panel has to move to it and not be made a second
    // time.
    w._anchor = &other;
    QTest::mouseClick(w.btn_report, Qt::LeftButton);
    EXPECT_EQ(w._report_popup.data(), report);
    EXPECT_EQ(report->parentWidget(), &other) << "re-anchored to the current main window";
    EXPECT_EQ(report->_anchor.data(), &other);
    // Its success callback is the monitor's forced refresh.
    pump_until([] { return api_worker::live_worker_count() == 0; });
    const long long epoch = w._risk_epoch;
    report->_on_success();
    // Exactly one more load: the loads before were waited for, so the refresh starts at once and
    // is not queued.
    EXPECT_EQ(w._risk_epoch, epoch + 1);
    pump_until([] { return api_worker::live_worker_count() == 0; });
    report->hide();
    // "other" is destroyed before the monitor and the main window and would delete the panel as
    // its child, so the panel goes back first. The window flags are passed along because a plain
    // setParent would reset them.
    report->setParent(&d.main_window, report->windowFlags());
}

}  // namespace

// ---------------- size and place on screens of several sizes ----------------

namespace {

// Fills every row of one region and every third number of the other, with both signs and up to
// four digits; the risk of 49 is 1000 - 2009 = -1009. The column widths are so measured against
// long texts and not against zeros.
Json busy_payload() {
    Json mo = Json::array(), hk = Json::array();
    for (int n = 1; n <= 49; ++n) {
        const std::string num = (n < 10 ? "0" : "") + std::to_string(n);
        mo.push_back(row(num.c_str(), n * 37.5, 1000 - n * 41.0));
        if (n % 3 == 0) hk.push_back(row(num.c_str(), n * 12.0, n % 2 ? -n * 5.5 : n * 2.0));
    }
    return Json{{"macau", mo}, {"hong_kong", hk}, {"mo_total", 45937.5}, {"hk_total", 4704}};
}

// Whether every row of the panel's table lies inside its viewport.
bool all_rows_visible(const _RegionPanel& p) {
    const int last = p.table->rowCount() - 1;
    return p.table->rowViewportPosition(last) + p.table->rowHeight(last) <= p.table->viewport()->height();
}

}  // namespace

// Runs only as the child of RiskMonitorSizing.Screens, on a screen of its own.
TEST(RiskSizingChild, Run) {
    if (!qEnvironmentVariableIsSet("RISK_SIZING_CHILD")) GTEST_SKIP() << "run by RiskMonitorSizing.Screens";
    testsupport::quiet_offscreen_notes();
    styles::setup_app_font();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect avail = screen->availableGeometry();
    // Makes sure that the screen from the configuration is really in use; otherwise the checks
    // below would hold for some other size.
    ASSERT_EQ(avail.size(), QSize(qEnvironmentVariableIntValue("RISK_W"), qEnvironmentVariableIntValue("RISK_H")));
    QWidget main_window;
    main_window.setGeometry(avail.x() + 20, avail.y() + 20, std::min(900, avail.width() - 40),
                            std::min(600, avail.height() - 40));
    main_window.show();
    std::shared_ptr<BetService> bets = std::make_shared<BetService>();
    RiskMonitorDialog w(&main_window, bets);
    // Painted before the first show, so that the window is measured with full rows.
    w._apply_risk_data(busy_payload(), true);

    // What each show looked like: off-screen or not, and where.
    struct ShowSeen {
        bool offscreen;
        QRect geometry;
    };
    std::vector<ShowSeen> shows;
    // Notes for each show event whether the window was kept off the screen and where it stood. It
    // returns false, so the event goes on to the window as usual.
    struct Spy : QObject {
        std::vector<ShowSeen>* out;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Show) {
                auto* wd = static_cast<QWidget*>(o);
                out->push_back({wd->testAttribute(Qt::WA_DontShowOnScreen), wd->geometry()});
            }
            return false;
        }
    } spy;
    spy.out = &shows;
    w.installEventFilter(&spy);

    w.show_centered(&main_window);
    pump_until([] { return false; }, 150ms);  // any deferred pass would run now
    // Two shows: a first one off the screen to measure the laid-out window, then the visible one.
    // The visible one must already have the final geometry, or the user would see the window jump.
    ASSERT_EQ(shows.size(), 2u);
    EXPECT_TRUE(shows[0].offscreen);
    EXPECT_FALSE(shows[1].offscreen);
    EXPECT_EQ(shows[1].geometry, w.geometry()) << "moved after it appeared";
    EXPECT_FALSE(w.testAttribute(Qt::WA_DontShowOnScreen));
    EXPECT_TRUE(w.updatesEnabled());
    EXPECT_FALSE(w._saved_frame_pos.has_value());

    // The window may take 94 percent of the height and 96 percent of the width, cut down to whole
    // pixels: 1015 and 1843 on a screen of 1920 x 1080.
    const int max_h = int(avail.height() * 0.94);
    const int max_w = int(avail.width() * 0.96);
    const int row_h = w.panel_mo->_metrics->row_height;
    EXPECT_TRUE(all_rows_visible(*w.panel_mo) && all_rows_visible(*w.panel_hk)) << "row height " << row_h;
    // The row height should be the largest that fits. If it is above the minimum, or the minimum
    // fits, the window keeps within the limit and one more pixel per row would break it.
    if (row_h > risk_region::_ROW_HEIGHT_MIN || w._frame_height_for_panels() <= max_h) {
        EXPECT_LE(w.height(), max_h);
        // The next larger row height would not have fitted.
        if (row_h < risk_region::_ROW_HEIGHT_MAX)
            EXPECT_GT(w._apply_metrics_and_measure(w._metrics_for_row_h(row_h + 1)), max_h);
        // Measuring the larger row height above changed the window itself, so the chosen metrics
        // are applied again before the checks go on.
        w._apply_metrics_and_measure(w._metrics_for_row_h(row_h));
    } else {
        // Even the lowest rows are too tall for the limit, so the window may use the full height
        // of the screen, but no more.
        EXPECT_LE(w.height(), avail.height());  // row 10, clamped
    }
    // 480 is the least width. It may go beyond the 96 percent, but on a screen narrower than 480
    // the screen's own width is the lower bound.
    EXPECT_LE(w.width(), std::max(480, max_w));
    EXPECT_GE(w.width(), std::min(480, avail.width()));
    EXPECT_TRUE(avail.contains(w.frameGeometry())) << "outside the screen";

    if (qEnvironmentVariableIsSet("RISK_SHOT_DIR")) {
        const QString dir = qEnvironmentVariable("RISK_SHOT_DIR");
        w.grab().save(QStringLiteral("%1/risk_monitor_%2x%3.png").arg(dir).arg(avail.width()).arg(avail.height()));
    }

    // Hidden by the user: the next opening is where it was, not over the main window.
    w.move(w.x() + 7, w.y() + 3);
    const QPoint where = w.frameGeometry().topLeft();
    w.hide();
    EXPECT_EQ(w._saved_frame_pos, std::optional<QPoint>(where));
    main_window.move(main_window.x() + 5, main_window.y() + 5);
    w.show_centered(&main_window);
    EXPECT_TRUE(avail.contains(w.frameGeometry()));
    // The saved place is kept exactly if the window still fits there; otherwise being inside the
    // screen, checked above, is all that is asked.
    if (avail.contains(QRect(where, w.frameGeometry().size()))) EXPECT_EQ(w.frameGeometry().topLeft(), where);

    // A saved place that no longer lies on the screen is brought back inside it.
    w.hide();
    // A corner 50 pixels from the right and 30 from the bottom edge: almost the whole window would
    // lie outside, so it has to be pushed back in.
    w._saved_frame_pos = QPoint(avail.right() - 50, avail.bottom() - 30);
    w.show_centered(&main_window);
    EXPECT_TRUE(avail.contains(w.frameGeometry()));

    // Shown already: fitted and placed while it stays on screen.
    shows.clear();
    w.show_centered(&main_window);
    EXPECT_TRUE(shows.empty());
    EXPECT_TRUE(w.isVisible());
}

// Runs the check above once for each screen size, by starting this same program again with one
// test selected. The sizes go from a full desktop down to 600 x 500, where the rows have little
// room.
TEST(RiskMonitorSizing, Screens) {
    testsupport::TempDir tmp;
    const QString shots = qEnvironmentVariable("RISK_SHOT_DIR");
    for (const QSize size : {QSize(1920, 1080), QSize(1366, 768), QSize(1280, 720), QSize(600, 500)}) {
        // Each size gets its own configuration file for Qt's offscreen platform, describing a
        // single screen at 96 dpi without scaling.
        const QString cfg = QString::fromStdString(tmp.path()) + QStringLiteral("/screen_%1.json").arg(size.width());
        QFile f(cfg);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            QStringLiteral(
                R"({"screens":[{"name":"s","x":0,"y":0,"width":%1,"height":%2,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                .arg(size.width())
                .arg(size.height())
                .toUtf8());
        // Closed before the child starts, so that the whole text is on disk when it reads the
        // file.
        f.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + cfg);
        env.insert(QStringLiteral("RISK_SIZING_CHILD"), QStringLiteral("1"));
        // Tells the child which size to expect; it compares this with the screen it finds.
        env.insert(QStringLiteral("RISK_W"), QString::number(size.width()));
        env.insert(QStringLiteral("RISK_H"), QString::number(size.height()));
        if (!shots.isEmpty()) env.insert(QStringLiteral("RISK_SHOT_DIR"), shots);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=RiskSizingChild.Run")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << size.width() << "x" << size.height() << "\n" << out.toStdString();
        // The exit code alone does not prove that the test ran, as it is 0 for a skipped test too.
        // This line of the output does.
        EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
    }
}

// ---------------- scope, cache and where the figures come from ----------------

namespace {

// A repaint replaces every cell item: the first cell's address tells one.
const void* first_item(const RiskMonitorDialog& w) {
    return w.panel_mo->table->item(0, 0);
}

}  // namespace

// Lists what a change of the selected buyer does. A request goes out when the monitor is visible,
// shows a single buyer and the buyer is another one. The view of all buyers changes its button
// text alone, and a hidden monitor just remembers the buyer.
TEST(RiskMonitorScope, TableOfPublicCalls) {
    RiskDouble d;
    RiskEndpoint ep;
    ep.install(d.server);
    struct Case {
        const char* name;
        bool visible;
        bool show_all;
        std::optional<long long> before, after;
        const char* label;
        bool request;
        bool warning;
    } cases[] = {
        {"hidden, single, other buyer", false, false, 5, 6, "显示全部", false, false},
        {"visible, all, other buyer", true, true, 5, 6, "显示客户乙", false, false},
        {"visible, single, same buyer", true, false, 5, 5, "显示全部", false, false},
        {"visible, single, other buyer", true, false, 5, 6, "显示全部", true, false},
        {"visible, single, buyer cleared", true, false, 5, std::nullopt, "显示全部", false, true},
    };
    for (const auto& c : cases) {
        RiskMonitorDialog w(&d.main_window, d.bets);
        w.open_with_customer(c.before, QStringLiteral("客户甲"), c.show_all);
        ASSERT_TRUE(pump_until([&] { return !w._risk_refresh_pending(); })) << c.name;
        if (!c.visible) w.hide();
        hide_tip();
        // The server is shared by all cases, so a request is recognised by the growth of the
        // count.
        const auto sent = d.server.request_count("customer_tm_risk.php");
        w.sync_selected_customer(c.after, QStringLiteral(" 客户乙 "));
        EXPECT_EQ(w.btn_show_toggle->text(), QString::fromUtf8(c.label)) << c.name;
        pump_until([] { return api_worker::live_worker_count() == 0; });
        EXPECT_EQ(d.server.request_count("customer_tm_risk.php") > sent, c.request) << c.name;
        EXPECT_EQ(active_tip_text().startsWith(QStringLiteral("提示|")), c.warning) << c.name;
        // The scope follows the new buyer even in the hidden case, so that the next opening uses
        // it. In the view of all buyers the id is left out of the scope.
        EXPECT_EQ(w._scope(),
                  c.show_all ? std::make_pair(std::optional<long long>(), true) : std::make_pair(c.after, false))
            << c.name;
        hide_tip();
    }
}

TEST(RiskMonitorScope, CachedReplyPaintsAtOnceAndAnIdenticalFetchDoesNotRepaint) {
    RiskDouble d;
    d.server.reply("GET", "customer_tm_risk.php", Reply::json(risk_payload(400)));
    RiskMonitorDialog w(&d.main_window, d.bets);
    w.open_with_customer(std::nullopt);
    ASSERT_TRUE(pump_until([&] { return !w._risk_refresh_pending(); }));
    ASSERT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 400);
    w.hide();
    // Reopened within 5 s: painted from the cache before anything is asked.
    w.panel_mo->set_items(Json::array());
    w.open_with_customer(std::nullopt);
    // Read before the event loop runs again, so the figure can come from the cache but not yet
    // from the fetch.
    EXPECT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 400);
    const void* painted = first_item(w);
    ASSERT_TRUE(pump_until([&] { return !w._risk_refresh_pending(); }));
    // Same item, same address: the fetched reply had the same fingerprint as the cached one and
    // the table was left alone.
    EXPECT_EQ(first_item(w), painted) << "identical reply painted twice";
    // A single-buyer opening always asks and paints.
    w.open_with_customer(7, QStringLiteral("甲"), false);
    ASSERT_TRUE(pump_until([&] { return !w._risk_refresh_pending(); }));
    // The server sends the same figures as before, yet the items are new: another scope is painted
    // even when the reply looks alike.
    EXPECT_NE(first_item(w), painted);
    EXPECT_EQ(query_value(d.server.requests("customer_tm_risk.php").back(), "customer_id"), QStringLiteral("7"));
}

// One amount of "abc" spoils a reply. The three ways it can arrive are tried in turn: as a cached
// copy painted at once, as the result of a load served from that cache, and as a fresh answer of
// the server. Each leaves the 100 on show.
TEST(RiskMonitorScope, UnreadableRepliesNeitherCrashNorPaint) {
    RiskDouble d;
    Json bad = risk_payload(100);
    bad["macau"][0]["amount"] = "abc";
    d.server.reply("GET", "customer_tm_risk.php", Reply::json(risk_payload(100)));
    RiskMonitorDialog w(&d.main_window, d.bets);
    w.open_with_customer(std::nullopt);
    ASSERT_TRUE(pump_until([&] { return !w._risk_refresh_pending(); }));
    // A cached reply that cannot be read is skipped and the fetch goes on.
    bet_service::TmRiskOptions o;
    o.show_all = true;
    // Plants the bad reply under the key of the all-buyers view. The options must match those of
    // the monitor, or it would look under another key and not find it.
    data_cache::cache_set<Json>(BetService::tm_risk_cache_key(std::nullopt, o), bad);
    // The good answer of 200 is ready on the server, so a table that still shows 100 proves that
    // the server was not asked here.
    d.server.reply("GET", "customer_tm_risk.php", Reply::json(risk_payload(200)));
    w._toggle_show_all();  // single view without buyer: warning only
    hide_tip();
    w._toggle_show_all();  // back to all buyers: the cached paint runs inside this click
    EXPECT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 100);
    // The fetch is served from the same entry: it ends as a failure of the
    // load, the figures shown marked as not this load's.
    ASSERT_TRUE(pump_until([&] { return !w._risk_refresh_pending(); }));
    EXPECT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 100);
    EXPECT_EQ(active_tip_text(), QStringLiteral("加载失败|响应格式错误"));
    EXPECT_FALSE(w.lbl_source->isHidden());
    EXPECT_EQ(w.lbl_source->text(), QStringLiteral("未能加载"));
    hide_tip();
    // A fetched reply that cannot be read ends the load; the next poll paints.
    d.server.reply("GET", "customer_tm_risk.php", Reply::json(bad));
    fire(w._poll_timer);
    ASSERT_TRUE(
        pump_until([&] { return d.server.request_count("customer_tm_risk.php") == 2 && !w._risk_refresh_pending(); }));
    EXPECT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 100);
    d.server.reply("GET", "customer_tm_risk.php", Reply::json(risk_payload(200)));
    fire(w._poll_timer);
    ASSERT_TRUE(
        pump_until([&] { return d.server.request_count("customer_tm_risk.php") == 3 && !w._risk_refresh_pending(); }));
    EXPECT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 200);
    EXPECT_TRUE(w.lbl_source->isHidden());  // fresh figures: the mark goes
}

// When the server cannot be reached and no mirrored copy exists, the figures must not pass for
// current ones: a mark appears by the table, with the reason in its tooltip and the same words in
// the status line.
TEST(RiskMonitorScope, ZeroAnswerOfAFailedFetchIsNamedAsSuch) {
    RiskDouble d;
    d.server.reply("GET", "customer_tm_risk.php", Reply::json(risk_payload(100)));
    QStringList status;
    RiskMonitorDialog w(&d.main_window, d.bets, [&](const QString& s) { status << s; });
    w.open_with_customer(std::nullopt);
    ASSERT_TRUE(pump_until([&] { return !w._risk_refresh_pending(); }));
    EXPECT_FALSE(w.lbl_source->isVisible());
    // Closes the server altogether, which gives a failed connection and not an answer with an
    // error; the wait below is longer for it.
    d.server.stop();  // the server is gone: a transient failure without a mirror
    fire(w._poll_timer);
    ASSERT_TRUE(pump_until([&] { return !w._risk_refresh_pending(); }, 15s));
    EXPECT_TRUE(w.lbl_source->isVisible());
    EXPECT_EQ(w.lbl_source->text(), QStringLiteral("未能加载"));
    EXPECT_TRUE(w.lbl_source->toolTip().startsWith(QStringLiteral("未能加载风险数据：")))
        << w.lbl_source->toolTip().toStdString();
    ASSERT_FALSE(status.isEmpty());
    EXPECT_EQ(status.back(), w.lbl_source->toolTip());
    if (qEnvironmentVariableIsSet("RISK_SHOT_DIR"))
        w.grab().save(qEnvironmentVariable("RISK_SHOT_DIR") + QStringLiteral("/risk_monitor_failed_fetch.png"));
    // A reply flagged as coming from the mirror gets the offline note, and an ordinary one gets an
    // empty text, which means no mark.
    EXPECT_EQ(RiskMonitorDialog::_source_note(Json{{"_from_mirror", true}}),
              QStringLiteral("离线：显示本地缓存的风险数据"));
    EXPECT_EQ(RiskMonitorDialog::_source_note(Json{{"macau", Json::array()}}), QString());
}

// Deleting a record in the pop-up must bring the monitor's figures up to date even while the
// monitor is hidden. The refresh may paint, but it must neither resize the window nor show it.
TEST(RiskMonitorScope, DeletedSupplierRecordRefreshesAHiddenMonitorWithoutResizingIt) {
    RiskDouble d;
    RiskEndpoint ep;
    ep.install(d.server);
    testdouble::FakeBetsModel model(d.server);
    const long long id = model.seed(3, "澳门 07各100", Json::array());
    d.server.reply("GET", "supplier_bets.php", Reply::ok({{"bets", rows_of({supplier(id, "澳门 07各100")})}}));
    RiskMonitorDialog w(&d.main_window, d.bets);
    w.open_with_customer(std::nullopt);
    ASSERT_TRUE(pump_until([&] { return !w._risk_refresh_pending(); }));
    w._open_records();
    ASSERT_TRUE(pump_until([&] { return w._records_popup->table->rowCount() == 1; }));
    // The pop-up belongs to the main window, so it stays usable after the monitor is hidden.
    w.hide();
    const QSize size = w.size();
    floating_message::set_modal_hook_for_tests([](QDialog* p) {
        for (QPushButton* b : p->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("确定")) return QTest::mouseClick(b, Qt::LeftButton);
    });
    QTest::mouseClick(qobject_cast<QPushButton*>(w._records_popup->table->cellWidget(0, 5)), Qt::LeftButton);
    // The opening was the first request, so a second one shows that the deletion led to a load.
    ASSERT_TRUE(pump_until([&] { return ep.served >= 2 && !w._risk_refresh_pending(); }));
    EXPECT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 100 * ep.served);
    EXPECT_EQ(w.size(), size);
    EXPECT_FALSE(w.isVisible());
}

// Refreshes asked for during a load are merged: three in a row give one load at once and one after
// it, not three. The answer of the first is out of date by then and is not painted.
TEST(RiskMonitorScope, RefreshesAskedDuringALoadGoAsOneAfterItAndOnlyThatOnePaints) {
    RiskDouble d;
    RiskEndpoint ep;
    // The opening's load, then a slow refresh.
    ep.delays = {0ms, 400ms, 0ms};
    ep.install(d.server);
    RiskMonitorDialog w(&d.main_window, d.bets);
    w.open_with_customer(std::nullopt);
    ASSERT_TRUE(pump_until([&] { return !w._risk_refresh_pending(); }));
    ASSERT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 100);
    // Three refreshes at once: the first goes, the other two wait as one.
    for (int i = 0; i < 3; ++i) w.refresh(true, true);
    // The slow load has reached the server but has not been answered, so the poll that follows
    // falls inside it.
    ASSERT_TRUE(pump_until([&] { return ep.served == 2; }));
    fire(w._poll_timer);
    EXPECT_EQ(w._risk_epoch, 2) << "no poll while a load is pending";
    ASSERT_TRUE(pump_until([&] { return !w._risk_refresh_pending(); }));
    // One for the opening, one for the first refresh and one for the other two together. The count
    // is checked again once the workers are done, to catch a late extra load.
    EXPECT_EQ(ep.served, 3);
    EXPECT_EQ(w._risk_epoch, 3);
    EXPECT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 300) << "the slow answer was dropped";
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
    EXPECT_EQ(ep.served, 3);
    fire(w._poll_timer);
    // With nothing pending the poll works again, and the fourth request brings 400.
    ASSERT_TRUE(pump_until([&] { return ep.served == 4 && !w._risk_refresh_pending(); }));
    EXPECT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 400);
}

// With the local store open, a good load leaves a copy there. If the server then answers 503, that
// copy is painted and marked as offline, without a failure tip; the mark goes with the next good
// answer.
TEST(RiskMonitorScope, MirroredCopyIsNamedAsSuch) {
    RiskDouble d;
    // Opened before the first load, since that load writes the copy. Without a store the same
    // failure would end as "未能加载".
    local_store::open_store(QStringLiteral("risk_mirror"));
    ASSERT_TRUE(local_store::is_open());
    d.server.reply_sequence("GET", "customer_tm_risk.php",
                            {Reply::json(risk_payload(100)), Reply::raw(503, "busy"), Reply::json(risk_payload(300))});
    QStringList status;
    {
        // The monitor lives in a block of its own, so that it is gone before the store is closed.
        RiskMonitorDialog w(&d.main_window, d.bets, [&](const QString& s) { status << s; });
        w.open_with_customer(std::nullopt);
        ASSERT_TRUE(pump_until([&] { return !w._risk_refresh_pending(); }));
        EXPECT_FALSE(w.lbl_source->isVisible());
        // A transient failure: the copy mirrored by the first load, and said so.
        w.panel_mo->set_items(Json::array());
        fire(w._poll_timer);
        ASSERT_TRUE(pump_until([&] { return d.server.request_count("customer_tm_risk.php") == 2 && !w._risk_refresh_pending(); }));
        EXPECT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 100);
        EXPECT_TRUE(w.lbl_source->isVisible());
        EXPECT_EQ(w.lbl_source->text(), QStringLiteral("离线缓存"));
        ASSERT_FALSE(status.isEmpty());
        EXPECT_EQ(status.back(), QStringLiteral("离线：显示本地缓存的风险数据"));
        EXPECT_EQ(active_tip_text(), QString()) << "a transient failure is no failure here";
        // The server is back: the mark goes.
        fire(w._poll_timer);
        ASSERT_TRUE(pump_until([&] { return d.server.request_count("customer_tm_risk.php") == 3 && !w._risk_refresh_pending(); }));
        EXPECT_EQ(amount_shown(*w.panel_mo, QStringLiteral("07")), 300);
        EXPECT_FALSE(w.lbl_source->isVisible());
        // Waits for the workers before the store is closed, as they may still be using it.
        pump_until([] { return api_worker::live_worker_count() == 0; });
    }
    local_store::close_store();
}

// Cost of the bet-text checks that the submit path runs on the GUI thread:
// segmentation of a pasted chat and the error-prone keyword scan, on a
// large paste (2,000 lines, 100 buyers) and on an ordinary message (200
// lines), with 200 system keywords, 50 ignore words and 1,000 customers.
//
// Run: build/bench/bench/bench_bet_text [repeats]
#include <QHash>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "services/bet_content_check.h"
#include "services/multi_segment.h"

using bet_keywords::BetKeywordsConfig;
using values::Json;

namespace {

// Builds a synthetic keyword configuration, a customer book and a pasted chat, then times four
// text checks over them and prints the best run of each. This one generator has a fixed seed and
// feeds all the random words, so the order of the draws in `make_load` shapes the load: one draw
// more or less changes the words after it. The checks form a chain in `main`: the segments found
// by `handle` become the rows that the span collection and the review options read.
std::mt19937 rng(20240506);

// Characters are drawn with replacement, so a word may repeat a character or equal an earlier
// word; a caller that needs distinct words has to see to it. Indexing by `QChar` works because
// each character of the pool is a single UTF-16 unit.
QString random_han(int n) {
    // Common Han characters, avoiding none on purpose: collisions with the
    // keyword lists are part of a realistic load.
    static const QString pool = QString::fromUtf8(
        "张王李赵刘陈杨黄周吴徐孙胡朱高林何郭马罗梁宋郑谢韩唐冯于董萧程曹袁邓许傅沈曾彭吕苏卢蒋蔡贾丁魏薛叶阎余潘杜戴夏钟汪"
        "田任姜范方石姚谭廖邹熊金陆郝孔白崔康毛邱秦江史顾侯邵孟龙万段雷钱汤尹黎易常武乔贺赖龚文华明国建平志强军伟芳娟敏静丽");
    QString s;
    std::uniform_int_distribution<int> d(0, static_cast<int>(pool.size()) - 1);
    for (int i = 0; i < n; ++i) s += pool.at(d(rng));
    return s;
}

// `buyer_names` is the sorted key list of `customers` and has to be rebuilt when the map changes,
// since `make_chat` picks buyers from it by position.
struct Load {
    BetKeywordsConfig cfg;
    QHash<QString, Json> customers;
    QStringList buyer_names;
};

Load make_load() {
    Load l;
    QStringList sys = bet_keywords::_DEFAULT_SYSTEM_KEYWORDS();
    while (sys.size() < 200) sys.push_back(random_han(2 + static_cast<int>(rng() % 2)));
    l.cfg.system_keywords = sys;
    // `2 + i % 3` gives words of 2, 3 and 4 characters in turn.
    for (int i = 0; i < 50; ++i) l.cfg.content_ignore_keywords.push_back(random_han(2 + i % 3));
    // Puts in a word that stands as a line of its own in the chat, so the ignore list has
    // something to match.
    l.cfg.content_ignore_keywords[0] = QString::fromUtf8("收到");
    l.cfg.buyer_ignore_keywords = {QString::fromUtf8("群主"), QString::fromUtf8("管理员")};
    l.cfg.error_prone_keywords = {QString::fromUtf8("大"), QString::fromUtf8("双"), QString::fromUtf8("包"),
                                  QString::fromUtf8("拖"), QString::fromUtf8("复")};
    // Each exclusion contains one of the single-character keywords above (包号 holds 包) and occurs
    // in the chat, so the scan meets excluded hits as well as plain ones.
    l.cfg.error_prone_exclusion = {QString::fromUtf8("包号"), QString::fromUtf8("大数"), QString::fromUtf8("复式")};
    // Inserting a name that is already there leaves the size as it was, so the loop goes on until
    // there are 1,000 distinct names.
    while (l.customers.size() < 1000) {
        const QString name = random_han(2 + static_cast<int>(rng() % 2));
        l.customers.insert(name, Json{{"id", static_cast<int>(l.customers.size()) + 1}, {"name", name.toStdString()}});
    }
    l.buyer_names = l.customers.keys();
    // QHash gives its keys in no fixed order; sorted, the same index names the same buyer on each
    // run.
    std::sort(l.buyer_names.begin(), l.buyer_names.end());
    return l;
}

// A pasted chat: buyer lines in the usual forms (some with chat time
// stamps, some of buyers who are no customers yet), bet lines with emoji,
// full-width text, remarks and ignore words.
QString make_chat(const Load& l, int lines, int buyers) {
    // Sixteen texts, picked with `% 16` further down; the two must change together.
    static const char* bets[] = {
        "鼠10 马5 猴5",        "01.02.03.04各5",   "香港特码 07 19 31各20", "澳门平特一肖 马 100",
        "三中三 03 24 33各10",  "大数 单 各10",      "包号 12 13 14 各10",   "😀 06,18,30 各 ５",
        "１２ ２４ ３６各１０", "二连肖 鼠牛 50",    "收到",                 "07各10 备注明天再算",
        "双 20 复式 30",        "拖 5 10 15 各2",    "49=100",               "🐭10 🐴20 合数单 10",
    };
    QString out;
    // The share includes the buyer's own line: 200 lines for 10 buyers is one name line and 19 bet
    // lines each. The lower bound of 1 keeps a name line per buyer when there are more buyers than
    // lines.
    const int per_buyer = std::max(1, lines / buyers);
    int written = 0;
    for (int b = 0; b < buyers && written < lines; ++b) {
        const bool unknown = b % 10 == 9;
        // Buyers 9, 19, 29 and so on are strangers sharing three names, so the same missing
        // customer turns up again. For the others the step of 7 has no common factor with 1000, so
        // no known buyer repeats within 1,000. The index relies on `buyer_names` holding 1,000
        // names.
        const QString name = unknown ? QString::fromUtf8("新客") + QString::number(b % 3) : l.buyer_names.at((b * 7) % 1000);
        switch (b % 4) {
            case 0: out += name + QString::fromUtf8("：") + QString::fromUtf8(bets[b % 16]) + "\n"; break;
            case 1: out += name + "::\n"; break;
            case 2: out += name + QString::fromUtf8(" 2024年5月6日 12:") + QString::number(10 + b % 50) + "\n"; break;
            default: out += name + ":\n"; break;
        }
        ++written;
        for (int i = 1; i < per_buyer && written < lines; ++i, ++written)
            out += QString::fromUtf8(bets[(b + i) % 16]) + (i % 5 == 0 ? "\r\n" : "\n");
    }
    return out;
}

// The minimum leaves out runs that the scheduler disturbed and the first run's warm-up. `repeats`
// must be at least 1, or the starting value 1e18 comes back; `main` sees to that.
template <typename F>
double best_ms(int repeats, F&& f) {
    double best = 1e18;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const Load load = make_load();
    // Holds `load` by reference, so `load` has to outlive the parser. An unknown name gives no
    // value, which is how the chat's strangers become missing customers.
    const auto lookup = [&load](const QString& name) -> std::optional<Json> {
        auto it = load.customers.constFind(name);
        if (it == load.customers.constEnd()) return std::nullopt;
        return *it;
    };
    const multi_segment::MultiSegmentParser parser(load.cfg, lookup);

    std::printf("keywords: %lld system, %lld ignore; %lld customers; best of %d runs\n",
                static_cast<long long>(load.cfg.system_keywords.size()),
                static_cast<long long>(load.cfg.content_ignore_keywords.size()),
                static_cast<long long>(load.customers.size()), repeats);

    struct Case {
        const char* name;
        int lines;
        int buyers;
    } cases[] = {{"200 lines / 10 buyers", 200, 10}, {"2000 lines / 100 buyers", 2000, 100}};

    for (const Case& c : cases) {
        const QString chat = make_chat(load, c.lines, c.buyers);
        const QString norm = multi_segment::normalize_bet_newlines(chat);
        const QStringList line_arr = norm.split(u'\n');
        QStringList kws;
        for (const QString& k : load.cfg.error_prone_keywords) kws.push_back(k.trimmed());

        multi_segment::MultiSegmentResult res;
        // `res` keeps the last run's segments, from which the rows below are built.
        const double t_handle = best_ms(repeats, [&] { res = parser.handle(chat); });
        std::vector<int> idx;
        const double t_scan = best_ms(repeats, [&] {
            idx = bet_content_check::find_error_prone_line_indices(line_arr, kws, true, load.cfg.error_prone_exclusion,
                                                                   &parser);
        });
        std::vector<bet_content_check::SegmentResult> rows;
        for (const auto& s : res.segments) {
            bet_content_check::SegmentResult r;
            r.segment = s;
            r.result = Json{{"success", true}};
            r.results = Json::array();
            rows.push_back(r);
        }
        std::size_t spans = 0;
        const double t_spans = best_ms(repeats, [&] {
            spans = bet_content_check::collect_multi_segment_review_spans(norm, line_arr, &rows, kws,
                                                                          load.cfg.error_prone_exclusion, parser)
                        .size();
        });
        std::optional<bet_content_check::ErrorProneReviewOptions> opts;
        const double t_opts = best_ms(repeats, [&] {
            opts = bet_content_check::build_error_prone_review_options(chat, load.cfg, parser, &rows);
        });

        std::printf("\n%s (%lld lines in the text)\n", c.name, static_cast<long long>(line_arr.size()));
        std::printf("  MultiSegmentParser::handle          %8.3f ms  (%zu segments, %lld missing)\n", t_handle,
                    res.segments.size(),
                    static_cast<long long>(res.missing_customers ? res.missing_customers->size() : 0));
        std::printf("  find_error_prone_line_indices       %8.3f ms  (%zu lines with keywords)\n", t_scan, idx.size());
        std::printf("  collect_multi_segment_review_spans  %8.3f ms  (%zu spans)\n", t_spans, spans);
        std::printf("  build_error_prone_review_options    %8.3f ms  (%s)\n", t_opts,
                    opts ? "review needed" : "nothing to review");
    }
    return 0;
}

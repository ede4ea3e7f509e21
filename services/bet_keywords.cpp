#include "services/bet_keywords.h"

#include "services/unicode_text.h"

namespace bet_keywords {

const QStringList& _DEFAULT_SYSTEM_KEYWORDS() {
    // "（" is U+FF08, "=" is ASCII and "连2肖" holds an ASCII digit.
    static const QStringList words = {
        QStringLiteral("香港澳门"), QStringLiteral("平特一肖"), QStringLiteral("三中三"), QStringLiteral("三中二"),
        QStringLiteral("二中二"),   QStringLiteral("二连肖"),   QStringLiteral("连2肖"),  QStringLiteral("三连肖"),
        QStringLiteral("四连肖"),   QStringLiteral("五连肖"),   QStringLiteral("平尾"),   QStringLiteral("定位"),
        QStringLiteral("香港"),     QStringLiteral("澳门"),     QStringLiteral("特码"),   QStringLiteral("平特"),
        QStringLiteral("二连"),     QStringLiteral("三连"),     QStringLiteral("四连"),   QStringLiteral("五连"),
        QStringLiteral("港"),       QStringLiteral("香"),       QStringLiteral("澳"),     QStringLiteral("门"),
        QStringLiteral("特"),       QStringLiteral("各数"),     QStringLiteral("各"),     QStringLiteral("买"),
        QStringLiteral("个"),       QStringLiteral("（"),       QStringLiteral("="),      QStringLiteral("叫"),
        QStringLiteral("下"),       QStringLiteral("一粒"),     QStringLiteral("粒"),     QStringLiteral("元"),
        QStringLiteral("块"),       QStringLiteral("米"),       QStringLiteral("斤"),     QStringLiteral("闷"),
        QStringLiteral("文"),       QStringLiteral("蚊"),       QStringLiteral("鼠"),     QStringLiteral("牛"),
        QStringLiteral("虎"),       QStringLiteral("兔"),       QStringLiteral("龙"),     QStringLiteral("蛇"),
        QStringLiteral("马"),       QStringLiteral("羊"),       QStringLiteral("猴"),     QStringLiteral("鸡"),
        QStringLiteral("狗"),       QStringLiteral("猪"),
    };
    return words;
}

std::optional<KeywordMatch> match_keyword_ending(const QString& text, const QStringList& keywords) {
    const QString t = unicode_text::trim(text);
    if (t.isEmpty()) return std::nullopt;
    for (const QString& kw : keywords) {
        if (kw.isEmpty()) continue;
        if (t == kw) return KeywordMatch{true, kw, QStringLiteral("exact"), {}};
        // A suffix of a well-formed UTF-16 text is a suffix in code points too.
        if (t.size() >= kw.size() && t.endsWith(kw)) {
            return KeywordMatch{true, kw, QStringLiteral("ending"), unicode_text::trim(t.left(t.size() - kw.size()))};
        }
    }
    return std::nullopt;
}

QStringList keyword_list_from_json(const values::Json& v) {
    QStringList out;
    if (!v.is_array()) return out;
    out.reserve(static_cast<qsizetype>(v.size()));
    for (const auto& item : v) {
        if (item.is_string())
            out.push_back(QString::fromStdString(item.get<std::string>()));
        else if (item.is_null())
            out.push_back(QString());
        else
            out.push_back(values::qtext_form(item));
    }
    return out;
}

namespace {
// A non-empty list under `key`, or nullopt (missing, null, empty, not a list).
std::optional<QStringList> nonempty_list(const values::Json& obj, const std::string& key) {
    const values::Json& v = values::get(obj, key);
    if (!v.is_array() || v.empty()) return std::nullopt;
    return keyword_list_from_json(v);
}
}  // namespace

BetKeywordsConfig config_from_reply(const values::Json& reply) {
    BetKeywordsConfig cfg;
    if (auto l = nonempty_list(reply, "system_keywords")) cfg.system_keywords = *l;
    if (auto l = nonempty_list(reply, "buyer_ignore_keywords")) cfg.buyer_ignore_keywords = *l;
    if (auto l = nonempty_list(reply, "content_ignore_keywords")) cfg.content_ignore_keywords = *l;
    if (auto l = nonempty_list(reply, "bet_content_error_prone_keywords")) cfg.error_prone_keywords = *l;
    if (auto l = nonempty_list(reply, "bet_content_error_prone_exclusion_keywords")) cfg.error_prone_exclusion = *l;
    return cfg;
}

QString revision_from_reply(const values::Json& reply) {
    const values::Json& v = values::get(reply, "revision");
    if (!values::truthy(v)) return QString();
    return values::qtext_form(v);
}

values::Json mirror_payload(const BetKeywordsConfig& cfg) {
    auto list = [](const QStringList& l) {
        values::Json a = values::Json::array();
        for (const QString& s : l) a.push_back(s.toStdString());
        return a;
    };
    values::Json p = values::Json::object();
    p["system_keywords"] = list(cfg.system_keywords);
    p["buyer_ignore_keywords"] = list(cfg.buyer_ignore_keywords);
    p["content_ignore_keywords"] = list(cfg.content_ignore_keywords);
    p["error_prone_keywords"] = list(cfg.error_prone_keywords);
    p["error_prone_exclusion"] = list(cfg.error_prone_exclusion);
    return p;
}

std::optional<BetKeywordsConfig> config_from_mirror_payload(const values::Json& payload) {
    if (!payload.is_object()) return std::nullopt;
    BetKeywordsConfig cfg;
    if (auto l = nonempty_list(payload, "system_keywords")) cfg.system_keywords = *l;
    if (auto l = nonempty_list(payload, "buyer_ignore_keywords")) cfg.buyer_ignore_keywords = *l;
    if (auto l = nonempty_list(payload, "content_ignore_keywords")) cfg.content_ignore_keywords = *l;
    if (auto l = nonempty_list(payload, "error_prone_keywords")) cfg.error_prone_keywords = *l;
    if (auto l = nonempty_list(payload, "error_prone_exclusion")) cfg.error_prone_exclusion = *l;
    return cfg;
}

}  // namespace bet_keywords

#pragma once
// What every keyword field of the configuration tab shares: turning a
// record's keyword value into a clean list, the grey note label, the framed
// section of one field and the editor factory.

#include "ui/tabs/sysconfig/global_keywords_hint.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <vector>

class KeywordChipEditor;
class QLabel;
class QVBoxLayout;

namespace system_config_tab {

using Json = nlohmann::ordered_json;
class _GlobalKeywordsHint;

// A lone text stays one keyword (never split); nested lists and maps are
// skipped; other values become their text form. Trimmed, blanks dropped,
// duplicates kept.
QStringList _normalize_kw_items(const Json& items);
// First occurrences by trimmed text; the items themselves stay as they came.
QStringList _dedupe_keywords(const QStringList& keywords);
// One keyword a line (CR LF, CR and LF alike).
QStringList _text_to_list(const QString& text, bool preserve_spaces = false, bool trim_lines = true);

QLabel* _hint_label(const QString& text);
void _add_keyword_section(QVBoxLayout* layout, const QString& title, KeywordChipEditor* editor,
                          const QString& note = {}, _GlobalKeywordsHint* global_hint = nullptr);
void _apply_tenant_global_hint(KeywordChipEditor* tenant_editor, const Json& global_items,
                               _GlobalKeywordsHint* global_hint = nullptr, bool preserve_spaces = false);
// A keyword field's lists as its widgets take them: the editor's keywords
// (as its set_keywords would flatten them), the defaults its entries are
// checked against, the grey line. Made from the record's values on any
// thread: the tab makes them on the worker that loaded the record.
struct PreparedField {
    QStringList tenant;
    QStringList reserved;
    HintText hint;
};
PreparedField _prepare_field(const Json& tenant_items, const Json& global_items, bool editor_preserve_spaces,
                             bool hint_preserve_spaces = false);
// A row of a keyword table as its fill takes it: its text cells in column
// order (attributes: name, category; bet types: name), for a combined row
// its attribute names, logic and whether its structure is a default one,
// and its keyword cell's lists. Made on the worker that loaded the record.
struct PreparedRow {
    QStringList texts;
    QStringList attributes;
    QString logic;
    bool structure_readonly = true;
    PreparedField keywords;
};
using PreparedRows = std::vector<PreparedRow>;

KeywordChipEditor* _keyword_field(const QString& placeholder = QStringLiteral("输入后按回车键添加"),
                                  bool compact = true, bool preserve_spaces = false);

}  // namespace system_config_tab

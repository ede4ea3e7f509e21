/*
 * Cleans keyword values taken from a record and builds the widgets that show them. The default
 * words pass through _normalize_kw_items and then take two ways: as reserved words for the editor
 * and as the grey line above it. _apply_tenant_global_hint does this straight on the widgets,
 * while _prepare_field only computes the lists, to be handed to a cell later. Both have to treat
 * the default words alike, so a change to one belongs in the other too.
 */
#include "ui/tabs/sysconfig/keyword_lists.h"

#include "app/values.h"
#include "services/unicode_text.h"
#include "ui/look/styles.h"
#include "ui/tabs/sysconfig/global_keywords_hint.h"
#include "ui/widgets/keyword_chip_editor.h"

#include <QGroupBox>
#include <QLabel>
#include <QSet>
#include <QVBoxLayout>

namespace system_config_tab {

namespace {

QString element_text(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return values::q(v.get_ref<const std::string&>());
    return values::qtext_form(v);
}

}  // namespace

QStringList _normalize_kw_items(const Json& items) {
    QStringList out;
    if (items.is_null()) return out;
    if (items.is_array()) {
        for (const Json& el : items) {
            // A nested list or map is skipped here, but a map standing in place of the whole list
            // becomes one keyword below.
            if (el.is_array() || el.is_object()) continue;
            const QString t = unicode_text::trim(element_text(el));
            if (!t.isEmpty()) out.append(t);
        }
        return out;
    }
    // A map given in place of a list counts as its text form, as any other value.
    const QString t = unicode_text::trim(element_text(items));
    if (!t.isEmpty()) out.append(t);
    return out;
}

QStringList _dedupe_keywords(const QStringList& keywords) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& item : keywords) {
        // The trimmed text is only the key: "a", " a " and "b" give "a" and "b", and had " a "
        // come first it would stay with its spaces.
        const QString key = unicode_text::trim(item);
        if (key.isEmpty() || seen.contains(key)) continue;
        seen.insert(key);
        out.append(item);
    }
    return out;
}

QStringList _text_to_list(const QString& text, bool preserve_spaces, bool trim_lines) {
    QString t = text;
    // CR LF is replaced first so that it counts as one break; empty lines are dropped below in any
    // case.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList out;
    for (const QString& line : t.split(QLatin1Char('\n'))) {
        const QString v = trim_lines ? unicode_text::trim(line) : line;
        if (v.isEmpty()) continue;
        // Matters only with trim_lines off: a line of one space is then kept if preserve_spaces is
        // set and dropped if not, while " a" keeps its space either way.
        if (!preserve_spaces && unicode_text::trim(v).isEmpty()) continue;
        out.append(v);
    }
    return out;
}

QLabel* _hint_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(styles::ui_font(9));
    label->setStyleSheet(QStringLiteral("color: #6b7280;"));
    return label;
}

void _add_keyword_section(QVBoxLayout* layout, const QString& title, KeywordChipEditor* editor, const QString& note,
                          _GlobalKeywordsHint* global_hint) {
    auto* box = new QGroupBox(title);
    box->setStyleSheet(QStringLiteral(
        "QGroupBox { font-weight: bold; border: 1px solid #e5e7eb; border-radius: 6px; margin-top: 8px; "
        "padding-top: 14px; }QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(8, 4, 8, 8);
    v->setSpacing(4);
    if (!note.isEmpty()) v->addWidget(_hint_label(note));
    if (global_hint) v->addWidget(global_hint, 0);
    editor->setFixedHeight(keyword_chip_editor::COMPACT_BOX_HEIGHT + 2);
    // Editor, note and grey line become children of the box through its layout, so the box owns
    // them from here on.
    v->addWidget(editor, 0);
    layout->addWidget(box, 0);
}

void _apply_tenant_global_hint(KeywordChipEditor* tenant_editor, const Json& global_items,
                               _GlobalKeywordsHint* global_hint, bool preserve_spaces) {
    const QStringList words = _normalize_kw_items(global_items);
    tenant_editor->set_reserved_keywords(words);
    if (global_hint) global_hint->set_keywords(words, preserve_spaces);
}

PreparedField _prepare_field(const Json& tenant_items, const Json& global_items, bool editor_preserve_spaces,
                             bool hint_preserve_spaces) {
    PreparedField f;
    f.tenant = keyword_chip_editor::_flatten_keywords(tenant_items, editor_preserve_spaces);
    // As _apply_tenant_global_hint takes them.
    const QStringList words = _normalize_kw_items(global_items);
    // reserved_of takes the record's form, hence the way back to JSON; it gets the editor's space
    // rule, the grey line its own.
    f.reserved = KeywordChipEditor::reserved_of(_json_list(words), editor_preserve_spaces);
    f.hint = _hint_text(words, hint_preserve_spaces);
    return f;
}

KeywordChipEditor* _keyword_field(const QString& placeholder, bool compact, bool preserve_spaces) {
    KeywordChipEditor::Options o;
    o.placeholder = placeholder;
    o.compact = compact;
    o.preserve_spaces = preserve_spaces;
    return new KeywordChipEditor(nullptr, o);
}

}  // namespace system_config_tab

// The combined-attribute page: default rows of the global layer (read-only
// structure, tenant keywords editable) and the tenant's own rows; the merge
// of the two layers, the batched fill and the collected groups.
#include "ui/tabs/sysconfig/system_config_tab.h"

#include "app/values.h"
#include "services/unicode_text.h"
#include "ui/look/styles.h"
#include "ui/tabs/sysconfig/attribute_multi_select.h"
#include "ui/tabs/sysconfig/config_layers.h"
#include "ui/tabs/sysconfig/dual_keyword_cell.h"
#include "ui/tabs/sysconfig/keyword_lists.h"
#include "ui/rules/free_on_worker.h"
#include "ui/widgets/keyword_chip_editor.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <set>

namespace system_config_tab {

namespace {

// Serves as the save type of rows added or removed by hand, and is handed to
// _watch_row_until_bound for filled ones.
const QString kComboType = QStringLiteral("combo_attributes_config");

// Gives a reference into obj, or to one shared null when obj is no map or lacks the key, so calls
// can be chained through missing levels without tests in between. The reference lives no longer
// than obj does.
const Json& member(const Json& obj, const char* key) {
    static const Json null_value;
    if (!obj.is_object()) return null_value;
    auto it = obj.find(key);
    return it == obj.end() ? null_value : *it;
}

// A truthy value that is no string goes through qtext_form, because get_ref would throw on it; a
// falsy one reads as empty text.
QString text_of(const Json& v) {
    if (!values::truthy(v)) return {};
    if (v.is_string()) return values::q(v.get_ref<const std::string&>());
    return values::qtext_form(v);
}

// Only OR survives, whatever its case and the blanks around it; everything else becomes AND. So "
// or " gives OR, while "XOR" and an empty text give AND.
QString normalized_logic(const QString& logic) {
    const QString l = unicode_text::trim(logic.isEmpty() ? QStringLiteral("AND") : logic).toUpper();
    return l == QLatin1String("OR") ? l : QStringLiteral("AND");
}

// The full-width comma is turned into the plain one first, so "A，B, ,C" gives A, B and C. Blank
// pieces drop out, repeated names stay.
QStringList split_names(QString text) {
    text.replace(QStringLiteral("，"), QStringLiteral(","));
    QStringList out;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString t = unicode_text::trim(piece);
        if (!t.isEmpty()) out.append(t);
    }
    return out;
}

// Groups are found only in a map's "groups" list; a bare non-empty list under combo_attributes has
// no such member and gives none. The result is a copy, which the loops over groups_of(...) keep
// for their whole run.
Json groups_of(const Json& layer) {
    const Json& combo = member(layer, "combo_attributes");
    const Json& groups = values::truthy(combo) ? member(combo, "groups") : combo;
    return groups.is_array() ? groups : Json::array();
}

// A group's words as stored (the row builder reads a text as lines).
Json keyword_list(const Json& v) { return values::truthy(v) ? v : Json::array(); }

Json list_of(const QStringList& words) {
    Json out = Json::array();
    for (const QString& w : words) out.push_back(values::s(w));
    return out;
}

}  // namespace

// ---- rows ----------------------------------------------------------------------

QStringList SystemConfigTab::_attribute_names_for_combo() {
    // Names come out in the order first met, without blanks or repeats, since add drops both.
    QStringList out;
    auto add = [&out](const QString& raw) {
        const QString n = unicode_text::trim(raw);
        if (!n.isEmpty() && !out.contains(n)) out.append(n);
    };
    for (int r = 0; r < _attr_table->rowCount(); ++r) add(_cell(_attr_table, r, _ATTR_COL_NAME));
    // The attribute table goes before the record, so names typed but not yet saved can be picked
    // at once. The record's rows serve when the table yields no name, as when it has no rows yet.
    if (!out.isEmpty()) return out;
    const Json& attrs = member(_data, "attributes");
    const Json& rows = member(attrs, "rows");
    if (rows.is_array())
        for (const Json& row : rows)
            if (row.is_object()) add(text_of(member(row, "name")));
    return out;
}

// An element of a list is one name as it stands, while a text is cut at commas: ["A,B"] gives one
// name, "A,B" gives two. Nulls and blank names are skipped, and other values are taken by their
// text form.
QStringList SystemConfigTab::_parse_combo_attributes(const Json& attrs) {
    if (attrs.is_array()) {
        QStringList out;
        for (const Json& a : attrs) {
            if (a.is_null()) continue;
            const QString t =
                unicode_text::trim(a.is_string() ? values::q(a.get_ref<const std::string&>()) : values::qtext_form(a));
            if (!t.isEmpty()) out.append(t);
        }
        return out;
    }
    return split_names(text_of(attrs));
}

// The dash stands for "no names" on screen, and _combo_attr_values turns it back into an empty
// list, so the two must use the same character. Plain text format keeps a name with angle brackets
// from being shown as markup.
QLabel* SystemConfigTab::_combo_readonly_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text.isEmpty() ? QStringLiteral("—") : text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(styles::ui_font(10));
    label->setStyleSheet(QStringLiteral("color: #6b7280; padding: 2px 4px;"));
    label->setWordWrap(true);
    label->setProperty("_combo_structure_readonly", true);
    return label;
}

// Flags belong to items, and Qt treats a cell without an item as selectable and editable. That is
// why empty items are made beneath the cell widgets. Default rows stay enabled, so their keywords
// can be edited, but cannot be selected for removal; no row gets the editable flag.
void SystemConfigTab::_sync_combo_row_selectable(QTableWidget* table, int row) {
    const bool tenant = _combo_row_is_tenant_owned(table, row);
    const Qt::ItemFlags flags = tenant ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::ItemIsEnabled;
    for (int c = 0; c < table->columnCount(); ++c) {
        QTableWidgetItem* item = table->item(row, c);
        if (!item) {
            item = new QTableWidgetItem(QString());
            table->setItem(row, c, item);
        }
        item->setFlags(flags);
        // Taking the selectable flag away does not undo a selection made earlier, so it is cleared
        // here.
        if (!tenant) item->setSelected(false);
    }
}

namespace {

// A row's keywords {global, tenant}: the tenant's a list as it is, or a text
// read as lines; the defaults a list, anything else none.
PreparedField combo_keywords(const Json& kws) {
    const Json& global = member(kws, "global");
    const Json& tenant_raw = member(kws, "tenant");
    Json tenant = Json::array();
    if (tenant_raw.is_array())
        tenant = tenant_raw;
    else if (values::truthy(tenant_raw))
        tenant = list_of(_text_to_list(text_of(tenant_raw)));
    return _prepare_field(tenant, global.is_array() ? global : Json::array(), false);
}

}  // namespace

// Uses the JSON alone and no widget, since _prepare_table also calls it on the load's worker.
PreparedRow SystemConfigTab::_prepare_combo_row(const Json& g) {
    const Json& attrs = member(g, "attributes");
    const Json& ro = member(g, "structure_readonly");
    PreparedRow r;
    r.attributes = _parse_combo_attributes(values::truthy(attrs) ? attrs : Json::array());
    r.logic = normalized_logic(text_of(member(g, "logic")));
    // A row that does not say who owns its structure counts as read-only, so that it is not opened
    // for editing by mistake.
    r.structure_readonly = ro.is_null() ? true : values::truthy(ro);
    r.keywords = combo_keywords(member(g, "keywords"));
    return r;
}

// For a row made on the spot: it normalises its input as _prepare_combo_row does, but takes the
// read-only flag from the caller, and then joins the same path as the batched fill.
int SystemConfigTab::_add_combo_row(const Json& kws, const Json& attrs, const QString& logic, const QString& save_type,
                                    bool structure_readonly, int row) {
    PreparedRow r;
    r.attributes = _parse_combo_attributes(attrs);
    r.logic = normalized_logic(logic);
    r.structure_readonly = structure_readonly;
    r.keywords = combo_keywords(kws);
    return _add_prepared_combo_row(r, save_type, row);
}

// A row number inside the table is filled in place, any other is appended: with 5 rows, 2 fills
// row 2, while -1 or 5 adds a new row 5. An empty save_type leaves out both the autosave binding
// and the scheduling, which is what the batched fill asks for.
int SystemConfigTab::_add_prepared_combo_row(const PreparedRow& prepared, const QString& save_type, int row) {
    QTableWidget* table = _combo_table;
    const bool given = row >= 0 && row < table->rowCount();
    const int r = given ? row : table->rowCount();
    if (!given) table->insertRow(r);
    // The prepared rows go to a worker once filled (free_on_worker): the
    // row's widgets keep texts of their own.
    const QStringList names = free_on_worker::own_copy(prepared.attributes);
    const QString lg = free_on_worker::own_copy(prepared.logic);
    const bool structure_readonly = prepared.structure_readonly;
    if (structure_readonly) {
        table->setCellWidget(r, _COMBO_COL_ATTR, _combo_readonly_label(names.join(QStringLiteral(", ")), table));
        table->setCellWidget(r, _COMBO_COL_LOGIC, _combo_readonly_label(lg, table));
    } else {
        // The validator finds its picker's row when it checks (rows above may be gone by then).
        auto holder = std::make_shared<QPointer<_AttributeMultiSelect>>();
        // The validator is an argument of the picker's constructor and so exists before the picker
        // does. The shared holder is filled right afterwards and turns null if the picker is
        // destroyed.
        auto* picker = new _AttributeMultiSelect([this] { return _attribute_names_for_combo(); }, table, 2,
                                                 _make_combo_attr_validator(table, holder));
        *holder = picker;
        picker->set_values(names);
        picker->setProperty("_combo_structure_readonly", false);
        table->setCellWidget(r, _COMBO_COL_ATTR, picker);
        auto* box = new QComboBox(table);
        box->addItems({QStringLiteral("AND"), QStringLiteral("OR")});
        box->setCurrentText(lg);
        box->setProperty("_combo_structure_readonly", false);
        table->setCellWidget(r, _COMBO_COL_LOGIC, box);
    }
    auto* cell = new _DualKeywordCell(table);
    cell->set_prepared(prepared.keywords);
    cell->_note_cell(r, _COMBO_COL_KEYWORD);
    table->setCellWidget(r, _COMBO_COL_KEYWORD, cell);
    _sync_combo_row_selectable(table, r);
    QPointer<_DualKeywordCell> guard(cell);
    // The height is set in a later turn of the event loop. With the cell as the timer's context,
    // the call is dropped if the row is removed before then.
    QTimer::singleShot(0, cell, [guard] {
        if (guard) guard->_sync_table_row_height();
    });
    if (!save_type.isEmpty()) {
        _bind_keyword_autosave_once(cell->tenant_editor(), save_type);
        // Only a tenant row has a picker and a logic box to bind; a default row holds plain labels
        // there.
        if (!structure_readonly) _bind_combo_structure_autosave(table, r, save_type);
        // Rows that go in while a page is being filled are no edit and must not start a save.
        if (!_applying) schedule_autosave(save_type);
    }
    return r;
}

void SystemConfigTab::_on_add_combo_row() {
    // The new row has no attributes yet, and _collect_combo leaves it out until two are chosen, so
    // an unfinished row is not stored as a group.
    const int r = _add_combo_row(Json{{"global", Json::array()}, {"tenant", Json::array()}}, Json::array(),
                                 QStringLiteral("AND"), kComboType, false);
    _scroll_table_to_row(_combo_table, r);
}

void SystemConfigTab::_on_remove_combo_rows() {
    // The selection names cells, so the set reduces it to rows, highest first. Removing in that
    // order keeps the remaining numbers valid: with rows 5 and 2 selected, taking out 5 does not
    // move 2.
    std::set<int, std::greater<int>> rows;
    for (const QModelIndex& idx : _combo_table->selectionModel()->selectedIndexes()) rows.insert(idx.row());
    if (rows.empty()) {
        if (_set_status) _set_status(QStringLiteral("请先选中要删除的自建组合行"));
        return;
    }
    std::vector<int> deletable;
    // Ownership is checked again although default rows are made unselectable; those met here are
    // counted as refused and mentioned in the status text.
    for (int r : rows)
        if (_combo_row_is_tenant_owned(_combo_table, r)) deletable.push_back(r);
    const int refused = static_cast<int>(rows.size() - deletable.size());
    if (deletable.empty()) {
        if (_set_status) _set_status(QStringLiteral("默认组合不能删除"));
        return;
    }
    for (int r : deletable) _combo_table->removeRow(r);
    schedule_autosave(kComboType);
    QString text = QStringLiteral("已删除 ") + QString::number(deletable.size()) + QStringLiteral(" 条自建组合");
    if (refused) text += QStringLiteral("（默认组合不可删除）");
    if (_set_status) _set_status(text);
}

// Null for a default row, whose cell holds a label. Callers use that to tell the two kinds of row
// apart.
_AttributeMultiSelect* SystemConfigTab::_combo_attr_picker(QTableWidget* table, int row) {
    return table ? qobject_cast<_AttributeMultiSelect*>(table->cellWidget(row, _COMBO_COL_ATTR)) : nullptr;
}

QComboBox* SystemConfigTab::_combo_logic_combo(QTableWidget* table, int row) {
    return table ? qobject_cast<QComboBox*>(table->cellWidget(row, _COMBO_COL_LOGIC)) : nullptr;
}

// Reads both kinds of row, so that the duplicate check and the collection see default and tenant
// rows alike.
QStringList SystemConfigTab::_combo_attr_values(QTableWidget* table, int row) {
    if (_AttributeMultiSelect* p = _combo_attr_picker(table, row)) return p->get_values();
    if (auto* label = qobject_cast<QLabel*>(table ? table->cellWidget(row, _COMBO_COL_ATTR) : nullptr)) {
        const QString t = unicode_text::trim(label->text());
        if (t.isEmpty() || t == QStringLiteral("—")) return {};
        return split_names(t);
    }
    return {};
}

// Tried in turn: the box of a tenant row, the label of a default row, and last the plain item's
// text.
QString SystemConfigTab::_combo_logic_value(QTableWidget* table, int row) {
    if (QComboBox* box = _combo_logic_combo(table, row)) return box->currentText();
    if (auto* label = qobject_cast<QLabel*>(table ? table->cellWidget(row, _COMBO_COL_LOGIC) : nullptr))
        return unicode_text::trim(label->text());
    return _cell(table, row, _COMBO_COL_LOGIC);
}

// ---- groups ----------------------------------------------------------------------

QString SystemConfigTab::_combo_group_key(const Json& attrs, const Json& logic) {
    // The key keeps the order of the names and includes the logic: A, B with AND gives "A,B|AND",
    // which differs from "B,A|AND" and "A,B|OR". The merge uses it to find the tenant's
    // counterpart of a default group.
    return _parse_combo_attributes(attrs).join(QLatin1Char(',')) + QLatin1Char('|') + normalized_logic(text_of(logic));
}

QString SystemConfigTab::_combo_attr_set_key(const QStringList& names) {
    // Fewer than two names are no combination and give an empty key, which _combo_attr_set_taken
    // treats as free. Otherwise the names are sorted, so A, B and B, A share the key "A,B"; the
    // logic plays no part, unlike in _combo_group_key.
    if (names.size() < 2) return {};
    QStringList sorted = names;
    // By code point: UTF-16 order puts names beyond the BMP before U+E000..U+FFFF.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return sorted.join(QLatin1Char(','));
}

QString SystemConfigTab::_combo_attr_set_key(const Json& attrs) { return _combo_attr_set_key(_parse_combo_attributes(attrs)); }

// exclude_row is the row being edited, which would otherwise clash with its own present choice; -1
// leaves out no row.
bool SystemConfigTab::_combo_attr_set_taken(QTableWidget* table, const QString& key, int exclude_row) {
    if (key.isEmpty()) return false;
    for (int r = 0; r < table->rowCount(); ++r) {
        if (r == exclude_row) continue;
        const QString k = _combo_attr_set_key(_combo_attr_values(table, r));
        if (!k.isEmpty() && k == key) return true;
    }
    return false;
}

_AttributeMultiSelect::Validator SystemConfigTab::_make_combo_attr_validator(
    QTableWidget* table, std::shared_ptr<QPointer<_AttributeMultiSelect>> picker) {
    // The validator may outlive the table, so it holds a guarded pointer and raises no objection
    // once the table is gone. A returned text is the reason for refusing the choice, nullopt
    // accepts it.
    QPointer<QTableWidget> t(table);
    return [t, picker](const QStringList& chosen) -> std::optional<QString> {
        if (!t) return std::nullopt;
        const int own = *picker ? _table_cell_index(t, picker->data()).first : -1;
        if (_combo_attr_set_taken(t, _combo_attr_set_key(chosen), own)) return QStringLiteral("该属性组合已存在");
        return std::nullopt;
    };
}

// Default groups come first, read-only and joined by the tenant's words for the same key; then
// follow the tenant groups no default matches. With the default "A,B|AND" and the tenant groups
// "A,B|AND" and "C,D|OR", two rows result: the first carries both word lists, the second is the
// tenant's own.
Json SystemConfigTab::_merged_combo_groups_for_ui(const Json& d) {
    const auto [tenant, global] = _keyword_layers(d);
    std::vector<QString> tenant_order;
    std::map<QString, Json> tenant_kw, tenant_group;
    for (const Json& g : groups_of(tenant)) {
        if (!g.is_object()) continue;
        const QString key = _combo_group_key(member(g, "attributes"), member(g, "logic"));
        // A key that occurs twice in the tenant's layer keeps its first place but takes the words
        // and group of the last occurrence.
        if (!tenant_group.count(key)) tenant_order.push_back(key);
        tenant_kw[key] = keyword_list(member(g, "keywords"));
        tenant_group[key] = g;
    }
    std::set<QString> global_keys;
    std::map<QString, Json> global_kw;
    for (const Json& g : groups_of(global)) {
        if (!g.is_object()) continue;
        const QString key = _combo_group_key(member(g, "attributes"), member(g, "logic"));
        global_keys.insert(key);
        global_kw[key] = keyword_list(member(g, "keywords"));
    }
    auto row = [](const Json& g, Json gk, Json tk, bool readonly) {
        const Json& attrs = member(g, "attributes");
        const Json& logic = member(g, "logic");
        return Json{{"attributes", values::truthy(attrs) ? attrs : Json::array()},
                    {"logic", values::truthy(logic) ? logic : Json("AND")},
                    {"keywords", Json{{"global", std::move(gk)}, {"tenant", std::move(tk)}}},
                    {"structure_readonly", readonly}};
    };
    Json out = Json::array();
    // A second pass, because global_kw must be complete first: default groups sharing a key all
    // show the last one's words.
    for (const Json& g : groups_of(global)) {
        if (!g.is_object()) continue;
        const QString key = _combo_group_key(member(g, "attributes"), member(g, "logic"));
        auto t = tenant_kw.find(key);
        out.push_back(row(g, global_kw[key], t != tenant_kw.end() ? t->second : Json::array(), true));
    }
    for (const QString& key : tenant_order) {
        // These groups were already merged into a default row above.
        if (global_keys.count(key)) continue;
        out.push_back(row(tenant_group[key], Json::array(), tenant_kw[key], false));
    }
    return out;
}

void SystemConfigTab::_fill_combo_table_batched(PreparedTable groups, Cont cont) {
    _fill_prepared_batched(
        _combo_table, std::move(groups),
        [this](const PreparedRow& g, int row) {
            // The empty save type keeps the fill from scheduling a save. The table's widgets are
            // bound only after the last batch, so the new row goes to _watch_row_until_bound for
            // the time in between.
            const int r = _add_prepared_combo_row(g, QString(), row);
            _watch_row_until_bound(_combo_table, r, kComboType);
        },
        std::move(cont));
}

// Works from the widgets and not from _data. Default rows are collected as well, with the tenant's
// words alone, and _merged_combo_groups_for_ui later joins them to their default by attributes and
// logic.
Json SystemConfigTab::_collect_combo() {
    Json groups = Json::array();
    std::set<QString> seen;
    for (int r = 0; r < _combo_table->rowCount(); ++r) {
        QStringList keywords;
        if (KeywordChipEditor* ed = _table_chip(_combo_table, r, _COMBO_COL_KEYWORD))
            keywords = ed->get_keywords();
        else
            keywords = _text_to_list(_cell(_combo_table, r, _COMBO_COL_KEYWORD));
        const QStringList attrs = _combo_attr_values(_combo_table, r);
        if (attrs.size() < 2) continue;
        // Of rows with the same set of names, the first is kept, whatever the order of the names
        // or the logic of the others.
        if (!seen.insert(_combo_attr_set_key(attrs)).second) continue;
        Json g = Json::object();
        g["keywords"] = list_of(keywords);
        g["attributes"] = list_of(attrs);
        g["logic"] = values::s(normalized_logic(_combo_logic_value(_combo_table, r)));
        groups.push_back(std::move(g));
    }
    return Json{{"groups", groups}};
}

}  // namespace system_config_tab

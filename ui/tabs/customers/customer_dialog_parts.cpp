/*
 * Builds the widgets shared by the customer dialogs; they are made without a parent and get one
 * when a caller adds them to a layout of the panel. build_name_form joins the pieces in display
 * order, header, fields, footer, and leads the button press and the Return key to the same
 * on_submit. The "×" and "取消" buttons hide the panel instead of deleting it, so its fields keep
 * their text until someone resets them.
 */
#include "ui/tabs/customers/customer_dialog_parts.h"

#include "app/values.h"
#include "services/api_error.h"
#include "services/unicode_text.h"
#include "ui/panels/app_message.h"
#include "ui/look/styles.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace customer_dialog_parts {

Header make_header(const QString& title) {
    Header h;
    h.strip = new QWidget;
    h.strip->setStyleSheet(styles::floating_layer_header_qss());
    h.row = new QHBoxLayout(h.strip);
    h.row->setContentsMargins(8, 6, 6, 6);
    h.title = new QLabel(title);
    // Plain text, so a title holding something like "<b>" shows those characters instead of being
    // rendered as rich text.
    h.title->setTextFormat(Qt::PlainText);
    h.title->setStyleSheet(TITLE_QSS);
    h.row->addWidget(h.title);
    return h;
}

// Appends at the end of the row, so whatever belongs left of the "×", a stretch included, must be
// in the row before this call.
QPushButton* add_close_button(Header& header, QWidget* panel) {
    auto* close = new QPushButton(QStringLiteral("×"));
    styles::IconButtonOptions o;
    o.size = QSize(26, 26);
    styles::style_icon_button(close, QStringLiteral("#6b7280"), o);
    // In a QDialog an auto-default button that has the focus takes the Return key; with both flags
    // off, Return cannot close the panel through this button.
    close->setAutoDefault(false);
    close->setDefault(false);
    QObject::connect(close, &QPushButton::clicked, panel, &QWidget::hide);
    header.row->addWidget(close);
    return close;
}

QPushButton* button(const QString& text, const QString& variant, const QString& padding) {
    auto* b = new QPushButton(text);
    styles::ButtonOptions o;
    if (!padding.isEmpty()) o.padding = padding;
    styles::style_button(b, variant, o);
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

namespace {
// Lives as a child of the field it watches and goes with it. Key presses other than Return and
// Enter give false and so still reach the field for normal typing.
class ReturnFilter : public QObject {
public:
    ReturnFilter(QObject* parent, std::function<void()> fn) : QObject(parent), _fn(std::move(fn)) {}
    bool eventFilter(QObject* obj, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(obj, event);
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        // A form that has hidden itself takes no second submission.
        if (auto* w = qobject_cast<QWidget*>(obj); w && w->isVisible()) guarded("submit", _fn);
        // Swallowed even when the field was hidden and nothing ran, so the key does not travel on
        // to the dialog.
        return true;
    }

private:
    std::function<void()> _fn;
};
}  // namespace

void submit_on_return(QLineEdit* edit, std::function<void()> on_submit) {
    edit->installEventFilter(new ReturnFilter(edit, std::move(on_submit)));
}

Footer add_footer(QBoxLayout* root, QWidget* panel, const QString& ok_text, const QString& padding) {
    Footer f;
    auto* row = new QHBoxLayout;
    row->addStretch();
    f.cancel = button(QStringLiteral("取消"), QStringLiteral("secondary"), padding);
    QObject::connect(f.cancel, &QPushButton::clicked, panel, &QWidget::hide);
    row->addWidget(f.cancel);
    f.ok = button(ok_text, QStringLiteral("primary"), padding);
    row->addWidget(f.ok);
    // The row had no widget until now; joining it to root is what gives both buttons their parent.
    root->addLayout(row);
    return f;
}

// on_submit is copied into three holders, the button's slot and one filter for each field, so what
// it captures must outlive the panel's widgets. where is kept as a bare pointer and must stay
// valid as long, as a string literal does.
QPushButton* build_name_form(QWidget* panel, QBoxLayout* root, NameFormWidgets& form, const QString& title,
                             const QString& name_placeholder, const QString& ok_text, const char* where,
                             std::function<void()> on_submit) {
    panel->setMinimumWidth(320);
    root->setContentsMargins(10, 10, 10, 10);
    root->setSpacing(8);

    auto header = make_header(title);
    form._lbl_title = header.title;
    header.row->addStretch();
    form.btn_close = add_close_button(header, panel);
    root->addWidget(header.strip);

    auto* rows = new QFormLayout;
    rows->setSpacing(8);
    rows->setContentsMargins(4, 4, 4, 0);
    rows->setLabelAlignment(Qt::AlignRight);
    form.edit_name = new QLineEdit;
    if (!name_placeholder.isEmpty()) form.edit_name->setPlaceholderText(name_placeholder);
    form.edit_name->setClearButtonEnabled(true);
    form.edit_phone = new QLineEdit;
    form.edit_phone->setPlaceholderText(QStringLiteral("选填"));
    form.edit_phone->setClearButtonEnabled(true);
    rows->addRow(QStringLiteral("姓名"), form.edit_name);
    rows->addRow(QStringLiteral("电话"), form.edit_phone);
    root->addLayout(rows);

    const Footer footer = add_footer(root, panel, ok_text, QStringLiteral("4px 14px"));
    form.btn_cancel = footer.cancel;
    // button() switched this off; turned on again, Return pressed outside the two fields submits
    // as well.
    footer.ok->setDefault(true);
    QObject::connect(footer.ok, &QPushButton::clicked, panel, [where, on_submit] { guarded(where, on_submit); });

    submit_on_return(form.edit_name, on_submit);
    submit_on_return(form.edit_phone, on_submit);
    return footer.ok;
}

// A name of spaces alone counts as blank. An empty result means the user has already been told, so
// the caller just stops.
std::optional<QString> checked_name(QWidget* panel, QLineEdit* edit) {
    QString name = unicode_text::trim(edit->text());
    if (!name.isEmpty()) return name;
    app_message::warning(panel, QStringLiteral("提示"), QStringLiteral("请输入姓名"));
    edit->setFocus();
    return std::nullopt;
}

QString type_label(const QString& customer_type) {
    return customer_type == QLatin1String("buyer") ? QStringLiteral("买家") : QStringLiteral("上家");
}

}  // namespace customer_dialog_parts

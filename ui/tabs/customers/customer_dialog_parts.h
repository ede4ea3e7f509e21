// Pieces the customer screens are built from: the header strip of their
// floating dialogs, styled buttons, the footer and the name and phone form,
// the texts of failures and of customer types, and the guard that keeps
// exceptions out of slots and callbacks.
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <utility>

#include "ui/rules/slot_guard.h"
#include "ui/rules/task_failure.h"

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace customer_dialog_parts {

inline const QString TITLE_QSS =
    QStringLiteral("font-weight: bold; font-size: 11pt; border: none; background: transparent;");

// A header strip: the plain widget with the floating header style, its row
// (margins 8, 6, 6, 6) and the title label in it. Callers add their own
// widgets and then the close button.
struct Header {
    QWidget* strip = nullptr;
    QHBoxLayout* row = nullptr;
    QLabel* title = nullptr;
};
Header make_header(const QString& title);
// Appends the grey 26 x 26 "×" that hides `panel`.
QPushButton* add_close_button(Header& header, QWidget* panel);

// A push button of a style variant; never a default button unless made one.
QPushButton* button(const QString& text, const QString& variant, const QString& padding = {});

// Return and Enter in `edit` run `on_submit` and go no further, so that the
// dialog's default button does not fire a second time.
void submit_on_return(QLineEdit* edit, std::function<void()> on_submit);

// The footer row appended to `root`: a stretch, "取消" that hides `panel`,
// and the primary `ok_text` button, both with `padding`. The caller connects
// the latter.
struct Footer {
    QPushButton* cancel = nullptr;
    QPushButton* ok = nullptr;
};
Footer add_footer(QBoxLayout* root, QWidget* panel, const QString& ok_text, const QString& padding = {});

// The widgets of the add and edit customer forms, under the names their
// owners and tests read; the dialogs derive from it.
struct NameFormWidgets {
    QLabel* _lbl_title = nullptr;
    QLineEdit* edit_name = nullptr;
    QLineEdit* edit_phone = nullptr;
    QPushButton* btn_close = nullptr;
    QPushButton* btn_cancel = nullptr;
};
// Builds that form into `form` on `panel` (at least 320 wide): header with
// `title` and "×", the rows "姓名" (with `name_placeholder` unless empty) and
// "电话" ("选填"), and the footer "取消" / `ok_text`. Returns the `ok_text`
// button, the default one; it and Return in either field run `on_submit`,
// the press guarded under `where`.
QPushButton* build_name_form(QWidget* panel, QBoxLayout* root, NameFormWidgets& form, const QString& title,
                             const QString& name_placeholder, const QString& ok_text, const char* where,
                             std::function<void()> on_submit);
// The trimmed name of `edit`; blank, it warns "请输入姓名" over `panel`, puts
// the focus back on `edit` and gives nothing.
std::optional<QString> checked_name(QWidget* panel, QLineEdit* edit);

// "买家" for exactly "buyer", "上家" for anything else.
QString type_label(const QString& customer_type);

using task_failure::error_text;
using task_failure::is_api_error;

// Runs `fn`; an exception ends there and is written to the error output.
template <class F>
void guarded(const char* where, F&& fn) {
    slot_guard::run("customers", where, std::forward<F>(fn));
}

}  // namespace customer_dialog_parts

// Pieces every operator and password panel is built from.
#pragma once

#include "services/api_worker.h"

#include <QMargins>
#include <QPushButton>
#include <QString>

#include <exception>
#include <initializer_list>
#include <utility>

class FloatingPanel;
class QFormLayout;
class QLabel;
class QLineEdit;
class QWidget;

namespace panel_parts {

// The header strip: title, stretch, "×". `title_qss` styles the title.
QWidget* header(const QString& title, const QString& title_qss, const QMargins& margins, QLabel** title_out,
                QPushButton** close_out);
// A push button styled by variant, padding and weight; not auto-default.
QPushButton* button(const QString& text, const QString& variant, const QString& padding, bool bold);
QLineEdit* password_field(const QString& placeholder = {});

// The top of a small form panel: its minimum width, margins 10 and spacing 8,
// then the header strip, whose "×" hides the panel.
void form_panel_top(FloatingPanel* panel, int min_width, const QString& title, QLabel** title_out,
                    QPushButton** close_out);
// A wrapped plain-text label styled by `qss`.
QLabel* note(const QString& text, const QString& qss);
// Rows 8 apart with right-aligned labels, and no margins of its own (set on
// `owner` when given).
QFormLayout* form(QWidget* owner = nullptr);
// A footer button ("4px 14px"). A default one is what Return in the panel presses.
QPushButton* footer_button(const QString& text, const QString& variant, bool bold, bool is_default = false);
// The last row of a small form panel: a stretch, "取消", then `buttons`.
// "取消" hides the panel; it is returned.
QPushButton* form_panel_footer(FloatingPanel* panel, std::initializer_list<QPushButton*> buttons);

// A refused input: the tip "提示" with `text`, then the focus to `field`.
void refuse(QWidget* panel, const QString& text, QWidget* field);
// A failed request: "错误" with its text.
void show_error(QWidget* panel, const std::exception_ptr& e);

// A panel's request: `ok` is disabled while `work` runs and enabled again
// before `on_done` gets its result or the failure is shown. Results for a
// destroyed panel are dropped.
template <class F, class S>
void submit(QWidget* panel, QPushButton* ok, F work, S on_done) {
    ok->setEnabled(false);
    api_worker::run_api_task(
        std::move(work),
        [ok, on_done = std::move(on_done)](auto result) mutable {
            ok->setEnabled(true);
            on_done(std::move(result));
        },
        [panel, ok](std::exception_ptr e) {
            ok->setEnabled(true);
            show_error(panel, e);
        },
        panel);
}

}  // namespace panel_parts

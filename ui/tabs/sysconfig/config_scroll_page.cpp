/*
 * Wraps a form column, filled by the caller's builder during construction, in a frameless scroll
 * area that takes up the whole page.
 */
#include "ui/tabs/sysconfig/config_scroll_page.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace system_config_tab {

_ConfigScrollPage::_ConfigScrollPage(SystemConfigTab* host, const QString& save_type_, const QString& title,
                                     const std::function<void(QVBoxLayout*)>& build_form)
    : QWidget(nullptr), _host(host), save_type(save_type_), _title(title) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    _form = new QVBoxLayout(body);
    _form->setContentsMargins(3, 3, 14, 3);
    _form->setSpacing(12);
    // Called without a check, so the builder must not be empty. It runs before setWidget(), which
    // hands the filled body to the scroll area.
    build_form(_form);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
}

}  // namespace system_config_tab

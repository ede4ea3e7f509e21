#pragma once
// One configuration section in a scroll area; the form builder fills it once.

#include <QString>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace system_config_tab {

class SystemConfigTab;

class _ConfigScrollPage : public QWidget {
    Q_OBJECT
public:
    _ConfigScrollPage(SystemConfigTab* host, const QString& save_type, const QString& title,
                      const std::function<void(QVBoxLayout*)>& build_form);

    SystemConfigTab* _host;
    QString save_type;
    QString _title;
    QVBoxLayout* _form = nullptr;
};

}  // namespace system_config_tab

// Builds the widget tree of one of the program's Designer forms: from the
// form classes compiled into the program, or by reading the form file.
#pragma once

#include "platform/call_stack.h"

#include <QString>
#include <filesystem>
#include <stdexcept>

class QWidget;

namespace ui_qt {

// The name has no compiled form.
class FormNotConfigured : public std::invalid_argument, public call_stack::Traced {
public:
    using std::invalid_argument::invalid_argument;
};
// Nothing exists at the form file's path.
class FormFileNotFound : public std::runtime_error, public call_stack::Traced {
public:
    using std::runtime_error::runtime_error;
};
// The form file cannot be opened for reading.
class FormOpenError : public std::runtime_error, public call_stack::Traced {
public:
    using std::runtime_error::runtime_error;
};
// The form file could not be turned into widgets.
class FormLoadError : public std::runtime_error, public call_stack::Traced {
public:
    using std::runtime_error::runtime_error;
};

// A new top-level widget of the form `name` ("login.ui", "main_window.ui",
// "bet_tab.ui") with `parent`; the caller owns it. Release builds always use
// the compiled forms; development runs read bundle_dir()/ui/qt unless
// LOTTERY_USE_COMPILED_UI, trimmed, is exactly "1" (read at every call).
QWidget* load_ui(const QString& name, QWidget* parent = nullptr);

// bundle_dir()/ui/qt, fixed at first use.
std::filesystem::path QT_DIR();
std::filesystem::path ui_path(const QString& name);
bool _use_compiled_ui();
QWidget* _load_compiled(const QString& name, QWidget* parent = nullptr);
QWidget* _load_xml(const QString& name, QWidget* parent = nullptr);
// Forgets the fixed forms folder (tests only).
void _reset_qt_dir_for_tests();

}  // namespace ui_qt

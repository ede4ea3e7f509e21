// The program's entry: prepare the process, then the start-up sequence.
#include "app/app_paths.h"
#include "app/config.h"
#include "app/startup.h"
#include "app/version.h"
#include "ui/app_icon.h"
#include "ui/display_scale.h"
#include "ui/styles.h"

#include <QApplication>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>

namespace {

int run_main(int& argc, char** argv) {
    // Before the application object: Qt reads QT_SCALE_FACTOR when it starts.
    display_scale::install_ui_scale();
    std::unique_ptr<QApplication> owned;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        owned = std::make_unique<QApplication>(argc, argv);
        app = owned.get();
    }
    styles::setup_app_font();
    app_icon::setup_application_icon(app);

    // The login loop joins here once the login dialog and the main window exist.
    const auto cfg = config::load_config();
    std::printf("%s %s\n", version::APP_NAME.toUtf8().constData(), version::APP_VERSION.toUtf8().constData());
    std::printf("install root: %s\n", app_paths::APP_DIR().string().c_str());
    std::printf("resources:    %s\n", app_paths::bundle_dir().string().c_str());
    std::printf("config.json:  %s (%zu keys)\n", config::CONFIG_FILE().string().c_str(), cfg.size());
    std::printf("build:        %s\n", app_paths::is_frozen() ? "release" : "development");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        startup::prepare_process();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    try {
        return run_main(argc, argv);
    } catch (...) {
        const QString report = startup::describe_current_exception();
        startup::_write_startup_error(report);
        std::cerr << report.toStdString() << std::endl;
        return 1;
    }
}

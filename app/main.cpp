// The program's entry: prepare the process, then the start-up sequence.
#include "app/startup.h"
#include "ui/app/start_loop.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    try {
        startup::prepare_process();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    try {
        return start_loop::run_main(argc, argv);
    } catch (...) {
        const QString report = startup::describe_current_exception();
        startup::_write_startup_error(report);
        std::cerr << report.toStdString() << std::endl;
        return 1;
    }
}

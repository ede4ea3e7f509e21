// GoogleTest entry for widget-level logic: a QApplication on the offscreen
// platform unless the caller chose another one (e.g. xcb under Xvfb).
#include <QApplication>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/test_env.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    testsupport::set_test_environment();
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

// GoogleTest entry for logic tests: a QCoreApplication exists for the whole
// run so that code using queued calls, timers or threads behaves as in the
// program. Tests drive the event loop themselves where they need it.
#include <QCoreApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/test_env.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    testsupport::set_test_environment();
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

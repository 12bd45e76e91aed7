#pragma once

#include <QApplication>
#include <QtTest/QTest>

// Tests that start WebEngine use this main; tests/CMakeLists.txt finds it by name and gives those
// tests the sanitizer options WebEngine needs.
namespace WebEngineTest {
// The sandbox switch for root (Chromium refuses its sandbox as root and ends the process) and
// QtWebEngineQuick::initialize(), both before the application object exists.
void prepare();
} // namespace WebEngineTest

#define KEYLOFT_WEBENGINE_TEST_MAIN(TestObject)                                                              \
    int main(int argc, char **argv) {                                                                        \
        WebEngineTest::prepare();                                                                            \
        QApplication app(argc, argv);                                                                        \
        TestObject test;                                                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&test, argc, argv);                                                              \
    }

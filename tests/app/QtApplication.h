#pragma once

#include <QApplication>

#include <gtest/gtest.h>

namespace mirabo::testing {

// The widget tests share one QApplication for the whole program, made on
// first use; GoogleTest owns main.
inline QApplication* ensureApplication()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    if (QCoreApplication::instance() != nullptr) {
        ADD_FAILURE() << "a QCoreApplication exists already; widget tests need a QApplication";
        return nullptr;
    }
    static int argc = 1;
    static char name[] = "mirabo_app_tests";
    static char* argv[] = { name, nullptr };
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

} // namespace mirabo::testing

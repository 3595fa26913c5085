#include <QApplication>

#include <gtest/gtest.h>

namespace {

// Widget tests need one QApplication for the whole program, made before the
// first test. It is left to the end of the process on purpose: objects other
// tests keep in statics must never outlive it.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (QCoreApplication::instance())
            return;
        static int argc = 1;
        static char name[] = "mirabo_app_tests";
        static char* argv[] = { name, nullptr };
        new QApplication(argc, argv);
    }
};

[[maybe_unused]] ::testing::Environment* const environment
    = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace

#include "QtApplication.h"

#include <gtest/gtest.h>

namespace {

// Widget tests need one QApplication for the whole program, made before the
// first test. It is left to the end of the process on purpose: objects other
// tests keep in statics must never outlive it.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        mirabo::testing::ensureApplication();
    }
};

[[maybe_unused]] ::testing::Environment* const environment
    = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace

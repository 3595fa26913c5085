#pragma once

#include "Programs.h"

#include "model/ModelValues.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace mirabo::test {

inline Condition makeCondition(ConditionKind kind, Operator op, std::string value)
{
    Condition condition;
    condition.kind = kind;
    condition.op = op;
    condition.value = std::move(value);
    return condition;
}

// A temporary folder holding one file, for tests of extended attributes;
// skipped where the file system does not take them.
class XattrTest : public ::testing::Test {
protected:
    explicit XattrTest(std::string fileName)
        : file(dir / fileName)
    {
    }

    void SetUp() override
    {
        if (!supportsUserXattrs(dir.path()))
            GTEST_SKIP() << "the temporary folder's file system does not take user extended attributes";
        writeFile(file, "x");
    }

    // Stores a property list as another program would: built by python's
    // plistlib from a Python literal, written with os.setxattr.
    void writePropertyList(
        const std::string& attribute, const std::string& literal, const std::string& format = "FMT_BINARY")
    {
        const auto result = runProgram({ "python3", "-c",
            "import os, plistlib, sys\n"
            "os.setxattr(sys.argv[1], sys.argv[2], plistlib.dumps("
                + literal + ", fmt=plistlib." + format + "))",
            file, attribute });
        ASSERT_EQ(result.exitCode, 0) << "python3 could not write the attribute";
    }

    TempDir dir;
    std::string file;
};

} // namespace mirabo::test

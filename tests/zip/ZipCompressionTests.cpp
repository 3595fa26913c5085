/*
 * Checks which action parameters ask for the source to be deleted after compression, parsing each
 * from JSON text.
 */
#include "actions/ZipCompression.h"

#include <gtest/gtest.h>

using namespace mirabo;

TEST(ZipCompression, DeletesSourceOnlyForTheBooleanTrue)
{
    // The string "true" and the number 1 must not count as consent to delete, and parameters that
    // are an array must give false, not an error.
    const std::vector<std::pair<std::string, bool>> cases {
        { R"({"delete_source_after_compression":true})", true },
        { R"({"delete_source_after_compression":false})", false },
        { R"({"delete_source_after_compression":"true"})", false },
        { R"({"delete_source_after_compression":1})", false },
        { R"({})", false },
        { R"([true])", false },
    };
    for (const auto& [params, expected] : cases) {
        Action action;
        action.kind = ActionKind::compress;
        action.params = JSONValue::parse(params);
        EXPECT_EQ(ActionExecutor::deletesSourceAfterCompression(action), expected) << params;
    }
}

/*
 * Checks that each preset's raw text parses back to that preset, while another letter case,
 * surrounding spaces, empty text or an unknown word gives no value.
 */
#include "model/AccentPreset.h"

#include <gtest/gtest.h>

namespace mirabo {
namespace {

TEST(AccentPreset, ParsesOnlyExactRawValues) {
    for (AccentPreset preset : allAccentPresets) {
        EXPECT_EQ(accentPresetFromRawValue(rawValue(preset)), preset);
    }
    for (const char* text : {"Blue", " blue", "blue ", "", "grey"}) {
        EXPECT_FALSE(accentPresetFromRawValue(text).has_value()) << text;
    }
    EXPECT_EQ(allAccentPresets.front(), AccentPreset::blue);
    EXPECT_EQ(allAccentPresets.back(), AccentPreset::graphite);
}

} // namespace
} // namespace mirabo

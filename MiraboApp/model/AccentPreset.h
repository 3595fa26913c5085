#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace mirabo {

// The user's accent colour, stored by its raw value under "accent_color".
// Case order is also the order of the swatches in Settings.
enum class AccentPreset { blue, purple, pink, red, orange, yellow, green, graphite };

inline constexpr std::array<AccentPreset, 8> allAccentPresets {
    AccentPreset::blue,
    AccentPreset::purple,
    AccentPreset::pink,
    AccentPreset::red,
    AccentPreset::orange,
    AccentPreset::yellow,
    AccentPreset::green,
    AccentPreset::graphite,
};

constexpr std::string_view rawValue(AccentPreset preset)
{
    switch (preset) {
    case AccentPreset::blue:
        return "blue";
    case AccentPreset::purple:
        return "purple";
    case AccentPreset::pink:
        return "pink";
    case AccentPreset::red:
        return "red";
    case AccentPreset::orange:
        return "orange";
    case AccentPreset::yellow:
        return "yellow";
    case AccentPreset::green:
        return "green";
    case AccentPreset::graphite:
        return "graphite";
    }
    return "blue";
}

// Exactly one of the raw values, same case and untrimmed; anything else is none.
constexpr std::optional<AccentPreset> accentPresetFromRawValue(std::string_view text)
{
    for (AccentPreset preset : allAccentPresets) {
        if (rawValue(preset) == text)
            return preset;
    }
    return std::nullopt;
}

} // namespace mirabo

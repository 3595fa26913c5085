#pragma once

#include "model/Enums.h"

namespace mirabo {

struct BuildCapabilities {
    // Whether the build may check for, download and install newer releases.
    bool supportsSelfUpdates = false;

    // The build that ships updates itself; nothing picks a flavour at run time.
    static constexpr BuildCapabilities current() { return BuildCapabilities { true }; }

    friend bool operator==(const BuildCapabilities&, const BuildCapabilities&) = default;
};

enum class BuildFlavor { development, adHoc, appStore };

template <> struct EnumTable<BuildFlavor> {
    static constexpr EnumEntries<BuildFlavor, 3> entries { {
        { BuildFlavor::development, "development" },
        { BuildFlavor::adHoc, "ad-hoc" },
        { BuildFlavor::appStore, "app-store" },
    } };
};

// Store-distributed builds are updated by the store, never by themselves.
constexpr BuildCapabilities capabilities(BuildFlavor flavor)
{
    return BuildCapabilities { flavor != BuildFlavor::appStore };
}

} // namespace mirabo

#pragma once

#include "actions/Shortcuts.h"
#include "components/RunInBackground.h"
#include "platform/FolderLibraryBackend.h"
#include "screens/InstalledApps.h"


#include <chrono>
#include <memory>

namespace mirabo {

// What the rule editor's pickers ask of this machine. One value per sheet;
// the rows hold it by reference.
struct RuleEditorServices {
    ShortcutTool shortcutTool;
    // A Shortcuts tool that lists nothing in this time is stopped: its
    // picker falls back to the name field.
    std::chrono::milliseconds shortcutListLimit { std::chrono::seconds(10) };
    LibraryFolders libraryFolders;
    std::shared_ptr<const InstalledApps> applications;

    static RuleEditorServices fromEnvironment()
    {
        return { ShortcutTool::installed(), std::chrono::seconds(10), LibraryFolders::fromEnvironment(),
            std::make_shared<InstalledApps>() };
    }
};

} // namespace mirabo

#pragma once

#include "actions/Shortcuts.h"
#include "platform/FolderLibraryBackend.h"
#include "screens/InstalledApps.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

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

// Runs `work` on a worker thread, so a slow tool or folder never holds the
// window, and hands its result to `apply` on the main thread while
// `receiver` still exists.
template <typename Work, typename Apply> void runInBackground(QObject* receiver, Work work, Apply apply)
{
    QThreadPool::globalInstance()->start([guard = QPointer<QObject>(receiver), work = std::move(work),
                                             apply = std::move(apply)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, apply = std::move(apply), result = std::move(result)]() mutable {
                if (guard)
                    apply(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

} // namespace mirabo

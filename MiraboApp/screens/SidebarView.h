#pragma once

#include "components/Theme.h"
#include "model/ModelValues.h"
#include "screens/FolderDrop.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QStackedWidget;

namespace mirabo {

class AppModel;
class LazyColumn;
class StatusBadge;

// The main window's left column: the watching switch, the watched folders
// as cards that select, switch, re-point, remove and reorder by dragging,
// and the links to Settings and the activity history. It changes the
// system only through the model.
class SidebarView : public QWidget {
    Q_OBJECT

public:
    // Asks the user for a folder; none when cancelled.
    using FolderChooser = std::function<std::optional<QString>(QWidget* parent, const QString& startingAt)>;
    // Shows a folder in the file manager.
    using Revealer = std::function<void(const std::string& path)>;

    static constexpr int stripHeight = 10;
    static constexpr int cardHeight = 46;

    SidebarView(AppModel& model, MiraboTheme& theme, QWidget* parent = nullptr);

    // The folder chooser and file manager are the desktop's unless replaced.
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }
    void setRevealer(Revealer revealer) { m_reveal = std::move(revealer); }

    void addFolder();
    void changePath(const WatchedFolder& folder);
    void selectFolder(const WatchedFolder& folder);

    // Folder drags. A card's drag begins here; the drop targets read it.
    void beginFolderDrag(const std::string& folderId);
    const std::optional<std::string>& draggedFolderId() const { return m_draggedFolderId; }
    const std::optional<int>& insertionIndex() const { return m_insertionIndex; }
    // The drop target for an insertion index, over the folders as listed now.
    FolderInsertionDropDelegate dropTarget(int insertionIndex);
    // The insertion index of the target under a point of the list's viewport:
    // a strip's or card's own, else after the last folder.
    int insertionIndexAt(const QPoint& viewportPoint) const;

    LazyColumn* folderList() const { return m_list; }
    // The card of the folder while it is in view.
    QWidget* cardFor(const std::string& folderId) const;

signals:
    // The Settings link: the application's Settings window opens.
    void settingsRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void refreshWatching();
    void refreshDragLook();
    void startDrag(const std::string& folderId);
    void showFolderMenu(const WatchedFolder& folder, const QPoint& globalPos);
    QWidget* makeCard(const WatchedFolder& folder, QWidget* parent);
    QWidget* makeStrip(int insertionIndex, QWidget* parent);

    AppModel& m_model;
    MiraboTheme& m_theme;
    FolderChooser m_chooseFolder;
    Revealer m_reveal;
    StatusBadge* m_badge = nullptr;
    QStackedWidget* m_folders = nullptr;
    LazyColumn* m_list = nullptr;
    std::optional<std::string> m_draggedFolderId;
    std::optional<int> m_insertionIndex;
};

} // namespace mirabo

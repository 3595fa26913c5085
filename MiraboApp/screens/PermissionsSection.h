#pragma once

#include "components/BusyIndicator.h"
#include "components/Theme.h"
#include "platform/FolderLibraryBackend.h"
#include "platform/LibraryBackend.h"
#include "screens/SettingsLogic.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QAbstractButton;

namespace mirabo {

class ThemeLabel;

// The pill that names a permission status in its colour.
class PermissionStatusBadge : public QWidget {
    Q_OBJECT

public:
    explicit PermissionStatusBadge(MiraboTheme& theme, QWidget* parent = nullptr);

    PermissionStatus status() const { return m_status; }
    void setStatus(PermissionStatus status);
    QString text() const { return permissionStatusLabel(m_status); }
    QColor color() const { return permissionStatusColor(m_status, m_theme); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MiraboTheme& m_theme;
    PermissionStatus m_status = PermissionStatus::unknown;
};

// One row of the section: a title over its reason, the badge (or the busy
// indicator while a probe runs) and the buttons the status offers.
class PermissionRow : public QWidget {
    Q_OBJECT

public:
    PermissionRow(const QString& title, const QString& subtitle, MiraboTheme& theme, QWidget* parent = nullptr);

    void setState(PermissionStatus status, bool checking, const std::vector<PermissionButton>& buttons);
    PermissionStatusBadge* badge() const { return m_badge; }
    BusyIndicator* busyIndicator() const { return m_busy; }
    QAbstractButton* button(PermissionButton which) const { return m_buttons.at(which); }
    // The buttons shown now, in order.
    std::vector<PermissionButton> shownButtons() const { return m_shown; }

signals:
    void buttonClicked(mirabo::PermissionButton button);

private:
    PermissionStatusBadge* m_badge;
    BusyIndicator* m_busy;
    std::map<PermissionButton, QAbstractButton*> m_buttons;
    std::vector<PermissionButton> m_shown;
};

// The Permissions pane: whether Import to Library may use the Photos, Music
// and TV libraries. Each time it comes into view it reads the Photos status
// and tests the libraries of the applications that are running; probes run
// away from the interface thread and report back to it.
class PermissionsSection : public QWidget {
    Q_OBJECT

public:
    PermissionsSection(std::shared_ptr<LibraryBackend> backend, LibraryFolders folders, MiraboTheme& theme,
        QWidget* parent = nullptr);

    // How "Open Folder" hands a folder to the desktop; by default the
    // desktop's file manager.
    void setUrlOpener(std::function<void(const QUrl&)> openUrl) { m_openUrl = std::move(openUrl); }

    PermissionStatus photosStatus() const { return m_photosStatus; }
    PermissionStatus musicStatus() const { return m_musicStatus; }
    PermissionStatus tvStatus() const { return m_tvStatus; }
    bool isCheckingMusic() const { return m_checkingMusic; }
    bool isCheckingTV() const { return m_checkingTV; }

    PermissionRow* photosRow() const { return m_photosRow; }
    PermissionRow* musicRow() const { return m_musicRow; }
    PermissionRow* tvRow() const { return m_tvRow; }

    // Tests the automation access of "Music" or, for any other name, "TV".
    void check(const QString& app);
    void requestPhotosAccess();
    // What showing the section runs.
    void probe();

signals:
    // A probe's answer was written to the rows.
    void statusesChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void openFolder(LibraryType type);
    // Runs `work` on a pool thread and `done` with its answer back on this
    // object's thread, unless the section is gone by then.
    template <typename Result>
    void runAway(std::function<Result(LibraryBackend&)> work, std::function<void(PermissionsSection&, Result)> done);

    std::shared_ptr<LibraryBackend> m_backend;
    LibraryFolders m_folders;
    std::function<void(const QUrl&)> m_openUrl;
    PermissionStatus m_photosStatus = PermissionStatus::unknown;
    PermissionStatus m_musicStatus = PermissionStatus::unknown;
    PermissionStatus m_tvStatus = PermissionStatus::unknown;
    // Tests of one application may overlap (the section shown again during
    // one); each answer, in the order they come, sets the status and ends
    // the busy state.
    bool m_checkingMusic = false;
    bool m_checkingTV = false;
    PermissionRow* m_photosRow;
    PermissionRow* m_musicRow;
    PermissionRow* m_tvRow;
};

} // namespace mirabo

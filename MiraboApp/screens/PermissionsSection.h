#pragma once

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

// One row of the section: a title over its reason, the badge and the
// buttons the status offers.
class PermissionRow : public QWidget {
    Q_OBJECT

public:
    PermissionRow(const QString& title, const QString& subtitle, MiraboTheme& theme, QWidget* parent = nullptr);

    void setState(PermissionStatus status, const std::vector<PermissionButton>& buttons);
    PermissionStatusBadge* badge() const { return m_badge; }
    QAbstractButton* button(PermissionButton which) const { return m_buttons.at(which); }
    // The buttons shown now, in order.
    std::vector<PermissionButton> shownButtons() const { return m_shown; }

signals:
    void buttonClicked(mirabo::PermissionButton button);

private:
    PermissionStatusBadge* m_badge;
    std::map<PermissionButton, QAbstractButton*> m_buttons;
    std::vector<PermissionButton> m_shown;
};

// The Permissions pane: whether Import to Library may use the Photos, Music
// and TV libraries, that is whether their folders can be written. Each time
// it comes into view it reads all three; a request for access runs away from
// the interface thread and reports back to it.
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

    PermissionRow* photosRow() const { return m_photosRow; }
    PermissionRow* musicRow() const { return m_musicRow; }
    PermissionRow* tvRow() const { return m_tvRow; }

    // Asks for the library, which for a folder library means making sure its
    // folder can be written, and shows the answer.
    void requestAccess(LibraryType type);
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
    PermissionStatus& statusOf(LibraryType type);
    PermissionRow* rowOf(LibraryType type) const;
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
    PermissionRow* m_photosRow;
    PermissionRow* m_musicRow;
    PermissionRow* m_tvRow;
};

} // namespace mirabo

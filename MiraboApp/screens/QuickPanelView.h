#pragma once

#include "components/Theme.h"
#include "model/ModelValues.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QScrollArea;
class QScrollBar;
class QVBoxLayout;

namespace mirabo {

class AppModel;
class GlassCard;
class QuickActivityFeed;
class StatusBadge;
class ToggleRow;
class UpdateAvailableBanner;
class UpdaterManager;

// The tray popup's content: watching, the folder switches, the counts, the
// recent activity and the update banner at a glance, with buttons to open
// the window or quit. The tray builds a new one each time it opens.
class QuickPanelView : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 320;

    // `updater` may be null (no banner then).
    QuickPanelView(AppModel& model, UpdaterManager* updater, MiraboTheme& theme, std::function<void()> onOpenMainWindow,
        std::function<void()> onQuit, QWidget* parent = nullptr);

    int64_t totalRuleCount() const { return m_totalRuleCount; }
    QuickActivityFeed* feed() const { return m_feed; }
    QScrollArea* scrollArea() const { return m_scroll; }

    // As tall as the content, up to the maximum height; taller content
    // scrolls.
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int contentHeight() const;
    void placeScrollBar();
    void styleScrollBar();
    // The next of the reloads that follow the first paint.
    void reloadShown();
    void reloadTotalRuleCount();
    void refreshWatching();
    void refreshFolders();
    void refreshCounts();
    void refreshUpdate();

    AppModel& m_model;
    QPointer<UpdaterManager> m_updater;
    MiraboTheme& m_theme;
    int64_t m_totalRuleCount = 0;
    bool m_reloadAfterPaint = false;
    // The reloads after the first paint, one per turn of the event loop.
    QTimer m_reloadStep;
    int m_reloadStage = 0;
    QWidget* m_content = nullptr;
    QScrollArea* m_scroll = nullptr;
    QScrollBar* m_bar = nullptr;
    StatusBadge* m_badge = nullptr;
    UpdateAvailableBanner* m_banner = nullptr;
    QLabel* m_updateError = nullptr;
    QWidget* m_folderSection = nullptr;
    GlassCard* m_folderCard = nullptr;
    QWidget* m_folderList = nullptr;
    QLabel* m_foldersValue = nullptr;
    QLabel* m_rulesValue = nullptr;
    QLabel* m_historyValue = nullptr;
    QuickActivityFeed* m_feed = nullptr;
};

} // namespace mirabo

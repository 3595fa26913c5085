#include "screens/QuickPanelView.h"

#include "services/UpdaterManager.h"
#include "components/Buttons.h"
#include "components/Cards.h"
#include "components/Switch.h"
#include "components/ThemeLabel.h"
#include "model/AppModel.h"
#include "screens/ListParts.h"
#include "screens/QuickActivityFeed.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace mirabo {

namespace {

// A line in the divider colour, across or (with `vertical`) down.
class DividerLine : public QWidget {
public:
    DividerLine(bool vertical, int leadingInset, MiraboTheme& theme, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_vertical(vertical)
        , m_inset(leadingInset)
        , m_theme(theme)
    {
        if (vertical)
            setFixedSize(1, 28);
        else
            setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (m_vertical)
            painter.fillRect(rect(), m_theme.divider());
        else
            paintDivider(painter, rect(), m_inset, m_theme);
    }

private:
    bool m_vertical;
    int m_inset;
    MiraboTheme& m_theme;
};

QLabel* addCount(QHBoxLayout* row, const QString& objectName, const QString& label, MiraboTheme& theme)
{
    auto* tile = new QWidget;
    tile->setObjectName(objectName);
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* value = new ThemeLabel(theme, &MiraboTheme::primaryText, themeFont(18, QFont::Bold));
    value->setObjectName(QStringLiteral("value"));
    value->setAlignment(Qt::AlignCenter);
    auto* caption = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(11));
    caption->setObjectName(QStringLiteral("label"));
    caption->setText(label);
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(value);
    column->addWidget(caption);
    tile->setAccessibleName(label);
    row->addWidget(tile, 1);
    return value;
}

} // namespace

QuickPanelView::QuickPanelView(AppModel& model, UpdaterManager* updater, MiraboTheme& theme,
    std::function<void()> onOpenMainWindow, std::function<void()> onQuit, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_updater(updater)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("quickPanel"));
    setAccessibleName(QStringLiteral("Mirabo"));
    setFixedWidth(panelWidth + 2);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(13, 15, 13, 13);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* mark = new BrandMark(38);
    mark->setIcon(brandIcon());
    header->addWidget(mark, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    auto* title = new ThemeLabel(theme, &MiraboTheme::primaryText, themeFont(17, QFont::Bold));
    title->setText(QStringLiteral("Mirabo"));
    titles->addWidget(title);
    m_badge = new StatusBadge(!model.paused(), theme);
    m_badge->setObjectName(QStringLiteral("statusBadge"));
    titles->addWidget(m_badge, 0, Qt::AlignLeft);
    header->addLayout(titles);
    header->addStretch(1);
    column->addLayout(header);

    m_banner = new UpdateAvailableBanner(theme);
    m_banner->setObjectName(QStringLiteral("updateBanner"));
    column->addWidget(m_banner);
    m_updateError = new ThemeLabel(theme, &MiraboTheme::danger, themeFont(11));
    m_updateError->setObjectName(QStringLiteral("updateError"));
    m_updateError->setWordWrap(true);
    column->addWidget(m_updateError);
    if (m_updater) {
        connect(m_banner, &UpdateAvailableBanner::triggered, m_updater, &UpdaterManager::installUpdate);
        connect(m_updater, &UpdaterManager::updateAvailableChanged, this, &QuickPanelView::refreshUpdate);
        connect(m_updater, &UpdaterManager::latestVersionChanged, this, &QuickPanelView::refreshUpdate);
        connect(m_updater, &UpdaterManager::isInstallingChanged, this, &QuickPanelView::refreshUpdate);
        connect(m_updater, &UpdaterManager::installErrorChanged, this, &QuickPanelView::refreshUpdate);
    }

    column->addWidget(new WatchingCard(model, QStringLiteral("Watching folders — rules run automatically"),
        QStringLiteral("Paused — new files are ignored"), theme));

    m_folderSection = new QWidget;
    m_folderSection->setObjectName(QStringLiteral("quickFolders"));
    auto* folderColumn = new QVBoxLayout(m_folderSection);
    folderColumn->setContentsMargins(0, 0, 0, 0);
    folderColumn->setSpacing(14);
    folderColumn->addWidget(new SectionLabel(QStringLiteral("Watched Folders"), theme));
    m_folderCard = new GlassCard(theme);
    folderColumn->addWidget(m_folderCard);
    column->addWidget(m_folderSection);

    column->addWidget(new SectionLabel(QStringLiteral("Overview"), theme));
    auto* countsCard = new GlassCard(theme);
    countsCard->setObjectName(QStringLiteral("countsCard"));
    auto* countsHolder = new QWidget;
    auto* counts = new QHBoxLayout(countsHolder);
    counts->setContentsMargins(0, 10, 0, 10);
    counts->setSpacing(0);
    m_foldersValue = addCount(counts, QStringLiteral("foldersCount"), QStringLiteral("Folders"), theme);
    counts->addWidget(new DividerLine(true, 0, theme), 0, Qt::AlignVCenter);
    m_rulesValue = addCount(counts, QStringLiteral("rulesCount"), QStringLiteral("Rules"), theme);
    counts->addWidget(new DividerLine(true, 0, theme), 0, Qt::AlignVCenter);
    m_historyValue = addCount(counts, QStringLiteral("historyCount"), QStringLiteral("History"), theme);
    countsCard->addRow(countsHolder);
    column->addWidget(countsCard);

    column->addWidget(new SectionLabel(QStringLiteral("Recent Activity"), theme));
    m_feed = new QuickActivityFeed(model, theme);
    column->addWidget(m_feed);
    column->addWidget(new DividerLine(false, 0, theme));

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    auto* open = new QuickPanelFooterButton(QStringLiteral("Open Mirabo"), QStringLiteral("arrow.up.forward.app"), theme);
    open->setObjectName(QStringLiteral("quickPanelOpenButton"));
    auto* quit = new QuickPanelFooterButton(QStringLiteral("Quit"), QStringLiteral("power"), theme);
    quit->setObjectName(QStringLiteral("quickPanelQuitButton"));
    connect(open, &QAbstractButton::clicked, this, std::move(onOpenMainWindow));
    connect(quit, &QAbstractButton::clicked, this, std::move(onQuit));
    footer->addWidget(open, 1);
    footer->addWidget(quit, 1);
    column->addLayout(footer);
    // A taller window than the content keeps the content at the top.
    column->addStretch(1);

    connect(&m_model, &AppModel::pausedChanged, this, &QuickPanelView::refreshWatching);
    connect(&m_model, &AppModel::foldersChanged, this, &QuickPanelView::refreshFolders);
    connect(&m_model, &AppModel::historyTotalCountChanged, this, &QuickPanelView::refreshCounts);
    // The selected folder's rules only signal that some rule changed; the
    // count covers every folder.
    connect(&m_model, &AppModel::rulesChanged, this, &QuickPanelView::reloadTotalRuleCount);
    connect(&m_theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
    refreshWatching();
    refreshFolders();
    refreshUpdate();
    reloadTotalRuleCount();
}

void QuickPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The panel opens at once with what the view model holds; the fresh
    // reads follow its first paint, so a click never waits for the store.
    m_reloadAfterPaint = true;
}

void QuickPanelView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_theme.background());
    paintSurface(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 18, withOpacity(m_theme.background(), 0.55),
        m_theme.surfaceBorder());
    if (m_reloadAfterPaint) {
        m_reloadAfterPaint = false;
        QTimer::singleShot(0, this, &QuickPanelView::reloadShown);
    }
}

void QuickPanelView::reloadShown()
{
    m_model.reloadFolders();
    m_model.reloadHistory();
    reloadTotalRuleCount();
}

void QuickPanelView::reloadTotalRuleCount()
{
    m_totalRuleCount = m_model.totalRuleCount();
    refreshCounts();
}

void QuickPanelView::refreshWatching()
{
    m_badge->setActive(!m_model.paused());
}

void QuickPanelView::refreshFolders()
{
    const auto& folders = m_model.folders();
    m_folderSection->setVisible(!folders.empty());
    // Opening the panel reloads the folders; a hundred rows built again for
    // the same list would hold the window for nothing.
    if (m_foldersBuilt && folders == m_shownFolders) {
        // A switch whose write failed shows the stored flag again.
        const auto rows = m_folderCard->findChildren<QuickFolderRow*>(QStringLiteral("quickFolderRow"));
        for (size_t i = 0; i < folders.size() && i < static_cast<size_t>(rows.size()); ++i)
            rows[static_cast<qsizetype>(i)]->setChecked(folders[i].enabled);
        refreshCounts();
        return;
    }
    m_shownFolders = folders;
    m_foldersBuilt = true;
    // The rows go later: this may run inside one of their own switches.
    QLayout* rows = m_folderCard->contentLayout();
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (size_t i = 0; i < folders.size(); ++i) {
        const WatchedFolder folder = folders[i];
        auto* row = new QuickFolderRow(folder.path, m_theme);
        row->setObjectName(QStringLiteral("quickFolderRow"));
        row->setProperty("folderId", QString::fromStdString(folder.id));
        row->setChecked(folder.enabled);
        // Every change writes, whatever the flag was.
        connect(row, &QuickFolderRow::checkedEdited, this,
            [this, folder](bool enabled) { m_model.toggleFolder(folder, enabled); });
        m_folderCard->addRow(row);
        if (i + 1 < folders.size())
            m_folderCard->addRow(new DividerLine(false, 50, m_theme));
    }
    refreshCounts();
}

void QuickPanelView::refreshCounts()
{
    m_foldersValue->setText(QString::number(m_model.folders().size()));
    m_rulesValue->setText(QString::number(m_totalRuleCount));
    m_historyValue->setText(QString::number(m_model.historyTotalCount()));
}

void QuickPanelView::refreshUpdate()
{
    const bool available = m_updater && m_updater->updateAvailable();
    m_banner->setVisible(available);
    if (m_updater) {
        const QString version = m_updater->latestVersion();
        m_banner->setVersion(version.isEmpty() ? std::nullopt : std::optional<QString>(version));
        m_banner->setInstalling(m_updater->isInstalling());
    }
    const QString error = m_updater ? m_updater->installError() : QString();
    m_updateError->setVisible(!error.isEmpty());
    m_updateError->setText(QStringLiteral("Update failed: ") + error);
    adjustSize();
}

} // namespace mirabo

#include "screens/QuickPanelView.h"

#include "services/UpdaterManager.h"
#include "components/Buttons.h"
#include "components/Cards.h"
#include "components/Switch.h"
#include "components/ThemeLabel.h"
#include "model/AppModel.h"
#include "screens/ListParts.h"
#include "screens/QuickActivityFeed.h"
#include "screens/QuickPanelLogic.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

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

// The folder switches, a divider between two. Every row is as high as the
// first, so the list has its final height before its rows exist: the rows a
// screen can hold are made at once, the others a few at a time once the
// panel is up, and a reload keeps the row of every folder still listed.
class QuickFolderList : public QWidget {
public:
    using Edited = std::function<void(const WatchedFolder& folder, bool enabled)>;

    QuickFolderList(MiraboTheme& theme, Edited onEdited, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_theme(theme)
        , m_onEdited(std::move(onEdited))
    {
        setObjectName(QStringLiteral("quickFolderList"));
        m_builder.setSingleShot(true);
        connect(&m_builder, &QTimer::timeout, this, &QuickFolderList::buildMore);
        connect(&m_theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
    }

    void setFolders(const std::vector<WatchedFolder>& folders)
    {
        if (folders.size() != m_folders.size())
            update();
        std::vector<std::string> shownIds;
        shownIds.reserve(m_folders.size());
        for (const auto& folder : m_folders)
            shownIds.push_back(folder.id);
        const std::vector<int> reuse = reusableRows(shownIds, folders);
        std::vector<QPointer<QuickFolderRow>> rows(folders.size());
        std::vector<bool> kept(m_rows.size(), false);
        for (size_t i = 0; i < folders.size(); ++i) {
            if (reuse[i] < 0)
                continue;
            rows[i] = m_rows[size_t(reuse[i])];
            kept[size_t(reuse[i])] = true;
        }
        // The rows go later: this may run inside one of their own switches.
        for (size_t j = 0; j < m_rows.size(); ++j) {
            if (!kept[j] && m_rows[j]) {
                m_rows[j]->hide();
                m_rows[j]->deleteLater();
            }
        }
        m_folders = folders;
        m_rows = std::move(rows);
        for (size_t i = 0; i < m_rows.size(); ++i) {
            if (!m_rows[i])
                continue;
            if (m_rows[i]->path() != m_folders[i].path)
                m_rows[i]->setPath(m_folders[i].path);
            // A switch whose write failed shows the stored flag again; one
            // that shows it already is left alone, so that it neither
            // redraws nor cuts its slide short.
            if (m_rows[i]->isChecked() != m_folders[i].enabled)
                m_rows[i]->setChecked(m_folders[i].enabled);
        }
        if (m_rowHeight == 0 && !m_folders.empty())
            m_rowHeight = makeRow(0)->sizeHint().height();
        const int count = static_cast<int>(m_folders.size());
        setFixedHeight(count == 0 ? 0 : count * (m_rowHeight + 1) - 1);
        const QScreen* shownOn = screen();
        const int screenHeight = shownOn ? shownOn->availableGeometry().height() : 1080;
        const size_t atOnce = std::min(m_folders.size(), size_t(screenHeight / (m_rowHeight + 1) + 1));
        for (size_t i = 0; i < atOnce; ++i) {
            if (!m_rows[i])
                makeRow(i);
        }
        finishRows(settleMs);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        for (size_t i = 0; i + 1 < m_folders.size(); ++i)
            paintDivider(painter, QRect(0, rowTop(i) + m_rowHeight, width(), 1), 50, m_theme);
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        placeRows();
    }

private:
    int rowTop(size_t index) const { return static_cast<int>(index) * (m_rowHeight + 1); }

    QuickFolderRow* makeRow(size_t index)
    {
        const WatchedFolder folder = m_folders[index];
        auto* row = new QuickFolderRow(folder.path, m_theme, this);
        row->setObjectName(QStringLiteral("quickFolderRow"));
        row->setProperty("folderId", QString::fromStdString(folder.id));
        row->setChecked(folder.enabled);
        // Every change writes, whatever the flag was, with the folder as
        // last listed.
        connect(row, &QuickFolderRow::checkedEdited, this, [this, folder](bool enabled) {
            const auto current = std::find_if(
                m_folders.begin(), m_folders.end(), [&](const WatchedFolder& each) { return each.id == folder.id; });
            m_onEdited(current == m_folders.end() ? folder : *current, enabled);
        });
        m_rows[index] = row;
        row->show();
        return row;
    }

    void buildMore()
    {
        // Short enough that the window redraws between two turns.
        constexpr qint64 turnNs = 4'000'000;
        QElapsedTimer turn;
        turn.start();
        for (size_t i = 0; i < m_rows.size() && turn.nsecsElapsed() < turnNs; ++i) {
            if (!m_rows[i])
                makeRow(i);
        }
        finishRows(0);
    }

    // The rows below the screen wait until the panel's own reloads are done:
    // each new row repaints the panel behind it.
    static constexpr int settleMs = 300;

    void finishRows(int moreAfterMs)
    {
        // Rows made later would otherwise be reached last by the keyboard.
        QWidget* previous = nullptr;
        bool missing = false;
        for (const auto& row : m_rows) {
            if (!row) {
                missing = true;
                previous = nullptr;
                continue;
            }
            if (previous)
                QWidget::setTabOrder(previous, row->toggle());
            previous = row->toggle();
        }
        // The dividers stand where the rows will be, so a new row repaints
        // only its own place: the list runs far below the screen.
        placeRows();
        if (missing)
            m_builder.start(moreAfterMs);
    }

    void placeRows()
    {
        for (size_t i = 0; i < m_rows.size(); ++i) {
            if (m_rows[i])
                m_rows[i]->setGeometry(0, rowTop(i), width(), m_rowHeight);
        }
    }

    MiraboTheme& m_theme;
    Edited m_onEdited;
    std::vector<WatchedFolder> m_folders;
    // One for each folder, null until made.
    std::vector<QPointer<QuickFolderRow>> m_rows;
    int m_rowHeight = 0;
    QTimer m_builder;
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
    // The content scrolls when the panel would be taller than its screen
    // allows; the panel's surface stays put behind it.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("quickPanelContent"));
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("quickPanelScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The keyboard goes from control to control as before; each one focused
    // is scrolled into view.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its own bar would narrow the content; the one drawn over the margin
    // below stands in for it.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setWidget(m_content);
    m_content->setAutoFillBackground(false);
    m_content->installEventFilter(this);
    outer->addWidget(m_scroll);
    m_bar = new QScrollBar(Qt::Vertical, this);
    m_bar->setObjectName(QStringLiteral("quickPanelScrollBar"));
    m_bar->setAccessibleName(QStringLiteral("Scroll"));
    m_bar->setFocusPolicy(Qt::NoFocus);
    m_bar->hide();
    QScrollBar* scrolled = m_scroll->verticalScrollBar();
    connect(scrolled, &QScrollBar::rangeChanged, this, &QuickPanelView::placeScrollBar);
    connect(scrolled, &QScrollBar::valueChanged, m_bar, &QScrollBar::setValue);
    connect(m_bar, &QScrollBar::valueChanged, scrolled, &QScrollBar::setValue);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != nullptr && m_content->isAncestorOf(now))
            m_scroll->ensureWidgetVisible(now);
    });
    styleScrollBar();
    auto* column = new QVBoxLayout(m_content);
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
    m_folderList = new QuickFolderList(
        theme, [this](const WatchedFolder& folder, bool enabled) { m_model.toggleFolder(folder, enabled); });
    m_folderCard->addRow(m_folderList);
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
    auto* open
        = new QuickPanelFooterButton(QStringLiteral("Open Mirabo"), QStringLiteral("arrow.up.forward.app"), theme);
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

    m_reloadStep.setSingleShot(true);
    m_reloadStep.setInterval(0);
    connect(&m_reloadStep, &QTimer::timeout, this, &QuickPanelView::reloadShown);
    connect(&m_model, &AppModel::pausedChanged, this, &QuickPanelView::refreshWatching);
    connect(&m_model, &AppModel::foldersChanged, this, &QuickPanelView::refreshFolders);
    connect(&m_model, &AppModel::historyTotalCountChanged, this, &QuickPanelView::refreshCounts);
    // The selected folder's rules only signal that some rule changed; the
    // count covers every folder.
    connect(&m_model, &AppModel::rulesChanged, this, &QuickPanelView::reloadTotalRuleCount);
    connect(&m_theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
    connect(&m_theme, &MiraboTheme::changed, this, &QuickPanelView::styleScrollBar);
    refreshWatching();
    refreshFolders();
    refreshUpdate();
    reloadTotalRuleCount();
}

QSize QuickPanelView::sizeHint() const
{
    return { QWidget::sizeHint().width(), std::min(contentHeight(), maximumHeight()) };
}

int QuickPanelView::contentHeight() const
{
    // The height the panel had as a window around its content.
    return std::max(m_content->sizeHint().height(), m_content->minimumSizeHint().height());
}

bool QuickPanelView::eventFilter(QObject* watched, QEvent* event)
{
    // The content's layout changed: a window follows it up to its maximum
    // height. Inside another layout the panel is sized by that layout.
    if (watched == m_content && event->type() == QEvent::LayoutRequest && isWindow()) {
        const int height = std::min(contentHeight(), maximumHeight());
        if (height != this->height())
            resize(width(), height);
    }
    return QWidget::eventFilter(watched, event);
}

void QuickPanelView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeScrollBar();
}

void QuickPanelView::placeScrollBar()
{
    const QScrollBar* scrolled = m_scroll->verticalScrollBar();
    m_bar->setRange(scrolled->minimum(), scrolled->maximum());
    m_bar->setPageStep(scrolled->pageStep());
    m_bar->setSingleStep(scrolled->singleStep());
    m_bar->setValue(scrolled->value());
    // Within the content's right margin, clear of the rounded corners.
    constexpr int barWidth = 6;
    constexpr int inset = 18;
    m_bar->setGeometry(width() - 4 - barWidth, inset, barWidth, std::max(0, height() - 2 * inset));
    m_bar->setVisible(scrolled->maximum() > scrolled->minimum());
    m_bar->raise();
}

void QuickPanelView::styleScrollBar()
{
    const QColor thumb = withOpacity(m_theme.secondaryText(), 0.45);
    m_bar->setStyleSheet(QStringLiteral("QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
                                        "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 32px; }"
                                        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                             .arg(thumb.name(QColor::HexArgb)));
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
        m_reloadStage = 0;
        m_reloadStep.start();
    }
}

void QuickPanelView::reloadShown()
{
    // One read, with what it redraws, per turn of the event loop, in the
    // order the panel has always read them: the window redraws between them.
    switch (m_reloadStage++) {
    case 0:
        m_model.reloadFolders();
        break;
    case 1:
        m_model.reloadHistory();
        break;
    default:
        reloadTotalRuleCount();
        return;
    }
    m_reloadStep.start();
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
    static_cast<QuickFolderList*>(m_folderList)->setFolders(folders);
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

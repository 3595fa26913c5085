#include "screens/HistoryView.h"

#include "components/Buttons.h"
#include "components/Cards.h"
#include "components/LazyColumn.h"
#include "components/SymbolTile.h"
#include "components/SystemIcons.h"
#include "components/ThemeLabel.h"
#include "model/AppModel.h"
#include "model/DisplayText.h"
#include "model/Paths.h"
#include "model/RuleSchema.h"
#include "screens/ListParts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace mirabo {

namespace {

constexpr int rowPaddingV = 8;
constexpr int rowPaddingH = 12;
constexpr int iconSide = 28;
constexpr int rowSpacing = 10;
constexpr int dividerInset = 46;

// The status word on a capsule of its colour.
class StatusWordBadge : public QWidget {
public:
    StatusWordBadge(const HistoryStatusLook& look, MiraboTheme& theme, QWidget* parent)
        : QWidget(parent)
        , m_look(look)
        , m_theme(theme)
    {
        setObjectName(QStringLiteral("statusBadge"));
        setAccessibleName(look.word);
        setFont(badgeFont());
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QString word() const { return m_look.word; }
    QColor color() const { return statusTintColor(m_look.tint, m_theme); }

    static QFont badgeFont() { return themeFont(10, QFont::Medium); }
    static QSize sizeFor(const QString& word)
    {
        const QFontMetrics metrics(badgeFont());
        return { metrics.horizontalAdvance(word) + 16, metrics.height() + 6 };
    }

    QSize sizeHint() const override { return sizeFor(m_look.word); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(color(), 0.12));
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.setPen(color());
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, m_look.word);
    }

private:
    HistoryStatusLook m_look;
    MiraboTheme& m_theme;
};

// A piece of a file group's card: the header, or one row with its divider.
// A marked row (a failure the user was led to) is tinted in the danger
// colour, with a bar of it along its leading edge.
class CardPieceWidget : public QWidget {
public:
    static constexpr int markBarWidth = 3;

    CardPieceWidget(CardPiece piece, bool divider, MiraboTheme& theme, QWidget* parent, bool marked = false)
        : QWidget(parent)
        , m_piece(piece)
        , m_divider(divider)
        , m_marked(marked)
        , m_theme(theme)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintCardPiece(painter, QRectF(rect()), m_piece, 12, m_theme.surface(), m_theme.surfaceBorder());
        if (m_marked) {
            // Inside the card's border, and its rounded corners at the end.
            const QRectF inside = QRectF(rect()).adjusted(1, 0, -1, m_piece == CardPiece::bottom ? -1 : 0);
            QPainterPath shape;
            const qreal radius = m_piece == CardPiece::bottom ? 11 : 0;
            shape.addRoundedRect(inside.adjusted(0, -radius, 0, 0), radius, radius);
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setClipPath(shape);
            painter.fillRect(inside, withOpacity(m_theme.danger(), 0.12));
            painter.fillRect(QRectF(inside.left(), inside.top(), markBarWidth, inside.height()), m_theme.danger());
            painter.restore();
        }
        if (m_divider)
            paintDivider(painter, rect().adjusted(0, 0, -1, 0), dividerInset, m_theme);
    }

private:
    CardPiece m_piece;
    bool m_divider;
    bool m_marked;
    MiraboTheme& m_theme;
};

QFont titleFont()
{
    return themeFont(12, QFont::Medium);
}

QFont smallFont()
{
    return themeFont(10);
}

constexpr int messageLineLimit = 2;

// A text line's height in the row: what the text is drawn in, which runs
// past the font's own height where glyphs come from fallback fonts (the
// arrow, other scripts, the marks that isolate names), and a pixel more
// than the font's height at least.
int lineHeight(const QFont& font, const QString& text)
{
    const QFontMetrics metrics(font);
    const QRect drawn = metrics.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::TextSingleLine, text);
    return std::max(metrics.height() + 1, drawn.height());
}

// Row texts can be selected and copied, whole even where they are cut.
void makeSelectable(QLabel* label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

// `titleHeight` and `pathsHeight` are lineHeight() of the row's two lines,
// which the list has measured for the row's height already.
QWidget* makeRow(AppModel& model, MiraboTheme& theme, const HistoryEntry& entry, CardPiece piece, bool divider,
    bool marked, int titleHeight, int pathsHeight, QWidget* parent)
{
    auto* row = new CardPieceWidget(piece, divider, theme, parent, marked);
    row->setObjectName(QStringLiteral("historyRow"));
    row->setProperty("entryId", QString::fromStdString(entry.id));
    row->setProperty("marked", marked);
    if (marked)
        row->setAccessibleDescription(QStringLiteral("Failed in the last run"));
    const auto look = historyStatusLook(entry.status);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(rowPaddingH, rowPaddingV, rowPaddingH, rowPaddingV + (divider ? 1 : 0));
    layout->setSpacing(rowSpacing);

    const auto fill = [](const MiraboTheme& t) { return withOpacity(t.accent(), 0.16); };
    const auto kindSymbol = iconSystemName(entry.actionKind);
    auto* icon = new SymbolTile(QString::fromUtf8(kindSymbol.data(), static_cast<qsizetype>(kindSymbol.size())),
        { iconSide, iconSide / 2.0, 11, fill, &MiraboTheme::accent }, theme, row);
    icon->setObjectName(QStringLiteral("kindIcon"));
    layout->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new ThemeLabel(theme, &MiraboTheme::primaryText, titleFont(), row);
    title->setObjectName(QStringLiteral("title"));
    title->setElided(true);
    title->setText(historyRowTitle(entry));
    title->setFixedHeight(titleHeight);
    makeSelectable(title);
    texts->addWidget(title);
    auto* pathLine = new ThemeLabel(theme, &MiraboTheme::secondaryText, smallFont(), row);
    pathLine->setObjectName(QStringLiteral("paths"));
    pathLine->setElided(true);
    pathLine->setElideMode(Qt::ElideMiddle);
    pathLine->setElideSeparator(QStringLiteral(" \u2192 "));
    pathLine->setText(historyPathLine(entry));
    pathLine->setToolTip(plainToolTip(historyPathLine(entry)));
    pathLine->setFixedHeight(pathsHeight);
    makeSelectable(pathLine);
    texts->addWidget(pathLine);
    if (entry.message && !entry.message->empty()) {
        const auto tint = look.tint;
        auto* message = new ThemeLabel(
            theme, [tint](const MiraboTheme& t) { return statusTintColor(tint, t); }, smallFont(), row);
        message->setObjectName(QStringLiteral("message"));
        message->setLineLimit(messageLineLimit);
        message->setText(displayText(*entry.message));
        makeSelectable(message);
        texts->addWidget(message);
    }
    layout->addLayout(texts, 1);

    if (entry.status == HistoryStatus::applied && entry.reversible) {
        auto* undo = new SecondaryButton(QStringLiteral("Undo"), theme, ButtonRole::none, row);
        undo->setObjectName(QStringLiteral("undoButton"));
        undo->setAccessibleName(
            QStringLiteral("Undo ") + isolatedDisplayText(paths::lastComponent(entry.originalPath)));
        QObject::connect(undo, &QAbstractButton::clicked, row, [&model, entry] { model.undo(entry); });
        layout->addWidget(undo, 0, Qt::AlignVCenter);
    } else {
        layout->addWidget(new StatusWordBadge(look, theme, row), 0, Qt::AlignVCenter);
    }
    // Coming into view may page in more history: only the last loaded entry
    // asks, and only once the list has settled.
    QTimer::singleShot(0, row, [&model, entry, row] {
        // A list rebuilt meanwhile has let this row go.
        if (row->isVisible())
            model.loadMoreHistoryIfNeeded(entry);
    });
    return row;
}

} // namespace

HistoryView::HistoryView(AppModel& model, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_theme(theme)
    , m_locale(systemLocaleName())
    , m_timeZone(systemTimeZoneName())
{
    setObjectName(QStringLiteral("history"));
    setAccessibleName(QStringLiteral("Activity"));
    setMinimumWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    m_header = new ViewHeader(QStringLiteral("Activity"), historySubtitle(model.historyTotalCount()),
        QStringLiteral("clock.arrow.circlepath"), theme);
    m_header->setObjectName(QStringLiteral("historyHeader"));
    auto* back = new IconButton(QStringLiteral("chevron.backward"), theme);
    back->setObjectName(QStringLiteral("backButton"));
    back->setToolTip(QStringLiteral("Back to rules"));
    back->setAccessibleName(QStringLiteral("Back to rules"));
    connect(back, &QAbstractButton::clicked, this, [this] { m_model.setDetailRoute(AppModel::DetailRoute::rules); });
    m_header->addTrailing(back);
    column->addWidget(m_header);

    auto* filterRow = new QHBoxLayout;
    filterRow->setSpacing(8);
    auto* folderSymbol = new QLabel;
    folderSymbol->setPixmap(symbolPixmap(QStringLiteral("folder"), 11, theme.secondaryText(), devicePixelRatioF()));
    filterRow->addWidget(folderSymbol);
    m_filter = new QComboBox;
    m_filter->setObjectName(QStringLiteral("historyFolderFilter"));
    m_filter->setAccessibleName(QStringLiteral("Directory"));
    m_filter->setMaximumWidth(220);
    m_filter->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(m_filter, &QComboBox::activated, this, [this](int index) {
        const QString id = m_filter->itemData(index).toString();
        m_model.setHistoryFolderFilter(id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()));
    });
    filterRow->addWidget(m_filter);
    filterRow->addStretch(1);
    m_loading = new BusyIndicator(theme);
    m_loading->setObjectName(QStringLiteral("historyLoading"));
    filterRow->addWidget(m_loading);
    column->addLayout(filterRow);

    m_content = new QStackedWidget;
    QWidget* empty = makeEmptyState(QStringLiteral("historyEmpty"), QStringLiteral("clock.arrow.circlepath"),
        QStringLiteral("No activity yet"), QStringLiteral("Actions performed by your rules will appear here."), 50,
        theme);
    static_cast<QVBoxLayout*>(empty->layout())->addStretch(1);
    m_content->addWidget(empty);
    m_list = new LazyColumn;
    m_list->setObjectName(QStringLiteral("historyList"));
    m_content->addWidget(m_list);
    column->addWidget(m_content, 1);

    m_footer = new QWidget;
    m_footer->setObjectName(QStringLiteral("historyFooter"));
    auto* footerRow = new QHBoxLayout(m_footer);
    footerRow->setContentsMargins(0, 0, 0, 0);
    footerRow->addStretch(1);
    auto* clear = new SecondaryButton(QStringLiteral("Clear History"), theme, ButtonRole::destructive);
    clear->setObjectName(QStringLiteral("clearHistoryButton"));
    connect(clear, &QAbstractButton::clicked, this, &HistoryView::clearHistory);
    footerRow->addWidget(clear);
    column->addWidget(m_footer);

    // A page load announces the list, the count and the paging flag one by
    // one, all while it is loading: the list is built once, when it is done.
    const auto listChanged = [this] {
        if (m_model.isLoadingHistory())
            m_stale = true;
        else
            rebuildWhenShown();
    };
    connect(&m_model, &AppModel::historyChanged, this, listChanged);
    connect(&m_model, &AppModel::hasMoreHistoryChanged, this, listChanged);
    connect(&m_model, &AppModel::historyTotalCountChanged, this, [this] {
        // Only a first page recounts: the batches may have changed in the
        // store since they were counted.
        m_undoCounts.clear();
        m_header->setSubtitle(historySubtitle(m_model.historyTotalCount()));
        m_firstPageJustRead = true;
        QTimer::singleShot(0, this, [this] { m_firstPageJustRead = false; });
    });
    connect(&m_model, &AppModel::isLoadingHistoryChanged, this, [this] {
        m_loading->setVisible(m_model.isLoadingHistory() || m_model.isUndoing());
        if (!m_model.isLoadingHistory() && m_stale)
            rebuildWhenShown();
    });
    connect(&m_model, &AppModel::isUndoingChanged, this, [this] {
        if (!m_model.isUndoing())
            m_undoing.clear();
        refreshUndoState();
    });
    connect(&m_model, &AppModel::markedHistoryEntryIdsChanged, this, [this] {
        m_revealPending = !m_model.markedHistoryEntryIds().empty();
        rebuildWhenShown();
    });
    connect(&m_model, &AppModel::foldersChanged, this, &HistoryView::refreshFilter);
    connect(&m_model, &AppModel::historyFolderFilterIdChanged, this, &HistoryView::refreshFilter);
    connect(&m_theme, &MiraboTheme::changed, this, [this] {
        ++m_generation;
        m_lineHeights.clear();
        rebuildWhenShown();
    });
    // Message lines wrap to the width, so rows are measured again.
    connect(m_list, &LazyColumn::contentWidthChanged, this, &HistoryView::rebuildWhenShown);
    m_loading->setVisible(m_model.isLoadingHistory() || m_model.isUndoing());
    refreshFilter();
    rebuild();
}

void HistoryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Whoever opens the page comes for what is newest, a batch just run at
    // the top, or for the failures that Show in Activity marked.
    m_list->verticalScrollBar()->setValue(0);
    // The routes that open this page (the Activity link, Show in Activity)
    // have just read the first page and the statistics; reading them again
    // in the same turn would only double the wait at a large history.
    if (!m_firstPageJustRead)
        m_model.reloadHistory();
    if (m_stale)
        rebuild();
    m_revealPending = !m_model.markedHistoryEntryIds().empty();
    revealMarked();
    // The list may get its final height only once the page is laid out.
    QTimer::singleShot(0, this, &HistoryView::revealMarked);
}

void HistoryView::rebuildWhenShown()
{
    // A hidden page (another route, or the window closed to the tray while
    // the tray panel reloads the history) is built when it is shown.
    if (isVisible())
        rebuild();
    else
        m_stale = true;
}

void HistoryView::refreshFilter()
{
    const QSignalBlocker quiet(m_filter);
    m_filter->clear();
    m_filter->addItem(QStringLiteral("All directories"), QString());
    int current = m_model.historyFolderFilterId() ? -1 : 0;
    for (const auto& folder : m_model.folders()) {
        if (m_model.historyFolderFilterId() == folder.id)
            current = m_filter->count();
        m_filter->addItem(displayText(paths::lastComponent(folder.path)), QString::fromStdString(folder.id));
    }
    m_filter->setCurrentIndex(current);
}

void HistoryView::refreshCounts()
{
    std::vector<std::string> missing;
    for (const auto& batch : m_batches) {
        if (!m_undoCounts.contains(batch.id))
            missing.push_back(batch.id);
    }
    if (missing.empty())
        return;
    // Batches the store could not count show what their loaded rows say.
    m_undoCounts.merge(m_model.undoableCounts(missing));
}

int64_t HistoryView::undoBatchCount(const HistoryBatch& batch) const
{
    const auto found = m_undoCounts.find(batch.id);
    return found == m_undoCounts.end() ? undoableCount(batch.entries) : found->second;
}

int HistoryView::trailingWidth() const
{
    // The widest of what may end a row, so that every message is wrapped to
    // a width its row really gives it.
    if (m_trailingWidth == 0) {
        for (const QString& title : { QStringLiteral("Undo"), QStringLiteral("Undoing…") })
            m_trailingWidth = std::max(m_trailingWidth, SecondaryButton(title, m_theme).sizeHint().width());
        for (const auto status : { HistoryStatus::applied, HistoryStatus::undone, HistoryStatus::failed,
                 HistoryStatus::skipped, HistoryStatus::needsConfirmation })
            m_trailingWidth
                = std::max(m_trailingWidth, StatusWordBadge::sizeFor(historyStatusLook(status).word).width());
    }
    return m_trailingWidth;
}

int HistoryView::messageWidth() const
{
    const int width = m_list->viewport()->width() > 0 ? m_list->viewport()->width() : 600;
    return std::max(80, width - 2 * rowPaddingH - iconSide - 2 * rowSpacing - trailingWidth());
}

HistoryView::LineHeights HistoryView::lineHeights(const HistoryEntry& entry) const
{
    // Every rebuild measures every loaded row, and measuring shapes the
    // text; a reload brings back mostly the same texts. Each is found again
    // by the fields it is made from, which cost far less to put together
    // than the text. The bound grows with the loaded rows, two texts each:
    // one below them would be passed within every rebuild of a long list,
    // and every text measured again each time.
    const auto bound = std::max<size_t>(20'000, 4 * m_model.history().size());
    if (m_lineHeights.size() > bound)
        m_lineHeights.clear();
    const auto measured = [this](char kind, std::string_view first, std::string_view second, const auto& text) {
        // The first field's length keeps any two pairs of fields apart. The
        // key is put together in a buffer kept for it, so that finding a
        // height allocates nothing.
        std::string& key = m_lineKey;
        key.assign(1, kind).append(std::to_string(first.size())).append(1, ':').append(first).append(second);
        if (const auto found = m_lineHeights.find(key); found != m_lineHeights.end())
            return found->second;
        const int height = lineHeight(kind == 't' ? titleFont() : smallFont(), text());
        m_lineHeights.emplace(key, height);
        return height;
    };
    return { measured('t', rawValue(entry.actionKind), entry.ruleName, [&] { return historyRowTitle(entry); }),
        measured('p', entry.originalPath, entry.resultPath, [&] { return historyPathLine(entry); }) };
}

int HistoryView::rowHeight(const HistoryEntry& entry) const
{
    const auto lines = lineHeights(entry);
    int texts = lines.title + 2 + lines.paths;
    if (entry.message && !entry.message->empty()) {
        texts += 2 + limitedLinesHeight(displayText(*entry.message), smallFont(), messageWidth(), messageLineLimit);
    }
    return 2 * rowPaddingV + std::max(iconSide, texts);
}

QWidget* HistoryView::makeCaption(const HistoryBatch& batch, QWidget* parent)
{
    auto* caption = new QWidget(parent);
    caption->setObjectName(QStringLiteral("batchCaption"));
    caption->setProperty("batchId", QString::fromStdString(batch.id));
    auto* row = new QHBoxLayout(caption);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new SectionLabel(batchCaption(batch, m_locale, m_timeZone), m_theme, caption);
    label->setObjectName(QStringLiteral("batchCaptionLabel"));
    row->addWidget(label);
    row->addStretch(1);
    const int64_t count = undoBatchCount(batch);
    if (count >= 1) {
        auto* undo = new SecondaryButton(undoBatchTitle(count), m_theme, ButtonRole::none, caption);
        undo->setObjectName(QStringLiteral("undoBatchButton"));
        connect(undo, &QAbstractButton::clicked, caption, [this, id = batch.id] { m_model.undoBatch(id); });
        prepareUndoButton(undo, QStringLiteral("batch:") + QString::fromStdString(batch.id));
        row->addWidget(undo);
    }
    return caption;
}

void HistoryView::rebuild()
{
    m_stale = false;
    m_batches = historyBatches(m_model.history());
    refreshCounts();
    m_header->setSubtitle(historySubtitle(m_model.historyTotalCount()));
    m_content->setCurrentIndex(m_batches.empty() ? 0 : 1);
    m_footer->setVisible(!m_batches.empty());

    // What the user looks at stays where it is when rows arrive above it.
    std::string anchor;
    int anchorTop = 0;
    if (m_list->verticalScrollBar()->value() > 0) {
        const int index = m_list->indexAt(0) >= 0 ? m_list->indexAt(0) : m_list->indexAt(batchSpacing);
        if (index >= 0 && index < static_cast<int>(m_itemKeys.size())) {
            anchor = m_itemKeys[size_t(index)];
            anchorTop = m_list->itemRect(index).top();
        }
    }
    m_groups.clear();
    m_groups.reserve(m_batches.size());
    m_itemKeys.clear();
    std::vector<LazyColumn::Item> items;
    int firstMarked = -1;
    // The items refer to the batches and groups by position: both are
    // replaced together with the items.
    for (size_t b = 0; b < m_batches.size(); ++b) {
        m_itemKeys.push_back("batch:" + m_batches[b].id);
        items.push_back({ captionHeight, b == 0 ? 0 : batchSpacing,
            [this, b](QWidget* parent) { return makeCaption(m_batches[b], parent); },
            // The caption tells the time of the batch's first entry.
            shownAs(m_itemKeys.back(),
                { m_batches[b].entries.empty() ? std::string_view() : m_batches[b].entries.front().createdAt,
                    std::to_string(undoBatchCount(m_batches[b])) }) });
        m_groups.push_back(BatchHistorySection::groups(m_batches[b].entries));
        const auto& groups = m_groups.back();
        for (size_t g = 0; g < groups.size(); ++g) {
            const HistoryFileGroup& group = groups[g];
            const std::string& first = group.entries.empty() ? group.id : group.entries.front().originalPath;
            const std::string fileName = paths::lastComponent(first);
            const QString name = displayText(fileName);
            m_itemKeys.push_back("group:" + m_batches[b].id + ":" + group.id);
            items.push_back({ groupHeaderHeight, g == 0 ? 6 : 10,
                [this, name](QWidget* parent) {
                    auto* header = new CardPieceWidget(CardPiece::top, false, m_theme, parent);
                    header->setObjectName(QStringLiteral("groupHeader"));
                    auto* layout = new QHBoxLayout(header);
                    layout->setContentsMargins(12, 10, 12, 2);
                    auto* label
                        = new ThemeLabel(m_theme, &MiraboTheme::secondaryText, themeFont(11, QFont::DemiBold), header);
                    label->setObjectName(QStringLiteral("fileName"));
                    label->setElided(true);
                    label->setText(name);
                    makeSelectable(label);
                    layout->addWidget(label);
                    return header;
                },
                shownAs(m_itemKeys.back(), { fileName }) });
            for (size_t r = 0; r < group.entries.size(); ++r) {
                const bool last = r + 1 == group.entries.size();
                if (firstMarked < 0 && isMarked(group.entries[r]))
                    firstMarked = static_cast<int>(items.size());
                const HistoryEntry& entry = group.entries[r];
                m_itemKeys.push_back("entry:" + entry.id);
                const std::string shown = shownAs(m_itemKeys.back(),
                    { std::to_string(int(entry.status)), std::to_string(int(entry.reversible)),
                        std::to_string(int(last)), std::to_string(int(isMarked(entry))),
                        entry.message ? std::string_view(*entry.message) : std::string_view() });
                items.push_back({ rowHeight(entry) + (last ? 0 : 1), 0,
                    [this, b, g, r, last](QWidget* parent) {
                        const HistoryEntry& entry = m_groups[b][g].entries[r];
                        const auto heights = lineHeights(entry);
                        QWidget* row = makeRow(m_model, m_theme, entry, last ? CardPiece::bottom : CardPiece::middle,
                            !last, isMarked(entry), heights.title, heights.paths, parent);
                        if (auto* undo = row->findChild<StyledButton*>(QStringLiteral("undoButton")))
                            prepareUndoButton(undo, QStringLiteral("entry:") + QString::fromStdString(entry.id));
                        return row;
                    },
                    shown });
            }
        }
    }
    if (m_model.hasMoreHistory() && !m_batches.empty()) {
        m_itemKeys.emplace_back("more");
        items.push_back({ loadMoreHeight, batchSpacing, [this](QWidget* parent) {
                             auto* holder = new QWidget(parent);
                             holder->setObjectName(QStringLiteral("historyLoadMore"));
                             auto* layout = new QHBoxLayout(holder);
                             layout->setContentsMargins(0, 10, 0, 10);
                             layout->addStretch(1);
                             layout->addWidget(new BusyIndicator(m_theme, holder));
                             layout->addStretch(1);
                             // Covers lists whose last loaded entry is not
                             // drawn last, as when two batches overlap.
                             QTimer::singleShot(0, holder, [this, holder] {
                                 if (holder->isVisible() && m_model.hasMoreHistory() && !m_model.isLoadingHistory())
                                     m_model.loadHistoryPage(false);
                             });
                             return holder;
                         } });
    }
    m_list->setItems(std::move(items));
    if (!anchor.empty()) {
        const auto found = std::find(m_itemKeys.begin(), m_itemKeys.end(), anchor);
        if (found != m_itemKeys.end()) {
            QScrollBar* bar = m_list->verticalScrollBar();
            bar->setValue(bar->value() + m_list->itemRect(static_cast<int>(found - m_itemKeys.begin())).top() - anchorTop);
        }
    }
    m_firstMarkedItem = firstMarked;
    revealMarked();
}

std::string HistoryView::shownAs(const std::string& itemKey, std::initializer_list<std::string_view> parts) const
{
    // Everything the widget was made from, so that a row kept across a
    // rebuild never shows an old state; the theme's generation drops them
    // all. The fields are taken as stored, before they are made into the
    // texts shown, and the key is made in one allocation: a list of
    // thousands of rows pays for each at every rebuild.
    const std::string generation = std::to_string(m_generation);
    size_t length = itemKey.size() + 1 + generation.size();
    for (const std::string_view part : parts)
        length += 1 + part.size();
    std::string key;
    key.reserve(length);
    key.append(itemKey).append(1, '\x1f').append(generation);
    for (const std::string_view part : parts)
        key.append(1, '\x1f').append(part);
    return key;
}

bool HistoryView::isMarked(const HistoryEntry& entry) const
{
    const auto& marked = m_model.markedHistoryEntryIds();
    return std::find(marked.begin(), marked.end(), entry.id) != marked.end();
}

void HistoryView::revealMarked()
{
    // Once, when the list has its height: later reloads keep the user's place.
    if (!m_revealPending || m_firstMarkedItem < 0 || !isVisible() || m_list->viewport()->height() <= 0)
        return;
    m_revealPending = false;
    m_list->centreOnItem(m_firstMarkedItem);
}

void HistoryView::prepareUndoButton(StyledButton* button, const QString& key)
{
    button->setProperty("undoKey", key);
    button->setProperty("idleText", button->text());
    fadeWhenDisabled(button);
    // After the model's own slot: the undo has started when this runs.
    connect(button, &QAbstractButton::clicked, this, [this, key] {
        if (!m_model.isUndoing())
            return;
        m_undoing = key;
        refreshUndoState();
    });
    applyUndoState(button);
}

void HistoryView::applyUndoState(StyledButton* button) const
{
    const bool busy = m_model.isUndoing();
    button->setEnabled(!busy);
    const bool pressed = busy && button->property("undoKey").toString() == m_undoing;
    button->setText(pressed ? QStringLiteral("Undoing…") : button->property("idleText").toString());
    button->updateGeometry();
}

void HistoryView::refreshUndoState()
{
    m_loading->setVisible(m_model.isLoadingHistory() || m_model.isUndoing());
    for (QWidget* widget : m_list->builtWidgets()) {
        for (StyledButton* button : widget->findChildren<StyledButton*>()) {
            if (button->property("undoKey").isValid())
                applyUndoState(button);
        }
    }
}

void HistoryView::clearHistory()
{
    m_model.clearHistory();
}

} // namespace mirabo

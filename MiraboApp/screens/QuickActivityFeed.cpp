/*
 * Shows recent history as a list of rows, or a short notice when there is none. The feed model
 * reads pages through a callback into the app model and signals its changes; each signal leads to
 * rebuild, which describes the whole list anew as heights and row factories. A factory runs when
 * the list wants its widget and reads the entry from the feed at that moment. Making the last
 * item, the busy indicator, is what asks for the next page, and the signals then lead back to
 * rebuild.
 */
#include "screens/QuickActivityFeed.h"

#include "components/LazyColumn.h"
#include "components/SymbolTile.h"
#include "components/ThemeLabel.h"
#include "model/AppModel.h"
#include "model/DisplayText.h"
#include "model/Paths.h"
#include "model/RuleSchema.h"
#include "screens/HistoryLogic.h"
#include "screens/ListParts.h"
#include "storage/HistoryTimestampFormatter.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace mirabo {

namespace {

constexpr int dividerInset = 44;

class FeedRow : public QWidget {
public:
    FeedRow(const HistoryEntry& entry, bool divider, const std::string& locale, MiraboTheme& theme, QWidget* parent)
        : QWidget(parent)
        , m_divider(divider)
        , m_theme(theme)
    {
        setObjectName(QStringLiteral("feedRow"));
        setProperty("entryId", QString::fromStdString(entry.id));
        setToolTip(plainToolTip(historyPathLine(entry)));
        const auto look = historyStatusLook(entry.status);
        const auto tint = look.tint;
        // Captures the tint by value, because the icon and the status word receive this function
        // and may call it after the constructor has returned.
        const auto color = [tint](const MiraboTheme& t) { return statusTintColor(tint, t); };

        auto* row = new QHBoxLayout(this);
        // The extra pixel at the bottom keeps the contents clear of the divider and matches the
        // extra pixel of height that rebuild gives such a row.
        row->setContentsMargins(10, 7, 10, 7 + (divider ? 1 : 0));
        row->setSpacing(10);
        const auto symbol = iconSystemName(entry.actionKind);
        auto* icon = new SymbolTile(QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())),
            { 24, 12, 10, [color](const MiraboTheme& t) { return withOpacity(color(t), 0.16); }, color }, theme, this);
        icon->setObjectName(QStringLiteral("statusIcon"));
        row->addWidget(icon, 0, Qt::AlignVCenter);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* name = new ThemeLabel(theme, &MiraboTheme::primaryText, themeFont(12, QFont::Medium), this);
        name->setObjectName(QStringLiteral("fileName"));
        name->setElided(true);
        name->setElideMode(Qt::ElideMiddle);
        name->setText(displayText(paths::lastComponent(entry.originalPath)));
        texts->addWidget(name);
        auto* rule = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(10), this);
        rule->setObjectName(QStringLiteral("ruleLine"));
        rule->setElided(true);
        rule->setText(historyRowTitle(entry));
        texts->addWidget(rule);
        // The stretch gives the two texts the width left over by the icon and the trailing column,
        // so a long file name is elided instead of pushing the time out.
        row->addLayout(texts, 1);

        auto* trailing = new QVBoxLayout;
        trailing->setSpacing(1);
        // Worked out once, when the row is made; the wording stays as it is until a rebuild makes
        // a new row. Without a result the time label is left out.
        const auto when = HistoryTimestampFormatter::relative(entry.createdAt, std::chrono::system_clock::now(), locale);
        if (when) {
            auto* time = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(10), this);
            time->setObjectName(QStringLiteral("time"));
            time->setText(QString::fromStdString(*when));
            time->setAlignment(Qt::AlignRight);
            trailing->addWidget(time, 0, Qt::AlignRight);
        }
        // An applied action shows no word, only its tinted icon; every other status is spelled out
        // below the time.
        if (entry.status != HistoryStatus::applied) {
            auto* word = new ThemeLabel(theme, color, themeFont(10, QFont::Medium), this);
            word->setObjectName(QStringLiteral("statusWord"));
            word->setText(look.word);
            word->setAlignment(Qt::AlignRight);
            trailing->addWidget(word, 0, Qt::AlignRight);
        }
        row->addLayout(trailing);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_divider)
            return;
        QPainter painter(this);
        paintDivider(painter, rect(), dividerInset, m_theme);
    }

private:
    bool m_divider;
    MiraboTheme& m_theme;
};

} // namespace

// The feed's callback holds the app model by reference, so the model must outlive this widget.
QuickActivityFeed::QuickActivityFeed(AppModel& model, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_feed([&model](int64_t limit, int64_t offset) { return model.recentHistory(limit, offset); })
{
    setObjectName(QStringLiteral("quickActivityFeed"));
    setAccessibleName(QStringLiteral("Recent Activity"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget;
    auto* empty = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(11));
    empty->setObjectName(QStringLiteral("feedEmpty"));
    empty->setText(QStringLiteral("No activity yet"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setMinimumHeight(56);
    // The order of the pages matters: rebuild selects the notice as index 0 and the list as index
    // 1.
    m_stack->addWidget(empty);
    m_list = new LazyColumn;
    m_list->setObjectName(QStringLiteral("feedList"));
    m_list->setFixedHeight(listHeight);
    m_stack->addWidget(m_list);
    column->addWidget(m_stack);

    connect(&m_feed, &QuickActivityFeedModel::entriesChanged, this, &QuickActivityFeed::rebuild);
    connect(&m_feed, &QuickActivityFeedModel::hasMoreChanged, this, &QuickActivityFeed::rebuild);
    // A change in the store only reloads the feed; the rows follow through the feed's own two
    // signals above.
    connect(&model, &AppModel::storedHistoryChanged, &m_feed, &QuickActivityFeedModel::reload);
    // A row does not listen for theme changes itself, so its divider takes the new colour by the
    // row being made again.
    connect(&m_theme, &MiraboTheme::changed, this, &QuickActivityFeed::rebuild);
    // Gives the stack its first page and height; it must come after m_stack and m_list are made,
    // since rebuild uses both.
    rebuild();
}

void QuickActivityFeed::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_feed.reload();
}

void QuickActivityFeed::rebuild()
{
    const auto& entries = m_feed.entries();
    const bool hasMore = m_feed.hasMore();
    m_stack->setCurrentIndex(entries.empty() ? 0 : 1);
    // The height follows the page, so an empty feed takes 56 pixels, the notice's minimum, instead
    // of the list's 220.
    m_stack->setFixedHeight(entries.empty() ? 56 : listHeight);
    const std::string locale = systemLocaleName();
    std::vector<LazyColumn::Item> items;
    items.reserve(entries.size() + 1);
    for (size_t i = 0; i < entries.size(); ++i) {
        // The last row has its divider too while the indicator follows.
        const bool divider = i + 1 < entries.size() || hasMore;
        // Keeps the index, not the entry, so these items are valid only for the entries they were
        // built from and must be replaced when those change. With three entries and no more to
        // come, the heights are 45, 45 and 44.
        items.push_back({ rowHeight + (divider ? 1 : 0), 0, [this, i, divider, locale](QWidget* parent) {
                             return new FeedRow(m_feed.entries()[i], divider, locale, m_theme, parent);
                         } });
    }
    // With no entries the notice page is shown, so an indicator would never be seen there.
    m_showsLoadMore = hasMore && !entries.empty();
    if (m_showsLoadMore) {
        items.push_back({ loadMoreHeight, 0, [this](QWidget* parent) {
                             auto* holder = new QWidget(parent);
                             holder->setObjectName(QStringLiteral("feedLoadMore"));
                             auto* layout = new QHBoxLayout(holder);
                             layout->setContentsMargins(0, 8, 0, 8);
                             layout->addStretch(1);
                             layout->addWidget(new BusyIndicator(m_theme, holder));
                             layout->addStretch(1);
                             // Loading at once could signal a change and replace the items while
                             // the list is still making this one, so it waits for the event loop.
                             // With the holder as context, the call is dropped if the holder is
                             // deleted first.
                             QTimer::singleShot(0, holder, [this, holder] {
                                 // A list rebuilt meanwhile has let it go.
                                 if (holder->isVisible())
                                     m_feed.loadMore();
                             });
                             return holder;
                         } });
    }
    m_list->setItems(std::move(items));
}

} // namespace mirabo

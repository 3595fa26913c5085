/*
 * Builds the rules page and keeps it in step with the app model. The widgets are made once; after
 * that, model signals lead to refreshRules(), which hands rules and selection to the cards, or to
 * refresh(), which updates everything around them. User actions go the other way, as calls on the
 * model, and the page changes when the model signals back. The page itself holds the selection,
 * the shown folder's id and the open editor, preview and copy sheets, whose closing clears the
 * state that belongs to them.
 */
#include "screens/RuleListView.h"

#include "components/Cards.h"
#include "components/SystemIcons.h"
#include "components/ThemeLabel.h"
#include "model/DisplayText.h"
#include "screens/CopyRulesSheet.h"
#include "screens/PreviewSheet.h"
#include "screens/RuleCard.h"
#include "screens/RuleCardList.h"
#include "screens/RuleEditorLogic.h"
#include "screens/RuleEditorSheet.h"
#include "screens/RuleListParts.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPropertyAnimation>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace mirabo {

namespace {

// Has the shape of a theme colour function, so it can be handed to a SymbolLabel as well as called
// directly while painting.
QColor orange(const MiraboTheme& theme)
{
    return theme.standard(StandardColor::orange);
}

// The orange banner shown while automatic watching is paused.
class PausedBanner : public QWidget {
public:
    PausedBanner(MiraboTheme& theme, QWidget* parent)
        : QWidget(parent)
        , m_theme(theme)
    {
        setObjectName(QStringLiteral("pausedBanner"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 9, 12, 9);
        row->setSpacing(10);
        row->addWidget(new SymbolLabel(QStringLiteral("pause.circle.fill"), 15, orange, theme, this));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* title = new ThemeLabel(theme, &MiraboTheme::primaryText, themeFont(12, QFont::DemiBold), this);
        title->setText(QStringLiteral("Automatic watching is paused"));
        auto* subtitle = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(10), this);
        subtitle->setText(QStringLiteral("Rules only run when you choose Run Now."));
        texts->addWidget(title);
        texts->addWidget(subtitle);
        row->addLayout(texts);
        row->addStretch(1);
        // The stretch before this can shrink to nothing on a narrow page; the fixed 8 pixels still
        // keep the texts and the button apart.
        row->addSpacing(8);
        m_resume = new SecondaryButton(QStringLiteral("Resume Watching"), theme, ButtonRole::none, this);
        m_resume->setObjectName(QStringLiteral("resumeWatchingButton"));
        row->addWidget(m_resume);
        // paintEvent reads the colours from the theme again, so a repaint is all that a theme
        // change needs here.
        connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
    }

    QAbstractButton* resumeButton() const { return m_resume; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintSurface(painter, rect(), 12, withOpacity(orange(m_theme), 0.1), withOpacity(orange(m_theme), 0.3));
    }

private:
    MiraboTheme& m_theme;
    QAbstractButton* m_resume;
};

// A borderless button in the banner's colour: an underlined title, or a
// symbol alone.
class BannerLinkButton : public QAbstractButton {
public:
    // A non-empty `symbol` takes precedence over `text` in both measuring and painting. The colour
    // is a function without arguments, asked at each paint, so the button follows its banner when
    // that changes between success and failure.
    BannerLinkButton(const QString& text, const QString& symbol, std::function<QColor()> color, QWidget* parent)
        : QAbstractButton(parent)
        , m_symbol(symbol)
        , m_color(std::move(color))
    {
        setText(text);
        // Tab reaches the button, but a click does not move the focus to it.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        QFont font = themeFont(12, QFont::Medium);
        font.setUnderline(true);
        setFont(font);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        if (!m_symbol.isEmpty())
            return { 18, 18 };
        return { fontMetrics().horizontalAdvance(text()) + 6, fontMetrics().height() + 2 };
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (isDown())
            painter.setOpacity(0.6);
        if (!m_symbol.isEmpty()) {
            // The symbol is 10 pixels in a box of 18, so it is drawn 4 pixels in from the left and
            // top.
            const QPixmap pixmap = symbolPixmap(m_symbol, 10, m_color(), devicePixelRatioF());
            painter.drawPixmap(QPointF((width() - 10) / 2.0, (height() - 10) / 2.0), pixmap);
        } else {
            painter.setPen(m_color());
            painter.setFont(font());
            painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
        }
        if (hasFocus())
            paintFocusRing(painter, rect(), 4, m_color());
    }

private:
    QString m_symbol;
    std::function<QColor()> m_color;
};

} // namespace

LabeledButton::LabeledButton(
    ButtonStyle style, const QString& text, const QString& symbol, MiraboTheme& theme, QWidget* parent)
    : StyledButton(style, theme, ButtonRole::none, parent)
    , m_symbol(symbol)
{
    setText(text);
    // A step of 30 degrees every 80 ms makes a full turn in 12 steps, or 960 ms.
    m_spin.setInterval(80);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        // The remainder keeps the angle below 360: 330 is followed by 0.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void LabeledButton::setBusy(bool busy)
{
    // refresh() calls this on each pass with the current state. Starting a running timer again
    // would restart its interval, so frequent refreshes could hold the spinner still.
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        m_spin.start();
    else
        m_spin.stop();
    update();
}

QSize LabeledButton::sizeHint() const
{
    const QSize base = StyledButton::sizeHint();
    // Room for the 12 pixel symbol and the 6 pixel gap that paintLabel puts before the text; the
    // numbers in both places have to agree.
    return { base.width() + 12 + 6, base.height() };
}

void LabeledButton::paintLabel(QPainter& painter, const QRectF& box)
{
    const QColor color = labelColor();
    const QFontMetrics metrics(font());
    const qreal textWidth = metrics.horizontalAdvance(text());
    // Symbol, gap and text are centred as one group. For a text 50 wide in a box centred at x =
    // 50, the total is 68, so the symbol starts at 16 and the text at 34.
    const qreal total = 12 + 6 + textWidth;
    const qreal left = box.center().x() - total / 2;
    const QRectF symbolBox(left, box.center().y() - 6, 12, 12);
    if (m_busy) {
        painter.save();
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree and counter-clockwise, so the negated
        // start makes the arc turn clockwise. A span of 270 leaves a quarter open, which makes the
        // turning visible. The inset of 1 keeps the 1.6 wide pen inside the symbol's box.
        painter.drawArc(symbolBox.adjusted(1, 1, -1, -1), -m_angle * 16, 270 * 16);
        painter.restore();
    } else {
        painter.drawPixmap(symbolBox.topLeft(), symbolPixmap(m_symbol, 12, color, devicePixelRatioF()));
    }
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(QRectF(left + 18, box.top(), textWidth + 1, box.height()), Qt::AlignVCenter | Qt::TextSingleLine,
        text());
}

RunNowBanner::RunNowBanner(MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("runNowBanner"));
    // The size hint is the largest width the banner takes, so it stays a pill around its contents
    // instead of filling the row.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(6);
    // Ignores the theme it is given and asks the banner, whose colour depends on the message too.
    // SymbolLabel already calls this in its constructor, before there is a message, so color() has
    // to work without one.
    const ThemeColorFn color = [this](const MiraboTheme&) { return this->color(); };
    m_symbol = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), 12, color, theme, this);
    row->addWidget(m_symbol);
    m_text = new ThemeLabel(theme, color, themeFont(12, QFont::Medium), this);
    m_text->setObjectName(QStringLiteral("runNowText"));
    row->addWidget(m_text);
    row->addSpacing(4);
    m_showInActivity = new BannerLinkButton(
        QStringLiteral("Show in Activity"), QString(), [this] { return this->color(); }, this);
    m_showInActivity->setObjectName(QStringLiteral("showInActivityButton"));
    row->addWidget(m_showInActivity);
    m_dismiss = new BannerLinkButton(QString(), QStringLiteral("xmark"), [this] { return this->color(); }, this);
    m_dismiss->setObjectName(QStringLiteral("dismissRunNowButton"));
    m_dismiss->setToolTip(QStringLiteral("Dismiss"));
    m_dismiss->setAccessibleName(QStringLiteral("Dismiss"));
    row->addWidget(m_dismiss);
    connect(m_showInActivity, &QAbstractButton::clicked, this, &RunNowBanner::showInActivityRequested);
    connect(m_dismiss, &QAbstractButton::clicked, this, &RunNowBanner::dismissRequested);
    // The link buttons do not listen to the theme themselves; repainting the banner also repaints
    // the children that lie on it.
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

QColor RunNowBanner::color() const
{
    // Without a message the banner counts as a success.
    return m_message && m_message->hasFailures ? orange(m_theme) : m_theme.success();
}

void RunNowBanner::setMessage(const AppModel::RunNowMessage& message)
{
    // Stored before anything else, because the colour functions set below read it through color().
    // Set later, the symbol would be rendered in the previous message's colour.
    m_message = message;
    const auto look = RuleListModel::runNowBanner(message.hasFailures);
    m_symbol->setSymbol(look.symbol);
    // The new function does the same as the one from the constructor; setting it makes the label
    // work out its colour again for the new message.
    m_symbol->setColor([this](const MiraboTheme&) { return color(); });
    // The message is shown as it stands: it names files and rules.
    m_text->setText(message.text);
    m_text->setColor([this](const MiraboTheme&) { return color(); });
    // Both buttons belong to a result with failures; a success shows just its symbol and text.
    m_showInActivity->setVisible(look.hasButtons);
    m_dismiss->setVisible(look.hasButtons);
    update();
}

void RunNowBanner::fadeIn()
{
    // A new result eases in rather than popping up, so the eye catches that
    // the banner changed even when its text is much like the last one.
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.0);
    // Installing an effect deletes the one before it, and the animation is a child of its effect.
    // A second result during a fade therefore ends the first fade and starts again from
    // transparent.
    setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(250);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // Drop the effect once done: an opacity effect renders through an
    // offscreen pixmap, which would blur text on later repaints for nothing.
    connect(fade, &QPropertyAnimation::finished, this, [this, effect] {
        // Removes the effect only if it is still the one this animation was made for.
        if (graphicsEffect() == effect)
            setGraphicsEffect(nullptr);
    });
    fade->start();
}

void RunNowBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Half the height as radius gives round ends; the invalid colour stands for no outline.
    paintSurface(painter, rect(), height() / 2.0, withOpacity(color(), 0.14), QColor());
}

// Every part has to be built before connectModel(), which connects to the cards, and before the
// first refresh, which writes to all of them. The build order is also the order from top to
// bottom.
RuleListView::RuleListView(AppModel& model, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("ruleList"));
    setAccessibleName(QStringLiteral("Rules"));
    setMinimumWidth(460);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(14);
    root->addWidget(buildHeader());
    root->addWidget(buildPausedBanner());
    root->addWidget(buildActionBar());
    root->addWidget(buildSelectionBar());
    // Left alignment keeps the banner at its own width rather than that of the page.
    root->addWidget(buildRunNowBanner(), 0, Qt::AlignLeft);
    root->addWidget(buildRuleCards(), 1);
    // The cards and the empty state have the same stretch, and refresh() shows one or the other,
    // so whichever is visible takes the remaining height.
    root->addWidget(buildEmptyState(), 1);
    connectModel();

    // Set before any signal arrives, so that a later signal for the same folder is not taken for a
    // change and does not clear the selection.
    m_shownFolderId = model.selectedFolderId();
    refreshRules();
    // A result published before the page existed is still shown.
    followPreview();
}

QWidget* RuleListView::buildHeader()
{
    m_header = new ViewHeader(QStringLiteral("Rules"), QString(), QStringLiteral("folder.fill"), m_theme, this);
    m_header->setObjectName(QStringLiteral("ruleListHeader"));
    auto* history = new IconButton(QStringLiteral("clock.arrow.circlepath"), m_theme, ButtonRole::none, m_header);
    history->setObjectName(QStringLiteral("historyButton"));
    history->setToolTip(QStringLiteral("Activity history"));
    history->setAccessibleName(QStringLiteral("Activity history"));
    m_history = history;
    m_header->addTrailing(history);
    connect(m_history, &QAbstractButton::clicked, this, [this] { m_model.openHistory(); });
    return m_header;
}

QWidget* RuleListView::buildPausedBanner()
{
    auto* paused = new PausedBanner(m_theme, this);
    m_pausedBanner = paused;
    // A toggle is enough to resume, since refresh() shows this banner only while the model is
    // paused.
    connect(paused->resumeButton(), &QAbstractButton::clicked, this, [this] { m_model.togglePaused(); });
    return paused;
}

QWidget* RuleListView::buildActionBar()
{
    m_actionBar = new QWidget(this);
    m_actionBar->setObjectName(QStringLiteral("actionBar"));
    auto* bar = new QHBoxLayout(m_actionBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(8);
    m_newRule = new LabeledButton(
        ButtonStyle::primary, QStringLiteral("New Rule"), QStringLiteral("plus"), m_theme, m_actionBar);
    m_newRule->setObjectName(QStringLiteral("newRuleButton"));
    m_runNow = new LabeledButton(
        ButtonStyle::secondary, QStringLiteral("Run Now"), QStringLiteral("play.fill"), m_theme, m_actionBar);
    m_runNow->setObjectName(QStringLiteral("runNowButton"));
    m_dryRun = new LabeledButton(
        ButtonStyle::secondary, QStringLiteral("Preview (Dry Run)"), QStringLiteral("eye"), m_theme, m_actionBar);
    m_dryRun->setObjectName(QStringLiteral("dryRunButton"));
    for (auto* button : { m_newRule, m_runNow, m_dryRun })
        bar->addWidget(button);
    bar->addStretch(1);
    connect(m_newRule, &QAbstractButton::clicked, this, &RuleListView::newRule);
    connect(m_runNow, &QAbstractButton::clicked, this, [this] { m_model.runNow(); });
    // The result does not come back from this call: previewResultChanged announces it and
    // followPreview() opens the sheet.
    connect(m_dryRun, &QAbstractButton::clicked, this, [this] { m_model.preview(); });
    return m_actionBar;
}

QWidget* RuleListView::buildSelectionBar()
{
    m_selectionBar = new QWidget(this);
    m_selectionBar->setObjectName(QStringLiteral("selectionBar"));
    auto* selection = new QHBoxLayout(m_selectionBar);
    selection->setContentsMargins(0, 0, 0, 0);
    m_selectionText = new ThemeLabel(m_theme, &MiraboTheme::secondaryText, themeFont(11), m_selectionBar);
    m_selectionText->setObjectName(QStringLiteral("selectionText"));
    selection->addWidget(m_selectionText);
    auto* copySelection
        = new SecondaryButton(QStringLiteral("Copy rules to folder…"), m_theme, ButtonRole::none, m_selectionBar);
    copySelection->setObjectName(QStringLiteral("copySelectionButton"));
    auto* deselect = new SecondaryButton(QStringLiteral("Deselect all"), m_theme, ButtonRole::none, m_selectionBar);
    deselect->setObjectName(QStringLiteral("deselectAllButton"));
    selection->addWidget(copySelection);
    selection->addWidget(deselect);
    selection->addStretch(1);
    connect(copySelection, &QAbstractButton::clicked, this, [this] { requestCopy(m_selection); });
    // Goes through setSelectedRuleIDs() so that the cards are updated too, not just the page's own
    // set.
    connect(deselect, &QAbstractButton::clicked, this, [this] { setSelectedRuleIDs({}); });
    return m_selectionBar;
}

QWidget* RuleListView::buildRunNowBanner()
{
    m_runNowBanner = new RunNowBanner(m_theme, this);
    // The banner is not hidden here. Clearing the model's message leads to refresh(), which hides
    // it, so the model stays the one place that says whether there is a message.
    connect(m_runNowBanner, &RunNowBanner::dismissRequested, this, [this] { m_model.setRunNowMessage(std::nullopt); });
    connect(m_runNowBanner, &RunNowBanner::showInActivityRequested, this, [this] {
        // Copied before the model's message is cleared, since its folder id is still needed to
        // open the activity for the folder that was run.
        const auto message = m_runNowBanner->message();
        m_model.setRunNowMessage(std::nullopt);
        m_model.showActivity(message ? std::optional(message->folderId) : std::nullopt);
    });
    return m_runNowBanner;
}

QWidget* RuleListView::buildRuleCards()
{
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("ruleScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The cards follow the width of the viewport, so there is nothing to scroll sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget() below takes ownership.
    m_cards = new RuleCardList(m_model, m_theme);
    m_scroll->setWidget(m_cards);
    // The cards' column is opaque in the page's colour, so scrolling moves
    // what is drawn already and paints only the strip that comes into view.
    paintOpaque(m_cards, m_theme);

    connect(m_cards, &RuleCardList::selectionEdited, this, [this](const std::set<std::string>& ids) {
        // The cards made this change themselves, so only the page's copy and the parts around the
        // list are updated. refreshRules() would hand the same selection straight back to them.
        m_selection = ids;
        refresh();
    });
    connect(m_cards, &RuleCardList::toggleExpandedRequested, this,
        [this](const Rule& rule) { m_model.toggleRuleExpanded(rule); });
    connect(m_cards, &RuleCardList::editRequested, this, &RuleListView::editRule);
    connect(m_cards, &RuleCardList::copyRequested, this, &RuleListView::requestCopy);
    connect(m_cards, &RuleCardList::moveRequested, this, &RuleListView::moveRules);
    connect(m_cards, &RuleCardList::currentCardChanged, this,
        [this](QWidget* card) { m_scroll->ensureWidgetVisible(card, 0, 8); });
    connect(m_cards, &RuleCardList::contextMenuRequested, this,
        [this](const std::set<std::string>& ids, const QPoint& globalPos) {
            QMenu* menu = makeContextMenu(ids);
            // popup() returns while the menu is still open, so the menu deletes itself on closing
            // instead of being deleted here.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(globalPos);
        });
    return m_scroll;
}

QWidget* RuleListView::buildEmptyState()
{
    // The empty state sits in the middle of the height the list would take.
    m_empty = new QWidget(this);
    m_empty->setObjectName(QStringLiteral("emptyState"));
    auto* emptyOuter = new QVBoxLayout(m_empty);
    emptyOuter->setContentsMargins(0, 0, 0, 0);
    // This stretch and the equal one at the end share the spare height and keep the content in the
    // middle.
    emptyOuter->addStretch(1);
    auto* emptyStack = new QVBoxLayout;
    emptyStack->setContentsMargins(0, 50, 0, 50);
    emptyStack->setSpacing(8);
    m_emptySymbol = new SymbolLabel(QStringLiteral("sidebar.left"), 28, &MiraboTheme::secondaryText, m_theme, m_empty);
    m_emptyTitle = new ThemeLabel(m_theme, &MiraboTheme::primaryText, themeFont(13, QFont::Medium), m_empty);
    m_emptyTitle->setObjectName(QStringLiteral("emptyTitle"));
    m_emptyMessage = new ThemeLabel(m_theme, &MiraboTheme::secondaryText, themeFont(11), m_empty);
    m_emptyMessage->setObjectName(QStringLiteral("emptyMessage"));
    m_emptyMessage->setWordWrap(true);
    // A second New Rule button is needed because refresh() hides the action bar, and the first one
    // with it, while there are no rules.
    m_emptyNewRule
        = new LabeledButton(ButtonStyle::primary, QStringLiteral("New Rule"), QStringLiteral("plus"), m_theme, m_empty);
    m_emptyNewRule->setObjectName(QStringLiteral("emptyNewRuleButton"));
    // The casts give both labels one common type, which the list in the loop requires.
    for (auto* label : { static_cast<QLabel*>(m_emptySymbol), static_cast<QLabel*>(m_emptyTitle) }) {
        label->setAlignment(Qt::AlignCenter);
        emptyStack->addWidget(label, 0, Qt::AlignHCenter);
    }
    // A wrapping label placed by alignment is given the narrow width of its
    // size hint and clipped; this one takes a readable width, centred, and
    // the height its lines need at that width.
    m_emptyMessage->setAlignment(Qt::AlignCenter);
    m_emptyMessage->setMaximumWidth(emptyMessageWidth);
    m_emptyMessage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* messageRow = new QHBoxLayout;
    messageRow->addStretch(1);
    // The factor of 100 against 1 on either side gives the message nearly all the width until it
    // reaches its maximum; what is left over goes to the two sides equally.
    messageRow->addWidget(m_emptyMessage, 100);
    messageRow->addStretch(1);
    emptyStack->addLayout(messageRow);
    emptyStack->addSpacing(8);
    emptyStack->addWidget(m_emptyNewRule, 0, Qt::AlignHCenter);
    emptyOuter->addLayout(emptyStack);
    emptyOuter->addStretch(1);
    connect(m_emptyNewRule, &QAbstractButton::clicked, this, &RuleListView::newRule);
    return m_empty;
}

void RuleListView::connectModel()
{
    connect(&m_model, &AppModel::foldersChanged, this, &RuleListView::refresh);
    connect(&m_model, &AppModel::selectedFolderIdChanged, this, [this] {
        // The selection is cleared only if the folder really differs from the one shown. A signal
        // that repeats the same id leaves it alone and just refreshes.
        if (m_model.selectedFolderId() != m_shownFolderId) {
            m_shownFolderId = m_model.selectedFolderId();
            setSelectedRuleIDs({});
        }
        refresh();
    });
    connect(&m_model, &AppModel::rulesChanged, this, [this] {
        // Narrowed before the cards get it, so a rule that was removed does not stay selected or
        // count in the selection text.
        m_selection = RuleListModel::narrowedSelection(m_selection, m_model.rules());
        refreshRules();
    });
    // Expansion changes how the cards look, so they are given the rules again; refresh() alone
    // does not reach them.
    connect(&m_model, &AppModel::ruleExpansionPreferencesChanged, this, &RuleListView::refreshRules);
    // Run counts go directly to the cards, without setting the rules again or refreshing the page.
    connect(&m_model, &AppModel::ruleRunStatsChanged, m_cards, &RuleCardList::refreshRunCounts);
    // These signals affect the banners and buttons but not the cards, so refresh() is enough.
    for (auto signal : { &AppModel::pausedChanged, &AppModel::isRunningNowChanged, &AppModel::isPreviewingChanged,
             &AppModel::runNowMessageChanged })
        connect(&m_model, signal, this, &RuleListView::refresh);
    connect(&m_model, &AppModel::previewResultChanged, this, &RuleListView::followPreview);
    connect(&m_theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

RuleListView::~RuleListView()
{
    // The sheets are children of the page; their callbacks must not reach a
    // page that is going away.
    for (QDialog* sheet : { static_cast<QDialog*>(m_editor.data()), static_cast<QDialog*>(m_preview.data()),
             static_cast<QDialog*>(m_copySheet.data()) }) {
        if (sheet) {
            // Comes before the delete because deleting a sheet emits destroyed, and the page's
            // handlers for it write to members. Left to the base class, the sheets would be
            // deleted after those members are gone.
            disconnect(sheet, nullptr, this, nullptr);
            delete sheet;
        }
    }
}

RuleEditorView* RuleListView::editor() const
{
    return m_editor.data();
}

PreviewSheet* RuleListView::previewSheet() const
{
    return m_preview.data();
}

CopyRulesSheet* RuleListView::copySheet() const
{
    return m_copySheet.data();
}

void RuleListView::setSelectedRuleIDs(std::set<std::string> ids)
{
    // Ids that match no rule of the model are dropped, so the selection holds only rules that
    // exist. An empty set deselects everything.
    m_selection = RuleListModel::narrowedSelection(ids, m_model.rules());
    refreshRules();
}

// For changes to the rules, their expansion or the selection. It includes refresh(), so callers
// need not call both.
void RuleListView::refreshRules()
{
    m_cards->setRules(m_model.rules(), m_selection);
    refresh();
}

// Brings everything except the cards in line with the model and m_selection. It works from the
// current state rather than from what changed, so any signal can call it, in any order and more
// than once.
void RuleListView::refresh()
{
    const WatchedFolder* folder = m_model.selectedFolder();
    // The id decides what is enabled and which texts appear, while the folder itself gives the
    // title and shows the icon. If an id is set but no folder is found for it, the title falls
    // back to "Rules" and the icon is hidden.
    const bool hasSelectedFolder = m_model.selectedFolderId().has_value();
    const auto& rules = m_model.rules();
    m_header->setTitle(RuleListModel::headerTitle(folder));
    m_header->setSubtitle(RuleListModel::headerSubtitle(hasSelectedFolder, rules.size()));
    if (auto* icon = m_header->findChild<QWidget*>(QStringLiteral("icon")))
        icon->setVisible(folder != nullptr);

    // Without a selected folder the banner stays hidden even while paused.
    m_pausedBanner->setVisible(m_model.paused() && hasSelectedFolder);

    const auto bar = RuleListModel::actionBar(hasSelectedFolder, m_model.isRunningNow(), m_model.isPreviewing());
    m_actionBar->setVisible(!rules.empty());
    m_newRule->setEnabled(bar.newRuleEnabled);
    m_runNow->setEnabled(bar.runNowEnabled);
    m_runNow->setText(bar.runNowText);
    m_runNow->setBusy(m_model.isRunningNow());
    // The text may have changed between "Run Now" and "Running…", which differ in width, so the
    // layout has to ask for the size again.
    m_runNow->updateGeometry();
    m_dryRun->setEnabled(bar.dryRunEnabled);
    m_dryRun->setText(bar.dryRunText);
    m_dryRun->setBusy(m_model.isPreviewing());
    m_dryRun->updateGeometry();
    if (bar.opacity < 1.0) {
        // An effect that is already there is reused, so repeated refreshes do not replace it.
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_actionBar->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(m_actionBar);
            m_actionBar->setGraphicsEffect(effect);
        }
        effect->setOpacity(bar.opacity);
    } else if (m_actionBar->graphicsEffect()) {
        // At full opacity the effect is removed rather than set to 1.0, which spares the bar the
        // detour through an offscreen pixmap.
        m_actionBar->setGraphicsEffect(nullptr);
    }

    // While rules are listed the bar's row stays reserved, shown or not: a
    // press on a card selects it at once, and a list that moved down under
    // the pointer would drop the drag that press starts somewhere else.
    QSizePolicy selectionPolicy = m_selectionBar->sizePolicy();
    selectionPolicy.setRetainSizeWhenHidden(!rules.empty());
    m_selectionBar->setSizePolicy(selectionPolicy);
    // Hiding the bar keeps its row because of the policy set above. With no rules the policy is
    // off and the row closes up.
    m_selectionBar->setVisible(!m_selection.empty());
    m_selectionText->setText(RuleListModel::selectionText(m_selection.size()));

    const auto message = m_model.runNowMessageForSelectedFolder();
    // Worked out before setMessage() and setVisible(), which overwrite the two things compared
    // here. A refresh for another reason, such as pausing, finds the same message in a visible
    // banner and starts no new fade.
    const bool bannerChanged = message && (!m_runNowBanner->isVisible() || m_runNowBanner->message() != message);
    if (message)
        m_runNowBanner->setMessage(*message);
    m_runNowBanner->setVisible(message.has_value());
    if (bannerChanged)
        m_runNowBanner->fadeIn();

    // Exactly one of these two is visible, depending on whether there are rules.
    m_scroll->setVisible(!rules.empty());
    m_empty->setVisible(rules.empty());
    if (rules.empty()) {
        const auto empty = RuleListModel::emptyState(hasSelectedFolder);
        m_emptySymbol->setSymbol(empty.symbol);
        m_emptyTitle->setText(empty.title);
        m_emptyMessage->setText(empty.message);
        m_emptyNewRule->setVisible(empty.offersNewRule);
        // Follows the same rule as the action bar's button, which is hidden in this state.
        m_emptyNewRule->setEnabled(bar.newRuleEnabled);
    }
}

int RuleListView::editorHeight() const
{
    // Taken from the page's height at the moment of opening.
    return ruleEditorHeight(height());
}

void RuleListView::newRule()
{
    if (!m_model.selectedFolderId())
        return;
    // A new rule takes the same path as a stored one, so the limit of one editor and the clean-up
    // on closing apply to it as well.
    editRule(newRuleForFolder(*m_model.selectedFolderId()));
}

void RuleListView::editRule(const Rule& rule)
{
    // One editor at a time: while a sheet is open, another request is ignored and the rule being
    // edited stays.
    if (m_editor)
        return;
    RuleEditorView* editor = presentRuleEditor(m_model, m_theme, this, rule, editorHeight());
    // Null means there was nothing to open. Returning before the members are set keeps
    // m_editingRule from naming a rule that has no sheet.
    if (!editor)
        return;
    m_editingRule = rule;
    m_editor = editor;
    // However the sheet closes (saved, cancelled, Escape, the window's close
    // button), the rule being edited goes with it.
    connect(editor, &QObject::destroyed, this, [this] { m_editingRule.reset(); });
}

void RuleListView::requestCopy(const std::set<std::string>& ruleIds)
{
    auto request = RuleListModel::copyRequest(m_model.selectedFolderId(), ruleIds);
    // No folder or no rules: nothing happens, and a copy sheet that is already open stays.
    if (!request)
        return;
    // Has to come before the new request is stored, because closing also clears m_copyRequest.
    closeCopySheet();
    m_copyRequest = request;
    auto* sheet = new CopyRulesSheet(
        request->ruleIDs.size(), request->sourceFolderID, m_model.folders(), m_theme,
        [this, request = *request](const std::string& destination) {
            // A refusal passes to the sheet, which shows it; the request stays.
            m_model.copyRules(request.ruleIDs, request.sourceFolderID, destination);
            // Reached only when copyRules() returns normally; an exception skips it and leaves the
            // sheet open.
            closeCopySheet();
        },
        [this] { closeCopySheet(); }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_copySheet = sheet;
    const std::string requestId = request->id;
    connect(sheet, &QObject::destroyed, this, [this, requestId] {
        // An earlier sheet may be destroyed after a newer one has opened. If sheet 1 is dismissed
        // for request 2 and its destroyed signal comes late, the ids differ and request 2 is kept.
        if (m_copyRequest && m_copyRequest->id == requestId)
            m_copyRequest.reset();
    });
    sheet->show();
}

void RuleListView::closeCopySheet()
{
    // The request is dropped at once, without waiting for the sheet to be destroyed. Calling this
    // with no sheet open does no harm beyond that reset.
    m_copyRequest.reset();
    if (m_copySheet)
        m_copySheet->dismiss();
}

// `destination` counts in the list as it was before the move. Dragging the first of a, b, c to the
// end comes in as offsets {0} and destination 3, and the model is asked for b, c, a.
void RuleListView::moveRules(const std::set<size_t>& sourceOffsets, size_t destination)
{
    if (!m_model.selectedFolderId())
        return;
    std::vector<std::string> ids;
    for (const auto& rule : m_model.rules())
        ids.push_back(rule.id);
    // The list shows the new order only once the store has it: a refused
    // reorder reloads the stored order and the rows snap back.
    m_model.reorderRules(RuleListModel::movedIds(ids, sourceOffsets, destination));
}

// Makes the menu without showing it. The page is its parent, so a menu that is not deleted by the
// caller goes with the page.
QMenu* RuleListView::makeContextMenu(const std::set<std::string>& ruleIds)
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ruleListContextMenu"));
    QAction* copy = menu->addAction(QStringLiteral("Copy rules to folder…"));
    copy->setObjectName(QStringLiteral("copyRulesAction"));
    copy->setEnabled(!ruleIds.empty());
    // The ids are captured by value, because the menu can stay open after the caller's set is
    // gone.
    connect(copy, &QAction::triggered, this, [this, ruleIds] { requestCopy(ruleIds); });
    return menu;
}

// Makes the sheet match the model's preview result: no result closes an open sheet, a new result
// goes into the sheet that is open, and a result without a sheet opens one. It is called at
// construction and on each previewResultChanged.
void RuleListView::followPreview()
{
    const auto& result = m_model.previewResult();
    if (!result) {
        if (m_preview)
            m_preview->dismiss();
        return;
    }
    if (m_preview) {
        m_preview->setResult(*result);
        return;
    }
    // Closing works through the model: the callback clears the result, and the signal for that
    // brings control back here, where the sheet is dismissed.
    auto* sheet = new PreviewSheet(*result, m_theme, [this] { m_model.setPreviewResult(std::nullopt); }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_preview = sheet;
    sheet->show();
}

void RuleListView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The viewport of the card list does not fill its own background, so this colour shows below
    // the last card as well.
    painter.fillRect(rect(), m_theme.background());
}

} // namespace mirabo

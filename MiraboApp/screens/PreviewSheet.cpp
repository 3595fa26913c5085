/*
 * Shows the result of a dry run as a scrolling column of cards, one for each matching file.
 * Setting a result empties the column, and cards are then made in batches, as showing, scrolling
 * or resizing brings more of the column near the view. The sheet decides how many to make from the
 * summed heights of what it has made, which must stay in step with the column's contents. Each
 * card works out its height from the width it is given and remembers it. Closing by the user is
 * reported once through a callback, while closing by the owner is silent.
 */
#include "screens/PreviewSheet.h"

#include "components/Buttons.h"
#include "components/Cards.h"
#include "components/ScreenFit.h"
#include "components/ThemeLabel.h"
#include "model/DisplayText.h"
#include "screens/PreviewSheetModel.h"
#include "screens/RuleListParts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace mirabo {

namespace {

// Returns a function of the theme instead of a finished colour, so the colour can be looked up
// again in whatever state the theme is in when it is needed.
ThemeColorFn statusColor(PreviewSheetModel::StatusColor color)
{
    switch (color) {
    case PreviewSheetModel::StatusColor::accent:
        return &MiraboTheme::accent;
    case PreviewSheetModel::StatusColor::secondary:
        return &MiraboTheme::secondaryText;
    case PreviewSheetModel::StatusColor::orange:
        return [](const MiraboTheme& t) { return t.standard(StandardColor::orange); };
    case PreviewSheetModel::StatusColor::purple:
        return [](const MiraboTheme& t) { return t.standard(StandardColor::purple); };
    }
    return &MiraboTheme::secondaryText;
}

// A selectable plain-text label; `wraps` lets long texts take as many lines
// as they need, breaking a path or name with no spaces wherever it must
// rather than running it past the edge.
ThemeLabel* textLabel(MiraboTheme& theme, const QString& value, ThemeColorFn color, const QFont& font,
    QWidget* parent, bool wraps = false)
{
    auto* label = new ThemeLabel(theme, std::move(color), font, parent);
    makeSelectable(label);
    // Without `wraps` the label keeps the line limit it was built with.
    if (wraps)
        label->setLineLimit(ThemeLabel::anyLines);
    label->setText(value);
    return label;
}

// The layout has no owner yet; the caller must add it to another layout or set it on a widget.
QHBoxLayout* row(int spacing)
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Conditions stay on one line and are elided when too long, unlike action texts, which wrap. The
// object name of the symbol records the outcome, so it can be told without comparing pictures.
QWidget* conditionRow(const ConditionPreview& condition, MiraboTheme& theme, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("conditionRow"));
    auto* stack = new QVBoxLayout(widget);
    stack->setContentsMargins(6, 0, 0, 0);
    stack->setSpacing(2);
    auto* line = row(6);
    const ThemeColorFn crossColor = [](const MiraboTheme& t) { return withOpacity(t.standard(StandardColor::red), 0.85); };
    auto* symbol = new SymbolLabel(condition.matched ? QStringLiteral("checkmark.circle.fill")
                                                     : QStringLiteral("xmark.circle.fill"),
        9, condition.matched ? ThemeColorFn(&MiraboTheme::accent) : crossColor, theme, widget);
    symbol->setObjectName(condition.matched ? QStringLiteral("matched") : QStringLiteral("notMatched"));
    line->addWidget(symbol);
    auto* text = new ElidedLabel(theme, &MiraboTheme::secondaryText, themeFont(11), Qt::ElideRight, widget);
    text->setObjectName(QStringLiteral("conditionText"));
    makeSelectable(text);
    text->setFullText(displayText(PreviewSheetModel::conditionText(condition)));
    line->addWidget(text, 1);
    stack->addLayout(line);
    if (condition.detail) {
        auto* detail = new ElidedLabel(theme, &MiraboTheme::secondaryText, themeFont(10), Qt::ElideRight, widget);
        detail->setObjectName(QStringLiteral("conditionDetail"));
        makeSelectable(detail);
        detail->setFullText(displayText(*condition.detail));
        // The inset is the symbol's size of 9 plus the line's spacing of 6, which starts the
        // detail below the condition's text.
        detail->setContentsMargins(15, 0, 0, 0);
        stack->addWidget(detail);
    }
    return widget;
}

// Up to three lines: the description with its status, where the file would go if the action has a
// target, and a warning if there is one. An absent value adds no widget, so it leaves no gap in
// the stack.
QWidget* actionRow(const ActionPreview& action, MiraboTheme& theme, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("actionRow"));
    auto* stack = new QVBoxLayout(widget);
    stack->setContentsMargins(6, 0, 0, 0);
    stack->setSpacing(3);
    const auto look = PreviewSheetModel::statusLook(action);
    // One colour serves both the symbol and the pill, so they cannot disagree about the status.
    const ThemeColorFn color = statusColor(look.color);
    auto* line = row(6);
    line->addWidget(new SymbolLabel(look.symbol, 9, color, theme, widget));
    auto* description
        = textLabel(theme, displayText(action.description), &MiraboTheme::primaryText, themeFont(11), widget, true);
    description->setObjectName(QStringLiteral("description"));
    line->addWidget(description, 1);
    auto* pill = new TintedBadge(look.label, color, { themeFont(10, QFont::Medium), 6, 2, -1, 0.12, 0 }, theme, widget);
    pill->setObjectName(QStringLiteral("statusPill"));
    line->addWidget(pill, 0, Qt::AlignVCenter);
    stack->addLayout(line);
    if (action.targetPath) {
        auto* transfer = textLabel(theme,
            displayText(PreviewSheetModel::transferLine(action.sourcePath, *action.targetPath)),
            &MiraboTheme::secondaryText, themeFont(10), widget, true);
        transfer->setObjectName(QStringLiteral("transferLine"));
        stack->addWidget(transfer);
    }
    if (action.warning) {
        auto* warning = textLabel(theme, displayText(*action.warning),
            [](const MiraboTheme& t) { return t.standard(StandardColor::orange); }, themeFont(10), widget, true);
        warning->setObjectName(QStringLiteral("warning"));
        stack->addWidget(warning);
    }
    return widget;
}

// The accent-tinted banner above the cards when matches were dropped.
class LimitBanner : public QWidget {
public:
    LimitBanner(const QString& message, MiraboTheme& theme, QWidget* parent)
        : QWidget(parent)
        , m_theme(theme)
    {
        setObjectName(QStringLiteral("limitBanner"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(8);
        layout->addWidget(new SymbolLabel(QStringLiteral("list.bullet.rectangle"), 12, &MiraboTheme::accent, theme, this));
        auto* text = textLabel(theme, message, &MiraboTheme::secondaryText, themeFont(12, QFont::Medium), this, true);
        text->setObjectName(QStringLiteral("limitText"));
        layout->addWidget(text, 1);
    }

protected:
    // The accent is read from the theme at each paint, which is why the banner keeps a reference
    // to it; the theme must outlive the banner.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintSurface(painter, rect(), 12, withOpacity(m_theme.accent(), 0.1), QColor());
    }

private:
    MiraboTheme& m_theme;
};

} // namespace

PreviewFileCard::PreviewFileCard(const FilePreview& file, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("previewFileCard"));
    // Not a fixed height: the column would take its minimum from the size
    // hint as it was first read, at the sliver a new card has, where every
    // text wraps word by word, and grow that much taller than its cards.
    // The column lays each card out at its height for the column's width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The card has no layout of its own. The rows live in this inner widget, which resizeEvent()
    // fits to the card and whose layout heightForWidth() measures, so the rows' minimum sizes do
    // not bind the card.
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("body"));
    auto* stack = new QVBoxLayout(m_body);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(6);
    auto* nameRow = row(6);
    nameRow->addWidget(new SymbolLabel(QStringLiteral("doc.fill"), 11, &MiraboTheme::accent, theme, m_body));
    auto* name = textLabel(
        theme, displayText(file.name), &MiraboTheme::primaryText, themeFont(13, QFont::DemiBold), m_body, true);
    name->setObjectName(QStringLiteral("fileName"));
    nameRow->addWidget(name, 1);
    stack->addLayout(nameRow);
    // Elided at the left, because the end of a path tells files apart: a long one shows as
    // "…/Reports/march.pdf".
    auto* path = new ElidedLabel(theme, &MiraboTheme::secondaryText, themeFont(10), Qt::ElideLeft, m_body);
    path->setObjectName(QStringLiteral("filePath"));
    makeSelectable(path);
    path->setFullText(displayText(file.path));
    stack->addWidget(path);
    // Rules are not nested in widgets of their own: name, conditions and actions follow each other
    // in the one stack. The rows are built here once and copy what they show, so the card does not
    // refer to `file` afterwards.
    for (const auto& rule : file.rules) {
        auto* ruleName = textLabel(
            theme, displayText(rule.ruleName), &MiraboTheme::secondaryText, themeFont(11, QFont::Medium), m_body, true);
        ruleName->setObjectName(QStringLiteral("ruleName"));
        stack->addWidget(ruleName);
        for (const auto& condition : rule.conditions)
            stack->addWidget(conditionRow(condition, theme, m_body));
        // Stands in for the action rows, since the loop below adds nothing for an empty list.
        if (rule.actions.empty()) {
            auto* none = new QWidget(m_body);
            none->setObjectName(QStringLiteral("noActions"));
            auto* line = row(6);
            // Replaces the zero margins from row() with the indent of 6 that condition and action
            // rows have.
            line->setContentsMargins(6, 0, 0, 0);
            none->setLayout(line);
            line->addWidget(new SymbolLabel(QStringLiteral("info.circle"), 9, &MiraboTheme::secondaryText, theme, none));
            line->addWidget(textLabel(theme, QStringLiteral("No actions configured for this rule."),
                                &MiraboTheme::secondaryText, themeFont(11), none),
                1);
            stack->addWidget(none);
        }
        for (const auto& action : rule.actions)
            stack->addWidget(actionRow(action, theme, m_body));
    }
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

// Wrapping every text to measure it is costly and layouts ask repeatedly, so heights are
// remembered by width. That holds because the rows do not change after construction; code that
// changes them must also clear m_heights.
int PreviewFileCard::heightForWidth(int width) const
{
    if (auto found = m_heights.find(width); found != m_heights.end())
        return found->second;
    // Keeps the map small: with eight widths stored, the next new one empties it and starts again.
    if (m_heights.size() >= 8)
        m_heights.clear();
    const int height = m_body->layout()->totalHeightForWidth(width);
    m_heights.emplace(width, height);
    return height;
}

QSize PreviewFileCard::sizeHint() const
{
    // The width the column gives, once known; before that the rows' own.
    const int hintWidth = m_body->layout()->totalSizeHint().width();
    return { hintWidth, heightForWidth(width() > 0 ? width() : hintWidth) };
}

QSize PreviewFileCard::minimumSizeHint() const
{
    // No minimum of its own: see the size policy.
    return { 0, 0 };
}

void PreviewFileCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout manages the inner widget, so without this it would keep its old size when the card
    // changes.
    m_body->setGeometry(rect());
}

void PreviewFileCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintSurface(painter, rect(), 12, m_theme.surface(), m_theme.surfaceBorder());
}

PreviewSheet::PreviewSheet(PreviewResult result, MiraboTheme& theme, std::function<void()> onClose, QWidget* parent)
    : QDialog(parent)
    , m_theme(theme)
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("previewSheet"));
    setWindowTitle(QStringLiteral("Preview (Dry Run)"));
    setAccessibleName(QStringLiteral("Preview (Dry Run)"));
    setFixedSize(860, 680);
    (new ScreenFitter(this))->placeOnNextShow(parent);
    theme.applyTo(this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(14);
    m_header = new ViewHeader(QStringLiteral("Preview (Dry Run)"), QString(), std::nullopt, theme, this);
    m_header->setObjectName(QStringLiteral("previewHeader"));
    // This header has no icon tile.
    if (auto* icon = m_header->findChild<QWidget*>(QStringLiteral("icon")))
        icon->hide();
    root->addWidget(m_header);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("previewScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, which is what lets buildVisibleCards() measure cards
    // at that width before they are laid out.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hidden, but still in use: the bar's value and range say how far the view has moved and
    // trigger the making of cards.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("previewContent"));
    m_stack = new QVBoxLayout(m_content);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(8);
    m_scroll->setWidget(m_content);
    // Opaque in the sheet's colour, so scrolling moves what is drawn already.
    paintOpaque(m_content, theme);
    root->addWidget(m_scroll, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    m_close = new SecondaryButton(QStringLiteral("Close"), theme, ButtonRole::none, this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    footer->addWidget(m_close);
    root->addLayout(footer);

    connect(m_close, &QAbstractButton::clicked, this, &QDialog::reject);
    // The range matters as well as the value, since it changes whenever the column's height does,
    // even if nobody scrolls.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &PreviewSheet::buildVisibleCards);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &PreviewSheet::buildVisibleCards);
    // The viewport's resizes go to the viewport and not to the dialog, so they have to be watched
    // through a filter.
    m_scroll->viewport()->installEventFilter(this);
    // Comes last because it writes to the header, the stack and the scroll bar made above. No
    // cards appear yet, as the sheet is not visible; showEvent() makes the first ones.
    setResult(std::move(result));
}

QString PreviewSheet::subtitle() const
{
    return PreviewSheetModel::subtitle(m_result);
}

void PreviewSheet::setResult(PreviewResult result)
{
    // Stored before anything else, since subtitle() and rebuild() both read m_result.
    m_result = std::move(result);
    m_header->setSubtitle(subtitle());
    rebuild();
}

void PreviewSheet::rebuild()
{
    // takeAt() hands over the item but leaves its widget alive, so both are deleted. The closing
    // stretch has no widget, and deleting null does nothing.
    while (auto* item = m_stack->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The counter and the measured height describe the cards just deleted. No viewport has a width
    // of -1, so the next madeHeight() is forced to measure afresh.
    m_built = 0;
    m_madeWidth = -1;
    if (const auto banner = PreviewSheetModel::limitBanner(m_result))
        m_stack->addWidget(new LimitBanner(*banner, m_theme, m_content));
    // With no matches this label is the column's content, and buildVisibleCards() returns at once
    // because there is nothing to make.
    if (m_result.matches.empty()) {
        auto* empty = textLabel(m_theme, QStringLiteral("No files match the current rules."),
            &MiraboTheme::secondaryText, themeFont(12), m_content);
        empty->setObjectName(QStringLiteral("emptyState"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(0, 40, 0, 40);
        m_stack->addWidget(empty);
    }
    // Has to remain the last item, since cards are inserted just before it. It also takes up spare
    // height, which keeps a short list at the top.
    m_stack->addStretch(1);
    // Done before building, because the number of cards depends on the scroll position and an old
    // one far down would call for many. If the bar moves, its signal already builds cards; the
    // call below covers a bar that was at 0.
    m_scroll->verticalScrollBar()->setValue(0);
    buildVisibleCards();
}

// The height of the column as made so far, without the closing stretch. It is measured again in
// full when the width differs from last time; otherwise the stored sum is returned, which
// buildVisibleCards() keeps up to date as it adds cards.
int PreviewSheet::madeHeight(int width)
{
    if (width != m_madeWidth) {
        // The cards' heights follow the width their texts wrap in.
        m_madeWidth = width;
        m_madeHeight = 0;
        for (int i = 0; i < m_stack->count(); ++i) {
            QWidget* widget = m_stack->itemAt(i)->widget();
            if (widget == nullptr)
                continue;
            // Spacing counts before every widget but the first: a banner of 40 and two cards of
            // 100 with spacing 8 make 40 + 108 + 108 = 256.
            m_madeHeight += (i == 0 ? 0 : m_stack->spacing())
                + (widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height());
        }
    }
    return m_madeHeight;
}

void PreviewSheet::buildVisibleCards()
{
    const int total = static_cast<int>(m_result.matches.size());
    // Adding a card can change the scroll range or the viewport and so call this again from within
    // the loop; m_building turns such calls away, or cards could be inserted while the count and
    // height are half updated.
    if (m_building || m_built >= total)
        return;
    // Only the shown sheet knows how much room its results have; it asks
    // again when it is shown and whenever that room changes.
    const QWidget* viewport = m_scroll->viewport();
    if (!isVisible() || viewport->width() <= 0 || viewport->height() <= 0)
        return;
    m_building = true;
    // Cards are made until the made ones reach a screen past what shows, by
    // their real heights at the results' real width: the column then always
    // outgrows the view, so the next scroll asks for more, and nothing that
    // scrolls into view is missing.
    const int width = viewport->width();
    // The scroll value is the top of the view, so this lies one viewport below its bottom edge.
    // With a viewport of 500 scrolled to 300, cards are wanted down to 1300; cards of 200 with
    // spacing 8 reach 1240 after six, so a seventh is made, to 1448.
    const int wanted = m_scroll->verticalScrollBar()->value() + 2 * viewport->height();
    int made = madeHeight(width);
    while (m_built < total && made < wanted) {
        auto* card = new PreviewFileCard(m_result.matches[size_t(m_built)], m_theme, m_content);
        // Before the stretch that closes the column.
        m_stack->insertWidget(m_stack->count() - 1, card);
        // The count now includes the new card and the stretch, so more than 2 means something
        // stands above the card and spacing applies. This has to follow the same sum as
        // madeHeight().
        made += (m_stack->count() > 2 ? m_stack->spacing() : 0) + card->heightForWidth(width);
        ++m_built;
    }
    // Stored for the width madeHeight() has just recorded, so the next call at that width need not
    // measure the older cards again.
    m_madeHeight = made;
    m_building = false;
}

bool PreviewSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        buildVisibleCards();
    // The event is passed on and not swallowed, so the viewport still handles its own resize.
    return QDialog::eventFilter(watched, event);
}

void PreviewSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The sheet already counts as visible here, so the check that held back building in the
    // constructor now passes.
    buildVisibleCards();
}

// Closes the sheet without calling m_onClose, for an owner that already knows. The flag is set
// first so that a later done() does not report the closing either.
void PreviewSheet::dismiss()
{
    m_dismissing = true;
    QDialog::done(QDialog::Rejected);
}

void PreviewSheet::done(int result)
{
    // Reached when done() is called again after a close or dismiss(): it still closes, but without
    // a second report. The flag is not cleared here, so a sheet reports at most one closing.
    if (m_dismissing) {
        QDialog::done(result);
        return;
    }
    // Close, Escape and the window's close button all end here; the
    // presenter clears the result, which closes the sheet.
    m_dismissing = true;
    QDialog::done(result);
    // Called last, after the dialog has finished closing, so no member is touched once the
    // callback has run. An empty callback is allowed.
    if (m_onClose)
        m_onClose();
}

} // namespace mirabo

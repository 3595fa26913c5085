/*
 * Builds and paints one rule's card: an optional notice, a header row with the controls, and
 * details that exist just while the card is expanded. State flows in through setState, which
 * compares it with the stored copy and then updates the labels, rebuilds the details or repaints
 * as needed. Clicks flow out: expanding, editing and copying are emitted as signals, while the
 * switch and delete go to the model directly. The card does not flip its own expanded or selected
 * state on a click; it waits to be told. The surface and border are painted by the card itself,
 * under its child widgets, from that same stored state.
 */
#include "screens/RuleCard.h"

#include "components/Buttons.h"
#include "components/Switch.h"
#include "components/SystemIcons.h"
#include "components/ThemeLabel.h"
#include "model/AppModel.h"
#include "model/DisplayText.h"
#include "screens/RuleDetailsView.h"
#include "screens/RuleListParts.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace mirabo {

namespace {

// Takes the theme and returns a colour, like the theme's own colour getters, so it can be handed
// to SymbolLabel in place of one of them.
QColor handleColor(const MiraboTheme& theme)
{
    return withOpacity(theme.secondaryText(), 0.6);
}

// The card's title: the name over the counts. A button without chrome, so
// the name and the counts open and close the details.
class TitleButton : public QAbstractButton {
public:
    explicit TitleButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        // Tab gives this button focus but a click does not, so clicking the title leaves no dotted
        // outline behind.
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    // These four pass on the answers of the layout inside the button. The name label wraps, so the
    // height the title needs depends on the width it gets. Without a layout the sizes are invalid
    // and the height is -1, Qt's way of saying there is no preference.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return layout() ? layout()->totalHeightForWidth(width) : -1; }

protected:
    // Paints just the focus outline; the name and the counts are child widgets and draw
    // themselves.
    void paintEvent(QPaintEvent*) override
    {
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        // With a 1 pixel pen, drawRect covers one pixel more than the rectangle's width and
        // height, so the right and bottom edges are pulled in to stay visible.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// Makes a small icon with a text label beside it. The container is returned for the caller's
// layout, and the label is handed back through `text` so that its count can be set later; the
// container owns both children.
QWidget* metaPill(const QString& icon, ThemeLabel*& text, MiraboTheme& theme, QWidget* parent)
{
    auto* pill = new QWidget(parent);
    auto* layout = new QHBoxLayout(pill);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    layout->addWidget(new SymbolLabel(icon, 9, &MiraboTheme::secondaryText, theme, pill));
    text = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(10, QFont::Medium), pill);
    layout->addWidget(text);
    return pill;
}

} // namespace

RuleExpandButton::RuleExpandButton(MiraboTheme& theme, QWidget* parent)
    : QAbstractButton(parent)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("expandButton"));
    setFixedSize(54, 30);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

// Stores what paintEvent draws and keeps the accessible name in step with it. The empty name marks
// the first call, so even the default state (order 0, collapsed) gets its name then instead of
// being skipped as unchanged.
void RuleExpandButton::setState(int order, bool expanded)
{
    if (order == m_order && expanded == m_expanded && !accessibleName().isEmpty())
        return;
    m_order = order;
    m_expanded = expanded;
    setAccessibleName(expanded ? QStringLiteral("Collapse rule %1").arg(order) : QStringLiteral("Expand rule %1").arg(order));
    update();
}

void RuleExpandButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Chevron (12 wide) and badge (22 x 22), 8 apart, centred in the frame.
    const int contentWidth = 12 + 8 + 22;
    // At the fixed width of 54 the content of 42 starts at x = 6. The 10 wide chevron then sits at
    // 7, one pixel into its 12 wide slot, and the badge spans 26 to 48; vertically, at height 30,
    // the badge spans 4 to 26.
    const int left = (width() - contentWidth) / 2;
    const QPixmap chevron = symbolPixmap(m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
        10, withOpacity(m_theme.secondaryText(), 0.75), devicePixelRatioF());
    painter.drawPixmap(QPointF(left + 1, (height() - 10) / 2.0), chevron);
    const QRectF badge(left + 20, (height() - 22) / 2.0, 22, 22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(m_theme.accent(), 0.16));
    painter.drawEllipse(badge);
    painter.setPen(m_theme.accent());
    painter.setFont(themeFont(11, QFont::Bold));
    painter.drawText(badge, Qt::AlignCenter, QString::number(m_order));
    if (hasFocus())
        paintFocusRing(painter, rect(), 8, m_theme.accent());
}

RuleCard::RuleCard(AppModel& model, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("ruleCard"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    // The list's warning above a rule of a newer version; not part of the
    // card's surface.
    m_notice = new QWidget(this);
    m_notice->setObjectName(QStringLiteral("unsupportedNotice"));
    auto* notice = new QHBoxLayout(m_notice);
    notice->setContentsMargins(0, 0, 0, 4);
    notice->setSpacing(4);
    notice->addWidget(new SymbolLabel(
        QStringLiteral("exclamationmark.triangle"), 11, &MiraboTheme::secondaryText, theme, m_notice));
    auto* noticeText = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(11), m_notice);
    noticeText->setText(QStringLiteral(
        "Created with a newer version of Mirabo — not running. Update Mirabo to run or edit it."));
    noticeText->setWordWrap(true);
    notice->addWidget(noticeText, 1);
    // Stays hidden until setState receives a rule that is not supported.
    m_notice->hide();
    m_layout->addWidget(m_notice);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("cardHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);

    auto* handle = new SymbolLabel(QStringLiteral("line.3.horizontal"), 11, handleColor, theme, header);
    handle->setObjectName(QStringLiteral("reorderHandle"));
    handle->setFixedSize(18, 24);
    handle->setCursor(Qt::PointingHandCursor);
    handle->setToolTip(QStringLiteral("Drag to reorder"));
    row->addWidget(handle);

    m_expand = new RuleExpandButton(theme, header);
    row->addWidget(m_expand);

    m_switch = new MiraboSwitch(theme, true, header);
    m_switch->setObjectName(QStringLiteral("enabledSwitch"));
    row->addWidget(m_switch);

    auto* title = new TitleButton(header);
    title->setObjectName(QStringLiteral("titleButton"));
    title->setCursor(Qt::PointingHandCursor);
    m_titleButton = title;
    auto* titleStack = new QVBoxLayout(title);
    titleStack->setContentsMargins(0, 0, 0, 0);
    titleStack->setSpacing(3);
    m_name = new ThemeLabel(theme, &MiraboTheme::primaryText, themeFont(13, QFont::DemiBold), title);
    m_name->setObjectName(QStringLiteral("ruleName"));
    m_name->setWordWrap(true);
    titleStack->addWidget(m_name);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(6);
    meta->addWidget(metaPill(QStringLiteral("line.3.horizontal.decrease.circle"), m_conditionCount, theme, title));
    meta->addWidget(metaPill(QStringLiteral("bolt.fill"), m_actionCount, theme, title));
    // The two count labels exist only once metaPill has filled in the members, so they are named
    // after both calls.
    m_conditionCount->setObjectName(QStringLiteral("conditionCount"));
    m_actionCount->setObjectName(QStringLiteral("actionCount"));
    m_runCount = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(10), title);
    m_runCount->setObjectName(QStringLiteral("runCount"));
    // Shown by refreshRunCount when the model has a run count for the rule.
    m_runCount->hide();
    meta->addWidget(m_runCount);
    meta->addStretch(1);
    titleStack->addLayout(meta);
    // The title is the one stretching item in the row, so it takes the spare width and pushes the
    // three buttons to the right edge.
    row->addWidget(title, 1);
    row->addSpacing(8);

    m_copy = new IconButton(QStringLiteral("doc.on.doc"), theme, ButtonRole::none, header);
    m_copy->setObjectName(QStringLiteral("copyButton"));
    m_copy->setAccessibleName(QStringLiteral("Copy rule to folder"));
    m_edit = new IconButton(QStringLiteral("pencil"), theme, ButtonRole::none, header);
    m_edit->setObjectName(QStringLiteral("editButton"));
    m_edit->setAccessibleName(QStringLiteral("Edit rule"));
    m_delete = new IconButton(QStringLiteral("trash"), theme, ButtonRole::destructive, header);
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    m_delete->setAccessibleName(QStringLiteral("Delete rule"));
    for (auto* button : { m_copy, m_edit, m_delete })
        row->addWidget(button);
    m_layout->addWidget(header);

    // The chevron and the title both just ask for the change. m_expanded stays as it is until the
    // owner answers through setState.
    connect(m_expand, &QAbstractButton::clicked, this, &RuleCard::toggleExpandedRequested);
    connect(m_titleButton, &QAbstractButton::clicked, this, &RuleCard::toggleExpandedRequested);
    connect(m_copy, &QAbstractButton::clicked, this, &RuleCard::copyRequested);
    connect(m_edit, &QAbstractButton::clicked, this, &RuleCard::editRequested);
    // The model reloads the rules after both, and the list then rebuilds
    // this card (or drops it); the card keeps nothing of its own.
    connect(m_switch, &MiraboSwitch::checkedEdited, this, [this](bool on) {
        // A local copy, so the argument stays valid even if the reload overwrites m_rule or drops
        // the card before the call returns.
        const Rule rule = m_rule;
        m_model.toggleRule(rule, on);
    });
    connect(m_delete, &QAbstractButton::clicked, this, [this] {
        const Rule rule = m_rule;
        m_model.deleteRule(rule);
    });
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

// The comparisons with the old values must come before the members are overwritten. The first call
// always counts as a rule change, because m_hasRule is still false, and so fills in every label.
void RuleCard::setState(const Rule& rule, int order, bool isExpanded, bool isSelected)
{
    // Names compare as bytes: the model's equality treats canonically
    // equivalent spellings as one, which would leave the old one on screen.
    const bool ruleChanged = !m_hasRule || !(rule == m_rule) || rule.name != m_rule.name;
    // Selection and order do not affect the details, so a change in either repaints the card
    // without rebuilding them.
    const bool detailsChanged = ruleChanged || isExpanded != m_expanded;
    const bool look = ruleChanged || isExpanded != m_expanded || isSelected != m_selected || order != m_order;
    m_rule = rule;
    m_hasRule = true;
    m_order = order;
    m_expanded = isExpanded;
    m_selected = isSelected;
    setProperty("ruleId", QString::fromStdString(rule.id));

    m_expand->setState(order, isExpanded);
    // Also when the rule is unchanged: a flip the store refused leaves the
    // rule as it was, and the switch must go back to what is stored.
    if (m_switch->isChecked() != rule.enabled)
        m_switch->setChecked(rule.enabled);
    if (ruleChanged) {
        m_name->setText(displayText(rule.name));
        m_conditionCount->setText(QString::number(qsizetype(rule.conditions.size())));
        m_actionCount->setText(QString::number(qsizetype(rule.actions.size())));
        m_switch->setAccessibleName(QStringLiteral("Enabled"));
        // An unsupported rule shows the notice and cannot be copied or edited; the delete button
        // is left as it is.
        m_notice->setVisible(!rule.isSupported());
        m_copy->setEnabled(rule.isSupported());
        m_edit->setEnabled(rule.isSupported());
        setAccessibleName(displayText(rule.name));
        // The effect is present only while the card is dimmed. An existing one is reused with the
        // new opacity, and at full opacity it is removed; the widget owns the effect, so passing
        // null also deletes it.
        const double opacity = RuleCardModel::opacity(rule);
        if (opacity < 1.0) {
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
            if (!effect) {
                effect = new QGraphicsOpacityEffect(this);
                setGraphicsEffect(effect);
            }
            effect->setOpacity(opacity);
        } else if (graphicsEffect()) {
            setGraphicsEffect(nullptr);
        }
        refreshRunCount();
    }
    if (detailsChanged)
        rebuildDetails();
    if (look)
        update();
}

void RuleCard::refreshRunCount()
{
    const auto count = RuleCardModel::runCount(m_model.runStats(m_rule));
    // Every card hears each reload of the statistics: only a change may
    // cost a relayout.
    const QString text = count ? count->text : QString();
    const QString help = count ? count->help : QString();
    // The last test is true when the label's visibility already matches: not hidden with a count,
    // or hidden without one. isHidden reads the label's own flag, whereas isVisible would also be
    // false whenever the card itself is not on screen.
    if (text == m_runCount->text() && help == m_runCount->toolTip() && m_runCount->isHidden() != count.has_value())
        return;
    m_runCount->setVisible(count.has_value());
    m_runCount->setText(text);
    m_runCount->setToolTip(help);
}

// Throws the old details away and builds new ones from m_rule, so m_rule and m_expanded must
// already be current. For a collapsed card it stops after the removal, which leaves details()
// null.
void RuleCard::rebuildDetails()
{
    // Deleting the widget also takes it out of m_layout, and deleting null on the first call does
    // nothing.
    delete m_details;
    m_details = nullptr;
    if (!m_expanded)
        return;
    m_details = new QWidget(this);
    m_details->setObjectName(QStringLiteral("cardDetails"));
    auto* layout = new QVBoxLayout(m_details);
    layout->setContentsMargins(12, 0, 12, 12);
    layout->setSpacing(12);
    auto* divider = themedDivider(m_theme, m_details);
    divider->setObjectName(QStringLiteral("divider"));
    layout->addWidget(divider);
    if (m_rule.isSupported()) {
        layout->addWidget(new RuleDetailsView(m_rule, m_theme, m_details));
    } else {
        auto* text = new ThemeLabel(m_theme, &MiraboTheme::secondaryText, themeFont(12), m_details);
        text->setObjectName(QStringLiteral("unsupportedDetails"));
        text->setText(QStringLiteral("This version of Mirabo can't show this rule's details."));
        text->setWordWrap(true);
        layout->addWidget(text);
    }
    // Appended last, after the notice and the header added in the constructor, so the details open
    // below the header.
    m_layout->addWidget(m_details);
}

// The cheap path for a change of selection alone: only the border depends on it, so a repaint is
// enough.
void RuleCard::setSelected(bool isSelected)
{
    if (isSelected == m_selected)
        return;
    m_selected = isSelected;
    update();
}

QColor RuleCard::borderColor() const
{
    switch (border()) {
    case RuleCardModel::Border::selected:
        return m_theme.accent();
    case RuleCardModel::Border::expanded:
        return withOpacity(m_theme.accent(), 0.55);
    case RuleCardModel::Border::plain:
        break;
    }
    return m_theme.surfaceBorder();
}

// Uses the notice's geometry, so the result is right only after the layout has run. QRect's
// bottom() is the last row inside: a notice at y = 0 with height 24 has bottom 23, and the surface
// starts at 24.
QRect RuleCard::surfaceRect() const
{
    if (m_notice->isHidden())
        return rect();
    return rect().adjusted(0, m_notice->geometry().bottom() + 1, 0, 0);
}

void RuleCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = RuleCardModel::borderWidth(border());
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_theme.surface());
    const QRectF surface(surfaceRect());
    painter.drawRoundedRect(surface, 12, 12);
    // Drawn inside the edge, so the border never leaves the card.
    const qreal inset = width / 2;
    // A pen is centred on its path, so the path moves in by half the width. A border 2 wide gives
    // an inset of 1 and a radius of 11, and the stroke then covers the outer 2 pixels, following
    // the surface's 12 radius corner.
    painter.setPen(QPen(borderColor(), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(surface.adjusted(inset, inset, -inset, -inset), 12 - inset, 12 - inset);
}

} // namespace mirabo

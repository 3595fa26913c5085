/*
 * Draws a push button as a pop-up choice and fills its menu with typed values. A pick travels from
 * QMenu::triggered through chosen, as a QVariant, to the subclass, which turns it back into an
 * enum or a byte string and emits its own signal. The three enum menus leave their title alone on
 * a pick, so their owner must call setSelection to show the new choice; the string menu updates
 * itself before it emits.
 */
#include "screens/EditorMenus.h"

#include "components/SystemIcons.h"
#include "components/ThemeLabel.h"
#include "model/RuleSchema.h"
#include "screens/RuleEditorLogic.h"

#include <QMenu>
#include <QPainter>

namespace mirabo {

namespace {

// A string_view need not end in a zero byte, so the length is passed along with the pointer.
QString fromView(std::string_view view)
{
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

constexpr int menuHeight = 32;

} // namespace

RuleSelectMenu::RuleSelectMenu(MiraboTheme& theme, QWidget* parent)
    : QPushButton(parent)
    , m_theme(theme)
    , m_menu(new QMenu(this))
{
    setObjectName(QStringLiteral("ruleSelectMenu"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMenu(m_menu);
    // In a QDialog a push button is auto-default, and Enter could then open this menu instead of
    // pressing the dialog's own default button.
    setAutoDefault(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Only an action with data counts as a choice. An int 0 or an empty byte array is still a
    // valid QVariant, so such values do get through.
    connect(m_menu, &QMenu::triggered, this, [this](QAction* action) {
        if (action->data().isValid())
            emit chosen(action->data());
    });
    // Colours are read from the theme at paint time, so a repaint is all a theme change needs.
    connect(&m_theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

void RuleSelectMenu::setTitle(const QString& title)
{
    m_title = title;
    // The title is painted by hand and never set as the button's text, so assistive tools learn it
    // from here.
    setAccessibleName(title);
    setToolTip({});
    // The width follows the choice: a longer title must not stay cut to the
    // width of the one before.
    updateGeometry();
    update();
}

// The menu owns the returned action. An item given an invalid QVariant is shown, but picking it
// emits nothing and items() leaves it out.
QAction* RuleSelectMenu::addItem(const QString& itemText, const QVariant& value, const QString& symbol)
{
    auto* action = m_menu->addAction(menuItemText(itemText));
    action->setData(value);
    if (!symbol.isEmpty())
        action->setIcon(systemIcon(symbol));
    return action;
}

void RuleSelectMenu::addSection(const QString& title)
{
    m_menu->addSection(menuItemText(title));
}

std::vector<QAction*> RuleSelectMenu::items() const
{
    std::vector<QAction*> result;
    for (auto* action : m_menu->actions()) {
        if (!action->isSeparator() && action->data().isValid())
            result.push_back(action);
    }
    return result;
}

// A title 100 wide asks for 142; one 300 wide is capped at 240 + 42 = 282 and is cut when painted.
QSize RuleSelectMenu::sizeHint() const
{
    const QFontMetrics metrics(themeFont(12));
    // The padding and chevron take 40; a whole pixel more, since the text
    // is laid out at fractional widths that the advance rounds off.
    return { std::min(metrics.horizontalAdvance(m_title), 240) + 42, menuHeight };
}

QSize RuleSelectMenu::minimumSizeHint() const
{
    return { 60, menuHeight };
}

void RuleSelectMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The base class paints nothing here, so the border colour is what shows keyboard focus.
    const QColor border = hasFocus() ? m_theme.accent() : m_theme.surfaceBorder();
    paintSurface(painter, box, 8, m_theme.surface(), border);

    const int chevronSize = 10;
    const QRect chevron(width() - 10 - chevronSize, (height() - chevronSize) / 2, chevronSize, chevronSize);
    painter.drawPixmap(chevron,
        symbolPixmap(QStringLiteral("chevron.up.chevron.down"), chevronSize, m_theme.secondaryText(),
            devicePixelRatioF()));

    const QFont font = themeFont(12);
    painter.setFont(font);
    painter.setPen(m_theme.primaryText());
    // At a width of 142 the chevron starts at 122 and the text runs from 10 to 112, so 40 in all
    // is kept from the text. sizeHint counts on that sum.
    const QRect textRect(10, 0, chevron.left() - 4 - 6 - 10, height());
    const QString shown = QFontMetrics(font).elidedText(m_title, Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

ConditionKindMenu::ConditionKindMenu(MiraboTheme& theme, QWidget* parent)
    : RuleSelectMenu(theme, parent)
{
    setObjectName(QStringLiteral("conditionKindMenu"));
    // A group without a title adds its items with no header, so they follow straight on from the
    // group before.
    for (const auto& group : RuleSchema::conditionKindGroups()) {
        if (group.title)
            addSection(QString::fromStdString(*group.title));
        for (const auto kind : group.kinds)
            addItem(fromView(label(kind)), static_cast<int>(kind), fromView(iconSystemName(kind)));
    }
    connect(this, &RuleSelectMenu::chosen, this,
        [this](const QVariant& value) { emit kindChosen(static_cast<ConditionKind>(value.toInt())); });
}

// Changes the title only: no signal is emitted, so an owner can call this from its kindChosen
// handler without a loop.
void ConditionKindMenu::setSelection(ConditionKind kind)
{
    setTitle(fromView(label(kind)));
}

// The span is read only while the menu is built, so the operators need not outlive the
// constructor.
ConditionOperatorMenu::ConditionOperatorMenu(std::span<const Operator> operators, MiraboTheme& theme, QWidget* parent)
    : RuleSelectMenu(theme, parent)
{
    setObjectName(QStringLiteral("conditionOperatorMenu"));
    for (const auto op : operators)
        addItem(fromView(label(op)), static_cast<int>(op));
    connect(this, &RuleSelectMenu::chosen, this,
        [this](const QVariant& value) { emit operatorChosen(static_cast<Operator>(value.toInt())); });
}

void ConditionOperatorMenu::setSelection(Operator op)
{
    setTitle(fromView(label(op)));
}

ActionKindMenu::ActionKindMenu(MiraboTheme& theme, QWidget* parent)
    : RuleSelectMenu(theme, parent)
{
    setObjectName(QStringLiteral("actionKindMenu"));
    for (const auto& group : RuleSchema::actionKindGroups()) {
        if (group.title)
            addSection(QString::fromStdString(*group.title));
        for (const auto kind : group.kinds)
            addItem(fromView(label(kind)), static_cast<int>(kind), fromView(iconSystemName(kind)));
    }
    connect(this, &RuleSelectMenu::chosen, this,
        [this](const QVariant& value) { emit kindChosen(static_cast<ActionKind>(value.toInt())); });
}

void ActionKindMenu::setSelection(ActionKind kind)
{
    setTitle(fromView(label(kind)));
}

// The label must hold a function, since it is called for each option and for each selection. The
// parameter has been moved from by the time the body runs, hence m_label below.
StringSelectMenu::StringSelectMenu(
    const std::vector<std::string>& options, Label label, MiraboTheme& theme, QWidget* parent)
    : RuleSelectMenu(theme, parent)
    , m_label(std::move(label))
{
    setObjectName(QStringLiteral("stringSelectMenu"));
    // Kept as bytes, because a QString would replace those that are not valid UTF-8 and the value
    // could not come back unchanged.
    for (const auto& option : options)
        addItem(m_label(option), QByteArray::fromStdString(option));
    connect(this, &RuleSelectMenu::chosen, this, [this](const QVariant& value) {
        // Stored before the signal goes out, so a slot that reads selection() already sees the new
        // value.
        m_selection = value.toByteArray().toStdString();
        setTitle(m_label(m_selection));
        emit selectionChosen(m_selection);
    });
}

void StringSelectMenu::setSelection(const std::string& selection)
{
    m_selection = selection;
    setTitle(m_label(selection));
}

QString StringSelectMenu::verbatim(const std::string& value)
{
    return QString::fromStdString(value);
}

} // namespace mirabo

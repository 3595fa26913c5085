/*
 * Paints the application's buttons on top of QAbstractButton, which supplies clicks, focus and the
 * pressed state. For capsules and round buttons one outline, shape(), serves both the hit test and
 * the painting, and the label is a separate virtual step that subclasses replace. Symbol-and-title
 * buttons get font, sizes and colour from look(), which the size hint and the painting both read,
 * so the two agree. Theme colours are looked up at paint time, so a theme change needs only a
 * repaint.
 */
#include "components/Buttons.h"

#include "components/SystemIcons.h"
#include "components/ThemeLabel.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace mirabo {

namespace {

constexpr int kIconButtonSize = 28;
constexpr int kPaddingX = 14;
constexpr int kPaddingY = 7;

QFont buttonFont(ButtonStyle style)
{
    return themeFont(12, style == ButtonStyle::primary ? QFont::DemiBold : QFont::Medium);
}

} // namespace

QColor buttonLabelColor(ButtonStyle style, ButtonRole role, const MiraboTheme& theme)
{
    switch (style) {
    case ButtonStyle::primary:
        // The role is ignored here: a destructive primary button keeps its white label.
        return QColor(Qt::white);
    case ButtonStyle::secondary:
        return role == ButtonRole::destructive ? theme.danger() : theme.primaryText();
    case ButtonStyle::icon:
        return role == ButtonRole::destructive ? theme.danger() : theme.secondaryText();
    }
    return theme.primaryText();
}

StyledButton::StyledButton(ButtonStyle style, MiraboTheme& theme, ButtonRole role, QWidget* parent)
    : QAbstractButton(parent)
    , m_theme(theme)
    , m_style(style)
    , m_role(role)
{
    setFont(buttonFont(style));
    // Keyboard users reach every button by Tab; a mouse press takes no focus,
    // so the ring appears only for keyboard navigation.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
    // update() has several overloads, so the one without arguments is picked explicitly; passing
    // this ends the connection with the button.
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

void StyledButton::setRole(ButtonRole role)
{
    m_role = role;
    update();
}

QSize StyledButton::sizeHint() const
{
    if (m_style == ButtonStyle::icon)
        return { kIconButtonSize, kIconButtonSize };
    const QFontMetrics metrics(font());
    // Padding counts on both sides: a title 40 wide in a font 15 high gives 40 + 28 by 15 + 14,
    // that is 68 by 29.
    return { metrics.horizontalAdvance(text()) + 2 * kPaddingX, metrics.height() + 2 * kPaddingY };
}

QPainterPath StyledButton::shape() const
{
    QPainterPath path;
    const QRectF bounds = rect();
    if (m_style == ButtonStyle::icon) {
        // The circle takes the shorter side and sits in the middle, so it stays round even in a
        // stretched button: in 60 by 28 it is 28 across.
        const qreal side = qMin(bounds.width(), bounds.height());
        path.addEllipse(QRectF(bounds.center() - QPointF(side / 2, side / 2), QSizeF(side, side)));
    } else {
        const qreal radius = bounds.height() / 2;
        path.addRoundedRect(bounds, radius, radius);
    }
    return path;
}

bool StyledButton::hitButton(const QPoint& pos) const
{
    // A position names a pixel by its top left corner; the added half tests the pixel's centre, so
    // opposite edges of the shape are treated alike.
    return shape().contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void StyledButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = shape();
    const QRectF box = path.boundingRect();
    const qreal radius = m_style == ButtonStyle::icon ? box.width() / 2 : box.height() / 2;
    if (m_style == ButtonStyle::primary) {
        // A pressed primary button dims its fill alone and keeps the label at full strength; the
        // other styles lower the painter's opacity, which also fades border, label and focus ring.
        paintSurface(painter, box, radius, withOpacity(m_theme.accent(), isDown() ? 0.7 : 1.0), QColor());
    } else {
        if (isDown())
            painter.setOpacity(0.6);
        paintSurface(painter, box, radius, m_theme.surface(), m_theme.surfaceBorder());
    }
    paintLabel(painter, box);
    // An accent ring would match the primary button's accent fill, hence white there.
    if (hasFocus())
        paintFocusRing(painter, box, radius, m_style == ButtonStyle::primary ? QColor(Qt::white) : m_theme.accent());
}

void StyledButton::paintLabel(QPainter& painter, const QRectF& box)
{
    painter.setPen(labelColor());
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
}

PrimaryButton::PrimaryButton(const QString& text, MiraboTheme& theme, QWidget* parent)
    : StyledButton(ButtonStyle::primary, theme, ButtonRole::none, parent)
{
    setText(text);
}

SecondaryButton::SecondaryButton(const QString& text, MiraboTheme& theme, ButtonRole role, QWidget* parent)
    : StyledButton(ButtonStyle::secondary, theme, role, parent)
{
    setText(text);
}

IconButton::IconButton(const QString& symbol, MiraboTheme& theme, ButtonRole role, QWidget* parent)
    : StyledButton(ButtonStyle::icon, theme, role, parent)
    , m_symbol(symbol)
{
    setFixedSize(kIconButtonSize, kIconButtonSize);
}

void IconButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    update();
}

void IconButton::paintLabel(QPainter& painter, const QRectF& box)
{
    const QPixmap glyph = symbolPixmap(m_symbol, 12, labelColor(), devicePixelRatioF());
    // Centred by its logical size, the unit of box; a count of device pixels would put the glyph
    // off centre on a scaled screen.
    const QSizeF size = glyph.deviceIndependentSize();
    painter.drawPixmap(QPointF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2), glyph);
}

SymbolTextButton::SymbolTextButton(const QString& title, const QString& symbol, MiraboTheme& theme, QWidget* parent)
    : QAbstractButton(parent)
    , m_theme(theme)
    , m_symbol(symbol)
{
    setText(title);
    setFocusPolicy(Qt::TabFocus);
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

QSize SymbolTextButton::labelSize() const
{
    // look() is pure virtual in this class, so neither this method nor paintLabel() may be called
    // from its constructor.
    const Look l = look();
    const QFontMetrics metrics(l.font);
    return { l.symbolSize + l.spacing + metrics.horizontalAdvance(text()), qMax(l.symbolSize, metrics.height()) };
}

void SymbolTextButton::paintLabel(QPainter& painter, const QRect& rect) const
{
    const Look l = look();
    const QSize size = labelSize();
    const int left = rect.x() + (rect.width() - size.width()) / 2;
    const int middle = rect.y() + rect.height() / 2;
    const QPixmap glyph = symbolPixmap(m_symbol, l.symbolSize, l.color, devicePixelRatioF());
    painter.drawPixmap(QPointF(left, middle - l.symbolSize / 2.0), glyph);
    painter.setFont(l.font);
    painter.setPen(l.color);
    // QRect::right() is x + width - 1, hence the + 1. With a symbol of 10, a spacing of 4 and a
    // label 74 wide in a rect 100 wide, left is 13, the text starts at 27 and gets 99 - 13 - 10 -
    // 4 + 1 = 73.
    const QRect textRect(
        left + l.symbolSize + l.spacing, rect.y(), rect.right() - left - l.symbolSize - l.spacing + 1, rect.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        painter.fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
    if (hasFocus())
        paintFocusRing(painter, this->rect(), 6, m_theme.accent());
}

QuickPanelFooterButton::QuickPanelFooterButton(
    const QString& title, const QString& symbol, MiraboTheme& theme, QWidget* parent)
    : SymbolTextButton(title, symbol, theme, parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

SymbolTextButton::Look QuickPanelFooterButton::look() const
{
    return { 10, themeFont(11, QFont::Medium), 4, m_theme.primaryText() };
}

QSize QuickPanelFooterButton::sizeHint() const
{
    return labelSize() + QSize(0, 14);
}

void QuickPanelFooterButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        painter.setOpacity(0.6);
    paintSurface(painter, rect(), 10, m_theme.surface(), m_theme.surfaceBorder());
    paintLabel(painter, rect());
}

FooterLink::FooterLink(const QString& title, const QString& symbol, MiraboTheme& theme, QWidget* parent)
    : SymbolTextButton(title, symbol, theme, parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

SymbolTextButton::Look FooterLink::look() const
{
    return { 11, themeFont(12), 5, m_theme.secondaryText() };
}

QSize FooterLink::sizeHint() const
{
    return labelSize() + QSize(4, 4);
}

void FooterLink::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        painter.setOpacity(0.6);
    paintLabel(painter, rect());
}

namespace {

// Keeps a widget's opacity in step with its enabled state. It is a child of the widget it watches,
// so it is deleted with it.
class DisabledFade : public QObject {
public:
    explicit DisabledFade(QWidget* button)
        : QObject(button)
    {
        button->installEventFilter(this);
        // The widget may be disabled already, and no event would come for that.
        apply(button);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange)
            apply(static_cast<QWidget*>(watched));
        // The event is only observed; returning true would keep it from the widget.
        return false;
    }

private:
    static void apply(QWidget* button)
    {
        if (button->isEnabled()) {
            // Setting an effect deletes the one before it, so repeated changes leave nothing
            // behind, and an enabled button is painted without the detour through an effect.
            button->setGraphicsEffect(nullptr);
            return;
        }
        auto* fade = new QGraphicsOpacityEffect(button);
        fade->setOpacity(disabledButtonOpacity);
        button->setGraphicsEffect(fade);
    }
};

} // namespace

void fadeWhenDisabled(QWidget* button)
{
    new DisabledFade(button);
}

SettingsActionButton::SettingsActionButton(const QString& text, MiraboTheme& theme, QWidget* parent)
    : StyledButton(ButtonStyle::secondary, theme, ButtonRole::none, parent)
{
    setText(text);
    fadeWhenDisabled(this);
}

void SettingsActionButton::paintLabel(QPainter& painter, const QRectF& box)
{
    // labelColor() is not virtual, so the accent is brought in by replacing the whole label step.
    painter.setPen(m_theme.accent());
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
}

SettingsActionRow::SettingsActionRow(const QString& title, const std::optional<QString>& subtitle,
    const QString& buttonTitle, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    auto* texts = settingsTitleStack(theme, title, subtitle);
    row->addLayout(texts, 1);
    // Created without a parent: addWidget() below hands it to this row, which then deletes it.
    m_button = new SettingsActionButton(buttonTitle, theme);
    m_button->setObjectName(QStringLiteral("button"));
    connect(m_button, &QAbstractButton::clicked, this, &SettingsActionRow::triggered);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
}

} // namespace mirabo

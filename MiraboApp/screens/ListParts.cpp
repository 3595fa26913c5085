/*
 * Shared drawing helpers and widgets for the app's list screens. Two helpers paint straight into a
 * caller's painter, one turns a history status into a theme colour, and another builds the
 * placeholder for an empty list. The card with the switch keeps no pause state of its own: an edit
 * goes to the model, the model's pausedChanged signal comes back, and the switch and its subtitle
 * are rewritten from the model.
 */
#include "screens/ListParts.h"

#include "components/Switch.h"
#include "components/SystemIcons.h"
#include "components/ThemeLabel.h"
#include "model/AppModel.h"

#include <QLabel>
#include <QVBoxLayout>

#include <QPainter>

namespace mirabo {

void paintCardPiece(
    QPainter& painter, const QRectF& rect, CardPiece piece, qreal radius, const QColor& fill, const QColor& border)
{
    // The whole card's shape, stretched past the piece where the card goes
    // on, and clipped to the piece.
    const qreal reach = radius * 2 + 2;
    // With radius 12 the reach is 26, so a top piece spanning y 0 to 40 draws a shape down to 66;
    // its lower corners and lower border fall outside the clip and the sides run on unbroken.
    QRectF shape = rect;
    if (piece == CardPiece::top || piece == CardPiece::middle)
        shape.setBottom(rect.bottom() + reach);
    if (piece == CardPiece::bottom || piece == CardPiece::middle)
        shape.setTop(rect.top() - reach);
    // The clip set here replaces the caller's, so it has to be undone before returning.
    painter.save();
    painter.setClipRect(rect);
    paintSurface(painter, shape, radius, fill, border);
    painter.restore();
}

void paintDivider(QPainter& painter, const QRect& rect, int leadingInset, const MiraboTheme& theme)
{
    // QRect::bottom() is top + height - 1, so the line is the last pixel row inside the rect: y 39
    // for a row at 0 that is 40 high.
    const int y = rect.bottom();
    painter.fillRect(QRect(rect.left() + leadingInset, y, rect.width() - leadingInset, 1), theme.divider());
}

QColor statusTintColor(StatusTint tint, const MiraboTheme& theme)
{
    switch (tint) {
    case StatusTint::accent:
        return theme.accent();
    case StatusTint::secondary:
        return theme.secondaryText();
    case StatusTint::danger:
        return theme.danger();
    case StatusTint::orange:
        return theme.standard(StandardColor::orange);
    }
    return theme.secondaryText();
}

WatchingCard::WatchingCard(
    AppModel& model, QString watchingSubtitle, QString pausedSubtitle, MiraboTheme& theme, QWidget* parent)
    : GlassCard(theme, parent)
    , m_model(model)
    , m_watchingSubtitle(std::move(watchingSubtitle))
    , m_pausedSubtitle(std::move(pausedSubtitle))
{
    setObjectName(QStringLiteral("watchingCard"));
    m_row = new ToggleRow(QStringLiteral("Watching"), QString(), theme);
    m_row->setObjectName(QStringLiteral("watchingToggle"));
    m_row->toggle()->setAccessibleName(QStringLiteral("Watching"));
    addRow(m_row);
    // The tray panel is narrow; its subtitle wraps rather than being cut.
    if (auto* subtitle = m_row->findChild<QLabel*>(QStringLiteral("subtitle")))
        subtitle->setWordWrap(true);
    // The switch shows the opposite of paused, so equal values mean the two disagree: switched on
    // (true) while paused (true) needs a toggle. Otherwise the model already has the wanted state,
    // and toggling would reverse it.
    connect(m_row, &ToggleRow::checkedEdited, this, [this](bool watching) {
        if (watching == m_model.paused())
            m_model.togglePaused();
        else
            refresh();
    });
    connect(&m_model, &AppModel::pausedChanged, this, &WatchingCard::refresh);
    refresh();
}

void WatchingCard::refresh()
{
    const bool paused = m_model.paused();
    m_row->setChecked(!paused);
    if (auto* subtitle = m_row->findChild<QLabel*>(QStringLiteral("subtitle")))
        subtitle->setText(paused ? m_pausedSubtitle : m_watchingSubtitle);
}

// The widget is returned without a parent, so the caller must place it in a layout or give it one.
// The labels need none here, because the layout already sits on the widget and adopts them.
QWidget* makeEmptyState(const QString& objectName, const QString& symbol, const QString& title, const QString& text,
    int verticalPadding, MiraboTheme& theme)
{
    auto* empty = new QWidget;
    empty->setObjectName(objectName);
    auto* column = new QVBoxLayout(empty);
    column->setContentsMargins(0, verticalPadding, 0, verticalPadding);
    column->setSpacing(8);
    auto* icon = new QLabel;
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(symbolPixmap(symbol, 28, theme.secondaryText()));
    column->addWidget(icon);
    auto* titleLabel = new ThemeLabel(theme, &MiraboTheme::primaryText, themeFont(13, QFont::Medium));
    titleLabel->setText(title);
    titleLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(titleLabel);
    auto* textLabel = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(11));
    textLabel->setText(text);
    textLabel->setAlignment(Qt::AlignCenter);
    textLabel->setWordWrap(true);
    column->addWidget(textLabel);
    return empty;
}

} // namespace mirabo

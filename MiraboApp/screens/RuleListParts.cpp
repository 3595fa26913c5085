/*
 * Small widgets and helpers the rules page is built from: a label that cuts its text, a symbol, a
 * tinted badge, an opaque background and selectable text. Colours are passed as functions of the
 * theme, not as values, so they can be asked again when the theme reports a change. The badge asks
 * while painting, whereas the symbol bakes its colour into a pixmap and has to be rendered anew.
 */
#include "screens/RuleListParts.h"

#include "components/SystemIcons.h"

#include <QPainter>

#include <algorithm>

namespace mirabo {

ElidedLabel::ElidedLabel(
    MiraboTheme& theme, ThemeColorFn color, const QFont& font, Qt::TextElideMode mode, QWidget* parent)
    : ThemeLabel(theme, std::move(color), font, parent)
    , m_mode(mode)
{
    setWordWrap(false);
    // With an ignored width the layout may make the label narrower than its text, which is what
    // lets refresh() cut it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text)
{
    // An unchanged text is skipped only once something is shown; an empty label goes through the
    // full update.
    if (text == m_full && !this->text().isEmpty())
        return;
    m_full = text;
    refresh();
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // The label's own measure of its line can exceed the font's height by
    // the low strokes of g, p and _ (and by taller fallback glyphs); less
    // would cut them off.
    const int lineHeight = std::max(fontMetrics().height() + margins.top() + margins.bottom(), QLabel::sizeHint().height());
    // The width is measured on the full text, not the cut one, so a label that was cut still asks
    // for the room it needs to show everything.
    return { fontMetrics().horizontalAdvance(m_full) + margins.left() + margins.right() + 2, lineHeight };
}

QSize ElidedLabel::minimumSizeHint() const
{
    return { 0, sizeHint().height() };
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    ThemeLabel::resizeEvent(event);
    refresh();
}

void ElidedLabel::refresh()
{
    // Before the first layout the width can be zero; the full text is then set, and resizeEvent
    // cuts it later.
    const int width = contentsRect().width();
    const QString shown = width > 0 ? fontMetrics().elidedText(m_full, m_mode, width) : m_full;
    if (shown != text())
        QLabel::setText(shown);
    // The tooltip shows the whole text, escaped, since Qt reads tooltips
    // that look like markup as markup.
    setToolTip(shown == m_full ? QString() : plainToolTip(m_full));
}

SymbolLabel::SymbolLabel(const QString& symbol, int pixelSize, ThemeColorFn color, MiraboTheme& theme, QWidget* parent)
    : QLabel(parent)
    , m_theme(theme)
    , m_symbol(symbol)
    , m_size(pixelSize)
    , m_color(std::move(color))
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setMinimumSize(pixelSize, pixelSize);
    refresh();
    connect(&theme, &MiraboTheme::changed, this, &SymbolLabel::refresh);
}

void SymbolLabel::setSymbol(const QString& symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    refresh();
}

void SymbolLabel::setColor(ThemeColorFn color)
{
    // Colour functions are not compared, so setting one redraws even if it is the same. Callers
    // use this when the state behind the function has changed.
    m_color = std::move(color);
    refresh();
}

void SymbolLabel::refresh()
{
    // The colour is fixed in the pixmap here; a plain repaint would show the old one.
    setPixmap(symbolPixmap(m_symbol, m_size, m_color(m_theme), devicePixelRatioF()));
}

TintedBadge::TintedBadge(const QString& text, ThemeColorFn color, Look look, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_color(std::move(color))
    , m_look(std::move(look))
    , m_theme(theme)
{
    setFont(m_look.font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

QSize TintedBadge::sizeHint() const
{
    const QFontMetrics metrics(font());
    return { metrics.horizontalAdvance(m_text) + 2 * m_look.horizontalPadding,
        metrics.height() + 2 * m_look.verticalPadding };
}

void TintedBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor color = m_color(m_theme);
    // A negative radius becomes half the height: a badge 18 high gets 9, so its ends are half
    // circles.
    const qreal radius = m_look.radius < 0 ? height() / 2.0 : m_look.radius;
    paintSurface(painter, rect(), radius, withOpacity(color, m_look.fillOpacity),
        m_look.outlineOpacity > 0 ? withOpacity(color, m_look.outlineOpacity) : QColor());
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_text);
}

void paintOpaque(QWidget* widget, MiraboTheme& theme)
{
    const auto apply = [widget, &theme] {
        // Starts from the widget's own palette so that its other colours are kept.
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, theme.background());
        widget->setPalette(palette);
    };
    widget->setAutoFillBackground(true);
    apply();
    // With the widget as context, the connection ends when the widget is destroyed, so the
    // captured pointer is not used after that.
    QObject::connect(&theme, &MiraboTheme::changed, widget, apply);
}

void makeSelectable(QLabel* label)
{
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setCursor(Qt::IBeamCursor);
}

} // namespace mirabo

/*
 * Draws the tile afresh on each paint, asking the look's colour functions for their current
 * colours, so a theme change needs nothing more than a repaint.
 */
#include "components/SymbolTile.h"

#include "components/SystemIcons.h"

#include <QPainter>

namespace mirabo {

SymbolTile::SymbolTile(const QString& symbol, Look look, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_look(std::move(look))
    , m_theme(theme)
{
    setFixedSize(m_look.side, m_look.side);
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

void SymbolTile::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    update();
}

void SymbolTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSurface(painter, rect(), m_look.radius, fillColor(), QColor());
    const QPixmap glyph = symbolPixmap(m_symbol, m_look.symbolSize, symbolColor(), devicePixelRatioF());
    const QSizeF size = glyph.deviceIndependentSize();
    // Centred by logical size, not device pixels: a 20-wide glyph in a 40-wide tile starts at 10
    // on any screen.
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), glyph);
}

} // namespace mirabo

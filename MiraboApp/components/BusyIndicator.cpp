/*
 * Draws a three-quarter arc that a timer moves on by 30 degrees every 80 ms, about one turn a
 * second; the show and hide events start and stop that timer.
 */
#include "components/BusyIndicator.h"

#include <QPainter>

namespace mirabo {

BusyIndicator::BusyIndicator(MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
{
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("Loading"));
    m_turn.setInterval(80);
    connect(&m_turn, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void BusyIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_turn.start();
}

void BusyIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_turn.stop();
}

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_theme.secondaryText(), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    // drawArc() counts in sixteenths of a degree, counter-clockwise, so the negated angle makes
    // the arc turn clockwise.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

} // namespace mirabo

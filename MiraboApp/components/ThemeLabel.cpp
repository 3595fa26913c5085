#include "components/ThemeLabel.h"

#include <QFrame>
#include <QPainter>
#include <QTextDocument>
#include <QVBoxLayout>

namespace mirabo {

ThemeLabel::ThemeLabel(MiraboTheme& theme, ThemeColorFn color, const QFont& font, QWidget* parent)
    : QLabel(parent)
    , m_theme(theme)
    , m_color(std::move(color))
{
    setTextFormat(Qt::PlainText);
    setFont(font);
    applyColor();
    connect(&theme, &MiraboTheme::changed, this, &ThemeLabel::applyColor);
}

void ThemeLabel::setElided(bool elided)
{
    m_elided = elided;
    setWordWrap(false);
    updateGeometry();
    update();
}

void ThemeLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    update();
}

void ThemeLabel::setColor(ThemeColorFn color)
{
    m_color = std::move(color);
    applyColor();
}

QColor ThemeLabel::textColor() const
{
    return m_color(m_theme);
}

void ThemeLabel::applyColor()
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, m_color(m_theme));
    setPalette(palette);
}

QString ThemeLabel::displayedText() const
{
    if (!m_elided)
        return text();
    return fontMetrics().elidedText(text(), m_elideMode, contentsRect().width());
}

QSize ThemeLabel::minimumSizeHint() const
{
    if (!m_elided)
        return QLabel::minimumSizeHint();
    return { 0, QLabel::minimumSizeHint().height() };
}

void ThemeLabel::paintEvent(QPaintEvent* event)
{
    if (!m_elided) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(textColor());
    painter.setFont(font());
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, displayedText());
}

QLayout* settingsTitleStack(MiraboTheme& theme, const QString& title, const std::optional<QString>& subtitle)
{
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel = new ThemeLabel(theme, &MiraboTheme::primaryText, themeFont(13, QFont::DemiBold));
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setText(title);
    texts->addWidget(titleLabel);
    if (subtitle) {
        auto* subtitleLabel = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(11));
        subtitleLabel->setObjectName(QStringLiteral("subtitle"));
        subtitleLabel->setText(*subtitle);
        texts->addWidget(subtitleLabel);
    }
    return texts;
}

QFrame* themedDivider(MiraboTheme& theme, QWidget* parent)
{
    auto* divider = new QFrame(parent);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    const auto paint = [&theme, divider] {
        QPalette palette = divider->palette();
        palette.setColor(QPalette::Window, theme.divider());
        divider->setPalette(palette);
    };
    paint();
    QObject::connect(&theme, &MiraboTheme::changed, divider, paint);
    return divider;
}

void paintSurface(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& border)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
    if (border.isValid() && border.alpha() > 0) {
        const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal innerRadius = qMax<qreal>(0, radius - 0.5);
        painter.setPen(QPen(border, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inner, innerRadius, innerRadius);
    }
    painter.restore();
}

void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1.0);
    painter.setPen(QPen(withOpacity(color, 0.6), 2.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), qMax<qreal>(0, radius - 1), qMax<qreal>(0, radius - 1));
    painter.restore();
}

QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

} // namespace mirabo

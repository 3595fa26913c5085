#include "components/ThemeLabel.h"

#include <QFrame>
#include <QPainter>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace mirabo {

ThemeLabel::ThemeLabel(MiraboTheme& theme, ThemeColorFn color, const QFont& font, QWidget* parent)
    : QLabel(parent)
    , m_theme(theme)
    , m_color(std::move(color))
{
    setTextFormat(Qt::PlainText);
    setFont(font);
    // Without a role of its own a label paints with the role that goes with
    // its parent's background: Text inside a scroll area's viewport, which
    // would lose the colour a status is shown in.
    setForegroundRole(QPalette::WindowText);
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

void ThemeLabel::setLineLimit(int lines)
{
    m_lineLimit = lines;
    m_elided = false;
    // Only while text is selected does the label draw itself; wrapping then
    // keeps the selection within the same width.
    setWordWrap(lines > 0);
    updateGeometry();
    update();
}

void ThemeLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    update();
}

void ThemeLabel::setElideSeparator(const QString& separator)
{
    m_elideSeparator = separator;
    update();
}

QString elidedEachPart(
    const QString& text, const QString& separator, const QFontMetrics& metrics, Qt::TextElideMode mode, int width)
{
    const QStringList parts = separator.isEmpty() ? QStringList { text } : text.split(separator);
    if (parts.size() < 2 || metrics.horizontalAdvance(text) <= width)
        return metrics.elidedText(text, mode, width);
    const int count = int(parts.size());
    int room = std::max(0, width - (count - 1) * metrics.horizontalAdvance(separator));
    std::vector<int> order(parts.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<int> advance(parts.size());
    for (int i = 0; i < count; ++i)
        advance[size_t(i)] = metrics.horizontalAdvance(parts[i]);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return advance[size_t(a)] < advance[size_t(b)]; });
    std::vector<int> given(parts.size());
    int left = count;
    for (const int i : order) {
        const int share = std::min(advance[size_t(i)], room / left);
        given[size_t(i)] = share;
        room -= share;
        --left;
    }
    QStringList shown;
    for (int i = 0; i < count; ++i)
        shown << metrics.elidedText(parts[i], mode, given[size_t(i)]);
    return shown.join(separator);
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
    const QColor color = m_color(m_theme);
    palette.setColor(QPalette::WindowText, color);
    // Selectable text is laid out by a text control that draws with Text.
    palette.setColor(QPalette::Text, color);
    setPalette(palette);
}

QString ThemeLabel::displayedText() const
{
    if (m_lineLimit > 0)
        return limitedLines(text(), font(), contentsRect().width(), m_lineLimit).join(u'\n');
    if (!m_elided)
        return text();
    return elidedEachPart(text(), m_elideSeparator, fontMetrics(), m_elideMode, contentsRect().width());
}

std::optional<QSize> ThemeLabel::selectableElidedHint() const
{
    // A label whose text can be selected measures it through its text
    // control, laying out a document twice for each of the three sizes it
    // works out, and a list makes such labels for every row that scrolls
    // into view. The font's metrics give an elided label the same size at a
    // fraction of the cost, as a label without the control measures itself;
    // the two differ only for an empty text and at tabs, which the document
    // sets at stops of its own, and for an indent or a frame, which are
    // left to QLabel.
    const auto selectable = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable;
    if (!m_elided || !(textInteractionFlags() & selectable) || text().isEmpty() || text().contains(u'\t')
        || margin() != 0 || indent() > 0 || frameWidth() != 0 || buddy())
        return std::nullopt;
    const QMargins margins = contentsMargins();
    const int flags = int(alignment()) & ~(Qt::AlignVCenter | Qt::AlignHCenter);
    const QRect drawn = fontMetrics().boundingRect(0, 0, 2000 - margins.left() - margins.right(), 2000, flags, text());
    return (drawn.size() + QSize(margins.left() + margins.right(), margins.top() + margins.bottom()))
        .expandedTo(minimumSize());
}

QSize ThemeLabel::minimumSizeHint() const
{
    if (m_lineLimit > 0)
        return { 0, fontMetrics().height() + contentsMargins().top() + contentsMargins().bottom() };
    if (!m_elided)
        return QLabel::minimumSizeHint();
    if (const auto hint = selectableElidedHint())
        return { 0, hint->height() };
    return { 0, QLabel::minimumSizeHint().height() };
}

QSize ThemeLabel::sizeHint() const
{
    if (const auto hint = selectableElidedHint())
        return *hint;
    if (m_lineLimit <= 0)
        return QLabel::sizeHint();
    const QMargins margins = contentsMargins();
    const int width = naturalTextWidth(text(), font()) + margins.left() + margins.right();
    return { width, heightForWidth(width) };
}

bool ThemeLabel::hasHeightForWidth() const
{
    return m_lineLimit > 0 || QLabel::hasHeightForWidth();
}

int ThemeLabel::heightForWidth(int width) const
{
    if (m_lineLimit <= 0)
        return QLabel::heightForWidth(width);
    const QMargins margins = contentsMargins();
    return limitedLinesHeight(text(), font(), width - margins.left() - margins.right(), m_lineLimit) + margins.top()
        + margins.bottom();
}

void ThemeLabel::paintEvent(QPaintEvent* event)
{
    // A selection is drawn by the label's own text control, over the whole
    // text, so that what is copied is what is highlighted.
    if ((!m_elided && m_lineLimit <= 0) || hasSelectedText()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(textColor());
    painter.setFont(font());
    if (m_lineLimit > 0) {
        painter.drawText(contentsRect(), int(alignment()), displayedText());
        return;
    }
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, displayedText());
}

int limitedLinesHeight(const QString& text, const QFont& font, int width, int limit)
{
    const QFontMetrics metrics(font);
    const QString lines = limitedLines(text, font, width, limit).join(u'\n');
    // The height the lines are drawn in, which for some fonts and scripts
    // runs past the line spacing times the count.
    const int drawn = metrics.boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), 0, lines).height();
    return std::max(drawn, metrics.height());
}

namespace {

// A layout of `text` that keeps the text's own line breaks and wraps as
// `mode` says.
void prepareLayout(QTextLayout& layout, const QString& text, QTextOption::WrapMode mode)
{
    QString laidOut = text;
    laidOut.replace(u'\n', QChar::LineSeparator);
    layout.setText(laidOut);
    QTextOption option;
    option.setWrapMode(mode);
    layout.setTextOption(option);
}

} // namespace

int naturalTextWidth(const QString& text, const QFont& font)
{
    QTextLayout layout(QString(), font);
    prepareLayout(layout, text, QTextOption::NoWrap);
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(1 << 20);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    // Rounded up: the lines are wrapped by this same layout, which a width a
    // fraction of a pixel short would make break before the last word.
    return int(std::ceil(widest));
}

QStringList limitedLines(const QString& text, const QFont& font, int width, int limit)
{
    QTextLayout layout(QString(), font);
    prepareLayout(layout, text, QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QString laidOut = layout.text();
    const int lineWidth = std::max(1, width);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        if (limit > 0 && lines.size() + 1 == limit) {
            // The last line allowed takes the rest of the text, cut to fit.
            QString rest = laidOut.mid(line.textStart());
            rest.replace(QChar::LineSeparator, u' ');
            lines.append(QFontMetrics(font).elidedText(rest.trimmed(), Qt::ElideRight, lineWidth));
            break;
        }
        lines.append(laidOut.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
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

void paintRefusal(QPainter& painter, const QRectF& rect, qreal radius, const MiraboTheme& theme)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.danger(), 1.5));
    painter.setBrush(withOpacity(theme.danger(), 0.08));
    painter.drawRoundedRect(rect.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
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

/*
 * Paints round colour swatches and lines them up in two pickers, one choosing a label by its text
 * and one choosing an accent preset. Each picker owns the selection; a swatch's selected flag is a
 * copy that refresh() rewrites, so whatever changes the selection must call refresh() afterwards.
 * A click stores the choice, refreshes, then emits selectionEdited, while setSelection() does the
 * first two steps silently. Fill colours are asked for at paint time, so a theme change needs no
 * more than a repaint.
 */
#include "components/ColorPickers.h"

#include "components/SystemIcons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace mirabo {

namespace {

// The order here is the order of the swatches on screen.
constexpr ColorLabelEntry kColorLabels[] = {
    { "Red", StandardColor::red },
    { "Orange", StandardColor::orange },
    { "Yellow", StandardColor::yellow },
    { "Green", StandardColor::green },
    { "Blue", StandardColor::blue },
    { "Purple", StandardColor::purple },
    { "Gray", StandardColor::gray },
};

} // namespace

std::span<const ColorLabelEntry> colorLabels()
{
    // The span views a static array, so callers may keep it as long as the program runs.
    return kColorLabels;
}

bool colorLabelSelects(const QString& selection, const QString& name)
{
    // An empty selection equals only an empty name, which is how the no-label swatch gets
    // selected.
    return selection.toLower() == name.toLower();
}

ColorSwatch::ColorSwatch(const QString& toolTipText, ThemeColorFn fill, MiraboTheme& theme, QWidget* parent)
    : QAbstractButton(parent)
    , m_theme(theme)
    , m_fill(std::move(fill))
{
    setToolTip(toolTipText);
    setAccessibleName(toolTipText);
    setFixedSize(22, 22);
    // Tab reaches the swatch but a click does not focus it, so clicking alone never brings up the
    // focus ring.
    setFocusPolicy(Qt::TabFocus);
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

void ColorSwatch::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

bool ColorSwatch::hitButton(const QPoint& pos) const
{
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    // Tests the pixel's centre. The corner pixel (0, 0) becomes (0.5, 0.5), about 14.8 from the
    // centre (11, 11) and beyond the radius of 11, so a click there misses.
    return circle.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void ColorSwatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColor());
    painter.drawEllipse(circle);
    QPixmap glyph;
    // A permanent symbol wins over the checkmark, so such a swatch shows its selection by the ring
    // alone.
    if (!m_permanentSymbol.isEmpty())
        glyph = symbolPixmap(m_permanentSymbol, 12, m_theme.secondaryText(), devicePixelRatioF());
    else if (m_selected)
        glyph = symbolPixmap(QStringLiteral("checkmark"), 10, Qt::white, devicePixelRatioF());
    if (!glyph.isNull()) {
        // Measured in logical pixels: at a ratio of 2, a pixmap 24 pixels wide counts as 12 and
        // starts at (22 - 12) / 2 = 5.
        const QSizeF size = glyph.deviceIndependentSize();
        painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), glyph);
    }
    // Without this the rings below would be filled and cover the glyph.
    painter.setBrush(Qt::NoBrush);
    if (m_selected) {
        painter.setPen(QPen(Qt::white, 2.0));
        // A pen straddles its outline, so each ring is inset by half its width to stay inside the
        // widget.
        painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
    } else {
        painter.setPen(QPen(m_theme.surfaceBorder(), 1.0));
        painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (hasFocus()) {
        painter.setPen(QPen(withOpacity(m_theme.accent(), 0.8), 1.5));
        painter.drawEllipse(circle.adjusted(2.5, 2.5, -2.5, -2.5));
    }
}

ColorLabelPicker::ColorLabelPicker(bool allowNone, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Fills both vectors together, which keeps their indexes paired for selectedIndex().
    const auto add = [&](ColorSwatch* swatch, const QString& name) {
        m_swatches.push_back(swatch);
        m_names.push_back(name);
        row->addWidget(swatch);
        connect(swatch, &QAbstractButton::clicked, this, [this, name] {
            // Stores the swatch's own spelling: with "purple" selected, clicking that swatch makes
            // the selection "Purple".
            m_selection = name;
            refresh();
            emit selectionEdited(name);
        });
    };
    if (allowNone) {
        auto* none = new ColorSwatch(tr("No label"), &MiraboTheme::surface, theme, this);
        none->setObjectName(QStringLiteral("swatch-none"));
        none->setPermanentSymbol(QStringLiteral("slash.circle"));
        add(none, QString());
    }
    for (const ColorLabelEntry& entry : kColorLabels) {
        const QString name = QString::fromLatin1(entry.name);
        const StandardColor color = entry.color;
        auto* swatch = new ColorSwatch(
            name, [color](const MiraboTheme& t) { return t.standard(color); }, theme, this);
        swatch->setObjectName(QStringLiteral("swatch-") + name);
        add(swatch, name);
    }
    row->addStretch(1);
    refresh();
}

void ColorLabelPicker::setSelection(const QString& selection)
{
    m_selection = selection;
    refresh();
}

std::optional<size_t> ColorLabelPicker::selectedIndex() const
{
    for (size_t i = 0; i < m_names.size(); ++i) {
        if (colorLabelSelects(m_selection, m_names[i]))
            return i;
    }
    return std::nullopt;
}

void ColorLabelPicker::refresh()
{
    // An empty optional equals no index, so an unknown text clears every swatch.
    const std::optional<size_t> selected = selectedIndex();
    for (size_t i = 0; i < m_swatches.size(); ++i)
        m_swatches[i]->setSelected(selected == i);
}

AccentColorPicker::AccentColorPicker(MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    for (AccentPreset preset : allAccentPresets) {
        // The fill ignores the theme it is given, so each swatch keeps showing its own preset
        // whichever accent is in use.
        auto* swatch = new ColorSwatch(
            swatchName(preset), [preset](const MiraboTheme&) { return accentColor(preset); }, theme, this);
        swatch->setObjectName(QStringLiteral("swatch-")
            + QString::fromLatin1(rawValue(preset).data(), qsizetype(rawValue(preset).size())));
        m_swatches.push_back(swatch);
        row->addWidget(swatch);
        connect(swatch, &QAbstractButton::clicked, this, [this, preset] {
            m_selection = preset;
            refresh();
            emit selectionEdited(preset);
        });
    }
    row->addStretch(1);
    refresh();
}

void AccentColorPicker::setSelection(AccentPreset preset)
{
    m_selection = preset;
    refresh();
}

void AccentColorPicker::refresh()
{
    // Relies on the constructor having added the swatches in the order of allAccentPresets.
    for (size_t i = 0; i < m_swatches.size(); ++i)
        m_swatches[i]->setSelected(allAccentPresets[i] == m_selection);
}

} // namespace mirabo

/*
 * Works out the colours the screens draw with from two inputs: whether the application palette is
 * dark, and the chosen accent preset. MiraboTheme keeps both beside the colour set built from
 * them. A palette change arrives through the event filter and an accent change through
 * setAccent(); both end in refresh(), which rebuilds the set and then emits changed(). Windows
 * handed to applyTo() get a new palette on that signal.
 */
#include "components/Theme.h"

#include "model/AppModel.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace mirabo {

namespace {

QColor rgb(double red, double green, double blue, double alpha = 1.0)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

// The first argument is a grey level, so white(0.0, 0.08) is black at 8 per cent.
QColor white(double white, double alpha)
{
    return rgb(white, white, white, alpha);
}

// A translucent colour laid over an opaque one, for the few palette roles
// that Qt's own widgets fill without blending.
QColor over(const QColor& top, const QColor& bottom)
{
    // Each channel is mixed by the top colour's alpha. The light surface, white at 0.72, over a
    // background red of 0.94 gives 0.72 + 0.94 * 0.28, about 0.98. The result is opaque, and the
    // bottom colour's own alpha is ignored.
    const double a = top.alphaF();
    return rgb(top.redF() * a + bottom.redF() * (1 - a), top.greenF() * a + bottom.greenF() * (1 - a),
        top.blueF() * a + bottom.blueF() * (1 - a));
}

} // namespace

QColor accentColor(AccentPreset preset)
{
    switch (preset) {
    case AccentPreset::blue:
        return rgb(10 / 255.0, 132 / 255.0, 1.0);
    case AccentPreset::purple:
        return rgb(0.49, 0.42, 0.95);
    case AccentPreset::pink:
        return rgb(1.0, 0.18, 0.49);
    case AccentPreset::red:
        return rgb(1.0, 0.27, 0.23);
    case AccentPreset::orange:
        return rgb(1.0, 0.58, 0.0);
    case AccentPreset::yellow:
        return rgb(1.0, 0.8, 0.0);
    case AccentPreset::green:
        return rgb(0.2, 0.78, 0.35);
    case AccentPreset::graphite:
        return rgb(0.56, 0.56, 0.58);
    }
    // Reached only by a value outside the enum's names, such as a cast number. With no default
    // case above, compilers can warn when a new preset is left out.
    return rgb(10 / 255.0, 132 / 255.0, 1.0);
}

QString swatchName(AccentPreset preset)
{
    switch (preset) {
    case AccentPreset::blue:
        return QStringLiteral("Blue");
    case AccentPreset::purple:
        return QStringLiteral("Purple");
    case AccentPreset::pink:
        return QStringLiteral("Pink");
    case AccentPreset::red:
        return QStringLiteral("Red");
    case AccentPreset::orange:
        return QStringLiteral("Orange");
    case AccentPreset::yellow:
        return QStringLiteral("Yellow");
    case AccentPreset::green:
        return QStringLiteral("Green");
    case AccentPreset::graphite:
        return QStringLiteral("Graphite");
    }
    // Falls back to the same preset as accentColor(), so that name and colour agree.
    return QStringLiteral("Blue");
}

QColor standardColor(StandardColor color, bool dark)
{
    switch (color) {
    case StandardColor::red:
        return dark ? rgb(1.0, 0.27, 0.23) : rgb(1.0, 0.23, 0.19);
    case StandardColor::orange:
        return dark ? rgb(1.0, 0.62, 0.04) : rgb(1.0, 0.58, 0.0);
    case StandardColor::yellow:
        return dark ? rgb(1.0, 0.84, 0.04) : rgb(1.0, 0.8, 0.0);
    case StandardColor::green:
        return dark ? rgb(0.19, 0.82, 0.35) : rgb(0.2, 0.78, 0.35);
    case StandardColor::blue:
        return dark ? rgb(0.04, 0.52, 1.0) : rgb(0.0, 0.48, 1.0);
    case StandardColor::purple:
        return dark ? rgb(0.75, 0.35, 0.95) : rgb(0.69, 0.32, 0.87);
    case StandardColor::gray:
        return dark ? rgb(0.56, 0.56, 0.58) : rgb(0.56, 0.56, 0.58);
    }
    // The same grey as both appearances use, for a value outside the enum.
    return rgb(0.56, 0.56, 0.58);
}

ThemeColors ThemeColors::forAppearance(bool dark, const QColor& accent)
{
    ThemeColors colors;
    colors.accent = accent;
    // Success and danger do not depend on the appearance; the other colours besides the accent are
    // set per branch.
    colors.success = rgb(0.20, 0.78, 0.35);
    colors.danger = rgb(1.0, 0.27, 0.23);
    if (dark) {
        colors.background = rgb(0.07, 0.07, 0.10);
        colors.primaryText = white(1.0, 1.0);
        colors.secondaryText = white(1.0, 0.55);
        colors.divider = white(1.0, 0.08);
        // Surface, divider and border are translucent and take on what lies beneath. White at
        // 0.045 lifts the dark background's red from 0.07 to about 0.11.
        colors.surface = white(1.0, 0.045);
        colors.surfaceBorder = white(1.0, 0.06);
    } else {
        colors.background = rgb(0.94, 0.95, 0.97);
        colors.primaryText = rgb(0.10, 0.11, 0.14);
        colors.secondaryText = rgb(0.38, 0.40, 0.46);
        // Lines darken the light background with black, where the dark one is lightened with
        // white.
        colors.divider = white(0.0, 0.08);
        colors.surface = white(1.0, 0.72);
        colors.surfaceBorder = white(0.0, 0.08);
    }
    return colors;
}

bool isDarkPalette(const QPalette& palette)
{
    // Equal lightness counts as light.
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

MiraboTheme::MiraboTheme(QObject* parent)
    : QObject(parent)
{
    // A filter on the application object sees the events of all objects in its thread, so
    // eventFilter() must stay cheap. Without an application no filter is installed, and later
    // palette changes go unnoticed.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    // The same steps as refresh() but without the signal, since nothing can be connected to an
    // object still being built.
    m_dark = isDarkPalette(QGuiApplication::palette());
    m_colors = ThemeColors::forAppearance(m_dark, accentColor(m_accent));
}

void MiraboTheme::setAccent(AccentPreset preset)
{
    // Choosing the current accent again emits nothing, which spares every listener a repaint.
    if (preset == m_accent)
        return;
    m_accent = preset;
    refresh();
}

void MiraboTheme::followAccentOf(const AppModel& model)
{
    setAccent(model.accentPreset());
    // The lambda may hold the model by reference because Qt drops the connection when either
    // object is destroyed. A call with a second model would not end the first connection.
    connect(&model, &AppModel::accentPresetChanged, this, [this, &model] { setAccent(model.accentPreset()); });
}

void MiraboTheme::refresh()
{
    m_dark = isDarkPalette(QGuiApplication::palette());
    // The colours must be in place before the signal, as directly connected slots read them while
    // it is being emitted.
    m_colors = ThemeColors::forAppearance(m_dark, accentColor(m_accent));
    emit changed();
}

bool MiraboTheme::eventFilter(QObject* watched, QEvent* event)
{
    // Qt sends the change to the application object once and then to every
    // widget; the application's copy is the one that means "desktop changed".
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        refresh();
    // The base class returns false, so the event still reaches its receiver; the filter only
    // listens.
    return QObject::eventFilter(watched, event);
}

QPalette MiraboTheme::windowPalette() const
{
    const ThemeColors& c = m_colors;
    // Starting from the application palette keeps the desktop's values for the roles not set
    // below.
    QPalette palette = QGuiApplication::palette();
    // The surface is translucent, so it is flattened onto the background for the roles that need a
    // solid fill.
    const QColor field = over(c.surface, c.background);
    // A colour set for one group does not carry over to the others, so all three are filled; the
    // disabled one differs only in its dimmer text.
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? c.secondaryText : c.primaryText;
        palette.setColor(group, QPalette::Window, c.background);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, field);
        palette.setColor(group, QPalette::AlternateBase, over(c.divider, field));
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, field);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::PlaceholderText, c.secondaryText);
        palette.setColor(group, QPalette::Highlight, c.accent);
        palette.setColor(group, QPalette::HighlightedText, white(1.0, 1.0));
        palette.setColor(group, QPalette::Link, c.accent);
        palette.setColor(group, QPalette::ToolTipBase, field);
        palette.setColor(group, QPalette::ToolTipText, c.primaryText);
    }
    return palette;
}

void MiraboTheme::applyTo(QWidget* window)
{
    window->setPalette(windowPalette());
    // The palette goes to the window, not the application, so it does not set off the event that
    // refresh() answers. With the window as context, the connection ends when the window is
    // destroyed.
    connect(this, &MiraboTheme::changed, window, [this, window] { window->setPalette(windowPalette()); });
}

QFont themeFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    // Works on a copy of the application font. A pixel size replaces the point size and must be
    // above zero.
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QColor withOpacity(QColor color, double opacity)
{
    // Scales the alpha rather than setting it: 0.55 at an opacity of 0.5 becomes 0.275. The
    // product has to stay within 0 to 1.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

} // namespace mirabo

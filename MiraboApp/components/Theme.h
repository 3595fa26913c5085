#pragma once

#include "model/AccentPreset.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>

class QWidget;

namespace mirabo {

class AppModel;

// The fixed sRGB colour of each preset; also what the switches, primary
// buttons and icon tiles draw with once the user picks it.
QColor accentColor(AccentPreset preset);
// The English name the accent picker shows as the swatch's tooltip.
QString swatchName(AccentPreset preset);

// The toolkit's standard named colours (label swatches, the update
// banner's orange), one fixed table per appearance.
enum class StandardColor { red, orange, yellow, green, blue, purple, gray };
QColor standardColor(StandardColor color, bool dark);

// The nine colours every screen draws with, resolved for one appearance.
struct ThemeColors {
    QColor background;
    QColor accent;
    QColor success;
    QColor danger;
    QColor primaryText;
    QColor secondaryText;
    QColor divider;
    QColor surface;
    QColor surfaceBorder;

    static ThemeColors forAppearance(bool dark, const QColor& accent);
};

// The desktop has no colour-scheme hint in this Qt, so dark means the
// palette's window colour is darker than its text colour.
bool isDarkPalette(const QPalette& palette);

// The colours of the current appearance and the user's accent. The
// application owns one and passes it to its windows; it follows the desktop
// palette by itself and takes the accent from whoever owns that setting.
// The theme never sets the application palette: an application palette
// change always means the desktop changed. Make it after the QApplication,
// whose palette changes it listens for.
class MiraboTheme : public QObject {
    Q_OBJECT

public:
    explicit MiraboTheme(QObject* parent = nullptr);

    bool isDark() const { return m_dark; }
    AccentPreset accentPreset() const { return m_accent; }
    const ThemeColors& colors() const { return m_colors; }

    QColor background() const { return m_colors.background; }
    QColor accent() const { return m_colors.accent; }
    QColor success() const { return m_colors.success; }
    QColor danger() const { return m_colors.danger; }
    QColor primaryText() const { return m_colors.primaryText; }
    QColor secondaryText() const { return m_colors.secondaryText; }
    QColor divider() const { return m_colors.divider; }
    QColor surface() const { return m_colors.surface; }
    QColor surfaceBorder() const { return m_colors.surfaceBorder; }

    QColor standard(StandardColor color) const { return standardColor(color, m_dark); }

    void setAccent(AccentPreset preset);
    // Takes the model's accent now and whenever it changes; the model itself
    // stays free of widgets and colours.
    void followAccentOf(const AppModel& model);

    // The palette for a top-level window: its background, text and
    // selection colours, so that plain Qt widgets inside match the screens.
    QPalette windowPalette() const;
    // Sets windowPalette() on `window` now and again on every change.
    void applyTo(QWidget* window);

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    bool m_dark = false;
    AccentPreset m_accent = AccentPreset::blue;
    ThemeColors m_colors;
};

// The system font at a pixel size; the screens give sizes in points that
// are Qt device-independent pixels.
QFont themeFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// `color` at `opacity` times its own alpha.
QColor withOpacity(QColor color, double opacity);

} // namespace mirabo

#pragma once

#include "components/ThemeLabel.h"

#include <QAbstractButton>

#include <optional>
#include <span>
#include <vector>

namespace mirabo {

// The seven file colour labels by the English names that conditions and
// actions store.
struct ColorLabelEntry {
    const char* name;
    StandardColor color;
};
std::span<const ColorLabelEntry> colorLabels();

// Whether a stored label text selects the swatch named `name`: equal once
// both are lower-cased, so "purple" and "PURPLE" select "Purple".
bool colorLabelSelects(const QString& selection, const QString& name);

// One round swatch: a 22-pixel circle, a symbol on it, a white ring when
// selected. Its tooltip and accessible name are its name.
class ColorSwatch : public QAbstractButton {
    Q_OBJECT

public:
    ColorSwatch(const QString& toolTipText, ThemeColorFn fill, MiraboTheme& theme, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // The no-label swatch always shows its slashed circle.
    void setPermanentSymbol(const QString& symbol) { m_permanentSymbol = symbol; }
    QColor fillColor() const { return m_fill(m_theme); }

    QSize sizeHint() const override { return { 22, 22 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    MiraboTheme& m_theme;
    ThemeColorFn m_fill;
    QString m_permanentSymbol;
    bool m_selected = false;
};

// Picks a colour label by name; with `allowNone` it starts with a "No label"
// swatch that writes the empty text.
class ColorLabelPicker : public QWidget {
    Q_OBJECT

public:
    ColorLabelPicker(bool allowNone, MiraboTheme& theme, QWidget* parent = nullptr);

    QString selection() const { return m_selection; }
    // Shows `selection` and emits nothing; a text that names no swatch is
    // kept as it is and selects nothing.
    void setSelection(const QString& selection);
    const std::vector<ColorSwatch*>& swatches() const { return m_swatches; }
    // The index in swatches() of the selected one, if any.
    std::optional<size_t> selectedIndex() const;

signals:
    void selectionEdited(const QString& selection);

private:
    void refresh();

    std::vector<ColorSwatch*> m_swatches;
    std::vector<QString> m_names; // parallel to m_swatches; "" for no label
    QString m_selection;
};

// Picks the accent preset; the swatches follow the presets' case order.
class AccentColorPicker : public QWidget {
    Q_OBJECT

public:
    explicit AccentColorPicker(MiraboTheme& theme, QWidget* parent = nullptr);

    AccentPreset selection() const { return m_selection; }
    void setSelection(AccentPreset preset);
    const std::vector<ColorSwatch*>& swatches() const { return m_swatches; }

signals:
    void selectionEdited(AccentPreset preset);

private:
    void refresh();

    std::vector<ColorSwatch*> m_swatches;
    AccentPreset m_selection = AccentPreset::blue;
};

} // namespace mirabo

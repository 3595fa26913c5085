#pragma once

#include "components/ThemeLabel.h"

#include <QLabel>
#include <QWidget>

namespace mirabo {

// A one-line label for names and paths that cuts its text where the page
// says (a path keeps its end, a title its two ends) and shows the whole text
// as a tooltip while cut. Never markup; the text can be selected.
class ElidedLabel : public ThemeLabel {
    Q_OBJECT

public:
    ElidedLabel(MiraboTheme& theme, ThemeColorFn color, const QFont& font, Qt::TextElideMode mode,
        QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    QString m_full;
    Qt::TextElideMode m_mode;
};

// A symbol in one theme colour, redrawn when the theme changes.
class SymbolLabel : public QLabel {
    Q_OBJECT

public:
    SymbolLabel(const QString& symbol, int pixelSize, ThemeColorFn color, MiraboTheme& theme,
        QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    QString symbol() const { return m_symbol; }
    void setColor(ThemeColorFn color);

private:
    void refresh();

    MiraboTheme& m_theme;
    QString m_symbol;
    int m_size;
    ThemeColorFn m_color;
};

// A short text on a tinted rounded shape: the kind badges of the rule
// details and the status pills of Dry Run. The fill and the outline are the
// text colour at the given opacities (an outline of 0 draws none).
class TintedBadge : public QWidget {
    Q_OBJECT

public:
    struct Look {
        QFont font;
        int horizontalPadding;
        int verticalPadding;
        // Negative: a capsule.
        qreal radius;
        double fillOpacity;
        double outlineOpacity;
    };

    TintedBadge(const QString& text, ThemeColorFn color, Look look, MiraboTheme& theme, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    QColor color() const { return m_color(m_theme); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    ThemeColorFn m_color;
    Look m_look;
    MiraboTheme& m_theme;
};

// Fills `widget` with the theme's background, now and on every change. An
// opaque widget inside a scroll area scrolls by moving its pixels instead of
// repainting everything in view.
void paintOpaque(QWidget* widget, MiraboTheme& theme);

// Text that can be selected with the pointer and is never read as markup.
void makeSelectable(QLabel* label);

} // namespace mirabo

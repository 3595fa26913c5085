#pragma once

#include "components/Theme.h"

#include <QLabel>

#include <functional>
#include <limits>
#include <optional>

class QFrame;
class QLayout;
class QPainter;
class QRectF;

namespace mirabo {

// Which theme colour a piece of text is drawn in, read again on every
// theme change.
using ThemeColorFn = std::function<QColor(const MiraboTheme&)>;

// A one-line label for texts that come from the user or the host (names,
// paths, titles). It never interprets markup, and when `elided` is set it
// cuts the text at its end instead of growing past the space it is given.
class ThemeLabel : public QLabel {
    Q_OBJECT

public:
    ThemeLabel(MiraboTheme& theme, ThemeColorFn color, const QFont& font, QWidget* parent = nullptr);

    void setElided(bool elided);
    bool isElided() const { return m_elided; }
    // Wraps the text at word boundaries (anywhere in a word too long for a
    // line) into at most `lines` lines, the last cut at its end with "…"
    // when the text goes on; 0 turns wrapping off again. The label's text
    // stays whole, so selecting and copying it gives all of it.
    static constexpr int anyLines = std::numeric_limits<int>::max();
    void setLineLimit(int lines);
    int lineLimit() const { return m_lineLimit; }
    // Where an elided text is cut: at its end unless told otherwise (a
    // parent folder's path keeps its end).
    void setElideMode(Qt::TextElideMode mode);
    // Cuts each part between `separator`s on its own, so that two long paths
    // side by side keep the separator between them and both their ends.
    void setElideSeparator(const QString& separator);
    void setColor(ThemeColorFn color);
    QColor textColor() const;
    // The text as it is drawn at the current width.
    QString displayedText() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColor();
    // The size hint of an elided label with selectable text, where it can be
    // had without the text control.
    std::optional<QSize> selectableElidedHint() const;

    MiraboTheme& m_theme;
    ThemeColorFn m_color;
    bool m_elided = false;
    int m_lineLimit = 0;
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
    QString m_elideSeparator;
};

// `text` cut to `width` with each part between `separator`s elided on its
// own: a part narrower than its share keeps its width, and the others share
// what it leaves.
QString elidedEachPart(
    const QString& text, const QString& separator, const QFontMetrics& metrics, Qt::TextElideMode mode, int width);

// `text` wrapped at word boundaries to `width` in at most `limit` lines
// (0: any number); where more would follow, the last ends in "…".
QStringList limitedLines(const QString& text, const QFont& font, int width, int limit);
// The height those lines are drawn in.
int limitedLinesHeight(const QString& text, const QFont& font, int width, int limit);
// The width of the text's longest line when nothing wraps it, in whole
// pixels: in that width limitedLines() keeps each line whole.
int naturalTextWidth(const QString& text, const QFont& font);

// The settings rows' text column: a semibold 13-pixel title over an
// optional 11-pixel explanation, as a layout for the row to add.
QLayout* settingsTitleStack(MiraboTheme& theme, const QString& title, const std::optional<QString>& subtitle);

// A one-pixel line in the theme's divider colour, following theme changes.
QFrame* themedDivider(MiraboTheme& theme, QWidget* parent);

// A rounded rectangle (or capsule, when `radius` is half the height) filled
// with `fill` and outlined by a one-pixel border drawn inside its edge.
void paintSurface(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& border);

// A shape the user must fix before saving: a faint wash and a border in the
// theme's danger colour.
void paintRefusal(QPainter& painter, const QRectF& rect, qreal radius, const MiraboTheme& theme);

// The keyboard-focus ring along a shape, in the accent (or `color`).
void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);

// Texts from users and hosts as tooltips: Qt would render a tooltip that
// looks like markup as rich text, so such text is escaped to show literally.
QString plainToolTip(const QString& text);

} // namespace mirabo

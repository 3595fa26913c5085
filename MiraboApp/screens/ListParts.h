#pragma once

#include "components/Cards.h"
#include "components/Theme.h"
#include "screens/HistoryLogic.h"
// The small indeterminate progress indicator the lists end in.
#include "components/BusyIndicator.h"

#include <QWidget>

namespace mirabo {

// A card drawn in pieces by the lazily built rows that make it up: the first
// piece has the top corners, the last the bottom ones, and the sides run
// through every piece.
enum class CardPiece { whole, top, middle, bottom };
void paintCardPiece(QPainter& painter, const QRectF& rect, CardPiece piece, qreal radius, const QColor& fill,
    const QColor& border);

// A horizontal separator in the theme's divider colour, indented at its
// leading end.
void paintDivider(QPainter& painter, const QRect& rect, int leadingInset, const MiraboTheme& theme);

// The colour a history status is shown in.
QColor statusTintColor(StatusTint tint, const MiraboTheme& theme);

class AppModel;
class ToggleRow;

// The "Watching" card of the sidebar and the tray panel: one switch bound
// to the model's pause. Only a real change toggles; writing the state the
// switch already shows does nothing.
class WatchingCard : public GlassCard {
    Q_OBJECT

public:
    WatchingCard(AppModel& model, QString watchingSubtitle, QString pausedSubtitle, MiraboTheme& theme,
        QWidget* parent = nullptr);

    ToggleRow* row() const { return m_row; }

private:
    void refresh();

    AppModel& m_model;
    QString m_watchingSubtitle;
    QString m_pausedSubtitle;
    ToggleRow* m_row;
};

// A centred symbol, title and explanation for a list with nothing in it;
// hosts may add a button to its layout.
QWidget* makeEmptyState(const QString& objectName, const QString& symbol, const QString& title, const QString& text,
    int verticalPadding, MiraboTheme& theme);

} // namespace mirabo

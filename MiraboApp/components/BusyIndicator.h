#pragma once

#include "components/Theme.h"

#include <QTimer>
#include <QWidget>

namespace mirabo {

// The small indeterminate progress indicator of lists and pickers that are
// still loading: a turning arc in the secondary text colour, 16 points
// square unless the host fixes another size. It turns only while shown.
class BusyIndicator : public QWidget {
    Q_OBJECT

public:
    explicit BusyIndicator(MiraboTheme& theme, QWidget* parent = nullptr);
    QSize sizeHint() const override { return { 16, 16 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    MiraboTheme& m_theme;
    QTimer m_turn;
    int m_angle = 0;
};

} // namespace mirabo

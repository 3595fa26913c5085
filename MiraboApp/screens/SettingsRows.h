#pragma once

#include "components/Theme.h"

#include <QWidget>

namespace mirabo {

// The line between two rows of a settings card, inset 14 on its leading
// side.
class RowDivider : public QWidget {
    Q_OBJECT

public:
    explicit RowDivider(MiraboTheme& theme, QWidget* parent = nullptr);
    QSize sizeHint() const override { return { 14, 1 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MiraboTheme& m_theme;
};

// Lets the explanations under the titles of a settings row wrap: the pane is
// narrower than the longest of them.
void wrapSubtitles(QWidget* row);

} // namespace mirabo

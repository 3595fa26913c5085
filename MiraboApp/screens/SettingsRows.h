#pragma once

#include "components/Theme.h"

#include <QWidget>

class QVBoxLayout;

namespace mirabo {

class ToggleRow;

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

// A pane's column: its caption, then what the pane adds below it.
QVBoxLayout* paneStack(QWidget* pane, const QString& caption, MiraboTheme& theme);

// A settings row with a switch, named for tests and for assistive tools,
// its explanation wrapping.
ToggleRow* toggleRow(const char* objectName, const QString& title, const QString& subtitle, MiraboTheme& theme);

} // namespace mirabo

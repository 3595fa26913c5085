#pragma once

#include "components/ThemeLabel.h"

#include <QWidget>

namespace mirabo {

// A square or round tile with one symbol centred on it: the folder tile of
// the tray panel, the header's icon tile and the update banner's circle.
class SymbolTile : public QWidget {
    Q_OBJECT

public:
    struct Look {
        int side;
        qreal radius;
        int symbolSize;
        ThemeColorFn fill;
        ThemeColorFn symbolColor;
    };

    SymbolTile(const QString& symbol, Look look, MiraboTheme& theme, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    QColor fillColor() const { return m_look.fill(m_theme); }
    QColor symbolColor() const { return m_look.symbolColor(m_theme); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    Look m_look;
    MiraboTheme& m_theme;
};

} // namespace mirabo

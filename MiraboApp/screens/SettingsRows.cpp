#include "screens/SettingsRows.h"

#include "components/ThemeLabel.h"

#include <QPainter>

namespace mirabo {

RowDivider::RowDivider(MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

void RowDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int inset = layoutDirection() == Qt::RightToLeft ? 0 : 14;
    painter.fillRect(QRect(inset, 0, width() - 14, 1), m_theme.divider());
}

void wrapSubtitles(QWidget* row)
{
    for (ThemeLabel* subtitle : row->findChildren<ThemeLabel*>(QStringLiteral("subtitle")))
        subtitle->setWordWrap(true);
}

} // namespace mirabo

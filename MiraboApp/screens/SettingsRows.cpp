/*
 * Builds the pieces the settings panes share: a themed divider line, a column headed by its
 * caption, and a switch row whose subtitle labels, found by object name, are set to wrap.
 */
#include "screens/SettingsRows.h"

#include "components/Cards.h"
#include "components/Switch.h"
#include "components/ThemeLabel.h"

#include <QPainter>
#include <QVBoxLayout>

namespace mirabo {

RowDivider::RowDivider(MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The colour is read in paintEvent, so a repaint is enough to follow the theme.
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

void RowDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Only the start moves with the direction: at width 300 the line covers x 14 to 299 left to
    // right, and 0 to 285 right to left.
    const int inset = layoutDirection() == Qt::RightToLeft ? 0 : 14;
    painter.fillRect(QRect(inset, 0, width() - 14, 1), m_theme.divider());
}

void wrapSubtitles(QWidget* row)
{
    for (ThemeLabel* subtitle : row->findChildren<ThemeLabel*>(QStringLiteral("subtitle")))
        subtitle->setWordWrap(true);
}

QVBoxLayout* paneStack(QWidget* pane, const QString& caption, MiraboTheme& theme)
{
    auto* stack = new QVBoxLayout(pane);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    stack->addWidget(new SectionLabel(caption, theme));
    return stack;
}

ToggleRow* toggleRow(const char* objectName, const QString& title, const QString& subtitle, MiraboTheme& theme)
{
    auto* row = new ToggleRow(title, subtitle, theme);
    row->setObjectName(QString::fromLatin1(objectName));
    row->toggle()->setAccessibleName(title);
    wrapSubtitles(row);
    return row;
}

} // namespace mirabo

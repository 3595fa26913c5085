/*
 * Sets up a window that stays top-level even with a parent and is filled edge to edge by one page;
 * model and theme are held by reference and must outlive it.
 */
#include "SettingsWindow.h"

#include "AppIcons.h"
#include "Placeholders.h"

#include <QVBoxLayout>

namespace mirabo {

SettingsWindow::SettingsWindow(AppModel& model, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_model(model)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Settings"));
    setWindowIcon(AppIcons::appIcon());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeSettingsPlaceholder(this));
    resize(640, 480);
}

} // namespace mirabo

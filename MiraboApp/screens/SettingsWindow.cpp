#include "screens/SettingsWindow.h"

#include "components/AppIcons.h"

#include <QVBoxLayout>

namespace mirabo {

SettingsWindow::SettingsWindow(AppModel& model, UpdaterManager& updater, SettingsNavigation& navigation,
    MiraboTheme& theme, SettingsOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_model(model)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Settings"));
    setWindowIcon(AppIcons::appIcon());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new SettingsView(model, updater, navigation, theme, std::move(options), this);
    layout->addWidget(m_view);
    setFixedSize(600, 440);
}

} // namespace mirabo

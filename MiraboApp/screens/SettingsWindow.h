#pragma once

#include "screens/SettingsView.h"

#include <QWidget>

namespace mirabo {

class AppModel;
class MiraboTheme;
class UpdaterManager;

// The Settings window. It works on the application's one model and updater,
// so a change made here shows at once in the main window and the tray, and a
// change made there shows here.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    SettingsWindow(AppModel& model, UpdaterManager& updater, SettingsNavigation& navigation, MiraboTheme& theme,
        SettingsOptions options = {}, QWidget* parent = nullptr);

    AppModel& model() const { return m_model; }
    MiraboTheme& theme() const { return m_theme; }
    SettingsView* view() const { return m_view; }

private:
    AppModel& m_model;
    MiraboTheme& m_theme;
    SettingsView* m_view;
};

} // namespace mirabo

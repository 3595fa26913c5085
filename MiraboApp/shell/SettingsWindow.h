#pragma once

#include <QWidget>

namespace mirabo {

class AppModel;
class MiraboTheme;

// The Settings window. It works on the application's one model, so a change
// made here shows at once in the main window and the tray.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    SettingsWindow(AppModel& model, MiraboTheme& theme, QWidget* parent = nullptr);

    AppModel& model() const { return m_model; }
    MiraboTheme& theme() const { return m_theme; }

private:
    AppModel& m_model;
    MiraboTheme& m_theme;
};

} // namespace mirabo

#pragma once

#include "services/LaunchAtLogin.h"
#include "components/Theme.h"
#include "screens/SettingsLogic.h"

#include <QWidget>

class QSlider;

namespace mirabo {

class AccentColorPicker;
class AppModel;
class ThemeLabel;
class ToggleRow;

// Settings ▸ General: the accent colour, watching, start at login, the
// window at start, notifications and how long history is kept. Every switch
// writes through the model, which stores it; start at login is kept here.
class SettingsGeneralPane : public QWidget {
    Q_OBJECT

public:
    SettingsGeneralPane(AppModel& model, LoginItem loginItem, MiraboTheme& theme, QWidget* parent = nullptr);

    // What the switches do when flipped.
    void setWatching(bool watching);
    void setLaunchAtLogin(bool enabled);

    // Reads the autostart entry again: the window does so each time it shows.
    void refreshLaunchAtLogin();
    bool launchAtLogin() const { return m_launchAtLogin; }

    AccentColorPicker* accentPicker() const { return m_accent; }
    ToggleRow* watchingRow() const { return m_watching; }
    ToggleRow* launchAtLoginRow() const { return m_launchAtLoginRow; }
    ToggleRow* windowAtStartRow() const { return m_windowAtStart; }
    ToggleRow* notificationsRow() const { return m_notifications; }
    QSlider* historySlider() const { return m_slider; }
    ThemeLabel* historyDaysLabel() const { return m_daysLabel; }

private:
    void refreshFromModel();
    void showHistoryDays();
    void showLaunchAtLoginFailure(const QString& reason);

    AppModel& m_model;
    LaunchAtLoginSetting m_launchAtLoginSetting;
    bool m_launchAtLogin = false;
    HistoryDaysSliderLogic m_sliderLogic;
    AccentColorPicker* m_accent;
    ToggleRow* m_watching;
    ToggleRow* m_launchAtLoginRow;
    ToggleRow* m_windowAtStart;
    ToggleRow* m_notifications;
    ThemeLabel* m_daysLabel;
    QSlider* m_slider;
};

} // namespace mirabo

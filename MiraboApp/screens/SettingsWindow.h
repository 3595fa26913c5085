#pragma once

#include "screens/SettingsView.h"

#include <QWidget>

namespace mirabo {

class AppModel;
class MiraboTheme;
class ScreenFitter;
class UpdaterManager;

// The Settings window. It works on the application's one model and updater,
// so a change made here shows at once in the main window and the tray, and a
// change made there shows here.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    SettingsWindow(AppModel& model, UpdaterManager& updater, SettingsNavigation& navigation, MiraboTheme& theme,
        SettingsOptions options = {}, QWidget* parent = nullptr);

    // Places the hidden window, when it is next shown, centred on `anchor`
    // (the main window, or the screen when null), wholly in the free area of
    // that screen. A shown window stays where the user put it.
    void placeOver(const QWidget* anchor);

    AppModel& model() const { return m_model; }
    MiraboTheme& theme() const { return m_theme; }
    SettingsView* view() const { return m_view; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    AppModel& m_model;
    MiraboTheme& m_theme;
    SettingsView* m_view;
    ScreenFitter* m_fitter;
};

} // namespace mirabo

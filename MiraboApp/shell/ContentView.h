#pragma once

#include "components/AlertBox.h"

#include <QPointer>
#include <QWidget>

class QSplitter;
class QStackedWidget;

namespace mirabo {

class AppModel;
class MiraboTheme;

// The main window's content: the folder sidebar beside the detail page (the
// selected folder's rules, or the activity history) that follows the model's
// route, and the window's one error alert, shown while the model holds an
// error message.
class ContentView : public QWidget {
    Q_OBJECT

public:
    enum class Page { rules, history };

    static constexpr int sidebarMinimumWidth = 280;
    static constexpr int sidebarMaximumWidth = 320;

    ContentView(AppModel& model, MiraboTheme& theme, QWidget* parent = nullptr);

    void showPage(Page page);
    Page page() const { return m_page; }

    // Shows the alert, or updates it when one is showing. The title and the
    // message are shown as plain text: they carry folder and rule names. A
    // long message (a batch undo's line per row) scrolls inside the alert.
    void presentAlert(const QString& title, const QString& message);
    // Takes the alert away without it counting as dismissed by the user.
    void withdrawAlert();
    AlertBox* alert() const { return m_alert.data(); }

    QSplitter* splitter() const { return m_splitter; }
    QStackedWidget* detail() const { return m_detail; }

signals:
    // The sidebar's Settings link.
    void settingsRequested();
    // The user closed the alert ("OK", Escape or the window's close button).
    void alertDismissed();

private:
    // The buttons that let a refused undo through, when the alert is about one.
    void offerUndoRemedies(AlertBox& alert);
    void followModel();

    AppModel& m_model;
    MiraboTheme& m_theme;
    Page m_page = Page::rules;
    QSplitter* m_splitter = nullptr;
    QStackedWidget* m_detail = nullptr;
    QWidget* m_rules = nullptr;
    QWidget* m_history = nullptr;
    QPointer<AlertBox> m_alert;
};

} // namespace mirabo

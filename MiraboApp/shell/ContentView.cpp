/*
 * Lays out the sidebar and the detail stack side by side and keeps both the page and the error
 * alert in step with the model. Changes of route, message or title lead to followModel, which
 * shows the matching page and then presents or withdraws the alert. When the user ends the alert,
 * alertDismissed first clears the model's error state, and a chosen undo remedy runs after that.
 * The signal connections and the remedy buttons' object names tie these steps together.
 */
#include "ContentView.h"

#include "Placeholders.h"
#include "screens/HistoryView.h"
#include "screens/SidebarView.h"
#include "model/AppModel.h"
#include "screens/RuleListView.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>

namespace mirabo {

ContentView::ContentView(AppModel& model, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("contentView"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("contentSplitter"));
    // Without this, dragging the handle could shrink a pane to nothing despite the sidebar's
    // minimum width.
    m_splitter->setChildrenCollapsible(false);
    layout->addWidget(m_splitter);

    auto* sidebar = new SidebarView(m_model, m_theme, m_splitter);
    connect(sidebar, &SidebarView::settingsRequested, this, &ContentView::settingsRequested);
    sidebar->setMinimumWidth(sidebarMinimumWidth);
    sidebar->setMaximumWidth(sidebarMaximumWidth);
    m_splitter->addWidget(sidebar);

    m_detail = new QStackedWidget(m_splitter);
    m_detail->setObjectName(QStringLiteral("detailStack"));
    m_rules = new RuleListView(m_model, m_theme, m_detail);
    m_history = new HistoryView(m_model, m_theme, m_detail);
    m_detail->addWidget(m_rules);
    m_detail->addWidget(m_history);
    m_splitter->addWidget(m_detail);

    // The sidebar keeps its width as the window grows; the detail takes the rest.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    // 280 + 680 = 960, the main window's default width, so the sidebar starts at its narrowest.
    m_splitter->setSizes({ sidebarMinimumWidth, 680 });

    connect(&m_model, &AppModel::detailRouteChanged, this, &ContentView::followModel);
    connect(&m_model, &AppModel::errorMessageChanged, this, &ContentView::followModel);
    connect(&m_model, &AppModel::alertTitleChanged, this, &ContentView::followModel);
    // Dismissing the alert clears the message and puts the title back for the
    // next one, unless the model sets its own title with it.
    connect(this, &ContentView::alertDismissed, this, [this] {
        // Let go before the setters run: they can lead back to followModel, where withdrawAlert
        // must not find the alert that is just closing.
        m_alert = nullptr;
        m_model.setErrorMessage(std::nullopt);
        // Reset after the message is cleared, because a title change with a message still held
        // would present the alert again.
        m_model.setAlertTitle(QStringLiteral("Error"));
    });
    // Picks up a route or an error that the model already held before the connections were made.
    followModel();
}

// Reads the whole state whichever signal came, so repeated calls are harmless: a showing alert is
// updated, not doubled.
void ContentView::followModel()
{
    showPage(m_model.detailRoute() == AppModel::DetailRoute::history ? Page::history : Page::rules);
    if (m_model.errorMessage()) {
        presentAlert(m_model.alertTitle(), *m_model.errorMessage());
    } else {
        withdrawAlert();
    }
}

void ContentView::showPage(Page page)
{
    m_page = page;
    m_detail->setCurrentWidget(page == Page::history ? m_history : m_rules);
}

void ContentView::presentAlert(const QString& title, const QString& message)
{
    if (!m_alert) {
        auto* alert = new AlertBox(AlertBox::Icon::warning, title, message, this);
        alert->setObjectName(QStringLiteral("errorAlert"));
        alert->setWindowModality(Qt::WindowModal);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->okButton()->setObjectName(QStringLiteral("errorAlertOkButton"));
        connect(alert, &AlertBox::finished, this, [this, alert] {
            // The remedy runs once this alert is dismissed, on a copy of the
            // undo it was about: an alert the remedy raises must outlive it.
            QAbstractButton* clicked = alert->clickedButton();
            // The button is identified by object name, not by its label, which varies with the
            // number of rules. With no clicked button neither name matches and no remedy runs.
            const QString chosen = clicked != nullptr ? clicked->objectName() : QString();
            const auto blocked = m_model.blockedUndo();
            emit alertDismissed();
            if (!blocked)
                return;
            if (chosen == QLatin1String("pauseAndUndoButton"))
                m_model.undoPausingWatching(*blocked);
            else if (chosen == QLatin1String("turnRulesOffAndUndoButton"))
                m_model.undoTurningRulesOff(*blocked);
        });
        m_alert = alert;
    }
    m_alert->setWindowTitle(title);
    m_alert->setText(message);
    offerUndoRemedies(*m_alert);
    m_alert->open();
}

// Runs at each presentAlert, since a reused alert may still carry buttons for an earlier undo;
// those go first, then new ones are added for the current one.
void ContentView::offerUndoRemedies(AlertBox& alert)
{
    for (auto* button : alert.buttons()) {
        if (button->objectName() == QLatin1String("pauseAndUndoButton")
            || button->objectName() == QLatin1String("turnRulesOffAndUndoButton")) {
            alert.removeButton(button);
            button->deleteLater();
        }
    }
    const auto& blocked = m_model.blockedUndo();
    if (!blocked)
        return;
    // Once watching is paused, pausing again would offer nothing, so only the turn-off button
    // remains.
    if (!m_model.paused()) {
        auto* pause = alert.addButton(QStringLiteral("Pause Watching and Undo"), QDialogButtonBox::AcceptRole);
        pause->setObjectName(QStringLiteral("pauseAndUndoButton"));
    }
    auto* turnOff = alert.addButton(
        blocked->rules.size() == 1 ? QStringLiteral("Turn Off Rule and Undo") : QStringLiteral("Turn Off Rules and Undo"),
        QDialogButtonBox::AcceptRole);
    turnOff->setObjectName(QStringLiteral("turnRulesOffAndUndoButton"));
    QStringList names;
    for (const auto& rule : blocked->rules)
        names << QString::fromStdString(rule.second);
    // The label gives no names, so the description does: rules "A" and "B" give "Turns off A, B".
    turnOff->setAccessibleDescription(QStringLiteral("Turns off ") + names.join(QStringLiteral(", ")));
}

void ContentView::withdrawAlert()
{
    if (!m_alert)
        return;
    AlertBox* alert = m_alert.data();
    // Must precede close(), which would otherwise emit finished and count as a dismissal by the
    // user.
    disconnect(alert, &AlertBox::finished, this, nullptr);
    alert->close();
    // Deletion on close is deferred, so the pointer is cleared by hand; a presentAlert before then
    // makes a new box.
    m_alert = nullptr;
}

} // namespace mirabo

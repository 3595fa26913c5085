#pragma once

#include <QMainWindow>

class QAction;

namespace mirabo {

// The main window "Mirabo". Closing it only hides it: Mirabo keeps watching
// from the tray, and the same window comes back with its page and size.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize minimumWindowSize { 960, 520 };
    static constexpr QSize defaultWindowSize { 960, 620 };

    explicit MainWindow(QWidget* content, QWidget* parent = nullptr);

    QAction* aboutAction() const { return m_about; }
    QAction* settingsAction() const { return m_settings; }
    QAction* quitAction() const { return m_quit; }

signals:
    void aboutRequested();
    void settingsRequested();
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* m_about = nullptr;
    QAction* m_settings = nullptr;
    QAction* m_quit = nullptr;
};

} // namespace mirabo

#pragma once

#include "AppModelFixture.h"
#include "ShellTestSupport.h"
#include "ThemeFixture.h"
#include "actions/Undo.h"
#include "components/Theme.h"
#include "shell/Screenshot.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace mirabo::test {

// A started model over a real store in a temporary data folder, a theme on
// a light desktop, and the screen under test in a window of its own, which
// goes before the model does.
class ScreenTest : public AppModelTest {
protected:
    ScreenTest() { QApplication::setPalette(desktopPalette(false)); }

    ~ScreenTest() override
    {
        window.reset();
        QApplication::setPalette(m_original);
        // Rows and cards let go by the screens are deleted before the model.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Shows `screen` alone in a window of the given size.
    template <typename Screen> Screen* show(Screen* screen, QSize size)
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        theme->applyTo(window.get());
        window->resize(size);
        window->show();
        QCoreApplication::processEvents();
        return screen;
    }

    // Lets queued work (deleteLater, page loads asked for by rows that came
    // into view) run.
    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    void storeHistory(const std::vector<HistoryEntry>& rows)
    {
        model->db().withLock([&](Database& db) { db.history().insert(rows); });
    }

    // Saves the window light and dark for review.
    void screenshots(const QString& name)
    {
        const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
        QDir().mkpath(folder);
        for (const bool dark : { false, true }) {
            QApplication::setPalette(desktopPalette(dark));
            settle();
            const QString file = folder + u'/' + name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
            EXPECT_TRUE(Screenshot::save(window.get(), file)) << file.toStdString();
        }
        QApplication::setPalette(desktopPalette(false));
        settle();
    }

    QPalette m_original = QApplication::palette();
    std::unique_ptr<MiraboTheme> theme = std::make_unique<MiraboTheme>();
    std::unique_ptr<QWidget> window;
};

} // namespace mirabo::test

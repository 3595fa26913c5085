#include "StartupFailure.h"

#include "QuitSignals.h"
#include "components/AlertBox.h"

#include <cstdio>

namespace mirabo::StartupFailure {

QString details(const QString& error, const QString& dataFolder)
{
    return error + QStringLiteral("\n\nData folder: ") + dataFolder;
}

std::unique_ptr<AlertBox> makeBox(const QString& error, const QString& dataFolder)
{
    // The window manager titles the box across the box's own narrow width, so
    // the title is the application's name alone and the sentence is the
    // box's first line. The reason can be long (a path, or what the store
    // said), and the box still fits the screen.
    auto box = std::make_unique<AlertBox>(AlertBox::Icon::critical, QStringLiteral("Mirabo"), QString::fromUtf8(title));
    box->setObjectName(QStringLiteral("startupFailureAlert"));
    box->setInformativeText(details(error, dataFolder));
    return box;
}

void show(const QString& error, const QString& dataFolder, QuitSignals& quitSignals)
{
    // Also on the terminal, for starts without anyone at the screen.
    std::fprintf(stderr, "%s: %s\n", title, qPrintable(details(error, dataFolder)));
    const std::unique_ptr<AlertBox> box = makeBox(error, dataFolder);
    // A logout or a service manager stopping Mirabo must not wait for
    // someone to press OK.
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, box.get(), [&box] { box->done(QDialog::Accepted); });
    box->exec();
}

} // namespace mirabo::StartupFailure

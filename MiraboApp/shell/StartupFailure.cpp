#include "StartupFailure.h"

#include "QuitSignals.h"

#include <QLabel>
#include <QMessageBox>

#include <cstdio>

namespace mirabo::StartupFailure {

QString details(const QString& error, const QString& dataFolder)
{
    return error + QStringLiteral("\n\nData folder: ") + dataFolder;
}

std::unique_ptr<QMessageBox> makeBox(const QString& error, const QString& dataFolder)
{
    // The window manager titles the box across the box's own narrow width, so
    // the title is the application's name alone and the sentence is the
    // box's first line.
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Critical, QStringLiteral("Mirabo"), QString::fromUtf8(title), QMessageBox::Ok);
    box->setObjectName(QStringLiteral("startupFailureAlert"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(details(error, dataFolder));
    // The informative text takes the format of the main text only in some
    // Qt versions; a folder name must never be read as markup.
    for (QLabel* label : box->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    return box;
}

void show(const QString& error, const QString& dataFolder, QuitSignals& quitSignals)
{
    // Also on the terminal, for starts without anyone at the screen.
    std::fprintf(stderr, "%s: %s\n", title, qPrintable(details(error, dataFolder)));
    const std::unique_ptr<QMessageBox> box = makeBox(error, dataFolder);
    // A logout or a service manager stopping Mirabo must not wait for
    // someone to press OK.
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, box.get(), [&box] { box->done(QMessageBox::Ok); });
    box->exec();
}

} // namespace mirabo::StartupFailure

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

void show(const QString& error, const QString& dataFolder, QuitSignals& quitSignals)
{
    const QString text = details(error, dataFolder);
    // Also on the terminal, for starts without anyone at the screen.
    std::fprintf(stderr, "%s: %s\n", title, qPrintable(text));
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(title), QString::fromUtf8(title), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("startupFailureAlert"));
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(text);
    // The informative text takes the format of the main text only in some
    // Qt versions; a folder name must never be read as markup.
    for (QLabel* label : box.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    // A logout or a service manager stopping Mirabo must not wait for
    // someone to press OK.
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &box, [&box] { box.done(QMessageBox::Ok); });
    box.exec();
}

} // namespace mirabo::StartupFailure

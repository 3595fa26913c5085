#include "Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QWidget>

namespace mirabo::Screenshot {

bool save(QWidget* window, const QString& pngPath)
{
    if (window == nullptr)
        return false;
    if (!window->isVisible())
        window->show();
    // Two rounds: the first lets the window manager map and size the window,
    // the second paints at the final size.
    for (int round = 0; round < 2; ++round) {
        QApplication::processEvents();
        QApplication::sendPostedEvents();
    }
    const QPixmap picture = window->grab();
    if (picture.isNull())
        return false;
    QDir().mkpath(QFileInfo(pngPath).absolutePath());
    return picture.save(pngPath, "PNG");
}

} // namespace mirabo::Screenshot

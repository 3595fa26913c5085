#include "components/AppIcons.h"

#include "services/AppInfo.h"

#include <QFile>

// The resources live in a static library, so their registration has to be
// pulled in by name from code that is certainly linked; once is enough.
int qInitResources_mirabo();

static void registerMiraboResources()
{
    static const int registered = qInitResources_mirabo();
    Q_UNUSED(registered);
}

namespace mirabo::AppIcons {

namespace {

const char* const resourcePath = ":/mirabo/AppIcon.png";

} // namespace

QIcon appIcon()
{
    registerMiraboResources();
    QIcon icon;
    if (QFile::exists(QString::fromLatin1(resourcePath))) {
        icon.addFile(QString::fromLatin1(resourcePath));
    }
    return QIcon::fromTheme(QString::fromLatin1(AppInfo::applicationId), icon);
}

QPixmap appIconPixmap(int size)
{
    const QIcon icon = appIcon();
    if (icon.isNull())
        return {};
    return icon.pixmap(size, size);
}

} // namespace mirabo::AppIcons

#include "services/AppInfo.h"

#ifndef MIRABO_VERSION
#define MIRABO_VERSION ""
#endif
#ifndef MIRABO_BUILD
#define MIRABO_BUILD ""
#endif
#ifndef MIRABO_COPYRIGHT
#define MIRABO_COPYRIGHT ""
#endif
#ifndef MIRABO_REPOSITORY_URL
#define MIRABO_REPOSITORY_URL "https://github.com/velquin/mirabo"
#endif

namespace mirabo::AppInfo {

namespace {

// Trimming comes first, so a value of blanks alone also gives the fallback.
QString orFallback(const char* configured, const char* fallback)
{
    const QString value = QString::fromUtf8(configured).trimmed();
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

} // namespace

QString version()
{
    return orFallback(MIRABO_VERSION, developmentVersion);
}

QString build()
{
    return orFallback(MIRABO_BUILD, developmentBuild);
}

QString copyright()
{
    return QString::fromUtf8(MIRABO_COPYRIGHT).trimmed();
}

QUrl repositoryURL()
{
    // Parsed once, on the first call; strict mode makes a malformed address an invalid QUrl
    // instead of repairing it.
    static const QUrl url(QString::fromUtf8(MIRABO_REPOSITORY_URL), QUrl::StrictMode);
    return url;
}

} // namespace mirabo::AppInfo

#pragma once

#include <QString>
#include <QUrl>

namespace mirabo {

// What the application says about itself. Release builds set the version and
// build at configure time (-DMIRABO_VERSION=…, -DMIRABO_BUILD=…); a build made
// without them is a development build, which the updater never replaces.
namespace AppInfo {

inline constexpr const char* developmentVersion = "Development";
inline constexpr const char* developmentBuild = "Development";

// The reverse-DNS name used for the data folder, the desktop entry and the icon.
inline constexpr const char* applicationId = "com.velquin.mirabo";

QString version();
QString build();
// Empty when the build carries no copyright line.
QString copyright();
QUrl repositoryURL();

} // namespace AppInfo

} // namespace mirabo

#pragma once

#include <QString>

namespace mirabo::StartupFailure {

inline constexpr const char* title = "Mirabo cannot start";

// What the user reads when Mirabo cannot open its data: the error as the
// store or the file system gave it, and the folder it concerns.
QString details(const QString& error, const QString& dataFolder);

// Shows the message and returns when the user has read it.
void show(const QString& error, const QString& dataFolder);

} // namespace mirabo::StartupFailure

#pragma once

#include <QString>

#include <memory>

namespace mirabo {
class AlertBox;
class QuitSignals;
}

namespace mirabo::StartupFailure {

inline constexpr const char* title = "Mirabo cannot start";

// What the user reads when Mirabo cannot start: the reason as the store,
// the file system or the instance lock gave it, and the data folder it
// concerns.
QString details(const QString& error, const QString& dataFolder);

// The message box, not yet shown.
std::unique_ptr<AlertBox> makeBox(const QString& error, const QString& dataFolder);

// Shows the message and returns when the user has read it, or when SIGTERM
// or SIGINT arrives through `quitSignals`.
void show(const QString& error, const QString& dataFolder, QuitSignals& quitSignals);

} // namespace mirabo::StartupFailure

#pragma once

#include <QString>

#include <functional>
#include <string>

namespace mirabo::FileManagerReveal {

// A file URI for a path of raw bytes: every byte but the unreserved ones and
// "/" is percent-encoded, so a name that is not UTF-8 names that very folder
// and no look-alike.
QString fileUri(const std::string& path);

// Asks the desktop's file manager (org.freedesktop.FileManager1.ShowItems)
// to show `path` selected in its folder. Where no file manager answers on
// the session bus, `openFolder` is given the URI of the parent folder; by
// default it is opened with `gio open`. Returns at once.
void reveal(const std::string& path, std::function<void(const QString& folderUri)> openFolder = {});

} // namespace mirabo::FileManagerReveal

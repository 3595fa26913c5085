#pragma once

#include <QDialog>
#include <QUrl>

namespace mirabo {

class MiraboTheme;

// "About Mirabo": the icon, the name, the version, the build and a link to the
// source repository, closed by the application's own button.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    // Wide enough for the window manager to show the whole title.
    static constexpr int titleRoomWidth = 340;

    explicit AboutDialog(MiraboTheme& theme, QWidget* parent = nullptr);

    // The link is offered only for an https address with a host; anything
    // else shows no link rather than something that could run or read files.
    static bool isOfferedLink(const QUrl& url);
};

} // namespace mirabo

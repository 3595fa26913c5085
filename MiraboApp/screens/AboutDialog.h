#pragma once

#include <QDialog>
#include <QUrl>

namespace mirabo {

// "About Mirabo": the icon, the name, the version, the build and a link to the
// source repository.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);

    // The link is offered only for an https address with a host; anything
    // else shows no link rather than something that could run or read files.
    static bool isOfferedLink(const QUrl& url);
};

} // namespace mirabo

#include "screens/AboutDialog.h"

#include "components/AppIcons.h"
#include "components/Buttons.h"
#include "components/Theme.h"
#include "services/AppInfo.h"

#include <QLabel>
#include <QVBoxLayout>

namespace mirabo {

namespace {

// Plain text format shows markup in the text as typed, and the mouse can select it, for copying a
// version or build.
QLabel* plainLabel(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

bool AboutDialog::isOfferedLink(const QUrl& url)
{
    // QUrl stores the scheme in lower case, so an exact comparison also takes one typed as HTTPS.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

AboutDialog::AboutDialog(MiraboTheme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About Mirabo"));

    auto* layout = new QVBoxLayout(this);
    // The side margins, 32 + 32, are the 64 taken off the spacer below: 340 - 64 = 276, and 276 +
    // 64 gives titleRoomWidth again.
    layout->setContentsMargins(32, 24, 32, 20);
    layout->setSpacing(6);
    // The dialog is as wide as this, or its widest line.
    layout->addSpacerItem(new QSpacerItem(titleRoomWidth - 64, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setAlignment(Qt::AlignHCenter);
    const QPixmap pixmap = AppIcons::appIconPixmap(96);
    if (!pixmap.isNull())
        icon->setPixmap(pixmap);
    icon->setAccessibleName(QStringLiteral("Mirabo icon"));
    layout->addWidget(icon);

    QLabel* name = plainLabel(QStringLiteral("Mirabo"), QStringLiteral("aboutName"), this);
    QFont nameFont = name->font();
    nameFont.setPixelSize(20);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    layout->addWidget(name);

    layout->addWidget(plainLabel(AppInfo::version(), QStringLiteral("aboutVersion"), this));
    layout->addWidget(plainLabel(QStringLiteral("Build ") + AppInfo::build(), QStringLiteral("aboutBuild"), this));

    const QUrl repository = AppInfo::repositoryURL();
    if (isOfferedLink(repository)) {
        auto* link = new QLabel(this);
        link->setObjectName(QStringLiteral("aboutRepositoryLink"));
        link->setTextFormat(Qt::RichText);
        // Rich text fixes a link's colour when the text is set, from the
        // desktop's palette, so the link is written in the accent and
        // written again when the theme changes: a dark window keeps a
        // readable link.
        const auto write = [link, repository, &theme] {
            // Both arguments go in by one arg() call, so a %2F in the address is not taken for the
            // %2 placeholder; escaping keeps a quote or & from ending or changing the href.
            link->setText(QStringLiteral("<a href=\"%1\" style=\"color:%2\">GitHub Repository</a>")
                              .arg(repository.toString(QUrl::FullyEncoded).toHtmlEscaped(), theme.accent().name()));
        };
        write();
        // With the label as context, the connection ends when the label is destroyed, so write
        // never reaches a dead link.
        connect(&theme, &MiraboTheme::changed, link, write);
        link->setOpenExternalLinks(true);
        link->setTextInteractionFlags(Qt::TextBrowserInteraction);
        link->setAlignment(Qt::AlignHCenter);
        link->setToolTip(repository.toString());
        layout->addSpacing(8);
        layout->addWidget(link);
    }

    const QString copyright = AppInfo::copyright();
    if (!copyright.isEmpty()) {
        layout->addSpacing(8);
        QLabel* line = plainLabel(copyright, QStringLiteral("aboutCopyright"), this);
        line->setWordWrap(true);
        layout->addWidget(line);
    }

    auto* close = new PrimaryButton(QStringLiteral("Close"), theme, this);
    close->setObjectName(QStringLiteral("aboutCloseButton"));
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    layout->addSpacing(12);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    // Space closes at once; Escape closes any dialog.
    close->setFocus();
    // The window follows the layout's size hint and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace mirabo

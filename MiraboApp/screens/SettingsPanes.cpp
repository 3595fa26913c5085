/*
 * Builds the Updates and About panes as cards of rows. The updates pane keeps no copy of the
 * updater's state: its controls call the updater directly, the updater's change signals lead to
 * refresh(), and refresh() reads the state again and rewrites the widgets. The about pane takes
 * its texts once, from the AboutInfo passed in, and its repository link opens through a
 * replaceable function after a check by AboutDialog::isOfferedLink.
 */
#include "screens/SettingsPanes.h"

#include "screens/AboutDialog.h"
#include "services/AppInfo.h"
#include "services/UpdaterManager.h"
#include "components/Buttons.h"
#include "components/Cards.h"
#include "components/Switch.h"
#include "components/ThemeLabel.h"
#include "screens/SettingsRows.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirabo {

namespace {

// Passing the row to the constructor installs the layout on it, so this may run only once per row:
// Qt refuses a second layout on the same widget.
QHBoxLayout* rowLayout(QWidget* row)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 10, 14, 10);
    return layout;
}

} // namespace

SettingsUpdatesPane::SettingsUpdatesPane(UpdaterManager& updater, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_updater(updater)
{
    setObjectName(QStringLiteral("updatesPane"));
    QVBoxLayout* stack = paneStack(this, QStringLiteral("Updates"), theme);
    m_banner = new UpdateAvailableBanner(theme);
    m_banner->setObjectName(QStringLiteral("updateBanner"));
    stack->addWidget(m_banner);
    m_installError = new QLabel;
    m_installError->setObjectName(QStringLiteral("installErrorLabel"));
    // The message comes from the updater, so it is shown literally; QLabel's default would guess
    // from the content whether to render it as rich text.
    m_installError->setTextFormat(Qt::PlainText);
    m_installError->setWordWrap(true);
    m_installError->setFont(themeFont(11));
    m_installError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Changes one role in a copy of the label's palette and sets it back, because a palette holds
    // a fixed colour and does not follow the theme by itself.
    const auto tintError = [this, &theme] {
        QPalette palette = m_installError->palette();
        palette.setColor(QPalette::WindowText, theme.danger());
        m_installError->setPalette(palette);
    };
    tintError();
    // The label is the context object, so the connection ends with it and the lambda cannot run on
    // a deleted label.
    connect(&theme, &MiraboTheme::changed, m_installError, tintError);
    stack->addWidget(m_installError);

    auto* card = new GlassCard(theme);
    m_automatic = toggleRow("automaticUpdatesRow", QStringLiteral("Automatic updates"),
        QStringLiteral("Check for new versions in the background"), theme);
    // versionSubtitle() needs nothing but m_updater, which the initializer list has already bound,
    // so it can be called before the other widgets exist.
    m_current = new SettingsActionRow(QStringLiteral("Current version"), versionSubtitle(), QStringLiteral("Check Now"), theme);
    m_current->setObjectName(QStringLiteral("currentVersionRow"));
    // Why a build does not update itself is a sentence, wider than the pane.
    wrapSubtitles(m_current);
    card->addRow(m_automatic);
    card->addRow(new RowDivider(theme));
    card->addRow(m_current);
    stack->addWidget(card);
    stack->addStretch(1);

    connect(m_banner, &UpdateAvailableBanner::triggered, &updater, &UpdaterManager::installUpdate);
    connect(m_automatic, &ToggleRow::checkedEdited, &updater, &UpdaterManager::setAutomaticallyChecksForUpdates);
    connect(m_current, &SettingsActionRow::triggered, &updater, &UpdaterManager::checkForUpdates);
    // These six signals share one slot. Since refresh() reads the whole state each time, it does
    // not matter in which order they arrive or how many come for one change.
    connect(&updater, &UpdaterManager::updateAvailableChanged, this, &SettingsUpdatesPane::refresh);
    connect(&updater, &UpdaterManager::latestVersionChanged, this, &SettingsUpdatesPane::refresh);
    connect(&updater, &UpdaterManager::isCheckingChanged, this, &SettingsUpdatesPane::refresh);
    connect(&updater, &UpdaterManager::isInstallingChanged, this, &SettingsUpdatesPane::refresh);
    connect(&updater, &UpdaterManager::installErrorChanged, this, &SettingsUpdatesPane::refresh);
    connect(&updater, &UpdaterManager::automaticallyChecksForUpdatesChanged, this, &SettingsUpdatesPane::refresh);
    // Shows the state the updater already has, without waiting for a signal. It must stay after
    // the widgets are created, since refresh() uses their pointers unchecked.
    refresh();
}

QString SettingsUpdatesPane::versionSubtitle() const
{
    // A reason takes precedence over a running check, so the two suffixes never appear together.
    // With version 1.4 and no reason, the text is "1.4 — Checking…" during a check and "1.4"
    // otherwise.
    if (const QString reason = m_updater.selfUpdateUnavailableReason(); !reason.isEmpty())
        return AppInfo::version() + QStringLiteral(" — ") + reason;
    return AppInfo::version() + (m_updater.isChecking() ? QStringLiteral(" — Checking…") : QString());
}

// Copies the updater's present state into the widgets. With a release found and nothing running,
// for example, the banner shows and the "Check Now" row is disabled; that row is enabled only if
// the build can update itself and there is no check, no install and no found release.
void SettingsUpdatesPane::refresh()
{
    m_banner->setVisible(m_updater.updateAvailable());
    const QString version = m_updater.latestVersion();
    // An empty string means no version is known, which the banner receives as nullopt rather than
    // as an empty text.
    m_banner->setVersion(version.isEmpty() ? std::nullopt : std::optional<QString>(version));
    m_banner->setInstalling(m_updater.isInstalling());
    const QString error = m_updater.installError();
    m_installError->setText(error.isEmpty() ? QString() : QStringLiteral("Update failed: ") + error);
    // A hidden label takes no room in the column, so no blank line is left while there is no
    // error.
    m_installError->setVisible(!error.isEmpty());
    m_automatic->setChecked(m_updater.automaticallyChecksForUpdates());
    // The label is looked up by the object name "subtitle", the one wrapSubtitles() also uses; if
    // no label has that name, the text is left alone.
    if (auto* subtitle = m_current->findChild<ThemeLabel*>(QStringLiteral("subtitle")))
        subtitle->setText(versionSubtitle());
    // Where this build cannot update itself a check would do nothing at all.
    m_current->setEnabled(m_updater.canUpdateItself()
        && !(m_updater.isChecking() || m_updater.isInstalling() || m_updater.updateAvailable()));
}

AboutInfo AboutInfo::current()
{
    // The values are matched to the members by position. The first three members are all QString,
    // so swapping two of them here would still compile.
    return { AppInfo::version(), AppInfo::build(), AppInfo::copyright(), AppInfo::repositoryURL() };
}

SettingsAboutPane::SettingsAboutPane(const AboutInfo& info, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_repositoryURL(info.repositoryURL)
    , m_openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("aboutPane"));
    QVBoxLayout* stack = paneStack(this, QStringLiteral("About"), theme);
    auto* card = new GlassCard(theme);

    auto* identity = new QWidget;
    identity->setObjectName(QStringLiteral("aboutIdentity"));
    auto* identityRow = rowLayout(identity);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* name = new ThemeLabel(theme, &MiraboTheme::primaryText, themeFont(13, QFont::DemiBold));
    name->setText(QStringLiteral("Mirabo"));
    auto* tagline = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(11));
    tagline->setObjectName(QStringLiteral("aboutTagline"));
    tagline->setText(QStringLiteral("Open-source file automation for Linux"));
    tagline->setLineLimit(ThemeLabel::anyLines);
    names->addWidget(name);
    names->addWidget(tagline);
    identityRow->addLayout(names);
    identityRow->addStretch(1);
    card->addRow(identity);

    // Adds a divider and then the row, because the identity row already stands above. The key
    // names both: "version" gives "versionDivider" and "versionRow".
    const auto aboutRow = [&](const char* key, const QString& title, const QString& value) {
        auto* divider = new RowDivider(theme);
        divider->setObjectName(QStringLiteral("%1Divider").arg(QLatin1String(key)));
        card->addRow(divider);
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("%1Row").arg(QLatin1String(key)));
        auto* layout = rowLayout(row);
        auto* titleLabel = new ThemeLabel(theme, &MiraboTheme::primaryText, themeFont(13));
        titleLabel->setText(title);
        layout->addWidget(titleLabel);
        layout->addStretch(1);
        auto* valueLabel = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(12));
        // Each of these rows uses the same name for its value label, so a lookup has to start from
        // the row.
        valueLabel->setObjectName(QStringLiteral("value"));
        valueLabel->setText(value);
        // A copyright line or a long version takes more lines rather than
        // pushing the value past the window's edge.
        valueLabel->setLineLimit(ThemeLabel::anyLines);
        valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        valueLabel->setAccessibleName(title);
        // Quoted in bug reports: the user may select and copy it.
        valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        layout->addWidget(valueLabel);
        card->addRow(row);
    };
    aboutRow("version", QStringLiteral("Version"), info.version);
    aboutRow("build", QStringLiteral("Build"), info.build);
    // Skipping the call drops the divider along with the row, so two dividers never meet.
    if (!info.copyright.isEmpty())
        aboutRow("copyright", QStringLiteral("Copyright"), info.copyright);

    auto* divider = new RowDivider(theme);
    card->addRow(divider);
    auto* repository = new QWidget;
    repository->setObjectName(QStringLiteral("repositoryRow"));
    auto* repositoryRow = rowLayout(repository);
    auto* repositoryTitle = new ThemeLabel(theme, &MiraboTheme::primaryText, themeFont(13));
    repositoryTitle->setText(QStringLiteral("GitHub Repository"));
    repositoryRow->addWidget(repositoryTitle);
    repositoryRow->addStretch(1);
    auto* link = new QPushButton(QStringLiteral("velquin/mirabo"));
    link->setObjectName(QStringLiteral("repositoryLink"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(themeFont(12));
    link->setToolTip(plainToolTip(m_repositoryURL.toString()));
    // Only a web address is opened; anything else could run or read files.
    link->setEnabled(AboutDialog::isOfferedLink(m_repositoryURL));
    // Only the enabled groups take the accent: a link that is not offered
    // keeps the window's disabled text and reads as unavailable.
    const auto tintLink = [link, &theme] {
        QPalette palette = link->palette();
        for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive })
            palette.setColor(group, QPalette::ButtonText, theme.accent());
        link->setPalette(palette);
    };
    tintLink();
    connect(&theme, &MiraboTheme::changed, link, tintLink);
    // m_openUrl is read at the click, so an opener set after construction is the one used. The
    // link is checked again here, so opening does not rest on the button's enabled state alone.
    connect(link, &QPushButton::clicked, this, [this] {
        if (AboutDialog::isOfferedLink(m_repositoryURL))
            m_openUrl(m_repositoryURL);
    });
    repositoryRow->addWidget(link);
    card->addRow(repository);
    stack->addWidget(card);
    stack->addStretch(1);
}

} // namespace mirabo

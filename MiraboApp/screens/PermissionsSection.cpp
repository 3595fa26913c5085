#include "screens/PermissionsSection.h"

#include "actions/Permissions.h"
#include "components/Buttons.h"
#include "components/Cards.h"
#include "components/RunInBackground.h"
#include "components/ThemeLabel.h"
#include "screens/SettingsRows.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace mirabo {

namespace {

constexpr const char* musicApp = "Music";
constexpr const char* tvApp = "TV";

QString buttonObjectName(PermissionButton button)
{
    switch (button) {
    case PermissionButton::requestAccess:
        return QStringLiteral("requestAccessButton");
    case PermissionButton::openFolder:
        return QStringLiteral("openFolderButton");
    case PermissionButton::checkAccess:
        return QStringLiteral("checkAccessButton");
    case PermissionButton::checkAgain:
        return QStringLiteral("checkAgainButton");
    }
    return {};
}

QString checkHelp(const QString& app)
{
    return QStringLiteral("Talks to ") + app
        + QStringLiteral(" to verify automation access — launches it if it isn't already running.");
}

} // namespace

PermissionStatusBadge::PermissionStatusBadge(MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
{
    setFont(themeFont(10, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text());
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

void PermissionStatusBadge::setStatus(PermissionStatus status)
{
    m_status = status;
    setAccessibleName(text());
    updateGeometry();
    update();
}

QSize PermissionStatusBadge::sizeHint() const
{
    const QFontMetrics metrics(font());
    return { metrics.horizontalAdvance(text()) + 16, metrics.height() + 6 };
}

void PermissionStatusBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(color(), 0.12));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setPen(color());
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter, text());
}

PermissionRow::PermissionRow(const QString& title, const QString& subtitle, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(8);
    row->addLayout(settingsTitleStack(theme, title, subtitle), 1);
    wrapSubtitles(this);
    m_badge = new PermissionStatusBadge(theme, this);
    m_badge->setObjectName(QStringLiteral("badge"));
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    m_busy = new BusyIndicator(theme, this);
    m_busy->setFixedSize(14, 14);
    m_busy->setAccessibleName(QStringLiteral("Checking"));
    m_busy->setObjectName(QStringLiteral("busyIndicator"));
    m_busy->hide();
    row->addWidget(m_busy, 0, Qt::AlignVCenter);
    for (const PermissionButton which : { PermissionButton::requestAccess, PermissionButton::openFolder,
             PermissionButton::checkAccess, PermissionButton::checkAgain }) {
        auto* button = new SecondaryButton(permissionButtonTitle(which), theme, ButtonRole::none, this);
        button->setObjectName(buttonObjectName(which));
        button->hide();
        row->addWidget(button, 0, Qt::AlignVCenter);
        connect(button, &QAbstractButton::clicked, this, [this, which] { emit buttonClicked(which); });
        m_buttons[which] = button;
    }
}

void PermissionRow::setState(PermissionStatus status, bool checking, const std::vector<PermissionButton>& buttons)
{
    m_badge->setStatus(status);
    m_badge->setVisible(!checking);
    m_busy->setVisible(checking);
    for (const auto& [which, button] : m_buttons) {
        button->setVisible(std::find(buttons.begin(), buttons.end(), which) != buttons.end());
        const bool tests = which == PermissionButton::checkAccess || which == PermissionButton::checkAgain;
        button->setEnabled(!(tests && checking));
    }
    m_shown = buttons;
}

PermissionsSection::PermissionsSection(
    std::shared_ptr<LibraryBackend> backend, LibraryFolders folders, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_backend(std::move(backend))
    , m_folders(std::move(folders))
    , m_openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("permissionsSection"));
    QVBoxLayout* stack = paneStack(this, QStringLiteral("Permissions"), theme);
    auto* card = new GlassCard(theme);
    stack->addWidget(card);

    m_photosRow = new PermissionRow(QStringLiteral("Photos"),
        QStringLiteral("Needed by the Import to Library action when importing photos or videos."), theme);
    m_photosRow->setObjectName(QStringLiteral("photosPermissionRow"));
    const auto automationRow = [&theme](const QString& app) {
        return new PermissionRow(app + QStringLiteral(" automation"),
            QStringLiteral("Needed by the Import to Library action when importing into ") + app + u'.', theme);
    };
    m_musicRow = automationRow(QString::fromLatin1(musicApp));
    m_musicRow->setObjectName(QStringLiteral("musicPermissionRow"));
    m_tvRow = automationRow(QString::fromLatin1(tvApp));
    m_tvRow->setObjectName(QStringLiteral("tvPermissionRow"));
    card->addRow(m_photosRow);
    card->addRow(new RowDivider(theme));
    card->addRow(m_musicRow);
    card->addRow(new RowDivider(theme));
    card->addRow(m_tvRow);

    for (const auto& [row, app] : { std::pair { m_musicRow, musicApp }, std::pair { m_tvRow, tvApp } }) {
        const QString name = QString::fromLatin1(app);
        for (const PermissionButton test : { PermissionButton::checkAccess, PermissionButton::checkAgain })
            row->button(test)->setToolTip(checkHelp(name));
        const LibraryType library = row == m_musicRow ? LibraryType::music : LibraryType::tv;
        connect(row, &PermissionRow::buttonClicked, this, [this, name, library](PermissionButton button) {
            if (button == PermissionButton::openFolder)
                openFolder(library);
            else
                check(name);
        });
    }
    connect(m_photosRow, &PermissionRow::buttonClicked, this, [this](PermissionButton button) {
        if (button == PermissionButton::openFolder)
            openFolder(LibraryType::photos);
        else
            requestPhotosAccess();
    });
    refresh();
}

template <typename Result>
void PermissionsSection::runAway(
    std::function<Result(LibraryBackend&)> work, std::function<void(PermissionsSection&, Result)> done)
{
    runInBackground(
        this, [backend = m_backend, work = std::move(work)] { return work(*backend); },
        [this, done = std::move(done)](Result result) { done(*this, std::move(result)); }, QThread::HighPriority);
}

void PermissionsSection::check(const QString& app)
{
    const bool music = app == QLatin1String(musicApp);
    (music ? m_checkingMusic : m_checkingTV) = true;
    refresh();
    const std::string name = app.toStdString();
    runAway<PermissionStatus>(
        [name](LibraryBackend& backend) { return PermissionsChecker::checkAutomationAccessNow(name, backend); },
        [music](PermissionsSection& section, PermissionStatus status) {
            (music ? section.m_musicStatus : section.m_tvStatus) = status;
            (music ? section.m_checkingMusic : section.m_checkingTV) = false;
            section.refresh();
            emit section.statusesChanged();
        });
}

void PermissionsSection::requestPhotosAccess()
{
    // The answer may wait for the user, so it is not awaited here.
    runAway<PermissionStatus>([](LibraryBackend& backend) { return PermissionsChecker::requestPhotosAccess(backend); },
        [](PermissionsSection& section, PermissionStatus status) {
            section.m_photosStatus = status;
            section.refresh();
            emit section.statusesChanged();
        });
}

void PermissionsSection::probe()
{
    m_photosStatus = PermissionsChecker::photosAccessStatus(*m_backend);
    refresh();
    emit statusesChanged();
    // Testing an application that is not running could start it, so only
    // running ones are tested here.
    using Running = std::pair<bool, bool>;
    runAway<Running>(
        [](LibraryBackend& backend) {
            const bool music = PermissionsChecker::isAppRunning(musicApp, backend);
            const bool tv = PermissionsChecker::isAppRunning(tvApp, backend);
            return Running { music, tv };
        },
        [](PermissionsSection& section, Running running) {
            if (running.first)
                section.check(QString::fromLatin1(musicApp));
            if (running.second)
                section.check(QString::fromLatin1(tvApp));
        });
}

void PermissionsSection::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    probe();
}

void PermissionsSection::refresh()
{
    m_photosRow->setState(m_photosStatus, false, photosRowButtons(m_photosStatus));
    m_musicRow->setState(m_musicStatus, m_checkingMusic, automationRowButtons(m_musicStatus));
    m_tvRow->setState(m_tvStatus, m_checkingTV, automationRowButtons(m_tvStatus));
}

void PermissionsSection::openFolder(LibraryType type)
{
    const std::string folder = nearestExistingFolder(m_folders.folder(type));
    if (!folder.empty())
        m_openUrl(folderUrl(folder));
}

} // namespace mirabo

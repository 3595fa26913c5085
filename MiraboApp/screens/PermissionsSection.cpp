/*
 * Shows the access status of three media libraries, with the buttons each status calls for. The
 * section holds one status per library, and refresh() derives the badges and buttons from those
 * three values. They are filled in two ways: probe() reads them all in place whenever the section
 * is shown, while requestAccess() asks for one in the background and stores the answer when it
 * returns. Rows merely report which button was clicked; the section decides what that does for the
 * library concerned.
 */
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

QString buttonObjectName(PermissionButton button)
{
    switch (button) {
    case PermissionButton::requestAccess:
        return QStringLiteral("requestAccessButton");
    case PermissionButton::openFolder:
        return QStringLiteral("openFolderButton");
    }
    return {};
}

} // namespace

PermissionStatusBadge::PermissionStatusBadge(MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
{
    // Set on the widget itself because sizeHint() measures with font() and paintEvent() draws with
    // it; the two must agree or the text would not fit the pill.
    setFont(themeFont(10, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text());
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

// A new status changes the text, the colour and the width together, so the layout is told to ask
// for the size hint again as well as the badge being repainted.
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
    // Leaves 8 pixels at each side and 3 above and below the centred text: a label 50 wide and 13
    // high gives a badge of 66 by 19.
    return { metrics.horizontalAdvance(text()) + 16, metrics.height() + 6 };
}

void PermissionStatusBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(color(), 0.12));
    // A corner radius of half the height makes the ends full half circles.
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
    // Both buttons are made once, hidden, and stay for the life of the row. This list fixes their
    // order from left to right; setState() merely changes which are visible.
    for (const PermissionButton which : { PermissionButton::requestAccess, PermissionButton::openFolder }) {
        auto* button = new SecondaryButton(permissionButtonTitle(which), theme, ButtonRole::none, this);
        button->setObjectName(buttonObjectName(which));
        button->hide();
        row->addWidget(button, 0, Qt::AlignVCenter);
        connect(button, &QAbstractButton::clicked, this, [this, which] { emit buttonClicked(which); });
        m_buttons[which] = button;
    }
}

// The order of `buttons` does not move anything on screen. The list is also kept as given, since a
// button's isVisible() stays false while the row itself is hidden and so could not answer
// shownButtons().
void PermissionRow::setState(PermissionStatus status, const std::vector<PermissionButton>& buttons)
{
    m_badge->setStatus(status);
    for (const auto& [which, button] : m_buttons)
        button->setVisible(std::find(buttons.begin(), buttons.end(), which) != buttons.end());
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
    const auto importRow = [&theme](const QString& library) {
        return new PermissionRow(
            library, QStringLiteral("Needed by the Import to Library action when importing into ") + library + u'.', theme);
    };
    m_musicRow = importRow(QStringLiteral("Music"));
    m_musicRow->setObjectName(QStringLiteral("musicPermissionRow"));
    m_tvRow = importRow(QStringLiteral("TV"));
    m_tvRow->setObjectName(QStringLiteral("tvPermissionRow"));
    card->addRow(m_photosRow);
    card->addRow(new RowDivider(theme));
    card->addRow(m_musicRow);
    card->addRow(new RowDivider(theme));
    card->addRow(m_tvRow);

    // The library is captured by value for each row, so one handler serves all three and still
    // knows whose button was clicked.
    for (const LibraryType library : { LibraryType::photos, LibraryType::music, LibraryType::tv }) {
        connect(rowOf(library), &PermissionRow::buttonClicked, this, [this, library](PermissionButton button) {
            if (button == PermissionButton::openFolder)
                openFolder(library);
            else
                requestAccess(library);
        });
    }
    // Puts the initial unknown statuses on the rows; the real ones are read when the section is
    // first shown.
    refresh();
}

template <typename Result>
void PermissionsSection::runAway(
    std::function<Result(LibraryBackend&)> work, std::function<void(PermissionsSection&, Result)> done)
{
    // The work holds its own share of the backend, so the backend outlives the section if that is
    // destroyed while the work still runs. `work` must not touch the section or its widgets; that
    // belongs in `done`.
    runInBackground(
        this, [backend = m_backend, work = std::move(work)] { return work(*backend); },
        [this, done = std::move(done)](Result result) { done(*this, std::move(result)); }, QThread::HighPriority);
}

void PermissionsSection::requestAccess(LibraryType type)
{
    // The answer may wait for the user, so it is not awaited here.
    runAway<PermissionStatus>([type](LibraryBackend& backend) {
        // Photos go through the checker's own request, while music and TV ask the backend
        // directly.
        return type == LibraryType::photos ? PermissionsChecker::requestPhotosAccess(backend)
                                           : backend.access(type, true);
    },
        [type](PermissionsSection& section, PermissionStatus status) {
            // Runs back on the section's thread, so writing the status and the widgets is allowed
            // here. The status comes first because refresh() reads it.
            section.statusOf(type) = status;
            section.refresh();
            emit section.statusesChanged();
        });
}

// Reads the libraries one after another on the calling thread, then updates the rows and signals
// once, so listeners find all three statuses new.
void PermissionsSection::probe()
{
    for (const LibraryType library : { LibraryType::photos, LibraryType::music, LibraryType::tv })
        statusOf(library) = PermissionsChecker::libraryAccessStatus(library, *m_backend);
    refresh();
    emit statusesChanged();
}

void PermissionsSection::showEvent(QShowEvent* event)
{
    // Probing on each show picks up access that changed while the section was out of view.
    QWidget::showEvent(event);
    probe();
}

void PermissionsSection::refresh()
{
    for (const LibraryType library : { LibraryType::photos, LibraryType::music, LibraryType::tv })
        rowOf(library)->setState(statusOf(library), libraryRowButtons(statusOf(library)));
}

// Returns a reference so that callers can store a new status through it. Music is handled after
// the switch, which gives every path a member to refer to. A new library type needs a case here
// and in rowOf(), or it would share music's status and row.
PermissionStatus& PermissionsSection::statusOf(LibraryType type)
{
    switch (type) {
    case LibraryType::photos:
        return m_photosStatus;
    case LibraryType::tv:
        return m_tvStatus;
    case LibraryType::music:
        break;
    }
    return m_musicStatus;
}

PermissionRow* PermissionsSection::rowOf(LibraryType type) const
{
    switch (type) {
    case LibraryType::photos:
        return m_photosRow;
    case LibraryType::tv:
        return m_tvRow;
    case LibraryType::music:
        break;
    }
    return m_musicRow;
}

void PermissionsSection::openFolder(LibraryType type)
{
    // The library's folder may not exist yet, in which case a nearby existing one is opened; an
    // empty answer means there is none, and the click does nothing. The opener is called
    // unchecked, so setUrlOpener() must be given a callable function.
    const std::string folder = nearestExistingFolder(m_folders.folder(type));
    if (!folder.empty())
        m_openUrl(folderUrl(folder));
}

} // namespace mirabo

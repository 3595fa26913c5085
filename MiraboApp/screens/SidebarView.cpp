/*
 * Shows the watched folders as cards that the user can select, switch, repoint, remove and drag
 * into a new order. User actions go to the AppModel, and its signals bring rebuild(), which hands
 * the LazyColumn a new list of strips and cards. The drag is the state kept here:
 * m_draggedFolderId and m_insertionIndex, read by the dimmed card, the strip markers and the drop
 * handling. A drag runs from beginFolderDrag() through startDrag() to eventFilter() on the list's
 * viewport, where a drop has the model reorder the folders.
 */
#include "screens/SidebarView.h"

#include "components/Buttons.h"
#include "components/Cards.h"
#include "components/Fields.h"
#include "components/LazyColumn.h"
#include "components/Switch.h"
#include "components/SymbolTile.h"
#include "components/SystemIcons.h"
#include "components/ThemeLabel.h"
#include "model/AppModel.h"
#include "model/DisplayText.h"
#include "model/Paths.h"
#include "screens/FileManagerReveal.h"
#include "screens/ListParts.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace mirabo {

namespace {

// Shared by makeCard() and refreshDragLook(), so a card built during a drag looks the same as one
// that was already there.
constexpr double draggedOpacity = 0.55;

// One watched folder: a drag handle, the folder tile, the name over the
// parent folder, and the folder's switch. The whole card takes clicks.
class FolderCard : public QWidget {
public:
    // Folder, state and selection are read once, here. A card has no way to take new values, so a
    // change in the model shows only when the sidebar builds a new card.
    FolderCard(const WatchedFolder& folder, AppModel::WatchState state, bool selected, MiraboTheme& theme,
        QWidget* parent)
        : QWidget(parent)
        , m_theme(theme)
        , m_selected(selected)
    {
        setObjectName(QStringLiteral("folderCard"));
        setProperty("folderId", QString::fromStdString(folder.id));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        const QString name = displayText(paths::lastComponent(folder.path));
        setAccessibleName(name);
        setAccessibleDescription(displayText(folder.path));
        setToolTip(plainToolTip(displayText(folder.path)));

        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(10);
        auto* handle = new QLabel(this);
        handle->setObjectName(QStringLiteral("dragHandle"));
        // Painted once with the present colour and pixel ratio. The new cards built after
        // MiraboTheme::changed are what give the handle its new colour.
        handle->setPixmap(symbolPixmap(QStringLiteral("line.3.horizontal"), 11,
            withOpacity(theme.secondaryText(), 0.6), devicePixelRatioF()));
        row->addWidget(handle);

        const bool enabled = folder.enabled;
        // Both functions hold a copy of the flag, not a reference to the constructor's argument,
        // and take the theme as a parameter, so they can be called again after the constructor has
        // returned.
        const auto fill = [enabled](const MiraboTheme& t) {
            return enabled ? withOpacity(t.accent(), 0.18) : withOpacity(t.secondaryText(), 0.08);
        };
        const auto ink = [enabled](const MiraboTheme& t) { return enabled ? t.accent() : t.secondaryText(); };
        auto* tile = new SymbolTile(QStringLiteral("folder.fill"), { 26, 7, 12, fill, ink }, theme, this);
        tile->setObjectName(QStringLiteral("tile"));
        row->addWidget(tile);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* nameLabel = new ThemeLabel(theme, &MiraboTheme::primaryText, themeFont(13, QFont::Medium), this);
        nameLabel->setObjectName(QStringLiteral("name"));
        nameLabel->setElided(true);
        nameLabel->setText(name);
        auto* parentLabel = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(10), this);
        parentLabel->setObjectName(QStringLiteral("parentPath"));
        parentLabel->setElided(true);
        // Cutting on the left keeps the end of the path, the folders nearest to this one, which
        // tells apart two folders of the same name.
        parentLabel->setElideMode(Qt::ElideLeft);
        parentLabel->setText(displayText(paths::deletingLastComponent(folder.path)));
        // The state goes first, so that eliding a long path keeps it.
        if (state == AppModel::WatchState::missing || state == AppModel::WatchState::starting) {
            // With /data/Inbox missing, the second line reads "Missing — /data" and the accessible
            // description "Missing: /data/Inbox". Other states keep the plain path set above.
            const bool missing = state == AppModel::WatchState::missing;
            const QString word = missing ? QStringLiteral("Missing") : QStringLiteral("Starting");
            parentLabel->setElideMode(Qt::ElideRight);
            parentLabel->setText(
                word + QStringLiteral(" \u2014 ") + displayText(paths::deletingLastComponent(folder.path)));
            // Only a missing folder gets the danger colour; a starting one keeps the secondary
            // colour, as that state is no error.
            if (missing)
                parentLabel->setColor(&MiraboTheme::danger);
            setAccessibleDescription(word + QStringLiteral(": ") + displayText(folder.path));
        }
        texts->addWidget(nameLabel);
        texts->addWidget(parentLabel);
        row->addLayout(texts, 1);
        row->addSpacing(4);

        m_switch = new MiraboSwitch(theme, true, this);
        m_switch->setObjectName(QStringLiteral("switch"));
        // Set before makeCard() connects checkedEdited, so giving the switch its first value
        // cannot be taken for an edit and written back to the model.
        m_switch->setChecked(folder.enabled);
        m_switch->setAccessibleName(QStringLiteral("Watch ") + name);
        row->addWidget(m_switch, 0, Qt::AlignVCenter);
    }

    MiraboSwitch* toggle() const { return m_switch; }

    // Set by makeCard() after construction. Each may be empty and is tested before it is called,
    // so a card without them still paints and takes focus.
    std::function<void()> onTap;
    std::function<void()> onDragStart;
    std::function<void(const QPoint&)> onMenu;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor fill = m_selected ? withOpacity(m_theme.accent(), 0.14) : m_theme.surface();
        const QColor border = m_selected ? withOpacity(m_theme.accent(), 0.5) : m_theme.surfaceBorder();
        paintSurface(painter, QRectF(rect()), 12, fill, border);
        if (hasFocus())
            paintFocusRing(painter, QRectF(rect()), 12, m_theme.accent());
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            m_pressPos = event->position().toPoint();
            // Marks a press that may still become a tap or a drag. Whichever comes first clears
            // it, so one press never leads to both.
            m_pressed = true;
        }
        QWidget::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        // The pointer must travel the platform's drag distance, counted as horizontal plus
        // vertical movement, so a slightly shaky click still counts as a tap. With a distance of
        // 10, a move of 6 across and 4 down starts the drag.
        if (m_pressed && (event->buttons() & Qt::LeftButton)
            && (event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            m_pressed = false;
            // The drag itself starts from the sidebar once this event is
            // done: a drop rebuilds the cards, this one included.
            if (onDragStart)
                onDragStart();
        }
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release outside the card cancels the tap, as with an ordinary button. After a drag has
        // started m_pressed is already false, so the release does not select the folder.
        const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
        m_pressed = false;
        if (tap && onTap)
            onTap();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        // Gives the keyboard the same action as a click. Without onTap the keys go on to the base
        // class like any other.
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            && onTap) {
            onTap();
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (onMenu)
            onMenu(event->globalPos());
    }

    void focusInEvent(QFocusEvent* event) override
    {
        QWidget::focusInEvent(event);
        // The focus ring is drawn in paintEvent() from hasFocus(), so gaining or losing focus
        // needs a repaint.
        update();
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }

private:
    MiraboTheme& m_theme;
    bool m_selected;
    MiraboSwitch* m_switch = nullptr;
    QPoint m_pressPos;
    bool m_pressed = false;
};

// The gap before a card (or after the last), where a drop inserts; it shows
// the insertion marker while a folder drag hovers over its place.
class DropStrip : public QWidget {
public:
    // The strip keeps no marker state. It asks `marked` each time it paints, so the sidebar moves
    // the marker by changing its own index and calling update() on the widgets.
    DropStrip(int insertionIndex, std::function<bool(int)> marked, MiraboTheme& theme, QWidget* parent)
        : QWidget(parent)
        , m_index(insertionIndex)
        , m_marked(std::move(marked))
        , m_theme(theme)
    {
        setObjectName(QStringLiteral("folderDropStrip"));
        setProperty("insertionIndex", insertionIndex);
        // The strip has nothing to click. Drops are handled on the viewport, which works out the
        // gap from the pointer position instead of asking a strip.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    bool showsMarker() const { return m_marked(m_index); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!showsMarker())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF marker(0, height() / 2.0 - 1, width(), 2);
        painter.setBrush(withOpacity(m_theme.accent(), 0.35));
        painter.drawRoundedRect(marker.adjusted(0, 0, 0, 2).translated(0, 0.5), 2, 2);
        painter.setBrush(m_theme.accent());
        painter.drawRoundedRect(marker, 1, 1);
    }

private:
    int m_index;
    std::function<bool(int)> m_marked;
    MiraboTheme& m_theme;
};

// Turns a picked path into the file system's own bytes, the form the model takes. changePath()
// goes the other way with QFile::decodeName, and the two must stay a pair or names outside ASCII
// could change on the way.
std::string pathBytes(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace

// The sidebar becomes the parent of the widgets made below without one as soon as they enter its
// layouts, so none of them needs deleting by hand.
SidebarView::SidebarView(AppModel& model, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_theme(theme)
    , m_chooseFolder(&FolderPicker::choose)
    , m_reveal([](const std::string& path) { FileManagerReveal::reveal(path); })
{
    setObjectName(QStringLiteral("sidebar"));
    setAccessibleName(QStringLiteral("Folders"));
    setMinimumWidth(250);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    auto* header = new ViewHeader(QStringLiteral("Mirabo"), QStringLiteral("File automation"), std::nullopt, theme);
    header->setObjectName(QStringLiteral("sidebarHeader"));
    m_badge = new StatusBadge(!model.paused(), theme);
    m_badge->setObjectName(QStringLiteral("statusBadge"));
    header->addTrailing(m_badge);
    column->addWidget(header);

    column->addWidget(new WatchingCard(
        model, QStringLiteral("Rules run automatically"), QStringLiteral("Paused — new files are ignored"), theme));

    auto* section = new QHBoxLayout;
    section->addWidget(new SectionLabel(QStringLiteral("Watched Folders"), theme));
    section->addStretch(1);
    auto* add = new IconButton(QStringLiteral("plus"), theme);
    add->setObjectName(QStringLiteral("addFolderButton"));
    add->setToolTip(QStringLiteral("Add a folder to watch"));
    add->setAccessibleName(QStringLiteral("Add a folder to watch"));
    connect(add, &QAbstractButton::clicked, this, &SidebarView::addFolder);
    section->addWidget(add);
    column->addLayout(section);

    m_folders = new QStackedWidget;
    m_folders->setObjectName(QStringLiteral("folderStack"));
    QWidget* empty = makeEmptyState(QStringLiteral("emptyFolders"), QStringLiteral("folder.badge.plus"),
        QStringLiteral("No folders yet"), QStringLiteral("Add a folder to start automating files."), 40, theme);
    // The cast is valid only while makeEmptyState() gives its widget a QVBoxLayout; nothing checks
    // it at run time.
    auto* emptyColumn = static_cast<QVBoxLayout*>(empty->layout());
    emptyColumn->addSpacing(4);
    auto* addFirst = new PrimaryButton(QStringLiteral("Add Folder"), theme);
    addFirst->setObjectName(QStringLiteral("addFirstFolderButton"));
    connect(addFirst, &QAbstractButton::clicked, this, &SidebarView::addFolder);
    emptyColumn->addWidget(addFirst, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    // The order of the pages matters: the empty state is page 0 and the list page 1, and rebuild()
    // selects them by number.
    m_folders->addWidget(empty);

    m_list = new LazyColumn;
    m_list->setObjectName(QStringLiteral("folderList"));
    // Drag events reach a widget only if it accepts drops. The filter then lets the sidebar handle
    // them itself, in the viewport's coordinates, the same ones insertionIndexAt() expects.
    m_list->viewport()->setAcceptDrops(true);
    m_list->viewport()->installEventFilter(this);
    m_folders->addWidget(m_list);
    column->addWidget(m_folders, 1);

    auto* footer = new QHBoxLayout;
    auto* settings = new FooterLink(QStringLiteral("Settings"), QStringLiteral("gearshape"), theme);
    settings->setObjectName(QStringLiteral("settingsLink"));
    settings->setToolTip(QStringLiteral("Settings"));
    connect(settings, &QAbstractButton::clicked, this, &SidebarView::settingsRequested);
    footer->addWidget(settings);
    footer->addStretch(1);
    auto* activity = new FooterLink(QStringLiteral("Activity"), QStringLiteral("clock.arrow.circlepath"), theme);
    activity->setObjectName(QStringLiteral("activityLink"));
    activity->setToolTip(QStringLiteral("Activity history"));
    connect(activity, &QAbstractButton::clicked, this, [this] { m_model.openHistory(); });
    footer->addWidget(activity);
    column->addLayout(footer);

    // Folders, selection and watch states are fixed into the cards when they are built, so each of
    // these changes needs a full rebuild. Pausing changes no card and only refreshes the badge.
    connect(&m_model, &AppModel::foldersChanged, this, &SidebarView::rebuild);
    connect(&m_model, &AppModel::selectedFolderIdChanged, this, &SidebarView::rebuild);
    connect(&m_model, &AppModel::watchStatesChanged, this, &SidebarView::rebuild);
    connect(&m_model, &AppModel::pausedChanged, this, &SidebarView::refreshWatching);
    connect(&m_theme, &MiraboTheme::changed, this, &SidebarView::rebuild);
    // The signals report later changes only, so the first fill is done by hand.
    refreshWatching();
    rebuild();
}

void SidebarView::refreshWatching()
{
    m_badge->setActive(!m_model.paused());
}

// Lists a strip before each card and one after the last, 2n + 1 items for n folders. Two folders
// give strip 0, card, strip 1, card, strip 2. insertionIndexAt() relies on this alternation.
// Without folders a single strip remains, on the page that is not shown.
void SidebarView::rebuild()
{
    const auto& folders = m_model.folders();
    m_folders->setCurrentIndex(folders.empty() ? 0 : 1);
    std::vector<LazyColumn::Item> items;
    items.reserve(folders.size() * 2 + 1);
    for (size_t i = 0; i <= folders.size(); ++i) {
        const int index = static_cast<int>(i);
        items.push_back({ stripHeight, 0, [this, index](QWidget* parent) { return makeStrip(index, parent); } });
        if (i == folders.size())
            break;
        // The item holds a function that makes the card, with its own copy of the folder, so it
        // can run later without pointing into the model's list.
        items.push_back({ cardHeight, 0, [this, folder = folders[i]](QWidget* parent) { return makeCard(folder, parent); } });
    }
    m_list->setItems(std::move(items));
    // A rebuild can come in the middle of a drag, so the dimming and the markers are brought in
    // line again.
    refreshDragLook();
}

QWidget* SidebarView::makeStrip(int insertionIndex, QWidget* parent)
{
    // The marker needs both a folder drag of our own and a matching index. An unset
    // m_insertionIndex equals no number, so no strip is marked until the pointer has entered the
    // list.
    return new DropStrip(
        insertionIndex, [this](int index) { return m_draggedFolderId && m_insertionIndex == index; }, m_theme, parent);
}

// Watch state and selection are asked of the model when the card is built, not when rebuild()
// lists it; only the folder itself is the copy taken then.
QWidget* SidebarView::makeCard(const WatchedFolder& folder, QWidget* parent)
{
    auto* card = new FolderCard(
        folder, m_model.watchState(folder), m_model.selectedFolderId() == folder.id, m_theme, parent);
    card->onTap = [this, folder] { selectFolder(folder); };
    // Dims the card at once and leaves the blocking part to the next turn of the event loop. The
    // id is copied because the card may be gone by then, and passing `this` as context drops the
    // call if the sidebar is destroyed first.
    card->onDragStart = [this, id = folder.id] {
        beginFolderDrag(id);
        QTimer::singleShot(0, this, [this, id] { startDrag(id); });
    };
    card->onMenu = [this, folder](const QPoint& at) { showFolderMenu(folder, at); };
    // The switch writes the flag; the reload that follows rebuilds the cards
    // (this one too, later) from the store.
    connect(card->toggle(), &MiraboSwitch::checkedEdited, this,
        [this, folder](bool enabled) { m_model.toggleFolder(folder, enabled); });
    // A card can be built while its folder is being dragged, and must then start out dimmed.
    if (m_draggedFolderId == folder.id) {
        auto* effect = new QGraphicsOpacityEffect(card);
        effect->setOpacity(draggedOpacity);
        card->setGraphicsEffect(effect);
    }
    return card;
}

// The new id is set before reloadRules(), so the reload runs with this folder selected and not the
// previous one.
void SidebarView::selectFolder(const WatchedFolder& folder)
{
    m_model.setSelectedFolderId(folder.id);
    m_model.setDetailRoute(AppModel::DetailRoute::rules);
    m_model.reloadRules();
}

void SidebarView::addFolder()
{
    const auto chosen = m_chooseFolder(window(), QString());
    // A cancelled picker gives no value, and the model is left alone.
    if (chosen)
        m_model.addFolder(pathBytes(*chosen));
}

void SidebarView::changePath(const WatchedFolder& folder)
{
    // The picker starts from the folder's present path, decoded from the stored bytes.
    const auto chosen = m_chooseFolder(window(), QFile::decodeName(QByteArray::fromStdString(folder.path)));
    if (chosen)
        m_model.updateFolderPath(folder, pathBytes(*chosen));
}

// popup() returns at once, so the menu lives on the heap and deletes itself when closed. The
// actions run after this method has ended, which is why they capture copies of the folder or its
// path and not the references passed in.
void SidebarView::showFolderMenu(const WatchedFolder& folder, const QPoint& globalPos)
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("folderMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* reveal = menu->addAction(QStringLiteral("Show in File Manager"));
    reveal->setObjectName(QStringLiteral("showInFileManager"));
    connect(reveal, &QAction::triggered, this, [this, path = folder.path] { m_reveal(path); });
    menu->addSeparator();
    QAction* change = menu->addAction(QStringLiteral("Change path of folder…"));
    change->setObjectName(QStringLiteral("changeFolderPath"));
    connect(change, &QAction::triggered, this, [this, folder] { changePath(folder); });
    QAction* remove = menu->addAction(QStringLiteral("Remove"));
    remove->setObjectName(QStringLiteral("removeFolder"));
    connect(remove, &QAction::triggered, this, [this, folder] { m_model.removeFolder(folder); });
    menu->popup(globalPos);
}

// --- dragging ---

void SidebarView::beginFolderDrag(const std::string& folderId)
{
    // Set before any QDrag exists, as a set id is what tells the cards, the strips and the drop
    // handling that one of our folders is being dragged.
    m_draggedFolderId = folderId;
    refreshDragLook();
}

void SidebarView::startDrag(const std::string& folderId)
{
    // This runs one event-loop turn after beginFolderDrag(). If the drag state has been cleared or
    // taken by another folder since, there is nothing left to start.
    if (m_draggedFolderId != folderId)
        return;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    // The text makes the drag pass the hasText() test in eventFilter(). Which folder moves is
    // taken from m_draggedFolderId.
    data->setText(QString::fromStdString(folderId));
    drag->setMimeData(data);
    // Only built cards can be found. If this one is not among them, the drag simply goes on
    // without a picture of it.
    if (QWidget* card = cardFor(folderId))
        drag->setPixmap(card->grab());
    // Blocks until the drag ends, while events are still handled. A drop on the list, with the
    // rebuild it causes, therefore happens inside this call, and a card pointer from before must
    // not be used after it. Qt deletes the QDrag itself.
    drag->exec(Qt::MoveAction);
    // A drag dropped elsewhere or cancelled reaches no target of ours; the
    // card would otherwise stay dimmed until the next drop.
    if (m_draggedFolderId == folderId) {
        m_draggedFolderId.reset();
        m_insertionIndex.reset();
        refreshDragLook();
    }
}

// Makes a delegate for a single event from the current folders and drag state. eventFilter() keeps
// none between events, so each works with the index under the pointer. The new order goes to the
// model as a list of ids.
FolderInsertionDropDelegate SidebarView::dropTarget(int insertionIndex)
{
    return { insertionIndex, m_model.folders(), m_draggedFolderId, m_insertionIndex,
        [this](const std::vector<std::string>& ids) { m_model.reorderFolders(ids); } };
}

// Gives a place from 0 to the number of folders. With two folders, items 0 and 1 give 0, items 2
// and 3 give 1, and item 4 gives 2, so dropping on a card inserts before it. A negative item
// counts as the end. Only the vertical position matters.
int SidebarView::insertionIndexAt(const QPoint& viewportPoint) const
{
    const int item = m_list->indexAt(viewportPoint.y());
    // Items alternate strip, card, ..., strip: both of pair k insert at k.
    if (item < 0)
        return static_cast<int>(m_model.folders().size());
    return item / 2;
}

// Finds a card by the object name and folderId property that FolderCard sets, which must stay in
// step with this test; without Q_OBJECT the class cannot be found by qobject_cast. Returns null
// when the list has not built that card.
QWidget* SidebarView::cardFor(const std::string& folderId) const
{
    for (QWidget* widget : m_list->builtWidgets()) {
        if (widget->objectName() == QLatin1String("folderCard")
            && widget->property("folderId").toString().toStdString() == folderId)
            return widget;
    }
    return nullptr;
}

// Brings every built widget in line with the drag state. It can be called at any time, even twice
// in a row, because an effect is added only where it is lacking and removed only where there is
// one.
void SidebarView::refreshDragLook()
{
    for (QWidget* widget : m_list->builtWidgets()) {
        if (widget->objectName() == QLatin1String("folderCard")) {
            const bool dragged = m_draggedFolderId
                && widget->property("folderId").toString().toStdString() == *m_draggedFolderId;
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
            if (dragged && !effect) {
                effect = new QGraphicsOpacityEffect(widget);
                effect->setOpacity(draggedOpacity);
                widget->setGraphicsEffect(effect);
            } else if (!dragged && effect) {
                // Qt deletes the old effect when it is replaced, so it must not be deleted here or
                // used afterwards.
                widget->setGraphicsEffect(nullptr);
            }
        }
        // Strips are repainted too, as they decide about their marker only while painting.
        widget->update();
    }
}

// Returning true ends the handling of the event here, so the viewport does not process the drags
// itself, even those that are refused. Events of other types go on as usual.
bool SidebarView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_list->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        // Only plain text is taken; what it says is never read.
        if (!enter->mimeData()->hasText()) {
            enter->ignore();
            return true;
        }
        dropTarget(insertionIndexAt(enter->position().toPoint())).dropEntered();
        // The action is set to move and then accepted as such, whatever action the source
        // proposed, to match the Qt::MoveAction that startDrag() allows.
        enter->setDropAction(Qt::MoveAction);
        enter->accept();
        refreshDragLook();
        return true;
    }
    case QEvent::DragMove: {
        auto* move = static_cast<QDragMoveEvent*>(event);
        if (!move->mimeData()->hasText()) {
            move->ignore();
            return true;
        }
        const int index = insertionIndexAt(move->position().toPoint());
        // Each gap acts as a drop target of its own. Moving from gap 1 to gap 2 counts as entering
        // gap 2, while movement within one gap only updates it.
        if (m_insertionIndex != index)
            dropTarget(index).dropEntered();
        dropTarget(index).dropUpdated();
        move->setDropAction(Qt::MoveAction);
        move->accept();
        refreshDragLook();
        return true;
    }
    case QEvent::DragLeave:
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->mimeData()->hasText()) {
            drop->ignore();
            return true;
        }
        // The gap is worked out again from the drop position instead of using the last move's
        // index. The delegate's answer decides whether the source is told that the drop was taken.
        const bool accepted = dropTarget(insertionIndexAt(drop->position().toPoint())).performDrop();
        if (accepted) {
            drop->setDropAction(Qt::MoveAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        // Done after a refused drop too, so that the dimming and the marker match whatever drag
        // state is left.
        refreshDragLook();
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

} // namespace mirabo

/*
 * Draws and drives the small editors inside an action's row: a rename pattern, an archive name, a
 * shortcut, a playlist or album, and an application. Each reports the user's changes by a signal;
 * setting a field's text from code does not trigger textEdited, so code that changes a value that
 * way emits the signal itself. The pattern editors ask the ActionEditorLogic functions for new
 * text and previews. The two list pickers load names in the background, number each load so that a
 * late result of an older one is dropped, and rebuild their menu from what arrives.
 */
#include "screens/ActionEditors.h"

#include "components/Buttons.h"
#include "components/Fields.h"
#include "components/SystemIcons.h"
#include "components/ThemeLabel.h"
#include "screens/EditorMenus.h"
#include "screens/RuleEditorServices.h"

#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <chrono>

namespace mirabo {

namespace {

ThemeLabel* secondaryLine(MiraboTheme& theme, QWidget* parent)
{
    auto* label = new ThemeLabel(theme, [](const MiraboTheme& t) { return t.secondaryText(); }, themeFont(11), parent);
    label->setWordWrap(true);
    return label;
}

SystemTime now()
{
    return std::chrono::system_clock::now();
}

} // namespace

// MARK: - Pattern token buttons

PatternTokenButton::PatternTokenButton(const QString& label, MiraboTheme& theme, QWidget* parent)
    : QAbstractButton(parent)
    , m_theme(theme)
{
    setText(label);
    setObjectName(QStringLiteral("patternTokenButton"));
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(themeFont(12, QFont::Medium));
    // paintEvent reads the colours from the theme afresh, so a repaint is enough after a theme
    // change; qOverload<>() picks the update() without arguments.
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

void PatternTokenButton::setInserted(bool inserted)
{
    if (m_inserted == inserted)
        return;
    m_inserted = inserted;
    update();
}

QSize PatternTokenButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return { metrics.horizontalAdvance(text()) + 20, metrics.height() + 12 };
}

void PatternTokenButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward, so that a one-pixel outline falls on whole pixels and is not cut off at
    // the widget's edge; half the height as radius makes the ends round.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor accent = m_theme.accent();
    if (m_inserted)
        paintSurface(painter, box, box.height() / 2, withOpacity(accent, 0.22), accent);
    else
        paintSurface(painter, box, box.height() / 2, m_theme.surface(), m_theme.surfaceBorder());
    if (hasFocus())
        paintFocusRing(painter, box, box.height() / 2, accent);
    painter.setPen(m_inserted ? accent : m_theme.secondaryText());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// MARK: - Rename pattern

RenamePatternEditor::RenamePatternEditor(
    const std::string& pattern, bool cleanFileName, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_pattern(pattern)
    , m_clean(cleanFileName)
    , m_field(new GlassField(QStringLiteral("Pattern, e.g. {name}-{current_date}.{extension}"), theme, this))
    , m_preview(secondaryLine(theme, this))
{
    setObjectName(QStringLiteral("renamePatternEditor"));
    m_field->setObjectName(QStringLiteral("renamePatternField"));
    m_field->setAccessibleName(QStringLiteral("Rename pattern"));
    m_field->setText(QString::fromStdString(pattern));
    m_preview->setObjectName(QStringLiteral("renamePreview"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_field);

    // The token buttons may need more width than the row has; the scroll area takes the excess,
    // with its bars hidden, instead of forcing the row wider.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* strip = new QWidget;
    auto* tokens = new QHBoxLayout(strip);
    tokens->setContentsMargins(0, 0, 0, 0);
    tokens->setSpacing(6);
    for (const auto& token : renamePatternTokens()) {
        auto* button = new PatternTokenButton(token.label, theme, strip);
        connect(button, &QAbstractButton::clicked, this, [this, value = token.value] { insert(value); });
        tokens->addWidget(button);
        // refresh() pairs m_tokens[i] with renamePatternTokens()[i], so the buttons must be stored
        // in the order of that list and none left out.
        m_tokens.push_back(button);
    }
    tokens->addStretch();
    scroll->setWidget(strip);
    // setWidget turns the background on; the row's card shows through.
    strip->setAutoFillBackground(false);
    // The height comes from the filled strip, so this has to follow the loop that adds the
    // buttons.
    scroll->setFixedHeight(strip->sizeHint().height());
    layout->addWidget(scroll);
    layout->addWidget(m_preview);

    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_pattern = text.toStdString();
        refresh();
        emit patternEdited(m_pattern);
    });
    refresh();
}

void RenamePatternEditor::setCleanFileName(bool clean)
{
    // Alters the preview but not the pattern, so no patternEdited follows.
    m_clean = clean;
    refresh();
}

void RenamePatternEditor::insert(const std::string& placeholder)
{
    // A token already in the pattern comes back unchanged, and then there is nothing to report:
    // "{name}" pressed on "{name}-x" ends here, while "{size}" gives "{name}-x-{size}".
    const auto inserted = insertRenameToken(m_pattern, placeholder);
    if (inserted == m_pattern)
        return;
    m_pattern = inserted;
    m_field->setText(QString::fromStdString(m_pattern));
    refresh();
    emit patternEdited(m_pattern);
}

void RenamePatternEditor::refresh()
{
    const auto& tokens = renamePatternTokens();
    for (size_t i = 0; i < tokens.size(); ++i)
        m_tokens[i]->setInserted(renamePatternHolds(m_pattern, tokens[i].value));
    // The clock is read at each refresh, so the date shown is that of the last edit, not a running
    // one.
    m_preview->setText(renamePreview(m_pattern, m_clean, now()));
}

// MARK: - Archive name

ArchiveNameEditor::ArchiveNameEditor(const std::string& pattern, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_pattern(pattern)
    , m_field(new GlassField(QStringLiteral("Archive name, e.g. {name}-{timestamp}.zip"), theme, this))
    , m_preview(secondaryLine(theme, this))
{
    setObjectName(QStringLiteral("archiveNameEditor"));
    m_field->setObjectName(QStringLiteral("archiveNameField"));
    m_field->setAccessibleName(QStringLiteral("Archive name"));
    m_field->setText(QString::fromStdString(pattern));
    m_preview->setObjectName(QStringLiteral("archivePreview"));
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_field);
    auto* tokens = new QHBoxLayout;
    tokens->setSpacing(6);
    for (const auto& token : archiveNameTokens()) {
        auto* button = new SecondaryButton(token.label, theme, ButtonRole::none, this);
        button->setObjectName(QStringLiteral("archiveTokenButton"));
        button->setToolTip(QStringLiteral("Insert ") + QString::fromStdString(token.value));
        button->setFont(themeFont(11));
        connect(button, &QAbstractButton::clicked, this, [this, value = token.value] { insert(value); });
        tokens->addWidget(button);
        m_tokens.push_back(button);
    }
    tokens->addStretch();
    layout->addLayout(tokens);
    layout->addWidget(m_preview);
    auto* hint = secondaryLine(theme, this);
    hint->setObjectName(QStringLiteral("archiveNameHint"));
    hint->setText(QStringLiteral(
        "Empty uses {name}.zip. The .zip extension is added automatically; choose a destination in Options."));
    layout->addWidget(hint);

    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_pattern = text.toStdString();
        refresh();
        emit patternEdited(m_pattern);
    });
    refresh();
}

void ArchiveNameEditor::insert(const std::string& token)
{
    // No test for an unchanged pattern here: each press adds the token, so each press is reported.
    m_pattern = insertArchiveToken(m_pattern, token);
    m_field->setText(QString::fromStdString(m_pattern));
    refresh();
    emit patternEdited(m_pattern);
}

void ArchiveNameEditor::refresh()
{
    m_preview->setText(archivePreview(m_pattern, now()));
}

// MARK: - Spinner

// MARK: - Shortcut picker

ShortcutPicker::ShortcutPicker(
    const std::string& selection, const RuleEditorServices& services, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_theme(theme)
    , m_selection(selection)
    , m_layout(new QHBoxLayout(this))
    , m_field(new GlassField(QString(), theme, this))
    , m_refresh(new IconButton(QStringLiteral("arrow.clockwise"), theme, ButtonRole::none, this))
{
    setObjectName(QStringLiteral("shortcutPicker"));
    m_field->setObjectName(QStringLiteral("shortcutNameField"));
    m_field->setAccessibleName(QStringLiteral("Shortcut name"));
    m_field->setText(QString::fromStdString(selection));
    m_refresh->setObjectName(QStringLiteral("refreshShortcutsButton"));
    m_refresh->setToolTip(QStringLiteral("Refresh shortcuts"));
    m_refresh->setAccessibleName(QStringLiteral("Refresh shortcuts"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    m_layout->addWidget(m_field, 1);
    m_layout->addWidget(m_refresh);

    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_selection = text.toStdString();
        emit selectionEdited(m_selection);
    });
    connect(m_refresh, &QAbstractButton::clicked, this, &ShortcutPicker::loadShortcuts);
    // The field is kept for the picker's whole life, while the menu is made anew by rebuild(),
    // which shows one or the other.
    rebuild();
}

void ShortcutPicker::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Loading waits until the picker is seen. While the list is empty, each later show tries
    // again, and m_loading keeps a show from starting a second load beside a running one.
    if (m_shortcuts.empty() && !m_loading)
        loadShortcuts();
}

void ShortcutPicker::loadShortcuts()
{
    m_loading = true;
    // Each load takes the next number. If Refresh is pressed during load 1, load 2 starts and
    // m_generation is 2, so the result of 1 is ignored and m_loading stays set until 2 arrives.
    const int generation = ++m_generation;
    rebuild();
    runInBackground(
        this,
        [tool = m_services.shortcutTool, limit = m_services.shortcutListLimit] {
            const auto output = ShortcutCatalog::listOutput(tool, limit);
            return output ? ShortcutCatalog::parseShortcutList(*output) : std::vector<std::string> {};
        },
        [this, generation](std::vector<std::string> shortcuts) {
            if (generation == m_generation)
                applyList(std::move(shortcuts));
        });
}

void ShortcutPicker::applyList(std::vector<std::string> shortcuts)
{
    m_shortcuts = std::move(shortcuts);
    m_loading = false;
    // A blank selection takes the first listed name and is reported, since the menu would show
    // that name as chosen while the action still had none.
    if (const auto first = shortcutAfterLoad(m_selection, m_shortcuts)) {
        m_selection = *first;
        emit selectionEdited(m_selection);
    }
    rebuild();
}

// Shows the menu when there are names and the text field otherwise, so a name can still be typed
// when the tool lists nothing. During a refresh the old names stay on offer until the new list
// comes.
void ShortcutPicker::rebuild()
{
    m_field->setPlaceholderText(m_loading ? QStringLiteral("Loading shortcuts...") : QStringLiteral("Shortcut name"));
    if (m_menu) {
        // Taken out of the layout at once because deleteLater waits for the event loop. The
        // pointer is cleared since the function may return below without making a new menu, and
        // the next call would then use a deleted one.
        m_layout->removeWidget(m_menu);
        m_menu->deleteLater();
        m_menu = nullptr;
    }
    if (m_shortcuts.empty()) {
        m_field->show();
        return;
    }
    m_field->hide();
    m_menu = new StringSelectMenu(shortcutOptions(m_selection, m_shortcuts), StringSelectMenu::verbatim, m_theme, this);
    m_menu->setObjectName(QStringLiteral("shortcutMenu"));
    m_menu->setAccessibleName(QStringLiteral("Shortcut"));
    // A stored name with spaces around it is shown trimmed, but m_selection keeps the stored text
    // until something is chosen.
    m_menu->setSelection(shortcutShown(m_selection, m_shortcuts));
    connect(m_menu, &StringSelectMenu::selectionChosen, this, [this](const std::string& value) {
        m_selection = value;
        m_menu->setSelection(value);
        emit selectionEdited(m_selection);
    });
    m_layout->insertWidget(0, m_menu, 1);
}

// MARK: - Playlists and albums

CollectionPicker::CollectionPicker(LibraryType library, const std::string& selection,
    const RuleEditorServices& services, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_theme(theme)
    , m_library(library)
    , m_selection(selection)
    , m_layout(new QHBoxLayout(this))
    , m_spinner(new BusyIndicator(theme, this))
{
    setObjectName(library == LibraryType::photos ? QStringLiteral("albumPicker") : QStringLiteral("playlistPicker"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    m_spinner->setObjectName(QStringLiteral("loadingSpinner"));
    m_layout->addWidget(m_spinner);
    rebuildMenu();
}

void CollectionPicker::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs on each show, not just the first, so collections added in the meantime turn up in the
    // list.
    load();
}

void CollectionPicker::load()
{
    const int generation = ++m_generation;
    runInBackground(
        this,
        [folders = m_services.libraryFolders, library = m_library] {
            return FolderLibraryBackend(folders).collectionNames(library);
        },
        [this, generation](std::vector<std::string> names) {
            // Showing the picker twice quickly starts two loads; a result whose number is no
            // longer the latest must not overwrite the newer list.
            if (generation != m_generation)
                return;
            // The empty string stands for no collection and comes first; collectionLabel shows it
            // as "None". Names "A" and "B" give the items "", "A", "B".
            m_items = { std::string() };
            m_items.insert(m_items.end(), names.begin(), names.end());
            // Cleared here and not set again by load(), so a later reload keeps the current menu
            // in place with no spinner.
            m_loading = false;
            rebuildMenu();
        });
}

void CollectionPicker::rebuildMenu()
{
    if (m_menu) {
        m_layout->removeWidget(m_menu);
        m_menu->deleteLater();
    }
    m_menu = new StringSelectMenu(m_items, collectionLabel, m_theme, this);
    m_menu->setObjectName(QStringLiteral("collectionMenu"));
    m_menu->setAccessibleName(m_library == LibraryType::photos ? QStringLiteral("Album") : QStringLiteral("Playlist"));
    m_menu->setSelection(m_selection);
    connect(m_menu, &StringSelectMenu::selectionChosen, this, [this](const std::string& value) {
        m_selection = value;
        m_menu->setSelection(value);
        emit selectionEdited(m_selection);
    });
    m_layout->insertWidget(0, m_menu, 1);
    m_spinner->setVisible(m_loading);
}

// MARK: - Applications

ApplicationField::ApplicationField(Stores stores, const std::string& value, std::shared_ptr<const InstalledApps> apps,
    MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_stores(stores)
    , m_apps(std::move(apps))
    , m_theme(theme)
    , m_icon(new QLabel(this))
    , m_edit(new QLineEdit(this))
    , m_choose(new SecondaryButton(QStringLiteral("Choose…"), theme, ButtonRole::none, this))
    , m_box(new QWidget(this))
{
    const bool byName = stores == Stores::name;
    setObjectName(byName ? QStringLiteral("appPickerField") : QStringLiteral("applicationPathField"));
    m_edit->setObjectName(QStringLiteral("applicationEdit"));
    m_edit->setPlaceholderText(byName ? QStringLiteral("App name") : QStringLiteral("Application"));
    m_edit->setAccessibleName(byName ? QStringLiteral("App name") : QStringLiteral("Application"));
    m_edit->setFrame(false);
    m_edit->setFont(themeFont(13));
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_edit->setText(QString::fromStdString(value));
    m_choose->setObjectName(QStringLiteral("chooseApplicationButton"));
    m_icon->setObjectName(QStringLiteral("applicationIcon"));
    m_icon->setFixedSize(16, 16);

    auto* boxLayout = new QHBoxLayout(m_box);
    boxLayout->setContentsMargins(10, 7, 10, 7);
    boxLayout->setSpacing(6);
    boxLayout->addWidget(m_icon);
    boxLayout->addWidget(m_edit, 1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_box, 1);
    layout->addWidget(m_choose);

    const auto applyColors = [this] {
        // The edit's own background is transparent so that the box drawn in paintEvent shows
        // through. The icon is refreshed too, because its fallback symbol is tinted with a theme
        // colour.
        QPalette palette = m_edit->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, m_theme.primaryText());
        palette.setColor(QPalette::PlaceholderText, m_theme.secondaryText());
        m_edit->setPalette(palette);
        refreshIcon();
        update();
    };
    // Comes after setText, since refreshIcon() reads the field to find the application.
    applyColors();
    connect(&theme, &MiraboTheme::changed, this, applyColors);
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        refreshIcon();
        emit valueEdited(text.toStdString());
    });
    connect(m_choose, &QAbstractButton::clicked, this, &ApplicationField::choose);
}

std::optional<QString> ApplicationField::iconSource() const
{
    const QString text = m_edit->text();
    // In name mode the text is looked up among the installed applications, and without a list
    // there is no icon source. In path mode the text has to name something that exists, so a
    // half-typed path gives none.
    if (m_stores == Stores::name) {
        if (m_apps)
            return m_apps->path(text);
        return std::nullopt;
    }
    if (!text.isEmpty() && QFileInfo::exists(text))
        return text;
    return std::nullopt;
}

void ApplicationField::refreshIcon()
{
    const qreal ratio = devicePixelRatioF();
    QIcon icon;
    // Tries the sources in turn: the icon of a .desktop entry, then the system's icon for the file
    // itself, then a drawn symbol. An entry's icon such as "/opt/app/icon.png" is loaded from that
    // file, while "text-editor" is looked up in the icon theme.
    if (const auto source = iconSource()) {
        if (source->endsWith(QStringLiteral(".desktop"))) {
            if (const auto entry = InstalledApps::readEntry(*source); entry && !entry->icon.isEmpty())
                icon = QDir::isAbsolutePath(entry->icon) ? QIcon(entry->icon) : QIcon::fromTheme(entry->icon);
        }
        if (icon.isNull())
            icon = QFileIconProvider().icon(QFileInfo(*source));
    }
    if (icon.isNull())
        m_icon->setPixmap(symbolPixmap(QStringLiteral("app.dashed"), 12, m_theme.secondaryText(), ratio));
    else
        m_icon->setPixmap(icon.pixmap(QSize(16, 16), ratio));
}

void ApplicationField::choose()
{
    QString start;
    // Opens at the first search folder that exists; with none, start stays empty and Qt uses the
    // current directory.
    for (const auto& folder : InstalledApps::searchFolders()) {
        if (QFileInfo(folder).isDir()) {
            start = folder;
            break;
        }
    }
    QFileDialog dialog(window(), QStringLiteral("Choose Application"), start, QStringLiteral("Applications (*.desktop)"));
    dialog.setObjectName(QStringLiteral("chooseApplicationDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    // Our own dialog, so that it behaves alike on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const auto app = InstalledApps::readEntry(dialog.selectedFiles().constFirst());
    // An entry that cannot be read leaves the field as it was and reports nothing.
    if (!app)
        return;
    // setText does not emit textEdited, so the icon refresh and the signal, which typing would
    // bring about by the handler, are done by hand. Whether the name or the path is stored follows
    // m_stores.
    m_edit->setText(m_stores == Stores::name ? app->name : app->path);
    refreshIcon();
    emit valueEdited(m_edit->text().toStdString());
}

void ApplicationField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The box is a plain child without a look of its own; its geometry is in this widget's
    // coordinates, so the surface is painted here, beneath the icon and the edit.
    paintSurface(
        painter, QRectF(m_box->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 8, m_theme.surface(), m_theme.surfaceBorder());
}

} // namespace mirabo

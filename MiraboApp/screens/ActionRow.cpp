/*
 * Shows one action of a rule as a row and edits it: a kind menu, the editor for that kind's main
 * parameter, an options button or an equal gap, and a delete button. The row owns a working copy
 * of the action; an edit from an editor, the kind menu or the options popover changes the copy and
 * is then announced with the whole action. Choosing another kind replaces the middle of the row,
 * while the menu and the delete button stay for the row's lifetime. Deleting is merely requested,
 * by the action's id, and is left to the listener. A refusal comes from outside through
 * setRefusal() and affects the painting and the accessible description.
 */
#include "screens/ActionRow.h"

#include "components/Buttons.h"
#include "components/ColorPickers.h"
#include "components/Fields.h"
#include "components/ThemeLabel.h"
#include "model/RuleSchema.h"
#include "screens/ActionEditorLogic.h"
#include "screens/ActionEditors.h"
#include "screens/ActionOptionsView.h"
#include "screens/EditorMenus.h"
#include "screens/RuleEditorLogic.h"
#include "screens/RuleEditorServices.h"
#include "screens/TagTokensEditor.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace mirabo {

namespace {

ThemeLabel* secondaryText(MiraboTheme& theme, int pixelSize, const QString& text, QWidget* parent)
{
    auto* label
        = new ThemeLabel(theme, [](const MiraboTheme& t) { return t.secondaryText(); }, themeFont(pixelSize), parent);
    label->setText(text);
    return label;
}

} // namespace

ActionRow::ActionRow(const Action& action, const RuleEditorServices& services, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_action(action)
    , m_services(services)
    , m_theme(theme)
    , m_line(new QHBoxLayout(this))
    , m_kindMenu(new ActionKindMenu(theme, this))
    , m_delete(new IconButton(QStringLiteral("minus"), theme, ButtonRole::destructive, this))
{
    setObjectName(QStringLiteral("actionRow"));
    m_kindMenu->setMinimumWidth(160);
    m_kindMenu->setAccessibleDescription(QStringLiteral("Action kind"));
    m_kindMenu->setSelection(m_action.kind);
    m_delete->setObjectName(QStringLiteral("deleteActionButton"));
    m_delete->setAccessibleName(QStringLiteral("Delete action"));
    m_delete->setFixedWidth(28);

    m_line->setContentsMargins(14, 14, 14, 14);
    m_line->setSpacing(12);
    m_line->addWidget(m_kindMenu, 0, Qt::AlignVCenter);
    m_line->addWidget(m_delete, 0, Qt::AlignVCenter);
    // paintEvent() takes its colours from the theme at each paint, so a theme change needs a
    // repaint. qOverload picks the update() without arguments from its several overloads.
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));

    connect(m_kindMenu, &ActionKindMenu::kindChosen, this, &ActionRow::chooseKind);
    // The id is read from m_action at the click and not captured, because the options popover may
    // have replaced m_action by then.
    connect(m_delete, &QAbstractButton::clicked, this, [this] { emit deleteRequested(m_action.id); });
    // Comes last: it inserts between the menu and the delete button, and puts both into the tab
    // order, so they must already exist and be in the line.
    rebuildParameters();
}

// The action is changed first, since the rebuild and the announcement both read it. Listeners hear
// of the new kind after the row shows its editor.
void ActionRow::chooseKind(ActionKind kind)
{
    changeActionKind(m_action, kind);
    m_kindMenu->setSelection(kind);
    // An open popover holds a copy of the action with the old kind. Left open, its next edit would
    // overwrite m_action and bring that kind back.
    if (m_optionsView)
        m_optionsView->close();
    rebuildParameters();
    announce();
}

void ActionRow::announce()
{
    emit actionEdited(m_action);
}

// The common way back for editors of a single text parameter. The editor is not rebuilt, so focus
// and cursor stay where the user is typing.
void ActionRow::setText(std::string_view key, const std::string& text)
{
    setParamText(m_action, key, text);
    announce();
}

// Opens the popover, or closes it if one is open. Nothing here resets m_optionsView, so it has to
// turn null by itself once the closed popover has deleted itself; otherwise the next click could
// not open a new one.
void ActionRow::toggleOptions()
{
    if (m_optionsView) {
        m_optionsView->close();
        return;
    }
    auto* view = new ActionOptionsView(m_action, m_theme, this);
    m_optionsView = view;
    connect(view, &ActionOptionsView::actionEdited, this, [this](const Action& edited) {
        // Takes over the whole action, so the popover's copy must not be older than the row's. It
        // is taken at opening, and chooseKind() closes the popover when the kind changes.
        m_action = edited;
        // The rename preview follows "Clean file name" at once.
        if (auto* rename = qobject_cast<RenamePatternEditor*>(m_parameters))
            rename->setCleanFileName(cleansFileName(m_action));
        announce();
    });
    // The anchor exists here because this method is connected to the click of m_options itself.
    view->popUp(m_options);
}

// Replaces the widgets between the menu and the delete button to suit the current kind. The line
// then holds the menu at 0, the editor at 1, the options button or spacer at 2 and the delete
// button at 3.
void ActionRow::rebuildParameters()
{
    for (QWidget* old : { m_parameters, static_cast<QWidget*>(m_options), m_optionsSpacer }) {
        if (old) {
            m_line->removeWidget(old);
            // Deletion is deferred so that an event or signal handler still running in an old
            // widget can finish.
            old->deleteLater();
        }
    }
    m_options = nullptr;
    m_optionsSpacer = nullptr;
    // The collection row is a child of the old parameter widget and goes with it. The pointer must
    // be cleared before makeParameters(), because rebuildCollectionRow() would otherwise try to
    // remove the old row from the new layout.
    m_collectionRow = nullptr;

    m_parameters = makeParameters();
    m_parameters->setMinimumWidth(200);
    m_parameters->setMinimumHeight(32);
    // With the old widgets gone the line is menu, delete. Inserting at 1 and then at 2 puts both
    // new widgets before the delete button; the stretch of 1 gives the editor the spare width.
    m_line->insertWidget(1, m_parameters, 1);
    if (hasOptions(m_action.kind)) {
        m_options = new IconButton(QStringLiteral("ellipsis"), m_theme, ButtonRole::none, this);
        m_options->setObjectName(QStringLiteral("actionOptionsButton"));
        m_options->setToolTip(QStringLiteral("Action options"));
        m_options->setAccessibleName(QStringLiteral("Action options"));
        m_options->setFixedWidth(28);
        connect(m_options, &QAbstractButton::clicked, this, &ActionRow::toggleOptions);
        m_line->insertWidget(2, m_options, 0, Qt::AlignVCenter);
    } else {
        // As wide as the options button, so editors and delete buttons line up between rows with
        // and without options.
        m_optionsSpacer = new QWidget(this);
        m_optionsSpacer->setFixedWidth(28);
        m_line->insertWidget(2, m_optionsSpacer);
    }
    // Qt's default tab order follows creation, which would put the new widgets after the older
    // delete button. These calls restore the visible order: menu, editor, options if present,
    // delete.
    setTabOrder(m_kindMenu, m_parameters);
    setTabOrder(m_parameters, m_options ? static_cast<QWidget*>(m_options) : m_delete);
    if (m_options)
        setTabOrder(m_options, m_delete);
}

// Creates the editor for the current kind, fills it from m_action and connects it so that edits
// are stored and announced. Initial values are set before connecting, so building an editor
// announces nothing. The result must not be null, as rebuildParameters() uses it at once.
QWidget* ActionRow::makeParameters()
{
    switch (m_action.kind) {
    case ActionKind::moveToFolder:
    // Moving and copying share one editor and one parameter; the kind alone tells them apart. The
    // path is stored as entered, placeholders included.
    case ActionKind::copyToFolder: {
        auto* field = new FolderField(QStringLiteral("Destination folder"), m_theme, this);
        field->setObjectName(QStringLiteral("destinationField"));
        field->setHint(QStringLiteral("Add {year}, {month}, or {day} for dated folders, e.g. …/Archive/{year}/{month}"));
        field->setPath(QString::fromStdString(paramText(m_action, ActionParam::destination)));
        connect(field, &FolderField::pathEdited, this,
            [this](const QString& path) { setText(ActionParam::destination, path.toStdString()); });
        return field;
    }
    case ActionKind::rename: {
        // The clean-name flag is passed in for the preview and does not come back from this
        // editor. It is edited in the options popover, and toggleOptions() hands changes on to the
        // editor.
        auto* editor = new RenamePatternEditor(
            paramText(m_action, ActionParam::pattern), cleansFileName(m_action), m_theme, this);
        connect(editor, &RenamePatternEditor::patternEdited, this,
            [this](const std::string& pattern) { setText(ActionParam::pattern, pattern); });
        return editor;
    }
    case ActionKind::moveToTrash:
    case ActionKind::delete_: {
        auto* label = secondaryText(m_theme, 11, QStringLiteral("No parameters"), this);
        label->setObjectName(QStringLiteral("noParameters"));
        return label;
    }
    case ActionKind::addTag:
    case ActionKind::removeTag: {
        auto* editor = new TagTokensEditor(actionTags(m_action),
            m_action.kind == ActionKind::addTag ? QStringLiteral("Add tag") : QStringLiteral("Tag"), m_theme, this);
        // Tags are a list, so they are stored through setActionTags() and not through setText();
        // the announcement has to be made here.
        connect(editor, &TagTokensEditor::tagsEdited, this, [this](const std::vector<std::string>& tags) {
            setActionTags(m_action, tags);
            announce();
        });
        return editor;
    }
    case ActionKind::setColorLabel: {
        auto* picker = new ColorLabelPicker(true, m_theme, this);
        picker->setObjectName(QStringLiteral("colorLabelPicker"));
        picker->setSelection(QString::fromStdString(paramText(m_action, ActionParam::color)));
        connect(picker, &ColorLabelPicker::selectionEdited, this,
            [this](const QString& color) { setText(ActionParam::color, color.toStdString()); });
        return picker;
    }
    case ActionKind::runScript: {
        auto* box = new QWidget(this);
        box->setObjectName(QStringLiteral("scriptEditor"));
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto* field = new GlassField(QStringLiteral("Bash script (file path in $MIRABO_FILE)"), m_theme, box);
        field->setObjectName(QStringLiteral("scriptField"));
        field->setAccessibleName(QStringLiteral("Script"));
        field->setText(QString::fromStdString(paramText(m_action, ActionParam::script)));
        // textEdited is emitted for the user's typing and not for setText(), so the signal carries
        // real edits alone.
        connect(field, &QLineEdit::textEdited, this,
            [this](const QString& text) { setText(ActionParam::script, text.toStdString()); });
        auto* note = secondaryText(m_theme, 11,
            QStringLiteral("Runs once per matching file. Use \"$MIRABO_FILE\" for its full path. Dry Run does not "
                           "execute scripts; script changes cannot be undone."),
            box);
        note->setObjectName(QStringLiteral("scriptNote"));
        note->setWordWrap(true);
        note->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(field);
        column->addWidget(note);
        return box;
    }
    case ActionKind::runShortcut: {
        // The picker keeps a reference to the services, so they must outlive it.
        auto* picker = new ShortcutPicker(paramText(m_action, ActionParam::shortcutName), m_services, m_theme, this);
        connect(picker, &ShortcutPicker::selectionEdited, this,
            [this](const std::string& name) { setText(ActionParam::shortcutName, name); });
        return picker;
    }
    case ActionKind::openApplication: {
        // In path mode the field deals in the path of the application's entry, which is what
        // applicationPath stores, and not in its name.
        auto* field = new ApplicationField(ApplicationField::Stores::path,
            paramText(m_action, ActionParam::applicationPath), m_services.applications, m_theme, this);
        connect(field, &ApplicationField::valueEdited, this,
            [this](const std::string& path) { setText(ActionParam::applicationPath, path); });
        return field;
    }
    case ActionKind::importToLibrary:
        return makeLibraryRows();
    case ActionKind::compress: {
        auto* editor = new ArchiveNameEditor(paramText(m_action, ActionParam::archiveName), m_theme, this);
        connect(editor, &ArchiveNameEditor::patternEdited, this,
            [this](const std::string& pattern) { setText(ActionParam::archiveName, pattern); });
        return editor;
    }
    case ActionKind::uncompress: {
        auto* label = secondaryText(m_theme, 11, QStringLiteral("ZIP archives only"), this);
        label->setObjectName(QStringLiteral("zipOnly"));
        return label;
    }
    }
    // Reached if the kind matches no case above; an empty widget keeps the result non-null.
    // Without a default label, compilers that check enum switches can point out a newly added
    // kind.
    return new QWidget(this);
}

// Stacks the library menu over a second row that depends on the chosen library. That row is
// rebuilt on its own, so the menu survives a change of library.
QWidget* ActionRow::makeLibraryRows()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("libraryRows"));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    auto* label = secondaryText(m_theme, 11, QStringLiteral("Library:"), box);
    label->setFixedWidth(52);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* menu = new StringSelectMenu(libraryTypeChoices(), libraryTypeLabel, m_theme, box);
    menu->setObjectName(QStringLiteral("libraryTypeMenu"));
    menu->setAccessibleName(QStringLiteral("Library"));
    // The fallback must equal the one in rebuildCollectionRow(). If they differed, an action
    // without a stored library would show one library in the menu and the collections of another
    // below it.
    menu->setSelection(paramText(m_action, ActionParam::libraryType, "music"));
    label->setBuddy(menu);
    first->addWidget(label);
    first->addWidget(menu, 1);
    rows->addLayout(first);
    // The library is stored before the rebuild, which reads it back from m_action. The captured
    // menu and layout belong to the same box as the sender, so they live as long as the signal can
    // fire.
    connect(menu, &StringSelectMenu::selectionChosen, this, [this, menu, rows](const std::string& value) {
        menu->setSelection(value);
        setParamText(m_action, ActionParam::libraryType, value);
        rebuildCollectionRow(rows);
        announce();
    });
    rebuildCollectionRow(rows);
    return box;
}

void ActionRow::rebuildCollectionRow(QVBoxLayout* rows)
{
    // A new picker for every library choice, so that the list and the
    // spinner start afresh for the other library.
    if (m_collectionRow) {
        rows->removeWidget(m_collectionRow);
        m_collectionRow->deleteLater();
        m_collectionRow = nullptr;
    }
    // An empty result means that the library has no collections to choose from. The method then
    // ends with m_collectionRow null and the menu alone in the box.
    const auto library = collectionLibrary(paramText(m_action, ActionParam::libraryType, "music"));
    if (!library)
        return;
    // The parent is the box that carries the layout, so the row is destroyed with it when the
    // action's kind changes.
    auto* row = new QWidget(rows->parentWidget());
    row->setObjectName(QStringLiteral("collectionRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* label = secondaryText(m_theme, 11,
        *library == LibraryType::photos ? QStringLiteral("Album:") : QStringLiteral("Playlist:"), row);
    label->setObjectName(QStringLiteral("collectionLabel"));
    label->setFixedWidth(52);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* picker
        = new CollectionPicker(*library, paramText(m_action, ActionParam::targetPlaylist), m_services, m_theme, row);
    label->setBuddy(picker);
    // Albums and playlists are stored under the same parameter; the library type tells which of
    // them the name means.
    connect(picker, &CollectionPicker::selectionEdited, this,
        [this](const std::string& name) { setText(ActionParam::targetPlaylist, name); });
    line->addWidget(label);
    line->addWidget(picker, 1);
    rows->addWidget(row);
    m_collectionRow = row;
}

// Sets or clears the refusal mark; an unchanged message returns early without a repaint. The
// message itself becomes the accessible description, while the painting depends on whether there
// is one. An empty message is therefore still a refusal, and only nullopt removes the mark.
void ActionRow::setRefusal(const std::optional<QString>& message)
{
    if (message == m_refusal)
        return;
    m_refusal = message;
    setAccessibleDescription(message.value_or(QString()));
    update();
}

void ActionRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSurface(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, m_theme.surface(), m_theme.surfaceBorder());
    // Painted after the surface, which would otherwise cover it, and given the full rectangle
    // without the half-pixel inset.
    if (m_refusal)
        paintRefusal(painter, QRectF(rect()), 10, m_theme);
}

} // namespace mirabo

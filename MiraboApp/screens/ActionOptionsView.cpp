/*
 * Builds the popover that edits the secondary settings of one action, and shows it under a button.
 * The constructor picks a single section from the action's kind and adds its controls, each filled
 * from the popover's own copy of the action. A change in a control is written into that copy first
 * and then passes through edited(), which sizes the popover again and emits the whole action.
 * Construction reads the action without changing or announcing it, so opening the popover is not
 * an edit. The popover stays hidden until popUp() places it.
 */
#include "screens/ActionOptionsView.h"

#include "actions/ScriptActions.h"
#include "actions/Shortcuts.h"
#include "actions/ZipCompression.h"
#include "components/Fields.h"
#include "components/Switch.h"
#include "components/SystemIcons.h"
#include "components/ThemeLabel.h"
#include "model/RuleSchema.h"
#include "screens/ActionEditorLogic.h"
#include "screens/EditorMenus.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace mirabo {

namespace {

// Word wrap makes the label's height depend on its width, which is why refresh() asks the layout
// for a height at the popover's width.
ThemeLabel* wrappingLabel(MiraboTheme& theme, ThemeColorFn color, const QFont& font, const QString& text, QWidget* parent)
{
    auto* label = new ThemeLabel(theme, std::move(color), font, parent);
    label->setText(text);
    label->setWordWrap(true);
    return label;
}

} // namespace

ActionOptionsView::ActionOptionsView(const Action& action, MiraboTheme& theme, QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , m_action(action)
    , m_theme(theme)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("actionOptions"));
    setAccessibleName(QStringLiteral("Action options"));
    // The popover deletes itself when it closes, which a Qt::Popup also does on a click outside
    // it. Whoever keeps a pointer to it needs one that notices the deletion.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(popoverWidth);
    theme.applyTo(this);
    m_layout->setContentsMargins(14, 14, 14, 14);
    m_layout->setSpacing(12);
    m_layout->addWidget(wrappingLabel(
        theme, [](const MiraboTheme& t) { return t.primaryText(); }, themeFont(13, QFont::DemiBold),
        QStringLiteral("Options"), this));

    switch (optionsSection(action.kind)) {
    case OptionsSection::conflict:
        addCaption(QStringLiteral("If a file already exists"));
        // Both the choices and the fallback depend on the kind, so the same caption can stand over
        // different lists. The fallback is what paramText() gets for an action without a stored
        // value; it is not written into the action here.
        addChoice(conflictChoices(action.kind), conflictLabel, ActionParam::onConflict, conflictDefault(action.kind));
        break;
    case OptionsSection::shortcut:
        addCaption(QStringLiteral("Input"));
        addChoice(shortcutInputChoices(), shortcutInputLabel, ActionParam::shortcutInputMode,
            std::string(rawValue(ShortcutInputMode::matchedFile)));
        break;
    case OptionsSection::openApplication:
        // The starting state is asked of ActionExecutor, so this view holds no default of its own
        // that could drift from the executor's.
        addSwitch(QStringLiteral("Pass matched file to app"), ActionParam::passFileToApplication,
            ActionExecutor::passesFileToApplication(action));
        break;
    case OptionsSection::rename:
        addSwitch(QStringLiteral("Clean file name"), ActionParam::cleanFileName, cleansFileName(action));
        break;
    case OptionsSection::compression:
        addCompression();
        break;
    case OptionsSection::none:
        m_layout->addWidget(wrappingLabel(theme, [](const MiraboTheme& t) { return t.secondaryText(); },
            themeFont(12), QStringLiteral("No options for this action."), this));
        break;
    }
    // Must come after the section is built, because the height is computed from the finished
    // layout. It is refresh() and not edited(), as nothing has been changed yet.
    refresh();
}

void ActionOptionsView::addCaption(const QString& text)
{
    auto* caption = wrappingLabel(m_theme, [](const MiraboTheme& t) { return t.secondaryText(); },
        themeFont(11, QFont::Medium), text, this);
    caption->setObjectName(QStringLiteral("optionsCaption"));
    m_layout->addWidget(caption);
    // The negative spacer draws the control towards its caption: the layout's spacing of 12 less 6
    // leaves 6 pixels. A caption should therefore be followed directly by the control it names.
    m_layout->addSpacing(-6);
}

// Works on raw parameter values; `label` turns each into the text shown. The handler keeps `key`
// as a string_view, so the caller must pass text that outlives the popover; a temporary string
// would leave it dangling.
void ActionOptionsView::addChoice(const std::vector<std::string>& options,
    std::function<QString(const std::string&)> label, std::string_view key, const std::string& fallback)
{
    m_choice = new StringSelectMenu(options, std::move(label), m_theme, this);
    m_choice->setObjectName(QStringLiteral("optionsChoice"));
    // The selection is set before the signal is connected, so filling the menu cannot be taken for
    // a user's choice.
    m_choice->setSelection(paramText(m_action, key, fallback));
    connect(m_choice, &StringSelectMenu::selectionChosen, this, [this, key](const std::string& value) {
        setParamText(m_action, key, value);
        m_choice->setSelection(value);
        edited();
    });
    m_layout->addWidget(m_choice);
}

// The caller works out `on`, since the value for an action without a stored setting differs from
// key to key. There is one m_switch, so a section can hold one switch; a second call would replace
// the pointer that optionSwitch() returns. `key` must outlive the popover, as in addChoice().
void ActionOptionsView::addSwitch(const QString& title, std::string_view key, bool on)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_switch = new MiraboSwitch(m_theme, true, this);
    m_switch->setObjectName(QStringLiteral("optionsSwitch"));
    m_switch->setAccessibleName(title);
    m_switch->setChecked(on);
    auto* label = new ThemeLabel(m_theme, [](const MiraboTheme& t) { return t.primaryText(); }, themeFont(12), this);
    label->setText(title);
    label->setBuddy(m_switch);
    row->addWidget(m_switch);
    row->addWidget(label, 1);
    m_layout->addLayout(row);
    connect(m_switch, &MiraboSwitch::checkedEdited, this, [this, key](bool checked) {
        setParamBool(m_action, key, checked);
        edited();
    });
}

// The one section with several controls, and the one that sets m_useSource and m_warning. An empty
// destination stands for the source's own folder.
void ActionOptionsView::addCompression()
{
    addCaption(QStringLiteral("Destination"));
    m_destination = new FolderField(QStringLiteral("Next to the source (default)"), m_theme, this);
    m_destination->setObjectName(QStringLiteral("compressDestinationField"));
    m_destination->setHint(QStringLiteral("Supports {year}, {month}, and {day}."));
    m_destination->setPath(QString::fromStdString(paramText(m_action, ActionParam::destination)));
    connect(m_destination, &FolderField::pathEdited, this, [this](const QString& path) {
        setParamText(m_action, ActionParam::destination, path.toStdString());
        edited();
    });
    m_layout->addWidget(m_destination);

    auto* useSource = new QPushButton(QStringLiteral("Use source folder"), this);
    useSource->setObjectName(QStringLiteral("useSourceFolderButton"));
    useSource->setFlat(true);
    useSource->setCursor(Qt::PointingHandCursor);
    useSource->setFont(themeFont(12));
    useSource->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
    // Runs once now and again on every theme change, because a palette colour is a copy that does
    // not follow the theme. The button is the connection's context object, so the link ends with
    // the button and the captured pointer is not used after that.
    const auto paintLink = [this, useSource] {
        QPalette palette = useSource->palette();
        palette.setColor(QPalette::ButtonText, m_theme.accent());
        useSource->setPalette(palette);
    };
    paintLink();
    connect(&m_theme, &MiraboTheme::changed, useSource, paintLink);
    connect(useSource, &QAbstractButton::clicked, this, [this] {
        // Clears both the stored parameter and the field, then lets refresh() decide from the new
        // action whether the button is still shown.
        setParamText(m_action, ActionParam::destination, std::string());
        m_destination->setPath(QString());
        edited();
    });
    m_useSource = useSource;
    m_layout->addWidget(useSource, 0, Qt::AlignLeft);

    m_layout->addWidget(wrappingLabel(m_theme, [](const MiraboTheme& t) { return t.secondaryText(); }, themeFont(11),
        QStringLiteral("Leave empty to save next to the source. Existing ZIPs are kept; new archives are numbered."),
        this));
    m_layout->addWidget(themedDivider(m_theme, this));

    addSwitch(QStringLiteral("Delete source after compression"), ActionParam::deleteSourceAfterCompression,
        ActionExecutor::deletesSourceAfterCompression(m_action));

    // Symbol and text share this widget so that they appear and vanish together. refresh() reaches
    // it as the warning label's parent, so the label must stay a direct child of the row.
    auto* warningRow = new QWidget(this);
    auto* row = new QHBoxLayout(warningRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* symbol = new QLabel(warningRow);
    symbol->setFixedSize(14, 14);
    symbol->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle"), 11, m_theme.primaryText(), devicePixelRatioF()));
    row->addWidget(symbol, 0, Qt::AlignTop);
    m_warning = wrappingLabel(m_theme, [](const MiraboTheme& t) { return t.primaryText(); }, themeFont(11),
        QStringLiteral("After the ZIP is created successfully, the original file or folder and all its contents are "
                       "permanently deleted. This cannot be undone. Following actions apply to the ZIP."),
        warningRow);
    m_warning->setObjectName(QStringLiteral("deleteSourceWarning"));
    row->addWidget(m_warning, 1);
    m_layout->addWidget(warningRow);
}

// Handlers must store their change in m_action before calling this, since both the refresh and the
// signal read it. The popover has its new height before any listener runs.
void ActionOptionsView::edited()
{
    refresh();
    emit actionEdited(m_action);
}

void ActionOptionsView::refresh()
{
    // Both pointers are null outside the compression section, hence the tests.
    if (m_useSource)
        m_useSource->setVisible(showsUseSourceFolder(m_action));
    if (m_warning)
        m_warning->parentWidget()->setVisible(ActionExecutor::deletesSourceAfterCompression(m_action));
    // The width is fixed; the height follows what is shown, wrapped lines
    // included.
    m_layout->activate();
    setFixedHeight(m_layout->hasHeightForWidth() ? m_layout->totalHeightForWidth(popoverWidth)
                                                 : m_layout->totalSizeHint().height());
}

void ActionOptionsView::popUp(QWidget* anchor)
{
    // Centres the popover on the anchor, 4 pixels below it. For an anchor 28 wide the offset is 14
    // - 140 = -126, so the popover starts 126 pixels left of the anchor.
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() / 2 - popoverWidth / 2, anchor->height() + 4));
    if (const auto* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // Keeps the popover within the screen's width. On an area from 0 to 1919 the largest x is
        // 1919 - 280 = 1639, so a wanted 1754 becomes 1639. The inner max covers a screen narrower
        // than the popover: std::clamp requires that its upper bound is not below its lower one.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popoverWidth)));
    }
    move(at);
    show();
}

void ActionOptionsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the centre of a one-pixel outline on pixel centres, so it is drawn
    // sharp and is not cut off at the widget's edge.
    paintSurface(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, m_theme.background(), m_theme.surfaceBorder());
}

} // namespace mirabo

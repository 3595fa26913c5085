/*
 * Shows a window-modal sheet for editing one rule: a header, a validation banner, scrolling
 * sections with fields and rows, and a footer. The widgets are filled from m_state and then push
 * the user's edits into it; its changed signal runs refresh(), which brings the title, banner, row
 * marks, placeholders, action count and Save button up to date. Saving asks the state for a
 * validated copy and passes it to a callback, cancelling calls another, and the presenting helper
 * at the end supplies both so that they close the sheet. Header, sections and footer must exist
 * before rows are added, because adding a row already refreshes.
 */
#include "screens/RuleEditorSheet.h"

#include "components/Buttons.h"
#include "components/Cards.h"
#include "components/Fields.h"
#include "components/ScreenFit.h"
#include "components/Switch.h"
#include "components/SystemIcons.h"
#include "components/ThemeLabel.h"
#include "model/AppModel.h"
#include "screens/ActionRow.h"
#include "screens/ConditionRow.h"
#include "screens/ConditionValueEditors.h"
#include "screens/EditorMenus.h"
#include "screens/ScopeEditor.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace mirabo {

namespace {

// The colour is passed as a function of the theme, not as a fixed value. The object name set here
// is a default that both callers replace with their own.
ThemeLabel* placeholder(const QString& text, MiraboTheme& theme, QWidget* parent)
{
    auto* label = new ThemeLabel(theme, [](const MiraboTheme& t) { return t.secondaryText(); }, themeFont(12), parent);
    label->setObjectName(QStringLiteral("placeholder"));
    label->setText(text);
    label->setWordWrap(true);
    return label;
}

// The row comes back without a parent, so the caller must add it to a layout, which then owns it.
// Callers append the stretch and the add button after the title.
QHBoxLayout* sectionHeader(const QString& title, MiraboTheme& theme, QWidget* parent)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new SectionLabel(title, theme, parent));
    return row;
}

} // namespace

// m_lines starts without a parent and is adopted by addLayout below. It holds nothing but message
// labels, which is what lets messages() read the current texts back from it.
RuleValidationBanner::RuleValidationBanner(MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_lines(new QVBoxLayout)
{
    setObjectName(QStringLiteral("ruleValidationBanner"));
    setAccessibleName(QStringLiteral("Validation problems"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setFixedSize(16, 16);
    symbol->setContentsMargins(0, 1, 0, 0);
    symbol->setPixmap(
        symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 12, theme.danger(), devicePixelRatioF()));
    layout->addWidget(symbol, 0, Qt::AlignTop);
    m_lines->setSpacing(3);
    layout->addLayout(m_lines, 1);
    // The pixmap is drawn in one fixed colour, so a new theme needs a new pixmap. The background
    // picks its colour in paintEvent, so update() is enough for it. The captured symbol is a child
    // of the banner, and the connection ends with the banner too.
    connect(&theme, &MiraboTheme::changed, this, [this, symbol] {
        symbol->setPixmap(symbolPixmap(
            QStringLiteral("exclamationmark.triangle.fill"), 12, m_theme.danger(), devicePixelRatioF()));
        update();
    });
}

// Rebuilds the labels whenever the texts or their order differ. refresh() calls this on state
// changes while the banner shows, so the comparison spares destroying and creating the same labels
// for an edit that leaves the problems as they were.
void RuleValidationBanner::setMessages(const std::vector<QString>& messages)
{
    if (messages == this->messages())
        return;
    // takeAt hands over the layout item but not its widget, so both are deleted. Deleting the item
    // alone would leave the old label behind as a child of the banner.
    while (auto* item = m_lines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& message : messages) {
        auto* line = new QLabel(this);
        line->setObjectName(QStringLiteral("validationMessage"));
        // Messages quote what the user typed; never read them as markup.
        line->setTextFormat(Qt::PlainText);
        line->setText(message);
        line->setWordWrap(true);
        line->setFont(themeFont(11));
        QPalette palette = line->palette();
        palette.setColor(QPalette::WindowText, m_theme.danger());
        line->setPalette(palette);
        m_lines->addWidget(line);
    }
}

// The labels themselves are the record of what is shown; no second list has to be kept in step
// with them. An empty banner gives an empty vector.
std::vector<QString> RuleValidationBanner::messages() const
{
    std::vector<QString> result;
    for (int i = 0; i < m_lines->count(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(m_lines->itemAt(i)->widget()))
            result.push_back(label->text());
    }
    return result;
}

void RuleValidationBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel is taken off each side so that an outline centred on the edge is not cut off by
    // the widget: a 100 by 40 banner paints a 99 by 39 surface starting at (0.5, 0.5).
    paintSurface(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, withOpacity(m_theme.danger(), 0.1),
        withOpacity(m_theme.danger(), 0.24));
}

// The rule is taken by value and moved into m_state, so edits work on the sheet's own copy. The
// executor is kept by reference in the state and must outlive the sheet.
RuleEditorView::RuleEditorView(Rule rule, int preferredHeight, Executor& delays, MiraboTheme& theme,
    SaveCallback onSave, CancelCallback onCancel, RuleEditorServices services, QWidget* parent)
    : QDialog(parent)
    , m_theme(theme)
    , m_services(std::move(services))
    , m_state(std::move(rule), delays)
    , m_onSave(std::move(onSave))
    , m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("ruleEditorSheet"));
    setWindowTitle(QStringLiteral("Edit Rule"));
    setAccessibleName(QStringLiteral("Rule editor"));
    setFixedWidth(880);
    resize(880, preferredHeight);
    (new ScreenFitter(this))->placeOnNextShow(parent);
    theme.applyTo(this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(22, 22, 22, 22);
    root->setSpacing(18);
    root->addWidget(buildHeader());
    root->addWidget(buildValidationBanner());
    root->addWidget(buildSections(), 1);
    root->addWidget(themedDivider(theme, this));
    root->addLayout(buildFooter());

    // addConditionRow may call replaceCondition while this loop walks the state's own list, so a
    // replacement must happen in place; adding or removing entries there would break the
    // iteration.
    for (const auto& condition : m_state.rule().conditions)
        addConditionRow(condition);
    for (const auto& action : m_state.rule().actions)
        addActionRow(action);
    // Connected after the rows exist, so values the rows adjust while loading do not come back
    // through the signal. The direct refresh() after it also covers a rule with no conditions and
    // no actions, for which no row has refreshed yet.
    connect(&m_state, &RuleEditorState::changed, this, &RuleEditorView::refresh);
    refresh();
}

QWidget* RuleEditorView::buildHeader()
{
    m_header = new ViewHeader(m_state.title(),
        QStringLiteral("Conditions decide which files match; actions decide what happens"),
        QStringLiteral("slider.horizontal.3"), m_theme, this);
    m_header->setObjectName(QStringLiteral("ruleEditorHeader"));
    return m_header;
}

QWidget* RuleEditorView::buildValidationBanner()
{
    // Starts hidden; from then on refresh() alone decides whether it shows, following the state.
    m_banner = new RuleValidationBanner(m_theme, this);
    m_banner->hide();
    return m_banner;
}

QWidget* RuleEditorView::buildSections()
{
    auto* scroll = new QScrollArea(this);
    // Kept so that focusFirstRefusal() can scroll a refused row into view.
    m_scroll = scroll;
    scroll->setObjectName(QStringLiteral("ruleEditorScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which suits the horizontal scroll bar being
    // switched off: long texts wrap and the sheet scrolls vertically.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    scroll->setWidget(content);

    buildBasicsSection(stack, content);
    buildConditionsSection(stack, content);
    buildActionsSection(stack, content);
    // Takes up spare height, so that short rules keep their cards at the top instead of having
    // them spread out.
    stack->addStretch();
    return scroll;
}

// The fields read the state once, here, and refresh() never writes to them. A change made to the
// name, depth or match directly in m_state would therefore not appear in these controls.
void RuleEditorView::buildBasicsSection(QVBoxLayout* stack, QWidget* content)
{
    stack->addWidget(new SectionLabel(QStringLiteral("Basics"), m_theme, content));
    auto* basics = new GlassCard(m_theme, content);
    basics->setObjectName(QStringLiteral("basicsCard"));
    basics->contentLayout()->setContentsMargins(18, 18, 18, 18);
    basics->contentLayout()->setSpacing(14);
    m_name = new GlassField(QStringLiteral("Rule name"), m_theme, basics);
    m_name->setObjectName(QStringLiteral("ruleNameField"));
    m_name->setAccessibleName(QStringLiteral("Rule name"));
    m_name->setText(QString::fromStdString(m_state.rule().name));
    basics->addRow(m_name);
    m_scope = new ScopeEditor(m_state.rule().recursionDepth, m_theme, basics);
    basics->addRow(m_scope);
    m_match = new SegmentedPicker(
        { QStringLiteral("Match all conditions"), QStringLiteral("Match any condition") }, m_theme, basics);
    m_match->setObjectName(QStringLiteral("conditionMatchPicker"));
    m_match->setAccessibleName(QStringLiteral("Condition match"));
    // Index 0 is "all" and 1 is "any", following the order of the labels above. The currentEdited
    // handler below maps the index back the same way, so labels and both mappings must change
    // together.
    m_match->setCurrent(m_state.rule().conditionMatch == ConditionMatch::all ? 0 : 1);
    basics->addRow(m_match);
    stack->addWidget(basics);

    // textEdited fires for the user's typing but not for setText, so filling the field from code
    // does not count as an edit.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) { m_state.setName(text.toStdString()); });
    connect(m_scope, &ScopeEditor::depthEdited, this,
        [this](std::optional<int64_t> depth) { m_state.setRecursionDepth(depth); });
    connect(m_match, &SegmentedPicker::currentEdited, this,
        [this](int index) { m_state.setConditionMatch(index == 0 ? ConditionMatch::all : ConditionMatch::any); });
}

void RuleEditorView::buildConditionsSection(QVBoxLayout* stack, QWidget* content)
{
    auto* conditionsHeader = sectionHeader(QStringLiteral("Conditions"), m_theme, content);
    conditionsHeader->addStretch();
    m_addCondition = new IconButton(QStringLiteral("plus"), m_theme, ButtonRole::none, content);
    m_addCondition->setObjectName(QStringLiteral("addConditionButton"));
    m_addCondition->setAccessibleName(QStringLiteral("Add condition"));
    conditionsHeader->addWidget(m_addCondition);
    stack->addLayout(conditionsHeader);
    auto* conditionsCard = new GlassCard(m_theme, content);
    conditionsCard->setObjectName(QStringLiteral("conditionsCard"));
    conditionsCard->contentLayout()->setContentsMargins(18, 18, 18, 18);
    conditionsCard->contentLayout()->setSpacing(12);
    m_conditionsPlaceholder = placeholder(
        QStringLiteral("No conditions — this rule matches every file in scope."), m_theme, conditionsCard);
    m_conditionsPlaceholder->setObjectName(QStringLiteral("conditionsPlaceholder"));
    conditionsCard->addRow(m_conditionsPlaceholder);
    // Rows get a layout of their own below the placeholder, so its order is the order of the rows
    // and conditionRows() need not skip the placeholder.
    m_conditions = new QVBoxLayout;
    m_conditions->setSpacing(12);
    conditionsCard->contentLayout()->addLayout(m_conditions);
    stack->addWidget(conditionsCard);

    // The state creates the condition first, so the row starts with the id that later edits and
    // deletion refer to. addConditionRow appends, so the last row is the new one and back() is
    // valid.
    connect(m_addCondition, &QAbstractButton::clicked, this, [this] {
        addConditionRow(m_state.addCondition());
        conditionRows().back()->setFocus();
    });
}

void RuleEditorView::buildActionsSection(QVBoxLayout* stack, QWidget* content)
{
    auto* actionsHeader = sectionHeader(QStringLiteral("Actions"), m_theme, content);
    m_actionsCount = new ThemeLabel(
        m_theme, [](const MiraboTheme& t) { return t.secondaryText(); }, themeFont(11), content);
    m_actionsCount->setObjectName(QStringLiteral("actionsCount"));
    actionsHeader->addWidget(m_actionsCount);
    actionsHeader->addStretch();
    m_addAction = new IconButton(QStringLiteral("plus"), m_theme, ButtonRole::none, content);
    m_addAction->setObjectName(QStringLiteral("addActionButton"));
    m_addAction->setAccessibleName(QStringLiteral("Add action"));
    actionsHeader->addWidget(m_addAction);
    stack->addLayout(actionsHeader);
    auto* actionsCard = new GlassCard(m_theme, content);
    actionsCard->setObjectName(QStringLiteral("actionsCard"));
    actionsCard->contentLayout()->setContentsMargins(18, 18, 18, 18);
    actionsCard->contentLayout()->setSpacing(12);
    m_actionsPlaceholder = placeholder(
        QStringLiteral("No actions yet — add at least one to make this rule do something."), m_theme, actionsCard);
    m_actionsPlaceholder->setObjectName(QStringLiteral("actionsPlaceholder"));
    actionsCard->addRow(m_actionsPlaceholder);
    m_actions = new QVBoxLayout;
    m_actions->setSpacing(12);
    actionsCard->contentLayout()->addLayout(m_actions);
    stack->addWidget(actionsCard);

    // As with conditions, the state makes the entry and the row is built from it; here the focus
    // stays where it was.
    connect(m_addAction, &QAbstractButton::clicked, this, [this] { addActionRow(m_state.addAction()); });
}

QLayout* RuleEditorView::buildFooter()
{
    auto* bottom = new QHBoxLayout;
    m_enabled = new MiraboSwitch(m_theme, true, this);
    m_enabled->setObjectName(QStringLiteral("ruleEnabledSwitch"));
    m_enabled->setAccessibleName(QStringLiteral("Enabled"));
    // Set before checkedEdited is connected below, so loading the rule cannot be taken for an
    // edit.
    m_enabled->setChecked(m_state.rule().enabled);
    auto* enabledLabel = new ThemeLabel(
        m_theme, [](const MiraboTheme& t) { return t.primaryText(); }, themeFont(12), this);
    enabledLabel->setText(QStringLiteral("Enabled"));
    enabledLabel->setBuddy(m_enabled);
    bottom->addWidget(m_enabled);
    bottom->addWidget(enabledLabel);
    bottom->addStretch();
    m_cancel = new SecondaryButton(QStringLiteral("Cancel"), m_theme, ButtonRole::none, this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_save = new PrimaryButton(QStringLiteral("Save"), m_theme, this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    bottom->addWidget(m_cancel);
    bottom->addWidget(m_save);

    connect(m_enabled, &MiraboSwitch::checkedEdited, this, [this](bool on) { m_state.setEnabled(on); });
    // Cancel takes the same path as Escape, through reject(), so the cancel callback is told
    // either way.
    connect(m_cancel, &QAbstractButton::clicked, this, &RuleEditorView::reject);
    connect(m_save, &QAbstractButton::clicked, this, &RuleEditorView::save);
    return bottom;
}

// Collects the rows from the layout in display order. A row taken out of the layout is gone from
// this list at once, even while the widget still waits for its deletion.
std::vector<ConditionRow*> RuleEditorView::conditionRows() const
{
    std::vector<ConditionRow*> rows;
    for (int i = 0; i < m_conditions->count(); ++i) {
        if (auto* row = qobject_cast<ConditionRow*>(m_conditions->itemAt(i)->widget()))
            rows.push_back(row);
    }
    return rows;
}

std::vector<ActionRow*> RuleEditorView::actionRows() const
{
    std::vector<ActionRow*> rows;
    for (int i = 0; i < m_actions->count(); ++i) {
        if (auto* row = qobject_cast<ActionRow*>(m_actions->itemAt(i)->widget()))
            rows.push_back(row);
    }
    return rows;
}

void RuleEditorView::addConditionRow(const Condition& condition)
{
    // The function today is passed, not a date, so the day can be worked out when it is asked for
    // rather than when the sheet opened. Adding the row to the layout moves it from the sheet into
    // the card.
    auto* row = new ConditionRow(condition, m_theme, DateValueFormatter::today, m_services.applications, this);
    m_conditions->addWidget(row);
    connect(row, &ConditionRow::conditionEdited, this, [this](const Condition& edited) { m_state.replaceCondition(edited); });
    // The row leaves the layout before the state is told, so a refresh that follows no longer
    // finds it. deleteLater is needed because the row is still sending this signal; deleting it
    // here would destroy it in the middle of its own call.
    connect(row, &ConditionRow::deleteRequested, this, [this, row](const std::string& id) {
        m_conditions->removeWidget(row);
        row->deleteLater();
        m_state.deleteCondition(id);
    });
    // A row may have put its value in the form its editor needs.
    if (!(row->condition() == condition))
        m_state.replaceCondition(row->condition());
    // Called directly because a changed signal sent when the state gained the condition came
    // before this row was in the layout.
    refresh();
}

// Works like addConditionRow, including the order of steps on deletion, but takes the action as
// the row shows it without writing anything back to the state.
void RuleEditorView::addActionRow(const Action& action)
{
    auto* row = new ActionRow(action, m_services, m_theme, this);
    m_actions->addWidget(row);
    connect(row, &ActionRow::actionEdited, this, [this](const Action& edited) { m_state.replaceAction(edited); });
    connect(row, &ActionRow::deleteRequested, this, [this, row](const std::string& id) {
        m_actions->removeWidget(row);
        row->deleteLater();
        m_state.deleteAction(id);
    });
    refresh();
}

// Brings the widgets in line with the state but never creates or removes rows; that is left to the
// add and delete handlers. It can run at any time once the build methods are done.
void RuleEditorView::refresh()
{
    m_header->setTitle(m_state.title());
    const bool shown = m_state.isBannerShown();
    if (shown)
        m_banner->setMessages(m_state.validationMessages());
    m_banner->setVisible(shown);
    // The rows the banner speaks of are marked for as long as it shows.
    const auto refused = shown ? m_state.refusals() : std::map<std::string, QString> {};
    const auto refusalOf = [&](const std::string& id) -> std::optional<QString> {
        const auto found = refused.find(id);
        return found == refused.end() ? std::nullopt : std::optional(found->second);
    };
    // Rows are matched to refusals by id, not by position. With the banner hidden the map is
    // empty, so each row receives nullopt and loses its mark.
    for (auto* row : conditionRows())
        row->setRefusal(refusalOf(row->condition().id));
    for (auto* row : actionRows())
        row->setRefusal(refusalOf(row->action().id));
    m_conditionsPlaceholder->setVisible(m_state.rule().conditions.empty());
    m_actionsPlaceholder->setVisible(m_state.rule().actions.empty());
    m_actionsCount->setText(QString::number(m_state.rule().actions.size()));
    m_save->setEnabled(m_state.canSave());
}

// Checks canSave() itself because Return also leads here, without going through the button's
// enabled state. The sheet does not close itself after a save: the callback decides, so a rule
// that could not be stored leaves the sheet open with the edits intact.
void RuleEditorView::save()
{
    if (!m_state.canSave())
        return;
    if (const auto rule = m_state.save()) {
        m_onSave(*rule);
        return;
    }
    // Looks for marks that refresh() sets, so it depends on the state sending changed before its
    // save() returns.
    focusFirstRefusal();
}

// Goes to the first refused row, conditions before actions: with the second condition and the
// first action refused, the condition gets the focus. If the problem belongs to no row, the focus
// stays put.
void RuleEditorView::focusFirstRefusal()
{
    // Where the value to fix is typed or chosen; the kind menu for a row
    // without such a control.
    const auto focusIn = [this](QWidget* row, QWidget* editor, QWidget* fallback) {
        QWidget* target = fallback;
        if (editor) {
            for (auto* child : editor->findChildren<QWidget*>()) {
                // Takes the first descendant the Tab key could reach. The policy is a set of bits:
                // StrongFocus (11) contains TabFocus (1) and passes, ClickFocus (2) does not.
                // isVisibleTo leaves out controls hidden within the row, whether or not the row is
                // scrolled into view.
                if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled() && child->isVisibleTo(row)) {
                    target = child;
                    break;
                }
            }
        }
        m_scroll->ensureWidgetVisible(row);
        target->setFocus(Qt::OtherFocusReason);
    };
    for (auto* row : conditionRows()) {
        if (row->isRefused())
            return focusIn(row, row->valueEditor(), row->kindMenu());
    }
    for (auto* row : actionRows()) {
        if (row->isRefused())
            return focusIn(row, row->parametersEditor(), row->kindMenu());
    }
}

// Really closes the sheet, for use by the callbacks. The flag must be set before done(), since
// closing a dialog can call reject() again, which would otherwise run the cancel callback a second
// time. The result is Rejected after a save as well, so the outcome is known from the callbacks,
// not from the dialog's result.
void RuleEditorView::close()
{
    m_closing = true;
    done(QDialog::Rejected);
}

// Escape, the window's close button and Cancel arrive here. The request only goes to the callback,
// and the sheet stays open until that calls close().
void RuleEditorView::reject()
{
    if (m_closing) {
        QDialog::reject();
        return;
    }
    m_onCancel();
}

void RuleEditorView::keyPressEvent(QKeyEvent* event)
{
    // The buttons are not push buttons, so the dialog has no default button
    // of its own: Return presses Save here, while Save is enabled.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        save();
        // Accepted even when save() did nothing, so the key goes no further. Other keys go to
        // QDialog, which turns Escape into reject().
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

int ruleEditorHeight(int areaHeight)
{
    // Leaves 64 pixels of the area free but never goes below 680: an area of 900 gives 836, one of
    // 700 gives 680. The minimum takes over for areas under 744.
    return std::max(areaHeight - 64, 680);
}

namespace {

// Shows the sheet without blocking and returns a pointer the caller does not own. The model is
// captured by reference and must outlive the sheet.
RuleEditorView* present(AppModel& model, MiraboTheme& theme, QWidget* parent, const Rule& rule, int preferredHeight,
    RuleEditorServices services)
{
    // The callbacks reach the sheet weakly: it may be gone when they run.
    auto sheet = std::make_shared<QPointer<RuleEditorView>>();
    // The callbacks are needed before the view exists, so they share a pointer that is empty now
    // and filled right after construction. It turns null by itself when the view is deleted.
    auto* view = new RuleEditorView(
        rule, preferredHeight, model.delays(), theme,
        [&model, sheet](const Rule& edited) {
            // The order matters: the sheet is checked after saveRule, which might have led to its
            // removal. A false result keeps the sheet open.
            if (model.saveRule(edited) && *sheet)
                (*sheet)->close();
        },
        [sheet] {
            if (*sheet)
                (*sheet)->close();
        },
        std::move(services), parent);
    *sheet = view;
    // The view deletes itself once closed, so callers must not hold on to the returned pointer
    // without a guard.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowModality(Qt::WindowModal);
    view->show();
    return view;
}

} // namespace

RuleEditorView* presentNewRuleEditor(
    AppModel& model, MiraboTheme& theme, QWidget* parent, int preferredHeight, RuleEditorServices services)
{
    // Without a selected folder there is nothing to attach the rule to, so no sheet opens and
    // callers must expect null.
    if (!model.selectedFolderId())
        return nullptr;
    return present(
        model, theme, parent, newRuleForFolder(*model.selectedFolderId()), preferredHeight, std::move(services));
}

RuleEditorView* presentRuleEditor(AppModel& model, MiraboTheme& theme, QWidget* parent, const Rule& rule,
    int preferredHeight, RuleEditorServices services)
{
    // Rules that report themselves unsupported are not opened, and the caller gets null instead of
    // a sheet.
    if (!rule.isSupported())
        return nullptr;
    return present(model, theme, parent, rule, preferredHeight, std::move(services));
}

} // namespace mirabo

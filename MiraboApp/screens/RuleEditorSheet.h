#pragma once

#include "components/Theme.h"
#include "model/ModelValues.h"
#include "screens/RuleEditorLogic.h"
#include "screens/RuleEditorServices.h"

#include <QDialog>

#include <functional>
#include <map>
#include <string>

class QLayout;
class QScrollArea;
class QVBoxLayout;

namespace mirabo {

class ActionRow;
class AppModel;
class ConditionRow;
class GlassField;
class IconButton;
class MiraboSwitch;
class PrimaryButton;
class ScopeEditor;
class SecondaryButton;
class SegmentedPicker;
class ThemeLabel;
class ViewHeader;

// The red banner under the sheet's header that lists validation problems.
class RuleValidationBanner : public QWidget {
    Q_OBJECT

public:
    RuleValidationBanner(MiraboTheme& theme, QWidget* parent = nullptr);
    void setMessages(const std::vector<QString>& messages);
    std::vector<QString> messages() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MiraboTheme& m_theme;
    QVBoxLayout* m_lines;
};

// The sheet in which a rule is created or changed. It edits a private copy;
// Save validates it and hands it to onSave, Cancel (also Escape and the
// window's close button) calls onCancel. The sheet never closes itself:
// its presenter does, through close().
class RuleEditorView : public QDialog {
    Q_OBJECT

public:
    using SaveCallback = std::function<void(const Rule&)>;
    using CancelCallback = std::function<void()>;

    RuleEditorView(Rule rule, int preferredHeight, Executor& delays, MiraboTheme& theme, SaveCallback onSave,
        CancelCallback onCancel, RuleEditorServices services = RuleEditorServices::fromEnvironment(),
        QWidget* parent = nullptr);

    const RuleEditorState& state() const { return m_state; }
    const Rule& rule() const { return m_state.rule(); }

    ViewHeader* header() const { return m_header; }
    QString title() const { return m_state.title(); }
    RuleValidationBanner* banner() const { return m_banner; }
    GlassField* nameField() const { return m_name; }
    ScopeEditor* scopeEditor() const { return m_scope; }
    SegmentedPicker* matchPicker() const { return m_match; }
    IconButton* addConditionButton() const { return m_addCondition; }
    IconButton* addActionButton() const { return m_addAction; }
    ThemeLabel* actionsCount() const { return m_actionsCount; }
    MiraboSwitch* enabledSwitch() const { return m_enabled; }
    SecondaryButton* cancelButton() const { return m_cancel; }
    PrimaryButton* saveButton() const { return m_save; }
    std::vector<ConditionRow*> conditionRows() const;
    std::vector<ActionRow*> actionRows() const;

    // Save as the button does it; does nothing while Save is disabled.
    void save();
    // Ends the presentation; for the presenter.
    void close();

    // Cancel, for Escape and the window's close button.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The constructor's steps, top to bottom of the sheet; each makes its
    // part and wires that part's controls. Widgets are made in tab order, so
    // the steps run in this order.
    QWidget* buildHeader();
    QWidget* buildValidationBanner();
    // The scrolling sections: basics, conditions and actions.
    QWidget* buildSections();
    void buildBasicsSection(QVBoxLayout* stack, QWidget* content);
    void buildConditionsSection(QVBoxLayout* stack, QWidget* content);
    void buildActionsSection(QVBoxLayout* stack, QWidget* content);
    // The Enabled switch, Cancel and Save.
    QLayout* buildFooter();

    void addConditionRow(const Condition& condition);
    void addActionRow(const Action& action);
    void refresh();
    void focusFirstRefusal();

    MiraboTheme& m_theme;
    RuleEditorServices m_services;
    RuleEditorState m_state;
    SaveCallback m_onSave;
    CancelCallback m_onCancel;
    bool m_closing = false;

    ViewHeader* m_header;
    RuleValidationBanner* m_banner;
    QScrollArea* m_scroll;
    GlassField* m_name;
    ScopeEditor* m_scope;
    SegmentedPicker* m_match;
    IconButton* m_addCondition;
    QWidget* m_conditionsPlaceholder;
    QVBoxLayout* m_conditions;
    IconButton* m_addAction;
    ThemeLabel* m_actionsCount;
    QWidget* m_actionsPlaceholder;
    QVBoxLayout* m_actions;
    MiraboSwitch* m_enabled;
    SecondaryButton* m_cancel;
    PrimaryButton* m_save;
};

// What the rule list calls: opens the sheet, window-modal over `parent`, on
// a new rule of the selected folder, or on a stored rule the editor
// understands. Save stores through the model and closes only when that
// succeeds. Returns the open sheet, or null when there is nothing to open.
// `services` are what the pickers list: by default this machine's.
RuleEditorView* presentNewRuleEditor(AppModel& model, MiraboTheme& theme, QWidget* parent, int preferredHeight,
    RuleEditorServices services = RuleEditorServices::fromEnvironment());
RuleEditorView* presentRuleEditor(AppModel& model, MiraboTheme& theme, QWidget* parent, const Rule& rule,
    int preferredHeight, RuleEditorServices services = RuleEditorServices::fromEnvironment());

// The sheet's height for a rule list area of `areaHeight`.
int ruleEditorHeight(int areaHeight);

} // namespace mirabo

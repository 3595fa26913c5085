#pragma once

#include "components/Buttons.h"
#include "components/Theme.h"
#include "model/AppModel.h"
#include "screens/RuleListModel.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <set>
#include <string>

class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace mirabo {

class CopyRulesSheet;
class PreviewSheet;
class RuleCardList;
class RuleEditorView;
class SymbolLabel;
class ThemeLabel;
class ViewHeader;

// A styled button with a symbol before its title that can show a spinner
// instead of the symbol while its work runs.
class LabeledButton : public StyledButton {
    Q_OBJECT

public:
    LabeledButton(ButtonStyle style, const QString& text, const QString& symbol, MiraboTheme& theme,
        QWidget* parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    QSize sizeHint() const override;

protected:
    void paintLabel(QPainter& painter, const QRectF& box) override;

private:
    QString m_symbol;
    bool m_busy = false;
    int m_angle = 0;
    QTimer m_spin;
};

// The Run Now result: a green capsule that goes by itself, or an orange one
// with "Show in Activity" and a dismiss button that stays.
class RunNowBanner : public QWidget {
    Q_OBJECT

public:
    RunNowBanner(MiraboTheme& theme, QWidget* parent = nullptr);

    void setMessage(const AppModel::RunNowMessage& message);
    void fadeIn();
    const std::optional<AppModel::RunNowMessage>& message() const { return m_message; }
    ThemeLabel* textLabel() const { return m_text; }
    QAbstractButton* showInActivityButton() const { return m_showInActivity; }
    QAbstractButton* dismissButton() const { return m_dismiss; }
    QColor color() const;

signals:
    void showInActivityRequested();
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MiraboTheme& m_theme;
    std::optional<AppModel::RunNowMessage> m_message;
    SymbolLabel* m_symbol;
    ThemeLabel* m_text;
    QAbstractButton* m_showInActivity;
    QAbstractButton* m_dismiss;
};

// The rules page of the selected watched folder: header, paused banner,
// action and selection bars, the Run Now banner and the rule cards (or an
// empty state), with the rule editor, Dry Run and copy sheets it opens.
// It keeps the rule being edited, the selection and the copy request; all
// else it reads from the model, and every lasting change goes through it.
class RuleListView : public QWidget {
    Q_OBJECT

public:
    // The widest the empty state's explanation grows: lines of a readable
    // length, centred in a wide pane.
    static constexpr int emptyMessageWidth = 360;

    RuleListView(AppModel& model, MiraboTheme& theme, QWidget* parent = nullptr);
    ~RuleListView() override;

    // --- the pane's own state ---
    const std::set<std::string>& selectedRuleIDs() const { return m_selection; }
    void setSelectedRuleIDs(std::set<std::string> ids);
    const std::optional<Rule>& editingRule() const { return m_editingRule; }
    const std::optional<RuleListModel::RuleCopyRequest>& copyRequest() const { return m_copyRequest; }

    // --- operations ---
    void newRule();
    void editRule(const Rule& rule);
    void requestCopy(const std::set<std::string>& ruleIds);
    void moveRules(const std::set<size_t>& sourceOffsets, size_t destination);
    // The list's context menu for the given ids, not yet shown.
    QMenu* makeContextMenu(const std::set<std::string>& ruleIds);
    // The editor's height for the page's current height.
    int editorHeight() const;

    // --- parts, for the shell and for tests ---
    ViewHeader* header() const { return m_header; }
    QAbstractButton* historyButton() const { return m_history; }
    QWidget* pausedBanner() const { return m_pausedBanner; }
    QWidget* actionBar() const { return m_actionBar; }
    LabeledButton* newRuleButton() const { return m_newRule; }
    LabeledButton* runNowButton() const { return m_runNow; }
    LabeledButton* dryRunButton() const { return m_dryRun; }
    QWidget* selectionBar() const { return m_selectionBar; }
    ThemeLabel* selectionLabel() const { return m_selectionText; }
    RunNowBanner* runNowBanner() const { return m_runNowBanner; }
    QScrollArea* scrollArea() const { return m_scroll; }
    RuleCardList* cardList() const { return m_cards; }
    QWidget* emptyState() const { return m_empty; }
    RuleEditorView* editor() const;
    PreviewSheet* previewSheet() const;
    CopyRulesSheet* copySheet() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The constructor's steps, top to bottom of the page; each makes its part
    // and wires that part's controls. Widgets are made in tab order, so the
    // steps run in this order, and connectModel() after them all.
    QWidget* buildHeader();
    QWidget* buildPausedBanner();
    QWidget* buildActionBar();
    QWidget* buildSelectionBar();
    QWidget* buildRunNowBanner();
    QWidget* buildRuleCards();
    QWidget* buildEmptyState();
    void connectModel();

    void refresh();
    void refreshRules();
    void followPreview();
    void closeCopySheet();

    AppModel& m_model;
    MiraboTheme& m_theme;
    std::set<std::string> m_selection;
    std::optional<Rule> m_editingRule;
    std::optional<RuleListModel::RuleCopyRequest> m_copyRequest;
    std::optional<std::string> m_shownFolderId;

    ViewHeader* m_header;
    QAbstractButton* m_history;
    QWidget* m_pausedBanner;
    QWidget* m_actionBar;
    LabeledButton* m_newRule;
    LabeledButton* m_runNow;
    LabeledButton* m_dryRun;
    QWidget* m_selectionBar;
    ThemeLabel* m_selectionText;
    RunNowBanner* m_runNowBanner;
    QScrollArea* m_scroll;
    RuleCardList* m_cards;
    QWidget* m_empty;
    SymbolLabel* m_emptySymbol;
    ThemeLabel* m_emptyTitle;
    ThemeLabel* m_emptyMessage;
    LabeledButton* m_emptyNewRule;

    QPointer<RuleEditorView> m_editor;
    QPointer<PreviewSheet> m_preview;
    QPointer<CopyRulesSheet> m_copySheet;
};

} // namespace mirabo

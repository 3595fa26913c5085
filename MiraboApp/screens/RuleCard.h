#pragma once

#include "components/Theme.h"
#include "model/ModelValues.h"
#include "screens/RuleCardModel.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace mirabo {

class AppModel;
class IconButton;
class MiraboSwitch;
class SymbolLabel;
class ThemeLabel;

// The expand control of a card: the chevron and the position badge. The
// whole 54 x 30 rectangle takes the click, not only what is drawn.
class RuleExpandButton : public QAbstractButton {
    Q_OBJECT

public:
    RuleExpandButton(MiraboTheme& theme, QWidget* parent = nullptr);

    void setState(int order, bool expanded);
    bool isExpandedShown() const { return m_expanded; }
    QSize sizeHint() const override { return { 54, 30 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MiraboTheme& m_theme;
    int m_order = 0;
    bool m_expanded = false;
};

// One rule of the rules page. The list gives it the rule, its position and
// whether it is expanded and selected; the card asks the list to expand,
// edit or copy it, and itself switches the rule on or off and deletes it.
// Presses on the card's own surface are left to the list, which selects and
// drags rows.
class RuleCard : public QWidget {
    Q_OBJECT

public:
    RuleCard(AppModel& model, MiraboTheme& theme, QWidget* parent = nullptr);

    // Brings the card up to date, rebuilding only the parts that changed.
    void setState(const Rule& rule, int order, bool isExpanded, bool isSelected);
    void setSelected(bool isSelected);
    // The run count from the model's statistics.
    void refreshRunCount();

    const Rule& rule() const { return m_rule; }
    bool isExpanded() const { return m_expanded; }
    bool isSelected() const { return m_selected; }
    RuleCardModel::Border border() const { return RuleCardModel::border(m_selected, m_expanded); }
    QColor borderColor() const;

    RuleExpandButton* expandButton() const { return m_expand; }
    QAbstractButton* titleButton() const { return m_titleButton; }
    MiraboSwitch* enabledSwitch() const { return m_switch; }
    IconButton* copyButton() const { return m_copy; }
    IconButton* editButton() const { return m_edit; }
    IconButton* deleteButton() const { return m_delete; }
    ThemeLabel* nameLabel() const { return m_name; }
    ThemeLabel* runCountLabel() const { return m_runCount; }
    QWidget* details() const { return m_details; }
    // The warning line above the card of a rule this version cannot read.
    QWidget* unsupportedNotice() const { return m_notice; }
    // Where the card itself is drawn: below the notice, when shown.
    QRect surfaceRect() const;

signals:
    void toggleExpandedRequested();
    void editRequested();
    void copyRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildDetails();

    AppModel& m_model;
    MiraboTheme& m_theme;
    Rule m_rule;
    bool m_hasRule = false;
    int m_order = 0;
    bool m_expanded = false;
    bool m_selected = false;

    RuleExpandButton* m_expand;
    QAbstractButton* m_titleButton;
    ThemeLabel* m_name;
    ThemeLabel* m_conditionCount;
    ThemeLabel* m_actionCount;
    ThemeLabel* m_runCount;
    MiraboSwitch* m_switch;
    IconButton* m_copy;
    IconButton* m_edit;
    IconButton* m_delete;
    QVBoxLayout* m_layout;
    QWidget* m_notice;
    QWidget* m_details = nullptr;
};

} // namespace mirabo

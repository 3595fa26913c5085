#pragma once

#include "components/Theme.h"
#include "model/ModelValues.h"

#include <QWidget>

#include <string>

class QHBoxLayout;

namespace mirabo {

class ActionKindMenu;
class IconButton;

// One action of the rule being edited: its kind menu, the editors of the
// kind's parameters (parametersLayout, between the menu and the delete
// button) and a delete button. Every edit is announced with the whole
// action; the sheet owns the working copy and replaces the action by id.
class ActionRow : public QWidget {
    Q_OBJECT

public:
    ActionRow(const Action& action, MiraboTheme& theme, QWidget* parent = nullptr);

    const Action& action() const { return m_action; }
    ActionKindMenu* kindMenu() const { return m_kindMenu; }
    IconButton* deleteButton() const { return m_delete; }
    // Where the kind's parameter editors go; rebuilt on every kind change.
    QHBoxLayout* parametersLayout() const { return m_parameters; }

    void chooseKind(ActionKind kind);
    // For parameter editors: the action with new parameters, announced.
    void setParams(JSONValue params);

signals:
    void actionEdited(const mirabo::Action& action);
    void deleteRequested(const std::string& id);

private:
    void rebuildParameters();

    Action m_action;
    MiraboTheme& m_theme;
    ActionKindMenu* m_kindMenu;
    QHBoxLayout* m_parameters;
    IconButton* m_delete;
};

} // namespace mirabo

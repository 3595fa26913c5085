#pragma once

#include "components/Theme.h"
#include "model/ModelValues.h"
#include "screens/ActionOptionsView.h"

#include <QPointer>
#include <QWidget>

#include <optional>

#include <string>

class QHBoxLayout;
class QVBoxLayout;

namespace mirabo {

class ActionKindMenu;
class IconButton;
struct RuleEditorServices;

// One action of the rule being edited, on a card: its kind menu, the
// editors of the kind's parameters, the Options button (for kinds with
// options) and a delete button. Every edit is announced with the whole
// action; the sheet owns the working copy and replaces the action by id.
class ActionRow : public QWidget {
    Q_OBJECT

public:
    ActionRow(const Action& action, const RuleEditorServices& services, MiraboTheme& theme, QWidget* parent = nullptr);

    const Action& action() const { return m_action; }
    ActionKindMenu* kindMenu() const { return m_kindMenu; }
    IconButton* deleteButton() const { return m_delete; }
    // Null for kinds without options.
    IconButton* optionsButton() const { return m_options; }
    // The parameter editors of the current kind.
    QWidget* parametersEditor() const { return m_parameters; }
    // The open popover, if any.
    ActionOptionsView* optionsView() const { return m_optionsView; }

    void chooseKind(ActionKind kind);
    // Marks the row as refused by Save, saying why, or clears the mark.
    void setRefusal(const std::optional<QString>& message);
    bool isRefused() const { return m_refusal.has_value(); }
    // Opens the options popover, or closes the one that is open.
    void toggleOptions();

signals:
    void actionEdited(const mirabo::Action& action);
    void deleteRequested(const std::string& id);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildParameters();
    QWidget* makeParameters();
    QWidget* makeLibraryRows();
    void rebuildCollectionRow(QVBoxLayout* rows);
    void setText(std::string_view key, const std::string& text);
    void announce();

    Action m_action;
    const RuleEditorServices& m_services;
    MiraboTheme& m_theme;
    QHBoxLayout* m_line;
    ActionKindMenu* m_kindMenu;
    QWidget* m_parameters = nullptr;
    IconButton* m_options = nullptr;
    QWidget* m_optionsSpacer = nullptr;
    IconButton* m_delete;
    QPointer<ActionOptionsView> m_optionsView;
    QWidget* m_collectionRow = nullptr;
    std::optional<QString> m_refusal;
};

} // namespace mirabo

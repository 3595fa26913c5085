#pragma once

#include "components/Theme.h"
#include "model/ModelValues.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QVBoxLayout;
class QHBoxLayout;

namespace mirabo {

class InstalledApps;

class ConditionKindMenu;
class ConditionOperatorMenu;
class ConditionValueEditor;
class IconButton;
class ThemeLabel;

// One condition of the rule being edited: kind and operator menus, the value
// editor that fits them, a delete button and a help line. The row keeps the
// condition consistent on kind and operator changes and announces every
// edit; the sheet owns the working copy.
class ConditionRow : public QWidget {
    Q_OBJECT

public:
    // `today` gives the date written for absolute-date defaults.
    using Today = std::function<std::string()>;

    ConditionRow(const Condition& condition, MiraboTheme& theme, Today today,
        std::shared_ptr<const InstalledApps> apps = nullptr, QWidget* parent = nullptr);

    const Condition& condition() const { return m_condition; }
    ConditionKindMenu* kindMenu() const { return m_kindMenu; }
    ConditionOperatorMenu* operatorMenu() const { return m_operatorMenu; }
    ConditionValueEditor* valueEditor() const { return m_valueEditor; }
    IconButton* deleteButton() const { return m_delete; }
    ThemeLabel* helpLabel() const { return m_help; }

    void chooseKind(ConditionKind kind);
    void chooseOperator(Operator op);

    // Marks the row as refused by Save, saying why, or clears the mark.
    void setRefusal(const std::optional<QString>& message);
    bool isRefused() const { return m_refusal.has_value(); }

signals:
    void conditionEdited(const mirabo::Condition& condition);
    void deleteRequested(const std::string& id);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void refreshHelp();
    void valueEdited(const std::string& value);

    Condition m_condition;
    MiraboTheme& m_theme;
    Today m_today;
    std::shared_ptr<const InstalledApps> m_apps;
    QHBoxLayout* m_line;
    ConditionKindMenu* m_kindMenu;
    ConditionOperatorMenu* m_operatorMenu = nullptr;
    ConditionValueEditor* m_valueEditor = nullptr;
    IconButton* m_delete;
    ThemeLabel* m_help;
    std::optional<QString> m_refusal;
};

} // namespace mirabo

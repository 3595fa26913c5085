#pragma once

#include "components/Theme.h"
#include "model/Enums.h"

#include <QPushButton>
#include <QVariant>

#include <functional>
#include <span>
#include <string>
#include <vector>

class QMenu;

namespace mirabo {

// The rule editor's pop-up choice: a rounded box showing the current choice
// and a chevron, opening a menu of items. Every item keeps its value in its
// data; the choice is read from there, never from the item's text, which
// some desktops rewrite to add accelerators.
class RuleSelectMenu : public QPushButton {
    Q_OBJECT

public:
    explicit RuleSelectMenu(MiraboTheme& theme, QWidget* parent = nullptr);

    // Shown as plain text, cut at the end when too long.
    void setTitle(const QString& title);
    QString title() const { return m_title; }
    QMenu* itemMenu() const { return m_menu; }

    // Adds an item titled verbatim (an "&" stays an "&").
    QAction* addItem(const QString& text, const QVariant& value, const QString& symbol = {});
    void addSection(const QString& title);
    // The items that carry a value, in menu order.
    std::vector<QAction*> items() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user picked an item, also the one already chosen.
    void chosen(const QVariant& value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MiraboTheme& m_theme;
    QMenu* m_menu;
    QString m_title;
};

// The menus filled from the rule schema; each title follows setSelection.
class ConditionKindMenu : public RuleSelectMenu {
    Q_OBJECT

public:
    explicit ConditionKindMenu(MiraboTheme& theme, QWidget* parent = nullptr);
    void setSelection(ConditionKind kind);

signals:
    void kindChosen(mirabo::ConditionKind kind);
};

class ConditionOperatorMenu : public RuleSelectMenu {
    Q_OBJECT

public:
    ConditionOperatorMenu(std::span<const Operator> operators, MiraboTheme& theme, QWidget* parent = nullptr);
    void setSelection(Operator op);

signals:
    void operatorChosen(mirabo::Operator op);
};

class ActionKindMenu : public RuleSelectMenu {
    Q_OBJECT

public:
    explicit ActionKindMenu(MiraboTheme& theme, QWidget* parent = nullptr);
    void setSelection(ActionKind kind);

signals:
    void kindChosen(mirabo::ActionKind kind);
};

// Chooses one text among `options`, each shown through `label`. Values are
// raw bytes and come back unchanged.
class StringSelectMenu : public RuleSelectMenu {
    Q_OBJECT

public:
    using Label = std::function<QString(const std::string&)>;

    StringSelectMenu(
        const std::vector<std::string>& options, Label label, MiraboTheme& theme, QWidget* parent = nullptr);
    // Shows label(selection), whatever the value is.
    void setSelection(const std::string& selection);
    const std::string& selection() const { return m_selection; }

    // The label that shows a value as the text it holds.
    static QString verbatim(const std::string& value);

signals:
    void selectionChosen(const std::string& value);

private:
    Label m_label;
    std::string m_selection;
};

} // namespace mirabo

#pragma once

#include "components/Theme.h"
#include "model/ModelValues.h"

#include <QFrame>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace mirabo {

class FolderField;
class MiraboSwitch;
class StringSelectMenu;
class ThemeLabel;

// The Options popover of an action row: the secondary settings of one
// action. It edits its own copy and announces every change with the whole
// action, which the row takes over at once.
class ActionOptionsView : public QFrame {
    Q_OBJECT

public:
    static constexpr int popoverWidth = 280;

    ActionOptionsView(const Action& action, MiraboTheme& theme, QWidget* parent = nullptr);

    const Action& action() const { return m_action; }
    // Present for the kinds whose section holds them.
    StringSelectMenu* choiceMenu() const { return m_choice; }
    MiraboSwitch* optionSwitch() const { return m_switch; }
    FolderField* destinationField() const { return m_destination; }
    QAbstractButton* useSourceFolderButton() const { return m_useSource; }
    ThemeLabel* deleteWarning() const { return m_warning; }

    // Shows the popover under `anchor`, centred on it.
    void popUp(QWidget* anchor);

signals:
    void actionEdited(const mirabo::Action& action);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void addCaption(const QString& text);
    void addChoice(const std::vector<std::string>& options, std::function<QString(const std::string&)> label,
        std::string_view key, const std::string& fallback);
    void addSwitch(const QString& title, std::string_view key, bool on);
    void addCompression();
    void edited();
    void refresh();

    Action m_action;
    MiraboTheme& m_theme;
    QVBoxLayout* m_layout;
    StringSelectMenu* m_choice = nullptr;
    MiraboSwitch* m_switch = nullptr;
    FolderField* m_destination = nullptr;
    QAbstractButton* m_useSource = nullptr;
    ThemeLabel* m_warning = nullptr;
};

} // namespace mirabo

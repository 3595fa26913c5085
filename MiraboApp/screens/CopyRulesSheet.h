#pragma once

#include "components/Theme.h"
#include "model/ModelValues.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;

namespace mirabo {

class PrimaryButton;
class SecondaryButton;
class ThemeLabel;
class ViewHeader;

// The sheet that copies rules into another watched folder: a window-modal
// dialog. Copy hands the chosen destination to onCopy, which throws the
// refusal when the copy cannot be made; the sheet then stays open and shows
// it. Cancel (also Escape and the window's close button) calls onCancel.
// The sheet never closes itself: its presenter does, through dismiss().
class CopyRulesSheet : public QDialog {
    Q_OBJECT

public:
    using CopyCallback = std::function<void(const std::string& destinationFolderID)>;

    CopyRulesSheet(size_t ruleCount, std::string sourceFolderID, std::vector<WatchedFolder> folders,
        MiraboTheme& theme, CopyCallback onCopy, std::function<void()> onCancel, QWidget* parent = nullptr);

    const std::string& destinationFolderID() const { return m_destinationFolderID; }
    // Chooses a destination as the menu does ("" is "Choose a folder").
    void setDestinationFolderID(const std::string& id);
    bool canCopy() const;
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }

    ViewHeader* header() const { return m_header; }
    QString title() const;
    QComboBox* destinationMenu() const { return m_menu; }
    ThemeLabel* errorLabel() const { return m_error; }
    SecondaryButton* cancelButton() const { return m_cancel; }
    PrimaryButton* copyButton() const { return m_copy; }

    // Copy as the button does it; nothing while Copy is disabled.
    void copy();
    void dismiss();
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    size_t m_ruleCount;
    std::string m_sourceFolderID;
    std::vector<WatchedFolder> m_destinations;
    CopyCallback m_onCopy;
    std::function<void()> m_onCancel;
    std::string m_destinationFolderID;
    std::optional<QString> m_errorMessage;
    bool m_dismissing = false;

    ViewHeader* m_header;
    QComboBox* m_menu = nullptr;
    ThemeLabel* m_error;
    SecondaryButton* m_cancel;
    PrimaryButton* m_copy;
};

} // namespace mirabo

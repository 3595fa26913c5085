#pragma once

#include "components/Theme.h"

#include <QLineEdit>
#include <QWidget>

#include <string>
#include <vector>

class QAbstractButton;
class QHBoxLayout;

namespace mirabo {

class IconButton;

// The draft field keeps Return for itself: a dialog would otherwise also
// take it as a press of its default button.
class TagDraftField : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A list of tag names as removable chips followed by a field for the next
// one. It only changes the list it was given and announces each change.
class TagTokensEditor : public QWidget {
    Q_OBJECT

public:
    TagTokensEditor(
        std::vector<std::string> tags, const QString& placeholder, MiraboTheme& theme, QWidget* parent = nullptr);

    const std::vector<std::string>& tags() const { return m_tags; }
    TagDraftField* draftField() const { return m_draft; }
    IconButton* addButton() const { return m_add; }
    // The chips' remove buttons, in list order.
    std::vector<QAbstractButton*> removeButtons() const;

    void addDraftTag();
    void removeTag(const std::string& tag);

signals:
    void tagsEdited(const std::vector<std::string>& tags);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildChips();

    std::vector<std::string> m_tags;
    MiraboTheme& m_theme;
    QWidget* m_chips;
    QHBoxLayout* m_chipLayout;
    TagDraftField* m_draft;
    IconButton* m_add;
};

} // namespace mirabo

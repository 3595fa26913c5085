/*
 * Runs the dialog that picks a watched folder to copy rules to and hands the choice to a callback.
 * The folder list is fixed at construction; the chosen id and the last error are the state that
 * refresh() turns into what is shown. The Copy button and Return both lead to copy(), which learns
 * of a failure by m_onCopy throwing. Neither button closes the dialog directly: each calls back,
 * and dismiss() does the closing.
 */
#include "screens/CopyRulesSheet.h"

#include "components/Buttons.h"
#include "components/Cards.h"
#include "components/Fields.h"
#include "components/ScreenFit.h"
#include "components/ThemeLabel.h"
#include "model/DisplayText.h"
#include "screens/CopyRulesModel.h"
#include "screens/RuleListParts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace mirabo {

// sourceFolderID is moved from, so the destinations are built from the member. This relies on
// m_sourceFolderID being declared before m_destinations, as members are initialized in declaration
// order.
CopyRulesSheet::CopyRulesSheet(size_t ruleCount, std::string sourceFolderID, std::vector<WatchedFolder> folders,
    MiraboTheme& theme, CopyCallback onCopy, std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent)
    , m_ruleCount(ruleCount)
    , m_sourceFolderID(std::move(sourceFolderID))
    , m_destinations(CopyRulesModel::destinations(folders, m_sourceFolderID))
    , m_onCopy(std::move(onCopy))
    , m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("copyRulesSheet"));
    setWindowTitle(title());
    setAccessibleName(title());
    setFixedWidth(520);
    (new ScreenFitter(this))->placeOnNextShow(parent);
    theme.applyTo(this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(22, 22, 22, 22);
    root->setSpacing(18);
    // The dialog follows its layout's size hint, so it grows when the error text appears.
    root->setSizeConstraint(QLayout::SetFixedSize);
    m_header = new ViewHeader(
        title(), QStringLiteral("Choose another watched folder"), QStringLiteral("doc.on.doc"), theme, this);
    m_header->setObjectName(QStringLiteral("copyRulesHeader"));
    // With the layout fixing the size, the width comes from the contents: 476 here plus two
    // margins of 22 makes 520.
    m_header->setFixedWidth(520 - 44);
    root->addWidget(m_header);

    if (m_destinations.empty()) {
        auto* none = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(13), this);
        none->setObjectName(QStringLiteral("noDestinations"));
        none->setText(QStringLiteral("Add another watched folder to copy rules to it."));
        none->setWordWrap(true);
        root->addWidget(none);
    } else {
        auto* row = new QHBoxLayout;
        auto* label = new ThemeLabel(theme, &MiraboTheme::primaryText, themeFont(13), this);
        label->setText(QStringLiteral("Destination"));
        row->addWidget(label);
        m_menu = new PathComboBox(this);
        m_menu->setObjectName(QStringLiteral("destinationMenu"));
        m_menu->setAccessibleName(QStringLiteral("Destination"));
        label->setBuddy(m_menu);
        // Items are plain text; the value is the folder's id.
        m_menu->addItem(QStringLiteral("Choose a folder"), QString());
        for (const auto& folder : m_destinations)
            m_menu->addItem(displayText(folder.path), QString::fromStdString(folder.id));
        // The size hint follows the minimum length of 20 characters and not the longest path,
        // which could otherwise widen the dialog.
        m_menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        m_menu->setMinimumContentsLength(20);
        row->addWidget(m_menu, 1);
        root->addLayout(row);
        // activated comes from the user's choice and not from setCurrentIndex, so
        // setDestinationFolderID can set the menu without being called again.
        connect(m_menu, &QComboBox::activated, this,
            [this](int index) { setDestinationFolderID(m_menu->itemData(index).toString().toStdString()); });
    }

    auto* note = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(12), this);
    note->setObjectName(QStringLiteral("copyNote"));
    note->setText(QStringLiteral("Copies are independent and keep their conditions, actions, and enabled state. "
                                 "Action destinations stay unchanged."));
    note->setWordWrap(true);
    root->addWidget(note);

    m_error = new ThemeLabel(theme, [](const MiraboTheme& t) { return t.standard(StandardColor::red); }, themeFont(12), this);
    m_error->setObjectName(QStringLiteral("copyError"));
    m_error->setWordWrap(true);
    makeSelectable(m_error);
    m_error->hide();
    root->addWidget(m_error);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    m_cancel = new SecondaryButton(QStringLiteral("Cancel"), theme, ButtonRole::cancel, this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_copy = new PrimaryButton(QStringLiteral("Copy"), theme, this);
    m_copy->setObjectName(QStringLiteral("copyButton"));
    footer->addWidget(m_cancel);
    footer->addWidget(m_copy);
    root->addLayout(footer);
    connect(m_cancel, &QAbstractButton::clicked, this, &CopyRulesSheet::reject);
    connect(m_copy, &QAbstractButton::clicked, this, &CopyRulesSheet::copy);

    // The first other folder is chosen when the sheet comes up.
    setDestinationFolderID(CopyRulesModel::defaultDestination(m_destinations));
}

QString CopyRulesSheet::title() const
{
    return CopyRulesModel::title(m_ruleCount);
}

// An id that is not in the menu selects the first item, and refresh() turns Copy off for it. With
// no destinations there is no menu to set. The constructor calls this last because refresh() needs
// the copy button and the error label.
void CopyRulesSheet::setDestinationFolderID(const std::string& id)
{
    m_destinationFolderID = id;
    if (m_menu) {
        const int index = m_menu->findData(QString::fromStdString(id));
        m_menu->setCurrentIndex(index < 0 ? 0 : index);
    }
    refresh();
}

bool CopyRulesSheet::canCopy() const
{
    return CopyRulesModel::canCopy(m_destinations, m_destinationFolderID);
}

// An error stays through a change of destination, since the message is written only in copy().
void CopyRulesSheet::refresh()
{
    m_copy->setEnabled(canCopy());
    m_error->setVisible(m_errorMessage.has_value());
    m_error->setText(m_errorMessage.value_or(QString()));
}

// Return gets here even while the button is disabled, hence the test. Exceptions are caught so
// that none reaches Qt's event loop, and the sheet's members are not touched after a normal
// return.
void CopyRulesSheet::copy()
{
    if (!canCopy())
        return;
    // A later failure replaces the message; a success closes the sheet
    // through the presenter, so the message is never cleared here.
    try {
        m_onCopy(m_destinationFolderID);
    } catch (...) {
        m_errorMessage = CopyRulesModel::errorMessage(std::current_exception());
        refresh();
    }
}

// The flag stays set, so a reject() that arrives during closing or later goes to QDialog and does
// not call m_onCancel again.
void CopyRulesSheet::dismiss()
{
    m_dismissing = true;
    QDialog::reject();
}

// Cancel, Escape and closing the window arrive here. Before dismiss() the sheet stays open and
// only m_onCancel is called; it must not be empty, as calling an empty std::function throws.
void CopyRulesSheet::reject()
{
    if (m_dismissing) {
        QDialog::reject();
        return;
    }
    m_onCancel();
}

void CopyRulesSheet::keyPressEvent(QKeyEvent* event)
{
    // The buttons are not push buttons: Return presses Copy here.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        copy();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace mirabo

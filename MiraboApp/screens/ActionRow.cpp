#include "screens/ActionRow.h"

#include "components/Buttons.h"
#include "screens/EditorMenus.h"
#include "screens/RuleEditorLogic.h"

#include <QHBoxLayout>

namespace mirabo {

ActionRow::ActionRow(const Action& action, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_action(action)
    , m_theme(theme)
    , m_kindMenu(new ActionKindMenu(theme, this))
    , m_parameters(new QHBoxLayout)
    , m_delete(new IconButton(QStringLiteral("minus"), theme, ButtonRole::destructive, this))
{
    setObjectName(QStringLiteral("actionRow"));
    m_kindMenu->setMinimumWidth(160);
    m_kindMenu->setAccessibleDescription(QStringLiteral("Action kind"));
    m_kindMenu->setSelection(m_action.kind);
    m_delete->setObjectName(QStringLiteral("deleteActionButton"));
    m_delete->setAccessibleName(QStringLiteral("Delete action"));
    m_delete->setFixedWidth(28);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_parameters->setSpacing(12);
    layout->addWidget(m_kindMenu);
    layout->addLayout(m_parameters, 1);
    layout->addWidget(m_delete);

    connect(m_kindMenu, &ActionKindMenu::kindChosen, this, &ActionRow::chooseKind);
    connect(m_delete, &QAbstractButton::clicked, this, [this] { emit deleteRequested(m_action.id); });
    rebuildParameters();
}

void ActionRow::chooseKind(ActionKind kind)
{
    changeActionKind(m_action, kind);
    m_kindMenu->setSelection(kind);
    rebuildParameters();
    emit actionEdited(m_action);
}

void ActionRow::setParams(JSONValue params)
{
    m_action.params = std::move(params);
    emit actionEdited(m_action);
}

void ActionRow::rebuildParameters()
{
    while (auto* item = m_parameters->takeAt(0)) {
        if (auto* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // The parameter editors of each kind come here.
    m_parameters->addStretch();
}

} // namespace mirabo

#include "Placeholders.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirabo {

namespace {

QWidget* placeholder(const QString& objectName, const QString& title, QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(objectName);
    page->setAccessibleName(title);
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(title, page);
    // Keeps a title that looks like markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    layout->addWidget(label);
    return page;
}

} // namespace

QWidget* makeQuickPanelPlaceholder(
    std::function<void()> onOpenMainWindow, std::function<void()> onQuit, QWidget* parent)
{
    QWidget* panel = placeholder(QStringLiteral("quickPanel"), QStringLiteral("Mirabo"), parent);
    auto* open = new QPushButton(QStringLiteral("Open Mirabo"), panel);
    open->setObjectName(QStringLiteral("quickPanelOpenButton"));
    auto* quit = new QPushButton(QStringLiteral("Quit Mirabo"), panel);
    quit->setObjectName(QStringLiteral("quickPanelQuitButton"));
    panel->layout()->addWidget(open);
    panel->layout()->addWidget(quit);
    // With the panel as context, the callbacks are dropped when it is destroyed. Neither may be
    // empty, as a click calls it unchecked.
    QObject::connect(open, &QPushButton::clicked, panel, std::move(onOpenMainWindow));
    QObject::connect(quit, &QPushButton::clicked, panel, std::move(onQuit));
    panel->resize(320, 200);
    return panel;
}

} // namespace mirabo

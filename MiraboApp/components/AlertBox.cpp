#include "components/AlertBox.h"

#include "components/ScreenFit.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cmath>
#include <memory>

namespace mirabo {

namespace {

// A line is read best no wider than this; a short message still gets an
// alert of a usual width.
constexpr int narrowestText = 320;
constexpr int widestText = 600;
// What shows of the message, at least, where the screen has little room.
constexpr int leastLines = 3;

// The message: as tall as its text wrapped at the width it asks for, so
// that the alert grows with it until the screen stops it and scrolls from
// there.
class MessageView : public QTextEdit {
public:
    explicit MessageView(QWidget* parent)
        : QTextEdit(parent)
    {
    }

    QSize sizeHint() const override
    {
        const std::unique_ptr<QTextDocument> measured(document()->clone());
        measured->setDefaultFont(font());
        measured->setDefaultTextOption(document()->defaultTextOption());
        measured->setTextWidth(-1);
        const int width = std::clamp(static_cast<int>(std::ceil(measured->idealWidth())), narrowestText, widestText);
        measured->setTextWidth(width);
        const int frame = 2 * frameWidth();
        return { width + frame, static_cast<int>(std::ceil(measured->size().height())) + frame };
    }

    QSize minimumSizeHint() const override
    {
        const int frame = 2 * frameWidth();
        const int margins = static_cast<int>(std::ceil(2 * document()->documentMargin()));
        return { narrowestText / 2 + frame, leastLines * fontMetrics().lineSpacing() + margins + frame };
    }
};

QStyle::StandardPixmap pixmapOf(AlertBox::Icon icon)
{
    return icon == AlertBox::Icon::critical ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxWarning;
}

} // namespace

AlertBox::AlertBox(Icon icon, const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    m_fitter = new ScreenFitter(this);

    // One layout, not nested ones: a nested layout would keep the size its
    // text asked for before the text changed.
    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing) * 2);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("alertIcon"));
    m_icon->setAccessibleName(icon == Icon::critical ? QStringLiteral("Error") : QStringLiteral("Warning"));
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    m_icon->setPixmap(style()->standardIcon(pixmapOf(icon), nullptr, this).pixmap(iconSize, iconSize));
    grid->addWidget(m_icon, 0, 0, Qt::AlignTop);

    m_message = new MessageView(this);
    m_message->setObjectName(QStringLiteral("alertMessage"));
    m_message->setAccessibleName(QStringLiteral("Message"));
    m_message->setReadOnly(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_message->setFocusPolicy(Qt::StrongFocus);
    m_message->setTabChangesFocus(true);
    // File names and paths wrap where they must instead of scrolling
    // sideways.
    m_message->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_message->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // It reads as the alert's text, not as a field to type in.
    m_message->setFrameShape(QFrame::NoFrame);
    m_message->viewport()->setAutoFillBackground(false);
    m_message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    grid->addWidget(m_message, 0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);

    m_buttons = new QDialogButtonBox(this);
    m_buttons->setObjectName(QStringLiteral("alertButtons"));
    m_ok = addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("alertOkButton"));
    m_ok->setDefault(true);
    m_ok->setFocus();
    grid->addWidget(m_buttons, 1, 0, 1, 2);
    connect(m_buttons, &QDialogButtonBox::clicked, this, [this](QAbstractButton* button) {
        m_clicked = button;
        accept();
    });

    setText(text);
}

void AlertBox::setText(const QString& text)
{
    m_text = text;
    showMessage();
}

void AlertBox::setInformativeText(const QString& informative)
{
    m_informative = informative;
    showMessage();
}

QPushButton* AlertBox::addButton(const QString& text, QDialogButtonBox::ButtonRole role)
{
    QPushButton* button = m_buttons->addButton(text, role);
    button->setAccessibleName(text);
    return button;
}

void AlertBox::removeButton(QAbstractButton* button)
{
    m_buttons->removeButton(button);
}

QList<QAbstractButton*> AlertBox::buttons() const
{
    return m_buttons->buttons();
}

void AlertBox::showMessage()
{
    // A message of several lines reads as a heading over a list: its first
    // line, or the text over its details, is set in bold.
    QString heading = m_text;
    QString rest;
    if (!m_informative.isEmpty()) {
        rest = QStringLiteral("\n\n") + m_informative;
    } else if (const qsizetype end = m_text.indexOf(u'\n'); end >= 0) {
        heading = m_text.left(end);
        rest = m_text.mid(end);
    }
    // Inserted as text, never read as markup: messages carry file, folder
    // and rule names.
    m_message->clear();
    QTextCursor cursor(m_message->document());
    QTextCharFormat bold;
    if (!rest.isEmpty())
        bold.setFontWeight(QFont::Bold);
    cursor.insertText(heading, bold);
    cursor.insertText(rest, QTextCharFormat());
    // Each line runs in the alert's direction, also one that starts with a
    // right-to-left name, and a little space sets the lines of a list
    // apart where they wrap.
    QTextBlockFormat lines;
    lines.setLayoutDirection(layoutDirection());
    lines.setBottomMargin(fontMetrics().lineSpacing() / 4.0);
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(lines);
    m_message->moveCursor(QTextCursor::Start);
    m_message->updateGeometry();
    if (isVisible())
        m_fitter->prefer(preferredSize());
}

QSize AlertBox::preferredSize()
{
    ensurePolished();
    QSize size = sizeHint();
    // No taller or wider than Qt lets a window open; the free area can be
    // smaller still, which the fitter sees to.
    if (const QScreen* shownOn = screen())
        size = size.boundedTo(shownOn->geometry().size() * 2 / 3);
    return size.expandedTo(minimumSizeHint());
}

void AlertBox::setVisible(bool visible)
{
    if (visible && !isVisible()) {
        // Each showing opens at the size its message asks for, over the
        // window it is about.
        m_clicked = nullptr;
        const QSize preferred = preferredSize();
        resize(preferred);
        m_fitter->prefer(preferred);
        m_fitter->placeOnNextShow(parentWidget());
    }
    QDialog::setVisible(visible);
}

void AlertBox::changeEvent(QEvent* event)
{
    // Read out as the title bar shows it.
    if (event->type() == QEvent::WindowTitleChange)
        setAccessibleName(windowTitle());
    QDialog::changeEvent(event);
}

void AlertBox::keyPressEvent(QKeyEvent* event)
{
    // As in the desktop's message boxes: the whole message is copied from
    // anywhere in the alert; the text copies its own selection before this.
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(m_message->toPlainText());
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace mirabo

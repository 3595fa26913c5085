#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QSize>
#include <QString>

class QKeyEvent;
class QLabel;
class QPushButton;
class QTextEdit;

namespace mirabo {

class ScreenFitter;

// An alert of any length: its message, plain text however long, sits in a
// text area that scrolls once the alert has grown to what the screen's free
// area allows, so that its buttons always stay on the screen. Every line
// can be selected and copied, by mouse or keyboard (Tab reaches the text);
// Return presses the default button, Escape dismisses it. Any button closes
// it; clickedButton() tells which, none when it was dismissed otherwise.
class AlertBox : public QDialog {
    Q_OBJECT

public:
    enum class Icon { warning, critical };

    AlertBox(Icon icon, const QString& title, const QString& text, QWidget* parent = nullptr);

    // The message, and the details below it; both plain text. With details
    // the message reads as their heading.
    void setText(const QString& text);
    QString text() const { return m_text; }
    void setInformativeText(const QString& informative);
    QString informativeText() const { return m_informative; }

    // "OK", the default button, named "alertOkButton".
    QPushButton* okButton() const { return m_ok; }
    QPushButton* addButton(const QString& text, QDialogButtonBox::ButtonRole role);
    // Takes the button out of the alert; the caller deletes it.
    void removeButton(QAbstractButton* button);
    QList<QAbstractButton*> buttons() const;
    QAbstractButton* clickedButton() const { return m_clicked.data(); }

    QTextEdit* messageView() const { return m_message; }

    // What the alert asks of the screen for its message as it is now.
    QSize preferredSize();

    void setVisible(bool visible) override;

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showMessage();

    QString m_text;
    QString m_informative;
    QLabel* m_icon = nullptr;
    QTextEdit* m_message = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QPushButton* m_ok = nullptr;
    QPointer<QAbstractButton> m_clicked;
    ScreenFitter* m_fitter = nullptr;
};

} // namespace mirabo

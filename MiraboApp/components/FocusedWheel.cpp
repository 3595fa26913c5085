#include "components/FocusedWheel.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace mirabo::FocusedWheel {

namespace {

class Filter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Polish && event->type() != QEvent::Wheel)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || !isValueControl(widget))
            return false;
        if (event->type() == QEvent::Polish) {
            // A wheel over a control with wheel focus gives it the focus
            // before anything else sees the step.
            if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (widget->hasFocus())
            return false;
        // Ignored and handled: Qt hands the step on to the parents, up to
        // the scroll area around the control.
        event->ignore();
        return true;
    }
};

} // namespace

void install()
{
    static Filter* filter = nullptr;
    if (filter != nullptr || qApp == nullptr)
        return;
    filter = new Filter(qApp);
    qApp->installEventFilter(filter);
}

bool isValueControl(const QWidget* widget)
{
    if (qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QComboBox*>(widget))
        return true;
    return qobject_cast<const QAbstractSlider*>(widget) && !qobject_cast<const QScrollBar*>(widget);
}

} // namespace mirabo::FocusedWheel

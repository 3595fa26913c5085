#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <utility>

namespace mirabo {

// Runs `work` on a worker thread, so a slow tool, folder or probe never
// holds the window, and hands its result to `apply` on the main thread while
// `receiver` still exists. The application object outlives every receiver,
// and the guard is read on the main thread, where receivers are deleted.
template <typename Work, typename Apply>
void runInBackground(QObject* receiver, Work work, Apply apply, QThread::Priority priority = QThread::InheritPriority)
{
    QThreadPool::globalInstance()->start(
        [guard = QPointer<QObject>(receiver), work = std::move(work), apply = std::move(apply)]() mutable {
            auto result = work();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, apply = std::move(apply), result = std::move(result)]() mutable {
                    if (guard)
                        apply(std::move(result));
                },
                Qt::QueuedConnection);
        },
        priority);
}

} // namespace mirabo

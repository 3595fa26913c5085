#pragma once

#include "components/ThemeLabel.h"
#include "engine/DryRun.h"
#include "screens/RuleListParts.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStringList>
#include <QWidget>

#include <string>
#include <vector>

namespace mirabo::test {

inline std::string describe(const QWidget* widget)
{
    std::string path;
    for (const QWidget* at = widget; at != nullptr && !at->isWindow(); at = at->parentWidget()) {
        const QString name
            = at->objectName().isEmpty() ? QString::fromLatin1(at->metaObject()->className()) : at->objectName();
        path = name.toStdString() + (path.empty() ? "" : "/" + path);
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        path += " \"" + label->text().left(40).toStdString() + "\"";
    else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        path += " \"" + button->text().toStdString() + "\"";
    return path;
}

inline std::string describe(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x"
        + std::to_string(r.height());
}

// The scroll area whose viewport is `widget`, if it is one.
inline const QAbstractScrollArea* scrollAreaOfViewport(const QWidget* widget)
{
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    return area != nullptr && area->viewport() == widget ? area : nullptr;
}

// What a person sees of `widget` in its window, in the window's
// coordinates: its rectangle cut by every widget around it. From a scroll
// area's viewport outwards only the sides cut, since what lies above or
// below the viewport is reached by scrolling; the viewport itself is
// checked as any control is.
inline QRect visibleInWindow(const QWidget* widget)
{
    const QWidget* window = widget->window();
    const QRect own(widget->mapTo(window, QPoint(0, 0)), widget->size());
    QRect visible = own;
    bool scrolls = false;
    for (const QWidget* around = widget->parentWidget(); around != nullptr; around = around->parentWidget()) {
        scrolls = scrolls || scrollAreaOfViewport(around) != nullptr;
        QRect clip(around->mapTo(window, QPoint(0, 0)), around->size());
        if (scrolls)
            clip = QRect(clip.left(), visible.top(), clip.width(), visible.height());
        visible = visible.intersected(clip);
        if (around == window)
            break;
    }
    return visible;
}

// Whether `widget` is a part that a box or a field lays out inside itself,
// as a spin box its line edit.
inline bool isInnerPart(const QWidget* widget)
{
    const QWidget* parent = widget->parentWidget();
    return qobject_cast<const QScrollBar*>(widget) != nullptr
        || qobject_cast<const QAbstractSpinBox*>(parent) != nullptr
        || qobject_cast<const QComboBox*>(parent) != nullptr;
}

// The controls a person reads or works: everything that takes the focus,
// shows a text or a value, and every shown widget with nothing inside it
// (badges, tiles, lines); and the viewports they scroll in.
inline bool isControl(const QWidget* widget)
{
    if (isInnerPart(widget) || widget->width() <= 0 || widget->height() <= 0)
        return false;
    if (scrollAreaOfViewport(widget) != nullptr)
        return true;
    if (qobject_cast<const QLabel*>(widget) != nullptr || qobject_cast<const QAbstractButton*>(widget) != nullptr
        || qobject_cast<const QAbstractSlider*>(widget) != nullptr || qobject_cast<const QComboBox*>(widget) != nullptr
        || qobject_cast<const QLineEdit*>(widget) != nullptr || widget->focusPolicy() != Qt::NoFocus)
        return true;
    for (const QObject* child : widget->children()) {
        const auto* inner = qobject_cast<const QWidget*>(child);
        if (inner != nullptr && !inner->isWindow() && inner->isVisibleTo(widget))
            return false;
    }
    return true;
}

// Whether a label's text has the room it needs: a label that wraps is tall
// enough for its lines at its width; one that cuts its text with "…" on
// purpose only needs a line's height; any other needs its whole text.
inline std::string labelProblem(const QLabel* label)
{
    const QSize given = label->size();
    if (label->wordWrap()) {
        const int needed = label->heightForWidth(given.width());
        if (needed > given.height())
            return "needs " + std::to_string(needed) + " px of height, has " + std::to_string(given.height());
        if (label->minimumSizeHint().width() > given.width())
            return "its longest word needs " + std::to_string(label->minimumSizeHint().width()) + " px, has "
                + std::to_string(given.width());
        return {};
    }
    const auto* themed = qobject_cast<const ThemeLabel*>(label);
    if ((themed != nullptr && themed->isElided()) || qobject_cast<const ElidedLabel*>(label) != nullptr) {
        if (label->minimumSizeHint().height() > given.height())
            return "its line needs " + std::to_string(label->minimumSizeHint().height()) + " px of height";
        return {};
    }
    const QSize needed = label->sizeHint();
    if (needed.width() > given.width() || needed.height() > given.height())
        return "needs " + std::to_string(needed.width()) + "x" + std::to_string(needed.height()) + ", has "
            + std::to_string(given.width()) + "x" + std::to_string(given.height());
    return {};
}

// The room a window manager takes beside a title for the window's icon and
// its buttons, and then some.
inline constexpr int titleBarChrome = 160;

// The title the window manager shows: Qt adds the application's name, as
// the application sets it, to a title that does not end in it.
inline QString shownTitle(const QWidget* window)
{
    const QString name = QStringLiteral("Mirabo");
    const QString title = window->windowTitle();
    return title.endsWith(name) ? title : title + QStringLiteral(" \u2014 ") + name;
}

// All that a person would find cut off in `window` as it is laid out now:
// a control not wholly inside the window, a text without the room it needs,
// a scroll area that scrolls sideways or cannot scroll to the end of its
// content, and a title wider than the window's title bar.
inline std::vector<std::string> fitProblems(const QWidget* window)
{
    std::vector<std::string> problems;
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const int titleNeeds = QFontMetrics(titleFont).horizontalAdvance(shownTitle(window)) + titleBarChrome;
    if (titleNeeds > window->width())
        problems.push_back("the title \"" + shownTitle(window).toStdString() + "\" needs a window "
            + std::to_string(titleNeeds) + " px wide, the window is " + std::to_string(window->width()));
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->isWindow() || widget->window() != window || !widget->isVisibleTo(window))
            continue;
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(widget)) {
            if (area->horizontalScrollBar()->maximum() > 0)
                problems.push_back(describe(area) + " scrolls sideways by "
                    + std::to_string(area->horizontalScrollBar()->maximum()) + " px");
        }
        if (const QAbstractScrollArea* area = scrollAreaOfViewport(widget)) {
            for (const QObject* child : widget->children()) {
                const auto* content = qobject_cast<const QWidget*>(child);
                if (content == nullptr || !content->isVisibleTo(window))
                    continue;
                if (content->width() > widget->width())
                    problems.push_back(describe(content) + " is " + std::to_string(content->width())
                        + " px wide in a view of " + std::to_string(widget->width()));
                const int unreachable = content->height() - widget->height() - area->verticalScrollBar()->maximum();
                if (unreachable > 0)
                    problems.push_back(
                        describe(content) + ": its last " + std::to_string(unreachable) + " px cannot be scrolled to");
            }
        }
        if (!isControl(widget))
            continue;
        const QRect own(widget->mapTo(window, QPoint(0, 0)), widget->size());
        const QRect visible = visibleInWindow(widget);
        if (visible != own)
            problems.push_back(
                describe(widget) + " at " + describe(own) + " shows only " + describe(visible) + " in the window");
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (const std::string problem = labelProblem(label); !problem.empty())
                problems.push_back(describe(widget) + ": " + problem);
            continue;
        }
        // A scroll area is made for less room than its content needs.
        if (qobject_cast<const QAbstractScrollArea*>(widget) != nullptr || scrollAreaOfViewport(widget) != nullptr)
            continue;
        if (widget->minimumSizeHint().width() > widget->width()
            || widget->minimumSizeHint().height() > widget->height()) {
            problems.push_back(describe(widget) + " is squeezed to " + describe(own) + " below its "
                + std::to_string(widget->minimumSizeHint().width()) + "x"
                + std::to_string(widget->minimumSizeHint().height()));
        }
    }
    return problems;
}

// A Dry Run that matched `names`, with long paths and warnings, and that
// dropped more matches than it kept.
inline PreviewResult longPreview(const std::vector<std::string>& names)
{
    PreviewResult result;
    result.filesScanned = 900;
    result.matchLimit = static_cast<int64_t>(names.size());
    result.reachedMatchLimit = true;
    for (const std::string& name : names) {
        const std::string path = "/home/user/Downloads/Bank/Statements/2026/" + name;
        const ConditionPreview condition { .kind = ConditionKind::extension_,
            .operator_ = Operator::is,
            .value = "pdf",
            .matched = true,
            .detail = std::nullopt };
        const ActionPreview action { .kind = ActionKind::moveToFolder,
            .description = "Move to /home/user/Documents/Finance/Bank/Statements/Joint savings account",
            .sourcePath = path,
            .targetPath = "/home/user/Documents/Finance/Bank/Statements/Joint savings account/" + name,
            .status = DryRunStatus::wouldRun,
            .warning = "An item named " + name + " already exists in the destination and would be replaced." };
        result.matches.push_back(
            FilePreview { path, name, { RulePreview { "r", "Bank statements", { condition }, { action } } } });
    }
    return result;
}

// What a batch undo reports when `rows` of its rows could not be undone:
// its heading and a line per row, the names among them long, right to
// left, or looking like markup.
inline QString batchUndoFailures(int rows)
{
    QStringList lines { QStringLiteral("Some actions could not be undone:") };
    for (int row = 1; row <= rows; ++row) {
        QString name;
        switch (row % 4) {
        case 0:
            name = QStringLiteral("Quarterly statement of the joint savings account 2026-%1.pdf").arg(row);
            break;
        case 1:
            name = QStringLiteral("<b>scan %1.pdf").arg(row);
            break;
        case 2:
            name = QStringLiteral("\u05D3\u05D5\u05D7 %1.pdf").arg(row);
            break;
        default:
            name = QStringLiteral("receipt_%1_0000000000000000000000000000000000000000000000000000000000000.pdf")
                       .arg(row);
            break;
        }
        lines << name
                + (row % 2 == 0 ? QStringLiteral(": would collide with another file being restored in this batch.")
                                : QStringLiteral(": Something is already at the original location."));
    }
    return lines.join(u'\n');
}

} // namespace mirabo::test

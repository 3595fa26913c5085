#pragma once

#include "components/Theme.h"
#include "engine/DryRun.h"

#include <QDialog>

#include <functional>
#include <map>

class QScrollArea;
class QVBoxLayout;

namespace mirabo {

class SecondaryButton;
class ThemeLabel;
class ViewHeader;

// One matched file of a Dry Run: its name and path, and for each rule that
// matched it how every condition evaluated and what every action would do.
//
// Its wrapped texts make its height depend on its width. Qt asks every card
// of the column for that height whenever one card is added, and laying out
// wrapped text is slow, so the card keeps the heights it has worked out:
// the column of 500 cards stays quick to grow while it scrolls.
class PreviewFileCard : public QWidget {
    Q_OBJECT

public:
    PreviewFileCard(const FilePreview& file, MiraboTheme& theme, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    MiraboTheme& m_theme;
    // Holds the rows; the card itself has no layout, so Qt asks the card
    // (and its cache) for the height instead of the rows.
    QWidget* m_body;
    // Height by width: Qt asks at more than one width in one layout pass.
    mutable std::map<int, int> m_heights;
};

// The "Preview (Dry Run)" sheet: a window-modal dialog over one Dry Run
// result. File cards are made as they scroll into view, so a result of 500
// files opens at once. Its only control is Close; closing it by any means
// (Close, Escape, the window's close button) calls onClose once.
class PreviewSheet : public QDialog {
    Q_OBJECT

public:
    PreviewSheet(PreviewResult result, MiraboTheme& theme, std::function<void()> onClose, QWidget* parent = nullptr);

    // A new result replaces what the open sheet shows.
    void setResult(PreviewResult result);
    const PreviewResult& result() const { return m_result; }

    ViewHeader* header() const { return m_header; }
    QString subtitle() const;
    QScrollArea* scrollArea() const { return m_scroll; }
    // How many file cards exist so far.
    int builtCards() const { return m_built; }
    SecondaryButton* closeButton() const { return m_close; }

    // Ends the presentation without calling onClose; for the presenter.
    void dismiss();

protected:
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    // Makes cards until the built ones reach past the visible part.
    void buildVisibleCards();
    // The height of what is built at the results' width.
    int madeHeight(int width);

    MiraboTheme& m_theme;
    PreviewResult m_result;
    std::function<void()> m_onClose;
    bool m_dismissing = false;
    ViewHeader* m_header;
    QScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_stack;
    int m_built = 0;
    // The height of what is built, at m_madeWidth.
    int m_madeHeight = 0;
    int m_madeWidth = -1;
    bool m_building = false;
    SecondaryButton* m_close;
};

} // namespace mirabo

/*
 * Turns a symbol name into an icon or a one-colour pixmap. The name is looked up in one constant
 * table, whose row gives a desktop theme icon to try first and a bundled SVG to use otherwise.
 * symbolPixmap() builds on systemIcon(): it scales and tints the icon, then leaves the result in
 * Qt's application-wide pixmap cache for the next caller.
 */
#include "components/SystemIcons.h"

#include <QPainter>
#include <QPixmapCache>

// Resources in a static library are only linked when something calls their
// initialiser; the macro must be used outside any namespace.
static void initSymbolResources()
{
    Q_INIT_RESOURCE(symbols);
}

namespace mirabo {

namespace {

// Rows may share a theme name or a glyph, as "folder" and "folder.fill" do, but each symbol needs
// one row only: the search stops at the first match, so a second row for it would have no effect.
// The views point at string literals and stay valid for the whole run.
constexpr SymbolEntry kSymbols[] = {
    { "app", "application-x-executable", "app" },
    { "app.dashed", "application-x-executable", "app" },
    { "archivebox", "package-x-generic", "archive" },
    { "arrow.clockwise", "view-refresh", "refresh" },
    { "arrow.down.circle.fill", "software-update-available", "download" },
    { "arrow.right.doc.on.clipboard", "edit-paste", "doc-move" },
    { "arrow.triangle.2.circlepath", "view-refresh", "refresh" },
    { "arrow.turn.down.right", "go-next", "turn-right" },
    { "arrow.up.forward.app", "document-send", "open-external" },
    { "bolt.fill", "system-run", "bolt" },
    { "calendar.badge.clock", "x-office-calendar", "calendar" },
    { "calendar.badge.plus", "x-office-calendar", "calendar" },
    { "calendar.day.timeline.left", "x-office-calendar", "calendar" },
    { "checkmark", "object-select", "check" },
    { "checkmark.circle.fill", "emblem-ok", "check-circle" },
    { "chevron.backward", "go-previous", "chevron-left" },
    { "chevron.down", "go-down", "chevron-down" },
    { "chevron.right", "go-next", "chevron-right" },
    { "chevron.up.chevron.down", "pan-up-down", "updown" },
    { "clock.arrow.circlepath", "document-open-recent", "history" },
    { "curlybraces", "text-x-script", "braces" },
    { "doc", "text-x-generic", "document" },
    { "doc.fill", "text-x-generic", "document" },
    { "doc.on.doc", "edit-copy", "copy" },
    { "doc.viewfinder", "edit-find", "search" },
    { "doc.zipper", "package-x-generic", "archive" },
    { "ellipsis", "view-more", "ellipsis" },
    { "exclamationmark.triangle", "dialog-warning", "warning" },
    { "exclamationmark.triangle.fill", "dialog-warning", "warning" },
    { "externaldrive", "drive-harddisk", "drive" },
    { "eye", "view-reveal", "eye" },
    { "folder", "folder", "folder" },
    { "folder.badge.plus", "folder-new", "folder-new" },
    { "folder.fill", "folder", "folder" },
    { "gearshape", "preferences-system", "gear" },
    { "gearshape.fill", "preferences-system", "gear" },
    { "globe", "web-browser", "globe" },
    { "info.circle", "dialog-information", "info" },
    { "info.circle.fill", "dialog-information", "info" },
    { "leaf", "mirabo-leaf", "leaf" },
    { "leaf.fill", "mirabo-leaf", "leaf" },
    { "line.3.horizontal", "open-menu", "menu" },
    { "line.3.horizontal.decrease.circle", "view-filter", "filter" },
    { "list.bullet.rectangle", "view-list", "list" },
    { "lock.shield.fill", "security-high", "shield" },
    { "macwindow", "window-new", "window" },
    { "minus", "list-remove", "minus" },
    { "minus.circle", "list-remove", "minus-circle" },
    { "music.note", "audio-x-generic", "music" },
    { "paintpalette", "applications-graphics", "palette" },
    { "pause.circle.fill", "media-playback-pause", "pause" },
    { "pencil", "document-edit", "pencil" },
    { "photo.on.rectangle", "image-x-generic", "photo" },
    { "play.fill", "media-playback-start", "play" },
    { "plus", "list-add", "plus" },
    { "power", "system-shutdown", "power" },
    { "puzzlepiece.extension", "application-x-addon", "puzzle" },
    { "questionmark.circle.fill", "help-about", "question" },
    { "return", "format-text-direction-ltr", "return" },
    { "sidebar.left", "view-sidebar", "sidebar" },
    { "slash.circle", "action-unavailable", "slash" },
    { "slider.horizontal.3", "preferences-other", "sliders" },
    { "square.stack.3d.up", "view-grid", "stack" },
    { "tag", "tag", "tag" },
    { "terminal", "utilities-terminal", "terminal" },
    { "text.viewfinder", "edit-find", "search" },
    { "trash", "user-trash", "trash" },
    { "tray.full", "mail-inbox", "tray" },
    { "xmark", "window-close", "close" },
    { "xmark.circle.fill", "window-close", "close-circle" },
};

// Compares whole names with case, so "Folder" does not find "folder". The result points into the
// static table and needs no freeing.
const SymbolEntry* findSymbol(std::string_view symbol)
{
    for (const SymbolEntry& entry : kSymbols) {
        if (entry.symbol == symbol)
            return &entry;
    }
    return nullptr;
}

QIcon bundledGlyph(std::string_view stem)
{
    // A function-local static runs its initialiser once, on the first glyph asked for. The comma
    // expression is there to give the void call a value to store.
    static const bool initialised = (initSymbolResources(), true);
    (void)initialised;
    // The length is passed along because a string_view need not end in a null character.
    return QIcon(QStringLiteral(":/mirabo/symbols/%1.svg").arg(QLatin1String(stem.data(), qsizetype(stem.size()))));
}

} // namespace

// The span refers to the table itself, so it may be kept for as long as the program runs.
std::span<const SymbolEntry> symbolTable()
{
    return kSymbols;
}

QIcon systemIcon(std::string_view symbol)
{
    const SymbolEntry* entry = findSymbol(symbol);
    // An unknown name goes straight to the bundled glyph; the desktop theme is not asked.
    if (!entry)
        return bundledGlyph("question");
    // Only the monochrome variants: the screens tint every symbol, and a
    // tinted full-colour icon turns into a solid silhouette.
    const QString themed = QLatin1String(entry->freedesktopName.data(), qsizetype(entry->freedesktopName.size()))
        + QStringLiteral("-symbolic");
    // For "folder.fill" the name asked for is "folder-symbolic"; a theme without it leads to
    // :/mirabo/symbols/folder.svg.
    if (QIcon::hasThemeIcon(themed))
        return QIcon::fromTheme(themed);
    return bundledGlyph(entry->fallback);
}

QIcon systemIcon(const QString& symbol)
{
    // The byte array is a named local because the view only borrows its bytes, which must last
    // until the lookup returns.
    const QByteArray utf8 = symbol.toUtf8();
    return systemIcon(std::string_view(utf8.constData(), size_t(utf8.size())));
}

QPixmap symbolPixmap(const QString& symbol, int pixelSize, const QColor& color, qreal devicePixelRatio)
{
    // Screens draw the same few symbols over and over (every rule card has
    // several); rendering the SVG and tinting it each time made long lists
    // slow to build. Qt's own pixmap cache keeps the results, bounded.
    const QString key = QStringLiteral("mirabo-symbol:%1:%2:%3:%4")
                            .arg(symbol)
                            .arg(pixelSize)
                            .arg(color.rgba(), 0, 16)
                            .arg(devicePixelRatio);
    QPixmap pixmap;
    // The key holds every argument, with the colour as hex including its alpha, so one symbol in
    // two colours or at two screen ratios takes two entries. A new argument that changes the
    // drawing must join the key too.
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    // Rendered in real pixels to stay sharp: 18 at a ratio of 1.5 gives 27.
    const int device = qRound(pixelSize * devicePixelRatio);
    pixmap = systemIcon(symbol).pixmap(QSize(device, device));
    // A null result is not cached, so the next call tries the icon again.
    if (pixmap.isNull())
        return pixmap;
    // The icon can come back at another size than asked for, as themes may hold fixed sizes only.
    // It is fitted into the square with its proportions kept, so an oblong icon stays smaller on
    // one side.
    pixmap = pixmap.scaled(device, device, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&pixmap);
    // SourceIn replaces the colour but multiplies by the alpha already there: clear areas stay
    // clear, and an edge pixel at half alpha gets the tint at half strength.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    // The painter has to let go of the pixmap before it is changed and shared with the cache.
    painter.end();
    // Changes no pixels, only how they are counted: 36 pixels at a ratio of 2 measure 18 when
    // drawn.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace mirabo

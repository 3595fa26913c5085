/*
 * Maps each library type to its display name and icon name; a value cast from outside the
 * enumeration gets an empty view from either function.
 */
#include "model/Enums.h"

namespace mirabo {

std::string_view label(LibraryType type)
{
    switch (type) {
    case LibraryType::music:
        return "Music";
    case LibraryType::photos:
        return "Photos";
    case LibraryType::tv:
        return "TV";
    }
    return {};
}

std::string_view iconSystemName(LibraryType type)
{
    switch (type) {
    case LibraryType::music:
        return "music.note";
    case LibraryType::photos:
        return "photo.on.rectangle";
    case LibraryType::tv:
        return "tv";
    }
    return {};
}

} // namespace mirabo

#pragma once

namespace mirabo {

// A shared library opened by its name when first needed, rather than by the
// dynamic loader at start: for libraries that most processes never call and
// that are costly to load (large dependency trees, start-up code of their
// own). Stays open for the life of the process.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const char* soname);
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // True once the library is open and every symbol asked for was found.
    bool usable() const { return m_handle && !m_missing; }

    // Sets `function` to the library's symbol `name`, declared as in the
    // library's header; null when the library lacks it.
    template <typename Function> void resolve(const char* name, Function*& function)
    {
        function = reinterpret_cast<Function*>(symbol(name));
    }

private:
    void* symbol(const char* name);

    void* m_handle = nullptr;
    bool m_missing = false;
};

// The table of a library's functions that `bind` fills, made on the first
// call and kept; null when the library or one of the functions is missing.
template <typename Table> const Table* loadedFunctions(const char* soname, void (*bind)(LoadedLibrary&, Table&))
{
    static const Table* const loaded = [&]() -> const Table* {
        static LoadedLibrary library(soname);
        static Table functions;
        bind(library, functions);
        return library.usable() ? &functions : nullptr;
    }();
    return loaded;
}

} // namespace mirabo

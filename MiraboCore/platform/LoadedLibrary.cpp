/*
 * Opens a library on construction and looks up its symbols, where one failed lookup marks it
 * unusable for good.
 */
#include "platform/LoadedLibrary.h"

#include <dlfcn.h>

namespace mirabo {

LoadedLibrary::LoadedLibrary(const char* soname)
    : m_handle(::dlopen(soname, RTLD_NOW | RTLD_LOCAL))
{
}

void* LoadedLibrary::symbol(const char* name)
{
    void* found = m_handle ? ::dlsym(m_handle, name) : nullptr;
    m_missing = m_missing || !found;
    return found;
}

} // namespace mirabo

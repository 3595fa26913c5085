#pragma once

#include <string>

namespace mirabo {

// A random (version 4) UUID in its canonical 36-character form with
// upper-case hexadecimal digits, the form of every identifier we create.
std::string makeIdentifier();

} // namespace mirabo

#pragma once

#include <string>

namespace mirabo {

// A random (version 4) UUID in its canonical 36-character form with
// upper-case hexadecimal digits, the form of every identifier we create.
std::string makeIdentifier();

// A time-ordered (version 7) UUID in the same text form: the milliseconds
// since 1970 first, then a count within the millisecond, then random bits.
// Rows keyed by it reach their index in the order they are made, at its
// end, where random keys would each land on a page of their own. The random
// bits come from a generator seeded from the kernel once per thread.
std::string makeTimeOrderedIdentifier();

} // namespace mirabo

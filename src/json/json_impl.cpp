// Boost.JSON in header-only mode: its implementation is compiled here, once, so the
// program (and the Windows cross build) needs no prebuilt Boost library.
#include <boost/json/src.hpp>

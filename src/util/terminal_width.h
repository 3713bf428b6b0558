#pragma once
// The width of the terminal a sink writes to, for displays that must fit on
// one line.

#include <cstddef>

#include "base/sink.h"

namespace qh::util {

// Columns of the terminal behind the sink: the window size of its
// descriptor, else the COLUMNS variable, else 80 for a terminal. 0 when
// the sink writes to no descriptor or to one that is not a terminal and
// COLUMNS is not set: the width is then unknown.
size_t terminalColumns(const TextSink& sink);

}  // namespace qh::util

#include "cmd/root.h"

namespace qh::cmd {

int Execute(int, char**) { return 0; }

}  // namespace qh::cmd

// Must not compile: the packaging engine may not see the commands' headers.
#include "cmd/app.h"

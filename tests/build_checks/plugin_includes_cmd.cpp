// Must not compile: the plugin machinery may not see the commands' headers.
#include "cmd/app.h"

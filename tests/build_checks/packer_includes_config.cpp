// Must compile: the packaging engine may use the configuration layer.
#include "config/project_resolved.h"
#include "packer/types.h"

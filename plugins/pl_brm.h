#pragma once
// The plugin interface as the program sees it: the public header over the program's own types.

#include <cstddef>
#define BRM_HOST 1
#include "plugins/include/brm_plugin.h"

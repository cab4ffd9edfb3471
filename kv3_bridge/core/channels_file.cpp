#include "core/channels_file.h"

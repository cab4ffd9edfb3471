#include "core/expedition_channels.h"

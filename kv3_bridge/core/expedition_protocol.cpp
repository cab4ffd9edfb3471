#include "core/expedition_protocol.h"

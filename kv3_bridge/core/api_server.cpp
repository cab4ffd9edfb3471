#include "core/api_server.h"

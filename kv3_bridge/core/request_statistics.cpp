#include "core/request_statistics.h"

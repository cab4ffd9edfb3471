#include "core/number_parse.h"

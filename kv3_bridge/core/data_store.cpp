#include "core/data_store.h"

#include "core/tcp_listener.h"

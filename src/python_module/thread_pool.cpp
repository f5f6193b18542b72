#include "thread_pool.hpp"

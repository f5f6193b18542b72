#include "alexander_table.hpp"

#include "table_location.hpp"

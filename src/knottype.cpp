#include "knottype.hpp"

#include "knotsize.hpp"

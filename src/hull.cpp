#include "hull.hpp"

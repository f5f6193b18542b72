#include "xyz.hpp"

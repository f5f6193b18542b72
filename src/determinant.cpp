#include "determinant.hpp"

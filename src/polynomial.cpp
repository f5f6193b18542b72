#include "polynomial.hpp"

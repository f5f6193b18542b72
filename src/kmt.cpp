#include "kmt.hpp"

#include "pdb.hpp"

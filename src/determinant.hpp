// Placeholder: the exact determinant of a linear pencil lands with its own unit.
#pragma once

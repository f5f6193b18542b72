/*
 * Checks that a default KnotParams uses four ring rotations.
 */
#include <gtest/gtest.h>

#include "chain.hpp"

TEST(Skeleton, DefaultParams) {
    morvane::KnotParams params;
    EXPECT_EQ(params.ring_rotations, 4);
}

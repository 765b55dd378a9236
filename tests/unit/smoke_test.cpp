/*
 * Checks that a configuration error displays its text behind a fixed prefix.
 */
#include <gtest/gtest.h>
#include "error.hpp"
TEST(Smoke, Builds) { EXPECT_EQ(pellor::AppError::configuration("x").display(), "configuration error: x"); }

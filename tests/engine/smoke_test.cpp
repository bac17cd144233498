/*
 * Checks that an .xlsx name is classed as EXCEL.
 */
#include <gtest/gtest.h>

#include "engine/report.h"

TEST(Smoke, Builds) { EXPECT_EQ(ostrevo::_kind_for("a.xlsx"), "EXCEL"); }

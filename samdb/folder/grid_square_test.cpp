#include "samdb/folder/grid_square.h"

#include <gtest/gtest.h>

namespace samdb {
namespace {

TEST(GridSquareTest, NamesTheSubsquareByTheMaidenheadDefinition) {
  static const struct {
    int32_t latitude, longitude;
    const char* grid;
  } kCases[] = {
      {42360100, -71058900, "FN42li"},    // a zip's internal point
      {0, 0, "JJ00aa"},                   // the corner of four fields
      {-1, -1, "II99xx"},                 // just south-west of it
      {-90000000, -180000000, "AA00aa"},  // the first subsquare
      {89999990, 179999990, "RR99xx"},    // the last
      {90000000, 0, "JR09ax"},            // the north pole: the last row
      {0, 180000000, "AJ00aa"},           // the antimeridian from the east is -180
      {0, -179999999, "AJ00aa"},          // just east of it
      {0, 179999999, "RJ90xa"},           // just west of it
      {10000000, 20000000, "KK00aa"},     // a field's corner
      {9999999, 19999999, "JJ99xx"},      // the subsquare before it
      {41750000, -72000000, "FN41as"},    // a subsquare's corner, and just before it
      {41749999, -72000001, "FN31xr"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.grid) + " " + std::to_string(c.latitude) + " " + std::to_string(c.longitude));
    EXPECT_EQ(gridSquare({c.latitude, c.longitude}), c.grid);
  }
}

TEST(GridSquareTest, ReadsDecimalDegrees) {
  static const struct {
    const char* text;
    int limit;
    int32_t value;
  } kGood[] = {
      {"42.3601", 90, 42360100},     {" -71.058900", 180, -71058900}, {"18.180555", 90, 18180555},
      {"+8", 90, 8000000},           {"-90", 90, -90000000},          {"180.000000", 180, 180000000},
      {"0.0000005", 90, 1},          {"-0.0000004", 90, 0},           {"89.9999996", 90, 90000000},
      {"179.99999", 180, 179999990}, {"  7.5  ", 90, 7500000},
  };
  for (const auto& c : kGood) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDegrees(c.text, c.limit), c.value);
  }
  static const struct {
    const char* text;
    int limit;
  } kBad[] = {{"", 90},        {"-", 90},   {".5", 90},   {"5.", 90},    {"90.000001", 90},
              {"-180.1", 180}, {"1e2", 90}, {"1,5", 90},  {"--1", 90},   {"1000", 180},
              {"4 2", 90},     {"nan", 90}, {"0x10", 90}, {"12.3.4", 90}};
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDegrees(c.text, c.limit), std::nullopt);
  }
}

TEST(GridSquareTest, WritesDegreesWithTheirDecimals) {
  EXPECT_EQ(degreesText(42360100, 6), "42.360100");
  EXPECT_EQ(degreesText(-71058900, 7), "-71.0589000");
  EXPECT_EQ(degreesText(-1, 6), "-0.000001");
  EXPECT_EQ(degreesText(-180000000, 6), "-180.000000");
  EXPECT_EQ(degreesText(0, 6), "0.000000");
}

}  // namespace
}  // namespace samdb

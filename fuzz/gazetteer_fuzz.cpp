// The Census Gazetteer file of zip areas, in either layout: what comes out is what the
// build stores, 5-digit zips in order, each once, with a point on the earth whose grid
// square is a Maidenhead locator. A file that is no Gazetteer is refused naming it.

#include <sstream>
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "samdb/folder/grid_square.h"
#include "samdb/import/gazetteer.h"
#include "samdb/import/import_log.h"

using zelvano::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::ostringstream err;
  samdb::ProgressLine progress(err, false);
  samdb::ImportLog log(err, progress);
  std::vector<samdb::ZipPoint> points;
  try {
    points = samdb::parseGazetteer(zelvano::fuzz::bytesOf(data, size), "gazetteer.txt", log);
  } catch (const std::runtime_error& e) {
    require(std::string_view(e.what()).starts_with("gazetteer.txt: "), "a fault that names no file");
    return 0;
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    const samdb::ZipPoint& p = points[i];
    require(p.zip.size() == 5 && p.zip.find_first_not_of("0123456789") == std::string::npos,
            "a zip of other than 5 digits");
    require(i == 0 || points[i - 1].zip < p.zip, "zips out of order or twice");
    require(p.point.latitude >= -90000000 && p.point.latitude <= 90000000, "a latitude beyond the poles");
    require(p.point.longitude >= -180000000 && p.point.longitude <= 180000000, "a longitude beyond -180..180");
    std::string grid = samdb::gridSquare(p.point);
    require(grid.size() == 6 && grid[0] >= 'A' && grid[0] <= 'R' && grid[1] >= 'A' && grid[1] <= 'R' &&
                grid[2] >= '0' && grid[2] <= '9' && grid[3] >= '0' && grid[3] <= '9' && grid[4] >= 'a' &&
                grid[4] <= 'x' && grid[5] >= 'a' && grid[5] <= 'x',
            "a grid square that is no Maidenhead locator");
  }
  return 0;
}

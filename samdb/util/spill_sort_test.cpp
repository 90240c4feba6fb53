#include "samdb/util/spill_sort.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace samdb {
namespace {

// Records in the order of their bytes.
struct ByBytes {
  static uint64_t prefix(std::string_view r) { return leadingBytes(r); }
  static bool less(std::string_view a, std::string_view b) { return a < b; }
};

std::vector<std::string> randomRecords(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> out;
  for (std::size_t k = 0; k < n; ++k) {
    // Short and long ones, many sharing their first bytes, some equal, some with NULs.
    std::string r = random() % 3 == 0 ? std::string("PREFIX\0", 7) : std::string();
    std::size_t size = random() % 5 == 0 ? random() % 3000 : random() % 12;
    for (std::size_t i = 0; i < size; ++i) r += static_cast<char>(random() % 4 == 0 ? 0 : 'A' + random() % 3);
    out.push_back(r);
  }
  return out;
}

std::vector<std::string> readAll(const SpillSort<ByBytes>& sort) {
  std::vector<std::string> out;
  auto reader = sort.reader();
  for (std::string_view r; reader.next(r);) out.emplace_back(r);
  return out;
}

// In memory or over runs in a scratch file, sorted on one thread or several, the records
// come back in order, every one of them, to any number of readers.
TEST(SpillSortTest, GivesEveryRecordInOrderWhateverTheMemory) {
  const std::vector<std::string> records = randomRecords(20000, 7);
  std::vector<std::string> sorted = records;
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [limit, threads, spills] :
       {std::tuple{std::size_t{64} << 20, 1u, false}, std::tuple{std::size_t{64} << 20, 4u, false},
        std::tuple{std::size_t{50000}, 1u, true}, std::tuple{std::size_t{50000}, 3u, true},
        std::tuple{std::size_t{1}, 1u, true}}) {
    SCOPED_TRACE("limit " + std::to_string(limit) + ", threads " + std::to_string(threads));
    SpillSort<ByBytes> sort(limit, threads);
    for (const std::string& r : records) sort.add(r);
    sort.finish();
    EXPECT_EQ(sort.spilled(), spills);
    EXPECT_EQ(sort.count(), records.size());
    EXPECT_EQ(readAll(sort), sorted);
    // Two readers side by side, each in order.
    auto a = sort.reader(), b = sort.reader();
    std::string_view ra, rb;
    for (const std::string& r : sorted) {
      ASSERT_TRUE(a.next(ra) && b.next(rb));
      ASSERT_EQ(ra, r);
      ASSERT_EQ(rb, r);
    }
    EXPECT_FALSE(a.next(ra) || b.next(rb));
  }
}

TEST(SpillSortTest, NoRecordsReadsAsNone) {
  for (std::size_t limit : {std::size_t{1}, std::size_t{1} << 20}) {
    SpillSort<ByBytes> sort(limit);
    sort.finish();
    EXPECT_EQ(readAll(sort), std::vector<std::string>());
  }
}

// Scratch files have no name: the folder holds nothing while they are used or after.
TEST(SpillSortTest, ScratchFilesLeaveNothingInTheirFolder) {
  char folder[] = "/tmp/spill-sort-test-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const char* old = std::getenv("SQLITE_TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("SQLITE_TMPDIR", folder, 1);
  EXPECT_EQ(scratchFolder(), std::filesystem::path(folder));
  {
    SpillSort<ByBytes> sort(100);
    for (const std::string& r : randomRecords(500, 3)) sort.add(r);
    sort.finish();
    EXPECT_TRUE(sort.spilled());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(readAll(sort).size(), 500u);
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  if (old) ::setenv("SQLITE_TMPDIR", saved.c_str(), 1);
  else ::unsetenv("SQLITE_TMPDIR");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace samdb

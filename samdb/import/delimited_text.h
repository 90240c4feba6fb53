#pragma once
// Reading the delimited text files of the other sources (the Canadian list, the Census
// files): lines, fields and columns found by their header names.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace samdb {

// Splits text into lines (CR LF, LF), dropping a UTF-8 byte-order mark before the first.
class Lines {
 public:
  explicit Lines(std::string_view text);
  bool next(std::string_view& line);
  uint64_t number() const { return number_; }  // of the line next() gave last, from 1

 private:
  std::string_view rest_;
  uint64_t number_ = 0;
};

// The fields of a line between the separators.
std::vector<std::string_view> split(std::string_view line, char sep);

// A field with blanks and tabs removed at both ends.
std::string_view trimField(std::string_view s);

// The position of the header field named `name` (trimmed, letter case ignored), or
// header.size() when there is none.
std::size_t findColumn(const std::vector<std::string_view>& header, std::string_view name);

// Column positions by header name; throws std::runtime_error "LABEL: the header lacks
// the column NAME" naming the first missing one.
std::vector<std::size_t> findColumns(const std::vector<std::string_view>& header,
                                     const std::vector<std::string>& names, const std::string& label);

}  // namespace samdb

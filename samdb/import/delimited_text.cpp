/*
 * Cuts delimited text into lines and fields and finds columns by their header names. Lines and
 * fields are views into the caller's text, which must outlive them; nothing is unquoted or copied.
 */
#include "samdb/import/delimited_text.h"

#include <stdexcept>

#include "protocol/ascii.h"

namespace samdb {

Lines::Lines(std::string_view text) : rest_(text) {
  if (rest_.substr(0, 3) == "\xEF\xBB\xBF") rest_.remove_prefix(3);
}

bool Lines::next(std::string_view& line) {
  if (rest_.empty()) return false;
  auto nl = rest_.find('\n');
  line = rest_.substr(0, nl);
  // A last line without a line feed takes all the rest, which ends the loop at the next call.
  rest_.remove_prefix(nl == std::string_view::npos ? rest_.size() : nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ++number_;
  return true;
}

std::vector<std::string_view> split(std::string_view line, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = line.find(sep);
    // Empty fields are kept, so positions stay true to the header: "a;;b" gives three fields, and
    // an empty line gives one.
    out.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return out;
    line.remove_prefix(at + 1);
  }
}

std::string_view trimField(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::size_t findColumn(const std::vector<std::string_view>& header, std::string_view name) {
  std::size_t k = 0;
  while (k < header.size() && !zelvano::ascii::equalsIgnoringCase(trimField(header[k]), name)) ++k;
  // With a name that occurs twice, the first column wins.
  return k;
}

std::vector<std::size_t> findColumns(const std::vector<std::string_view>& header,
                                     const std::vector<std::string>& names, const std::string& label) {
  std::vector<std::size_t> at;
  for (const auto& name : names) {
    std::size_t k = findColumn(header, name);
    if (k == header.size()) throw std::runtime_error(label + ": the header lacks the column " + name);
    at.push_back(k);
  }
  return at;
}

}  // namespace samdb

/*
 * Cuts a line into fields and finds header columns by name. The fields are untrimmed views into
 * the line; only the header lookup trims, and it trims the header's side, not the name asked for.
 * findColumns turns the not-found result of findColumn into an exception.
 */
#include "samdb/util/text_lines.h"

#include <stdexcept>

#include "protocol/ascii.h"

namespace samdb {

void splitFields(std::string_view line, char sep, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t start = 0;
  for (;;) {
    std::size_t at = line.find(sep, start);
    // What follows the last separator is a field even when empty: "a,b," gives "a", "b" and "",
    // and an empty line gives one empty field.
    if (at == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return;
    }
    fields.push_back(line.substr(start, at - start));
    start = at + 1;
  }
}

std::vector<std::string_view> splitFields(std::string_view line, char sep) {
  std::vector<std::string_view> fields;
  splitFields(line, sep, fields);
  return fields;
}

std::string_view trimField(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::size_t findColumn(const std::vector<std::string_view>& header, std::string_view name) {
  std::size_t k = 0;
  while (k < header.size() && !zelvano::ascii::equalsIgnoringCase(trimField(header[k]), name)) ++k;
  return k;
}

std::vector<std::size_t> findColumns(const std::vector<std::string_view>& header,
                                     const std::vector<std::string>& names, const std::string& label) {
  // Positions keep the order of `names`, not that of the header.
  std::vector<std::size_t> at;
  for (const auto& name : names) {
    std::size_t k = findColumn(header, name);
    if (k == header.size()) throw std::runtime_error(label + ": the header lacks the column " + name);
    at.push_back(k);
  }
  return at;
}

}  // namespace samdb

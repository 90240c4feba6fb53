#pragma once
// Lines and fields of a text held in memory: lines ended by CR LF or LF, fields between
// separators. Every piece is a view into the text, which must outlive it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace samdb {

// Splits text into lines (CR LF, LF), dropping a UTF-8 byte-order mark before the first.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {
    if (rest_.substr(0, 3) == "\xEF\xBB\xBF") rest_.remove_prefix(3);
  }
  bool next(std::string_view& line) {
    if (rest_.empty()) return false;
    auto nl = rest_.find('\n');
    line = rest_.substr(0, nl);
    rest_.remove_prefix(nl == std::string_view::npos ? rest_.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number_;
    return true;
  }
  uint64_t number() const { return number_; }

 private:
  std::string_view rest_;
  uint64_t number_ = 0;
};

// The fields of a line between the separators `sep`, into `fields` (cleared first); a line
// without one is one field.
void splitFields(std::string_view line, char sep, std::vector<std::string_view>& fields);
std::vector<std::string_view> splitFields(std::string_view line, char sep);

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

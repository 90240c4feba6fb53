#pragma once
// A small writer of XML documents: elements with text, one per line, indented by depth.

#include <string>
#include <string_view>
#include <vector>

namespace samdb::dropin {

// `text` as XML character data: & < > " ' escaped; a byte that is not UTF-8, and a
// character XML does not allow (controls other than tab, LF, CR; U+FFFE, U+FFFF), as U+FFFD.
std::string xmlText(std::string_view text);

class XmlWriter {
 public:
  // How an element with no text is written: <a></a> or <a/>.
  enum class Empty { kPair, kSelfClosing };

  // Starts the document with its XML declaration.
  XmlWriter(std::string_view indent, Empty empty);

  // `attributes` is written as given (our own constant text, never outside input).
  void open(std::string_view name, std::string_view attributes = {});
  void element(std::string_view name, std::string_view text);
  void close();
  // Closes what is still open and returns the document.
  std::string finish();

 private:
  void startLine();

  std::string out_;
  std::string indent_;
  Empty empty_;
  std::vector<std::string> open_;
};

}  // namespace samdb::dropin

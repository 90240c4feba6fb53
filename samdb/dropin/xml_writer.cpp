/*
 * Builds an XML document in one string. Open elements are kept on a stack of names, whose depth
 * sets the indent of each line and which supplies the closing tags. Element text passes through
 * xmlText, while names and attributes are written as they come. finish gives the string away, so
 * one writer serves one document.
 */
#include "samdb/dropin/xml_writer.h"

#include <cstdint>

#include "samdb/util/utf8.h"

namespace samdb::dropin {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool allowedInXml(uint32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  return cp != 0xFFFE && cp != 0xFFFF;
}

}  // namespace

std::string xmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    std::size_t len = decodeUtf8(text, i, cp);
    // Stepping a single byte lets decoding pick up again at the next one, so a valid character
    // after a bad byte is kept.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (allowedInXml(cp)) out.append(text.substr(i, len));
        else out += kReplacement;
    }
    i += len;
  }
  return out;
}

XmlWriter::XmlWriter(std::string_view indent, Empty empty) : indent_(indent), empty_(empty) {
  out_ = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
}

void XmlWriter::startLine() {
  for (std::size_t i = 0; i < open_.size(); ++i) out_ += indent_;
}

void XmlWriter::open(std::string_view name, std::string_view attributes) {
  startLine();
  out_ += '<';
  out_ += name;
  if (!attributes.empty()) {
    out_ += ' ';
    out_ += attributes;
  }
  out_ += ">\n";
  // Pushed after its own line is written, so the tag stands at its parent's depth and its children
  // one deeper.
  open_.emplace_back(name);
}

void XmlWriter::element(std::string_view name, std::string_view text) {
  startLine();
  out_ += '<';
  out_ += name;
  if (text.empty() && empty_ == Empty::kSelfClosing) {
    out_ += "/>\n";
    return;
  }
  out_ += '>';
  out_ += xmlText(text);
  out_ += "</";
  out_ += name;
  out_ += ">\n";
}

void XmlWriter::close() {
  if (open_.empty()) return;
  std::string name = std::move(open_.back());
  // Popped before startLine, so the closing tag lines up with the opening one.
  open_.pop_back();
  startLine();
  out_ += "</" + name + ">\n";
}

std::string XmlWriter::finish() {
  while (!open_.empty()) close();
  // out_ is a member, so without the move it would be copied.
  return std::move(out_);
}

}  // namespace samdb::dropin

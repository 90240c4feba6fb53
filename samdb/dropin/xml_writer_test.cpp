/*
 * Checks xmlText on single strings and XmlWriter on two whole documents, compared character for
 * character, one for each Empty style.
 */
#include "samdb/dropin/xml_writer.h"

#include <gtest/gtest.h>

namespace samdb::dropin {
namespace {

TEST(XmlWriterTest, XmlText) {
  // Views, not char pointers: the controls case contains a NUL, so its length of 4 has to be
  // given. Each byte of a cut sequence is replaced by itself, so E2 82 gives two U+FFFD.
  static const struct {
    std::string_view in, out;
  } kCases[] = {
      {"PLAIN 123", "PLAIN 123"},
      {"<&>\"'", "&lt;&amp;&gt;&quot;&apos;"},
      {"CAF\xC3\x89", "CAF\xC3\x89"},              // UTF-8 kept
      {"CAF\xC9", "CAF\xEF\xBF\xBD"},              // a Latin-1 byte
      {"A\xE2\x82", "A\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short at the end
      {std::string_view("A\0B\x1B", 4),
       "A\xEF\xBF\xBD"
       "B\xEF\xBF\xBD"},  // controls
      {"\t\r\n", "\t\r\n"},
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},  // U+FFFE
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(xmlText(c.in), c.out);
  }
}

TEST(XmlWriterTest, WholeDocuments) {
  XmlWriter pairs("\t", XmlWriter::Empty::kPair);
  pairs.open("a");
  pairs.element("b", "1");
  pairs.element("c", "");
  // `a` was left open here, so this also tests that finish closes it.
  EXPECT_EQ(pairs.finish(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a>\n\t<b>1</b>\n\t<c></c>\n</a>\n");

  XmlWriter selfClosing("", XmlWriter::Empty::kSelfClosing);
  selfClosing.open("a", "version=\"1.0\"");
  selfClosing.open("b");
  selfClosing.element("c", "");
  selfClosing.close();
  selfClosing.close();
  selfClosing.close();  // nothing left open: no effect
  EXPECT_EQ(selfClosing.finish(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a version=\"1.0\">\n<b>\n<c/>\n</b>\n</a>\n");
}

}  // namespace
}  // namespace samdb::dropin

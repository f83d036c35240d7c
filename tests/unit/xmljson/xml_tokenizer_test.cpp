/*
 * Tests the XML tokenizer by calling next() until kEndOfStream and checking each token's kind,
 * names, attributes and text. The tokens helper turns each token into one text line, so a whole
 * token sequence can be compared as a vector. The tests check that tokens come in document order,
 * that a fault ends the stream for good, and which texts are views into the input and which are
 * decoded copies.
 */
#include "xmljson/xml_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// The tokens of a document, one line each.
std::vector<std::string> tokens(std::string_view document) {
  std::vector<std::string> lines;
  XmlTokenizer tokenizer(document);
  for (;;) {
    // Only kEndOfStream leaves the loop; every other kind adds one line.
    switch (tokenizer.next()) {
      case XmlTokenKind::kElementStart: {
        // Attributes are written by local name, so p:b='2' shows as b=2 in the first test.
        std::string line = "start " + std::string(tokenizer.localName());
        for (const XmlAttribute& attribute : tokenizer.attributes()) {
          line.append(" ").append(attribute.localName).append("=").append(attribute.value.bytes);
        }
        lines.push_back(line);
        break;
      }
      case XmlTokenKind::kElementEnd:
        lines.push_back("end");
        break;
      case XmlTokenKind::kCharacterData:
        lines.push_back("text " + std::string(tokenizer.text().bytes));
        break;
      case XmlTokenKind::kComment:
        lines.push_back("comment");
        break;
      case XmlTokenKind::kProcessingInstruction:
        lines.push_back("pi");
        break;
      case XmlTokenKind::kDeclaration:
        lines.push_back("declaration");
        break;
      case XmlTokenKind::kEndOfStream:
        return lines;
    }
  }
}

TEST(XmlTokenizer, TokensInDocumentOrder) {
  EXPECT_EQ(tokens("<?xml version='1.0'?><!DOCTYPE r><r a='1' p:b='2'>x<!--c--><e/>"
                   "<![CDATA[y]]></r>z"),
            (std::vector<std::string>{"pi", "declaration", "start r a=1 b=2", "text x", "comment",
                                      "start e", "end", "text y", "end", "text z"}));
}

TEST(XmlTokenizer, NothingAfterAFault) {
  // The undeclared reference is a fault in the text run, so not even the "x" before it is
  // reported; only the start tag is.
  EXPECT_EQ(tokens("<r>x&bad;y</r>"), (std::vector<std::string>{"start r"}));
  XmlTokenizer tokenizer("<");
  // A lone "<" is cut-off markup, and the second call checks that the end of the stream repeats
  // instead of going on.
  EXPECT_EQ(tokenizer.next(), XmlTokenKind::kEndOfStream);
  EXPECT_EQ(tokenizer.next(), XmlTokenKind::kEndOfStream);
}

// Texts that need no decoding are views into the document; the tree keeps only those.
TEST(XmlTokenizer, UndecodedTextIsAViewIntoTheDocument) {
  const std::string_view document = "<r a='v' b='&lt;'>plain</r>&amp;";
  XmlTokenizer tokenizer(document);
  ASSERT_EQ(tokenizer.next(), XmlTokenKind::kElementStart);
  const auto attributes = tokenizer.attributes();
  ASSERT_EQ(attributes.size(), 2u);
  // 'v' has no reference, so its bytes point into the document; '&lt;' is decoded to "<" and
  // marked as decoded.
  EXPECT_FALSE(attributes[0].value.decoded);
  EXPECT_EQ(attributes[0].value.bytes.data(), document.data() + document.find('v'));
  EXPECT_TRUE(attributes[1].value.decoded);
  EXPECT_EQ(attributes[1].value.bytes, "<");
  ASSERT_EQ(tokenizer.next(), XmlTokenKind::kCharacterData);
  EXPECT_FALSE(tokenizer.text().decoded);
  EXPECT_EQ(tokenizer.text().bytes.data(), document.data() + document.find("plain"));
  ASSERT_EQ(tokenizer.next(), XmlTokenKind::kElementEnd);
  // Text after the closing root tag is still reported as character data.
  ASSERT_EQ(tokenizer.next(), XmlTokenKind::kCharacterData);
  EXPECT_TRUE(tokenizer.text().decoded);
  EXPECT_EQ(tokenizer.text().bytes, "&");
}

}  // namespace

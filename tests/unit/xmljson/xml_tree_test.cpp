#include "xmljson/xml_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string repeated(std::string_view piece, std::size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) text.append(piece);
  return text;
}

std::string distinctAttributes(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=''";
  return text;
}

std::string alternatingChildren(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i % 2 == 0 ? "<x/>" : "<y/>";
  return text;
}

struct Bound {
  std::string_view name;
  std::string within;  // exactly at the bound
  std::string beyond;  // one node, level or change further
  std::string_view limit;
  std::size_t nodesWithin;  // the root included
};

// The bounds count attributes as well as elements: each is reached by a mix
// of both kinds of node, and passed by one more of either kind.
TEST(XmlTree, BoundsCountEveryKindOfNode) {
  constexpr std::string_view kNodes = "more than 500000 elements and attributes";
  constexpr std::string_view kChanges =
      "more than 1000 changes of name among the children of one element";
  constexpr std::string_view kDeep = "elements nested more than 100 deep";
  // <r> and 249,999 elements with an attribute each: 499,999 nodes.
  const std::string pairs = "<r>" + repeated("<a b=''/>", 249'999);
  // <r>, one element with 100 attributes: 102 nodes; 499,898 elements more make 500,000.
  const std::string wide = "<c" + distinctAttributes(100) + "/>";
  // 100 attributes make 99 changes, the first child one more, 900 alternating children the rest.
  const std::string changes = "<r" + distinctAttributes(100) + ">";
  const Bound bounds[] = {
      {"nodes, the last an element", pairs + "<c/></r>", pairs + "<c/><c/></r>", kNodes, 500'001},
      {"nodes, the last an attribute", pairs + "<c/></r>", pairs + "<c d=''/></r>", kNodes,
       500'001},
      {"nodes, passed by the attributes of one element",
       "<r>" + repeated("<a/>", 499'898) + wide + "</r>",
       "<r>" + repeated("<a/>", 499'899) + wide + "</r>", kNodes, 500'001},
      {"changes of name among attributes and elements", changes + alternatingChildren(901) + "</r>",
       changes + alternatingChildren(902) + "</r>", kChanges, 1 + 1 + 100 + 901},
      {"depth, with attributes at the deepest element",
       repeated("<a>", 99) + "<a" + distinctAttributes(100) + "/>" + repeated("</a>", 99),
       repeated("<a>", 100) + "<a/>" + repeated("</a>", 100), kDeep, 1 + 100 + 100},
  };
  for (const Bound& c : bounds) {
    const XmlTree<std::uint32_t> within = buildXmlTree<std::uint32_t>(c.within);
    EXPECT_EQ(within.limitExceeded, "") << c.name;
    EXPECT_EQ(within.nodes.size(), c.nodesWithin) << c.name;
    EXPECT_EQ(buildXmlTree<std::uint32_t>(c.beyond).limitExceeded, c.limit) << c.name;
    EXPECT_EQ(buildXmlTree<std::uint64_t>(c.beyond).limitExceeded, c.limit) << c.name;
  }
}

}  // namespace

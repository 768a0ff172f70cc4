#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gs_http/xml.h"

using namespace gs_http::xml;

namespace {

std::string error_name(Error e) {
  switch (e) {
  case Error::None:
    return "none";
  case Error::UnexpectedElement:
    return "unexpected";
  case Error::NotWellFormed:
    return "nwf";
  case Error::PrematureEnd:
    return "premature";
  }
  return "?";
}

// The token sequence as short words, ending with the error kind when there is one.
std::vector<std::string> tokens(std::string_view text) {
  XmlStreamReader reader{text};
  std::vector<std::string> out;
  while (const auto t = reader.read_next()) {
    switch (*t) {
    case TokenType::StartDocument:
      out.push_back("SD");
      break;
    case TokenType::EndDocument:
      out.push_back("ED");
      break;
    case TokenType::StartElement: {
      std::string word = "<" + std::string{reader.qualified_name()};
      for (const auto& a : reader.attributes()) {
        word += " " + a.qualified_name + "=" + a.value;
      }
      out.push_back(word + ">");
      break;
    }
    case TokenType::EndElement:
      out.push_back("</" + std::string{reader.qualified_name()} + ">");
      break;
    case TokenType::Characters:
      out.push_back("'" + std::string{reader.text()} + "'");
      break;
    case TokenType::Comment:
      out.push_back("comment");
      break;
    case TokenType::ProcessingInstruction:
      out.push_back("?" + std::string{reader.target()});
      break;
    case TokenType::Invalid:
      out.push_back(error_name(reader.error()));
      break;
    case TokenType::NoToken:
      out.push_back("none");
      break;
    }
  }
  return out;
}

using words = std::vector<std::string>;

} // namespace

TEST(XmlReader, TokensAndErrorKinds) {
  struct row_t {
    std::string text;
    words expected;
  };
  const row_t rows[] = {
      // Empty documents and cut-short starts.
      {"", {"premature"}},
      {"\xEF\xBB\xBF", {"premature"}},
      {"<?xm", {"premature"}},
      {"<?xml", {"premature"}},
      {"   ", {"SD", "premature"}},
      // The declaration.
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a/>",
       {"SD", "<a>", "</a>", "ED"}},
      {"\xEF\xBB\xBF<?xml version='1.0'?>\n<a/>\n", {"SD", "<a>", "</a>", "ED"}},
      {"<?xml version='1.1'?><a/>", {"nwf"}},
      {"<?xml encoding='UTF-8' version='1.0'?><a/>", {"nwf"}},
      {"<?xml version='1.0' standalone='yes' encoding='UTF-8'?><a/>", {"nwf"}},
      {"<?xml version='1.0' encoding='8bit'?><a/>", {"nwf"}},
      {"<?xml version='1.0'encoding='UTF-8'?><a/>", {"nwf"}},
      {"<?xml version='1.0' standalone='maybe'?><a/>", {"nwf"}},
      {"<?xml version='1.0' enc", {"premature"}},
      {" <?xml version='1.0'?><a/>", {"SD", "nwf"}},
      // Prolog and epilog.
      {"<!DOCTYPE a><a/>", {"SD", "nwf"}},
      {"<!-", {"SD", "premature"}},
      {"x<a/>", {"SD", "nwf"}},
      {"</a>", {"SD", "nwf"}},
      {"<a/><b/>", {"SD", "<a>", "</a>", "nwf"}},
      {"<a/>text", {"SD", "<a>", "</a>", "nwf"}},
      {"<?pi data?><!-- c --><a><?t?></a><!--e-->", {"SD", "?pi", "comment", "<a>", "?t", "</a>", "comment", "ED"}},
      {"<?xml-stylesheet x?><a/>", {"SD", "?xml-stylesheet", "<a>", "</a>", "ED"}},
      {"<?XmL x?><a/>", {"SD", "nwf"}},
      {"<?p:i x?><a/>", {"SD", "nwf"}},
      {"<?pix?", {"SD", "premature"}},
      {"<?pi x", {"SD", "premature"}},
      {"<!-- a -- b --><a/>", {"SD", "nwf"}},
      // Content.
      {"<a>a &amp; b &#x41; &#65; &lt;&gt;&quot;&apos;</a>", {"SD", "<a>", "'a & b A A <>\"''", "</a>", "ED"}},
      {"<a>&#X41;</a>", {"SD", "<a>", "nwf"}},
      {"<a>&nbsp;</a>", {"SD", "<a>", "nwf"}},
      {"<a>text&nbsp;</a>", {"SD", "<a>", "'text'", "nwf"}},
      {"<a>&a:b;</a>", {"SD", "<a>", "nwf"}},
      {"<a>&#0;</a>", {"SD", "<a>", "nwf"}},
      {"<a>&#xFFFFFFFFF;</a>", {"SD", "<a>", "nwf"}},
      {"<a>&#;</a>", {"SD", "<a>", "nwf"}},
      {"<a>&#12</a>", {"SD", "<a>", "nwf"}},
      {"<a>&amp</a>", {"SD", "<a>", "nwf"}},
      {"<a>&#12", {"SD", "<a>", "premature"}},
      {"<a>x\x01y</a>", {"SD", "<a>", "'x'", "nwf"}},
      {"<a>\x01</a>", {"SD", "<a>", "nwf"}},
      {"<a>]]></a>", {"SD", "<a>", "nwf"}},
      {"<a>] ]] ></a>", {"SD", "<a>", "'] ]] >'", "</a>", "ED"}},
      {"<a>l1\r\nl2\rl3</a>", {"SD", "<a>", "'l1\nl2\nl3'", "</a>", "ED"}},
      {"<a><![CDATA[x<y&z\r\n]]></a>", {"SD", "<a>", "'x<y&z\n'", "</a>", "ED"}},
      {"<a><![CDATA[x", {"SD", "<a>", "premature"}},
      {"<a><![CDA", {"SD", "<a>", "premature"}},
      {"<a><!x", {"SD", "<a>", "nwf"}},
      {"<a>", {"SD", "<a>", "premature"}},
      {"<a>text", {"SD", "<a>", "premature"}},
      {"<a></b>", {"SD", "<a>", "nwf"}},
      {"<a></a >", {"SD", "<a>", "</a>", "ED"}},
      {"<a></a", {"SD", "<a>", "premature"}},
      // Start tags and attributes.
      {"<a x='1\t2\r\n3\n4\r5'/>", {"SD", "<a x=1 2 3 4 5>", "</a>", "ED"}},
      {"<a x=\"&lt;&#x20;\" y = 'z'/>", {"SD", "<a x=<  y=z>", "</a>", "ED"}},
      {"<a x='1' x='2'/>", {"SD", "nwf"}},
      {"<a x='1'y='2'/>", {"SD", "nwf"}},
      {"<a x='<'/>", {"SD", "nwf"}},
      {"<a x='&nbsp;'/>", {"SD", "nwf"}},
      {"<a x=1/>", {"SD", "nwf"}},
      {"<a x='1", {"SD", "premature"}},
      {"<a /", {"SD", "premature"}},
      {"<a /x>", {"SD", "nwf"}},
      {"<1a/>", {"SD", "nwf"}},
      {"<a$b/>", {"SD", "nwf"}},
      {"<" + std::string(4097, 'n') + "/>", {"SD", "nwf"}},
      {"<" + std::string(4096, 'n') + "/>", {"SD", "<" + std::string(4096, 'n') + ">", "</" + std::string(4096, 'n') + ">", "ED"}},
      {"<\xC3\xA9t\xC3\xA9/>", {"SD", "<\xC3\xA9t\xC3\xA9>", "</\xC3\xA9t\xC3\xA9>", "ED"}},
      // Namespaces.
      {"<r xmlns:a='u' xmlns:b='u'><e a:x='1' b:x='2'/></r>", {"SD", "<r>", "nwf"}},
      {"<r xmlns:a='u' xmlns:b='v'><e a:x='1' b:x='2' x='3'/></r>", {"SD", "<r>", "<e a:x=1 b:x=2 x=3>", "</e>", "</r>", "ED"}},
      {"<p:e/>", {"SD", "nwf"}},
      {"<r xmlns:p='u'><p:e/></r><!---->", {"SD", "<r>", "<p:e>", "</p:e>", "</r>", "comment", "ED"}},
      {"<r><p:e xmlns:p='u'/><p:e/></r>", {"SD", "<r>", "<p:e>", "</p:e>", "nwf"}},
      {"<xml:a/>", {"SD", "<xml:a>", "</xml:a>", "ED"}},
      {"<a xml:lang='en'/>", {"SD", "<a xml:lang=en>", "</a>", "ED"}},
      {"<a xmlns:xml='http://www.w3.org/XML/1998/namespace'/>", {"SD", "<a>", "</a>", "ED"}},
      {"<a xmlns:xml='urn:x'/>", {"SD", "nwf"}},
      {"<a xmlns:x='http://www.w3.org/XML/1998/namespace'/>", {"SD", "nwf"}},
      {"<a xmlns='http://www.w3.org/XML/1998/namespace'/>", {"SD", "nwf"}},
      {"<a xmlns:xmlns='urn:x'/>", {"SD", "nwf"}},
      {"<a xmlns:p=''/>", {"SD", "nwf"}},
      {"<a xmlns=''/>", {"SD", "<a>", "</a>", "ED"}},
      {"<xmlns:a/>", {"SD", "nwf"}},
      {"<a:/>", {"SD", "nwf"}},
      {"<a:b:c xmlns:a='u'/>", {"SD", "nwf"}},
      {"<r xmlns='u'><a/></r>", {"SD", "<r>", "<a>", "</a>", "</r>", "ED"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(tokens(row.text), row.expected) << testing::PrintToString(row.text.substr(0, 80));
  }
}

TEST(XmlReader, ReadElementText) {
  XmlStreamReader reader{"<r><a>one<!--c-->two<?p?><![CDATA[3]]></a><b/><c>before<d/>after</c></r>"};
  ASSERT_TRUE(reader.read_next_start_element()); // r
  ASSERT_TRUE(reader.read_next_start_element()); // a
  EXPECT_EQ(reader.read_element_text(), "onetwo3");
  EXPECT_EQ(reader.token_type(), TokenType::EndElement);
  ASSERT_TRUE(reader.read_next_start_element()); // b
  EXPECT_EQ(reader.read_element_text(), "");
  ASSERT_TRUE(reader.read_next_start_element()); // c
  EXPECT_EQ(reader.read_element_text(), "before");
  EXPECT_EQ(reader.error(), Error::UnexpectedElement);
  EXPECT_FALSE(reader.read_next());

  // Not at a start tag: nothing is read.
  XmlStreamReader fresh{"<a>x</a>"};
  EXPECT_EQ(fresh.read_element_text(), "");
  EXPECT_EQ(fresh.token_type(), TokenType::NoToken);
}

TEST(XmlReader, ReadNextStartElementAfterTheEndIsPrematureEnd) {
  XmlStreamReader reader{"<a/>"};
  ASSERT_TRUE(reader.read_next_start_element());
  EXPECT_FALSE(reader.read_next_start_element()); // its end tag
  EXPECT_FALSE(reader.read_next_start_element()); // the end of the document
  EXPECT_TRUE(reader.at_end());
  EXPECT_FALSE(reader.has_error());
  EXPECT_FALSE(reader.read_next_start_element());
  EXPECT_EQ(reader.error(), Error::PrematureEnd);
}

TEST(XmlReader, GetXmlStringMatchesLocalNamesAtAnyDepth) {
  EXPECT_EQ(get_xml_string("<r xmlns:p='urn:x'><p:HttpsPort>47984</p:HttpsPort></r>", "HttpsPort"),
            "47984");
  EXPECT_EQ(get_xml_string("<r><x><y><v>deep</v></y></x><v>late</v></r>", "v"), "deep");
  EXPECT_EQ(get_xml_string("<r><v/></r>", "v"), "");
  EXPECT_EQ(get_xml_string("<r><v>a<b/>c</v></r>", "v"), "a");
  EXPECT_EQ(get_xml_string("<r><w>1</w></r>", "v"), std::nullopt);
  // A failure before the element hides it; one after it does not.
  EXPECT_EQ(get_xml_string("<r>&bad;<v>1</v></r>", "v"), std::nullopt);
  EXPECT_EQ(get_xml_string("<r><v>1</v>&bad;</r>", "v"), "1");
}

TEST(XmlReader, ToHex) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
}

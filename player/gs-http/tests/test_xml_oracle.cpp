// The XML reader against expat as the oracle: the same events for well-formed documents, the
// same verdict (and the same premature-end class) for malformed ones, and the same character
// classes. The corpus stays inside what both define alike: no document type declarations,
// declarations of XML 1.0 only.
#include <gtest/gtest.h>

#include <expat.h>

#include <string>
#include <vector>

#include "gs_http/qtext.h"
#include "gs_http/xml.h"
#include "gs_http/xmlchars.h"

using namespace gs_http;

namespace {

enum class verdict_e { ok, premature, not_well_formed };

std::string verdict_name(verdict_e v) {
  return v == verdict_e::ok ? "ok" : v == verdict_e::premature ? "premature" : "not well-formed";
}

struct outcome_t {
  verdict_e verdict = verdict_e::ok;
  std::vector<std::string> events; // compared only for well-formed documents
};

// Adjacent character data merged into one event, as the two split it differently.
void add_text(std::vector<std::string>& events, const std::string& text) {
  if (text.empty()) {
    return; // an empty CDATA section is one token for us and no event for expat
  }
  if (!events.empty() && events.back().starts_with("T:")) {
    events.back() += text;
  } else {
    events.push_back("T:" + text);
  }
}

std::string local_of(std::string_view expanded) {
  const auto sep = expanded.find('\x01');
  return std::string{sep == std::string_view::npos ? expanded : expanded.substr(sep + 1)};
}

outcome_t expat(const std::string& doc) {
  outcome_t out;
  XML_Parser p = XML_ParserCreateNS(nullptr, '\x01');
  XML_SetUserData(p, &out);
  XML_SetElementHandler(
      p,
      [](void* data, const XML_Char* name, const XML_Char** atts) {
        auto& o = *static_cast<outcome_t*>(data);
        std::string word = "S:" + local_of(name);
        for (; *atts; atts += 2) {
          word += " " + local_of(atts[0]) + "=" + atts[1];
        }
        o.events.push_back(word);
      },
      [](void* data, const XML_Char* name) {
        static_cast<outcome_t*>(data)->events.push_back("E:" + local_of(name));
      });
  XML_SetCharacterDataHandler(p, [](void* data, const XML_Char* s, int len) {
    add_text(static_cast<outcome_t*>(data)->events, std::string(s, static_cast<std::size_t>(len)));
  });
  XML_SetCommentHandler(p, [](void* data, const XML_Char*) {
    static_cast<outcome_t*>(data)->events.push_back("C");
  });
  XML_SetProcessingInstructionHandler(p, [](void* data, const XML_Char* target, const XML_Char*) {
    static_cast<outcome_t*>(data)->events.push_back(std::string{"P:"} + target);
  });
  if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK) {
    switch (XML_GetErrorCode(p)) {
    case XML_ERROR_NO_ELEMENTS:
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
      out.verdict = verdict_e::premature;
      break;
    default:
      out.verdict = verdict_e::not_well_formed;
    }
  }
  XML_ParserFree(p);
  return out;
}

outcome_t ours(const std::string& doc) {
  outcome_t out;
  xml::XmlStreamReader reader{doc};
  while (const auto t = reader.read_next()) {
    switch (*t) {
    case xml::TokenType::StartElement: {
      std::string word = "S:" + std::string{reader.local_name()};
      for (const auto& a : reader.attributes()) {
        const auto colon = a.qualified_name.find(':');
        word += " " + (colon == std::string::npos ? a.qualified_name : a.qualified_name.substr(colon + 1)) +
                "=" + a.value;
      }
      out.events.push_back(word);
      break;
    }
    case xml::TokenType::EndElement:
      out.events.push_back("E:" + std::string{reader.local_name()});
      break;
    case xml::TokenType::Characters:
      add_text(out.events, std::string{reader.text()});
      break;
    case xml::TokenType::Comment:
      out.events.push_back("C");
      break;
    case xml::TokenType::ProcessingInstruction:
      out.events.push_back("P:" + std::string{reader.target()});
      break;
    default:
      break;
    }
  }
  if (reader.error() == xml::Error::PrematureEnd) {
    out.verdict = verdict_e::premature;
  } else if (reader.has_error()) {
    out.verdict = verdict_e::not_well_formed;
  }
  return out;
}

void expect_same(const std::string& doc) {
  const auto want = expat(doc);
  const auto got = ours(doc);
  EXPECT_EQ(verdict_name(got.verdict), verdict_name(want.verdict)) << testing::PrintToString(doc);
  if (want.verdict == verdict_e::ok && got.verdict == verdict_e::ok) {
    EXPECT_EQ(got.events, want.events) << testing::PrintToString(doc);
  }
}

const std::string serverinfo =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<root status_code=\"200\"><hostname>den-host</hostname><appversion>7.1.431.-1</appversion>"
    "<GfeVersion>3.23.0.74</GfeVersion><uniqueid>0123456789ABCDEF</uniqueid>"
    "<HttpsPort>47984</HttpsPort><TallowfenCaps>659</TallowfenCaps>"
    "<TallowfenDisplayWidth>1920</TallowfenDisplayWidth><ExternalPort>47989</ExternalPort>"
    "<MaxLumaPixelsHEVC>0</MaxLumaPixelsHEVC><mac>00:00:00:00:00:00</mac>"
    "<LocalIP>127.0.0.1</LocalIP><ServerCodecModeSupport>1</ServerCodecModeSupport>"
    "<PairStatus>0</PairStatus><currentgame>0</currentgame><state>BRINDLOW_SERVER_FREE</state>"
    "<DisplayMode><Width>1920</Width><Height>1080</Height><RefreshRate>60</RefreshRate></DisplayMode>"
    "</root>";

const std::string applist =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root status_code=\"200\">"
    "<App><IsHdrSupported>0</IsHdrSupported><AppTitle>Desktop</AppTitle><ID>881448767</ID></App>"
    "<App><IsHdrSupported>1</IsHdrSupported><AppTitle>Tide &amp; Tallow</AppTitle><ID>2</ID></App>"
    "</root>";

// Documents without a declaration, so that every cut of them stays comparable.
const std::vector<std::string> cut_seeds = {
    "<root status_code=\"200\" status_message=\"OK\">\n  <hostname>h&amp;x</hostname>\r\n"
    "  <!-- note --><?tool run?><v a='1' b=\"2\">t&#x41;&#66;<![CDATA[<raw>]]></v>\n</root>\n",
    "<r xmlns='urn:d' xmlns:p='urn:p'><p:e p:x='1' x='2'>\xC3\xA9t\xC3\xA9 \xE6\x97\xA5</p:e></r>",
    "<a><b><c/></b><b>x</b></a><!--tail-->  ",
};

} // namespace

TEST(XmlOracle, DocumentsAgreeWithExpat) {
  const std::vector<std::string> docs = {
      serverinfo,
      applist,
      "<a/>",
      "\xEF\xBB\xBF<a/>",
      "<?xml version='1.0'?><a/>",
      "<?xml version=\"1.0\" standalone='no' ?>\n<a/>",
      "<?xml version='1.0' encoding='UTF-8'?><a/>",
      "<?xml version='1.0' encoding='utf-8' standalone='yes'?><a/>",
      "<?xml version='1.0' standalone='yes' encoding='UTF-8'?><a/>",
      "<?xml version='1.0'?>",
      " <?xml version='1.0'?><a/>",
      "",
      "   ",
      "<a>",
      "<a></b>",
      "</a>",
      "<a/><b/>",
      "<a/>text",
      "<a/> <!-- c --> <?p x?> ",
      "text",
      "<a>&amp;&lt;&gt;&quot;&apos;&#x41;&#65;&#x1F600;</a>",
      "<a>&#X41;</a>",
      "<a>&nbsp;</a>",
      "<a>x&nbsp;</a>",
      "<a>&#0;</a>",
      "<a>&#xD800;</a>",
      "<a>&#xFFFE;</a>",
      "<a>&#;</a>",
      "<a>&#12</a>",
      "<a>&amp</a>",
      "<a>]]></a>",
      "<a>]]</a>",
      "<a>x\x01</a>",
      "<a>\x0B</a>",
      "<a>l1\r\nl2\rl3\n</a>",
      "<a><![CDATA[x<y&z\r\n]]></a>",
      "<a><![CDATA[]]></a>",
      "<a><![CDATA[x</a>",
      "<a><!x></a>",
      "<a><!-- a -- b --></a>",
      "<a><!-- a - b --></a>",
      "<a><!----></a>",
      "<a><?t?></a>",
      "<a><?t data?></a>",
      "<a><?xml x?></a>",
      "<a><?XML x?></a>",
      "<a><?p:i x?></a>",
      "<a><?tx?></a>",
      "<a x='1\t2\r\n3\n4\r5'/>",
      "<a x=\"&lt;&#x20;&#10;\" y = 'z'/>",
      "<a x='1' x='2'/>",
      "<a x='1'y='2'/>",
      "<a x='<'/>",
      "<a x='&nbsp;'/>",
      "<a x='a\"b' y=\"a'b\"/>",
      "<a x=1/>",
      "<a x/>",
      "<a =1/>",
      "<1a/>",
      "<-a/>",
      "<.a/>",
      "<a-b.c_d1/>",
      "<_a/>",
      "<a$b/>",
      "<\xC3\xA9t\xC3\xA9/>",
      "<a\xC2\xB7/>",
      "<\xC2\xB7" "a/>",
      "<a\xE2\x80\x8C/>",
      "<\xE4\xB8\x80/>",
      "<a></a >",
      "<a></ a>",
      "< a/>",
      "<a/ >",
      "<r xmlns:a='u' xmlns:b='u'><e a:x='1' b:x='2'/></r>",
      "<r xmlns:a='u' xmlns:b='v'><e a:x='1' b:x='2' x='3'/></r>",
      "<p:e/>",
      "<r xmlns:p='u'><p:e/></r>",
      "<r><p:e xmlns:p='u'/><p:e/></r>",
      "<r xmlns='u'><a xmlns=''/></r>",
      "<xml:a/>",
      "<a xml:lang='en'/>",
      "<a xmlns:xml='http://www.w3.org/XML/1998/namespace'/>",
      "<a xmlns:xml='urn:x'/>",
      "<a xmlns:x='http://www.w3.org/XML/1998/namespace'/>",
      "<a xmlns='http://www.w3.org/XML/1998/namespace'/>",
      "<a xmlns:xmlns='urn:x'/>",
      "<a xmlns:p=''/>",
      "<a xmlns=''/>",
      "<xmlns:a/>",
      "<a:b:c xmlns:a='u'/>",
      "<a xmlns:p='u' p:x='1' p:x='2'/>",
      "<a xmlns:p='u' xmlns:p='v'/>",
  };
  for (const auto& doc : docs) {
    expect_same(doc);
  }
}

TEST(XmlOracle, EveryCutOfADocumentAgreesWithExpat) {
  for (const auto& seed : cut_seeds) {
    for (std::size_t n = 0; n <= seed.size(); ++n) {
      expect_same(seed.substr(0, n));
    }
  }
}

TEST(XmlOracle, CharacterClassesAgreeWithExpat) {
  XML_Parser p = XML_ParserCreateNS(nullptr, '\x01');
  const auto accepted = [&](const std::string& doc) {
    XML_ParserReset(p, nullptr);
    return XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
  };
  int checked = 0;
  for (char32_t c = 1; c <= 0xFFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c == ':' || c == '<' || c == '>' || c == '/' ||
        c == '&' || c == '\r') {
      continue; // not encodable alone, markup, or a namespace separator
    }
    std::string ch;
    qtext::append_utf8(ch, c);
    ASSERT_EQ(xmlchars::is_name_start(c), accepted("<" + ch + "/>")) << std::hex << +c;
    if (!xmlchars::is_space(c)) { // white space after a name is fine, but ends it
      ASSERT_EQ(xmlchars::is_name_char(c), accepted("<a" + ch + "/>")) << std::hex << +c;
    }
    ASSERT_EQ(xmlchars::is_xml_char(c), accepted("<a>" + ch + "</a>")) << std::hex << +c;
    ++checked;
  }
  for (char32_t c : {0x10000u, 0x1F600u, 0x10FFFFu}) {
    std::string ch;
    qtext::append_utf8(ch, c);
    EXPECT_FALSE(xmlchars::is_name_start(c));
    EXPECT_EQ(xmlchars::is_xml_char(c), accepted("<a>" + ch + "</a>"));
  }
  XML_ParserFree(p);
  EXPECT_GT(checked, 60000);
}

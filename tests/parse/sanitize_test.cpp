/*
 * Pins down the HTML cleaner's exact output for small inputs and its limits for very large ones.
 * Small cases go through filter_style_attribute or sanitize_html and are compared as whole
 * strings, so attribute order, escaping and tags added by the parser all count. The large inputs
 * are built in loops and judged by counts, sizes or the closing notice instead. html_to_text is
 * run on some of the same inputs, because the plain text must keep and cut the same content as the
 * HTML.
 */
#include "parse/sanitize.h"

#include "parse/html.h"
#include "parse/text.h"
#include "support/hostile_mail.h"

#include <gtest/gtest.h>

namespace larkpost::parse {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// Uses EXPECT, so one wrong case does not hide the ones after it.
void expect_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(sanitize_html(c.input), c.expected) << c.name;
}

TEST(StyleFilter, KeepsDeclarationsByProperty) {
  struct StyleCase {
    const char* value;
    const char* expected;
  };
  const StyleCase cases[] = {
      {"color: red; position: fixed", "color: red"},
      {"color:red;POSITION:absolute; Position :x", "color:red"},
      {"pos/* x */ition: fixed; co/**/lor: blue",
       " co"
       "lor: blue"},
      {"color: red; /* unclosed position: fixed", "color: red; "},
      {"color: red;", "color: red;"},
      {"c\\olor: red; co1or: red; font_size: 1px; --brand: red; -webkit-box: x", " --brand: red; -webkit-box: x"},
      {"bold-only", "bold-only"},
      // What a declaration loads is the message frame's concern, not the filter's.
      {"background: url(https://t.example/p.gif); color: red", "background: url(https://t.example/p.gif); color: red"},
      {"background: -webkit-image-set('a.png' 1x);position:fixed", "background: -webkit-image-set('a.png' 1x)"},
      {"x: y", "x: y"},
  };
  for (const StyleCase& c : cases) EXPECT_EQ(filter_style_attribute("p", "style", c.value), c.expected) << c.value;
  // Only the style attribute is filtered; the same words in a title are plain text.
  EXPECT_EQ(filter_style_attribute("p", "title", "position: fixed"), "position: fixed");
  // An empty declaration has to pass, in line with the row above where "color: red;" keeps its
  // last semicolon.
  EXPECT_TRUE(css_declaration_allowed(""));
  // The name is trimmed before the comparison, and position is refused whatever its value, even
  // static.
  EXPECT_FALSE(css_declaration_allowed(" position : static"));
}

TEST(Sanitizer, AppliesThePolicy) {
  // A link gets the fixed rel in place of the sender's, and target goes. Elements outside the
  // policy are unwrapped so their text stays, but script and style go with their content. The
  // tbody is not in the input: the HTML parser adds it to a table whose rows lack one.
  expect_all({
      {"link gets rel", R"~(<a href="https://example.com/?a=1&amp;b=2" target="_blank" rel="opener">x</a>)~",
       R"~(<a href="https://example.com/?a=1&amp;b=2" rel="noopener noreferrer">x</a>)~"},
      {"cid picture kept", R"~(<img src="cid:logo@x" alt="Logo" onerror="alert(1)">)~",
       R"~(<img src="cid:logo@x" alt="Logo">)~"},
      {"script gone with text", "<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
      {"style gone with text", "<style>p{}</style><p>t</p>", "<p>t</p>"},
      {"unknown element unwrapped", R"~(<font color="red">text</font>)~", "text"},
      {"comments dropped", "a<!-- secret -->b", "ab"},
      {"table layout attributes",
       R"~(<table cellpadding="2" bgcolor="#fff" foo="x"><tr><td colspan="2" valign="top">c</td></tr></table>)~",
       R"~(<table cellpadding="2" bgcolor="#fff"><tbody><tr><td colspan="2" valign="top">c</td></tr></tbody></table>)~"},
      {"relative urls pass", R"~(<a href="/path?x">r</a>)~", R"~(<a href="/path?x" rel="noopener noreferrer">r</a>)~"},
      {"head content left out",
       "<html><head><title>T</title><meta http-equiv=refresh content=0></head><body bgcolor=red>B</body></html>", "B"},
      {"text is escaped", "<p>1 &lt; 2 &amp;&nbsp;&quot;x&quot;</p>", "<p>1 &lt; 2 &amp;&nbsp;\"x\"</p>"},
  });
}

TEST(Sanitizer, RefusesScriptAndRemoteLoadVectors) {
  // Addresses are judged after the parser has decoded them and with white space ignored:
  // "&#x6A;ava&#9;script&colon;" is "java", a tab, "script" and a colon. A refused address removes
  // only the attribute, so the link's text and rel stay. Some results come from the parser's own
  // repairs: a td outside a table leaves just its text, and a link placed directly in a table
  // moves in front of it.
  expect_all({
      {"javascript href", R"~(<a href="javascript:alert(1)">x</a>)~", R"~(<a rel="noopener noreferrer">x</a>)~"},
      {"obfuscated javascript", "<a href=\" &#x6A;ava&#9;script&colon;alert(1)\">x</a><a href=\"JaVaScRiPt:x\">y</a>",
       R"~(<a rel="noopener noreferrer">x</a><a rel="noopener noreferrer">y</a>)~"},
      {"spaces and line breaks around the scheme", "<a href=\" \n java\nscript:x\">x</a>",
       R"~(<a rel="noopener noreferrer">x</a>)~"},
      {"data url outside pictures", R"~(<a href="data:text/html,<script>">x</a><img src="data:image/png;base64,AA">)~",
       R"~(<a rel="noopener noreferrer">x</a><img>)~"},
      {"event handlers", R"~(<div onclick="x" onmouseover="y">d</div><body onload="z">)~", "<div>d</div>"},
      {"forms and inputs",
       R"~(<form action="https://evil.test"><input name="p" value="v"><button formaction="x">go</button></form>)~",
       "go"},
      {"base link meta",
       R"~(<base href="https://evil.test/"><link rel="stylesheet" href="https://evil.test/x.css"><meta http-equiv="refresh" content="0;url=https://evil.test">t)~",
       "t"},
      {"srcset and background attribute",
       R"~(<img src="https://ok.test/a.png" srcset="https://t.test/p.gif 1x"><td background="https://t.test/b.gif">c</td>)~",
       R"~(<img src="https://ok.test/a.png">c)~"},
      {"svg with script", R"~(<svg><script>alert(1)</script><a xlink:href="javascript:x">s</a></svg>after)~", "safter"},
      {"mathml mutation",
       R"~(<math><mtext><table><mglyph><style><img src=x onerror=alert(1)></style></mglyph></table></mtext></math>z)~",
       "<table></table>z"},
      // Read without scripting, the paragraph leaves the head; its title stays one escaped value.
      {"noscript mutation", R"~(<noscript><p title="</noscript><img src=x onerror=alert(1)>">)~",
       R"~(<p title="&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;"></p>)~"},
      {"noscript in the body", "<p>a</p><noscript><img src=x onerror=y></noscript>b", R"~(<p>a</p><img src="x">b)~"},
      {"template content", "j<template><img src=x onerror=alert(1)></template>k", R"~(j<img src="x">k)~"},
      {"svg text and its style", "<svg><style>*{}</style><text><a href=x>t</a></text><desc><b>d</b></desc></svg>",
       "t<b>d</b>"},
      {"iframe object embed",
       R"~(<iframe src="https://evil.test"></iframe><object data="x"></object><embed src="y">e)~", "e"},
      {"style element import", "<style>@import url(https://t.test/x.css);</style>s", "s"},
      {"attribute breaking out", R"~(<p title="&quot;><script>alert(1)</script>">t</p>)~",
       R"~(<p title="&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;">t</p>)~"},
      {"nested formatting", "<a href=x><table><a href=javascript:y>z</a></table></a>",
       R"~(<a href="x" rel="noopener noreferrer"><a rel="noopener noreferrer">z</a><table></table></a>)~"},
  });
}

TEST(Sanitizer, DeepNestingStaysBounded) {
  // 100,000 nested elements, none of them closed. Only 200 levels are written out, yet the text at
  // the very bottom must survive.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "core";
  std::string out = sanitize_html(deep);
  EXPECT_NE(out.find("core"), std::string::npos);
  size_t open = 0;
  for (size_t pos = out.find("<div>"); pos != std::string::npos; pos = out.find("<div>", pos + 1)) ++open;
  EXPECT_EQ(open, 200u);
}

TEST(Sanitizer, TenMegabyteInputsFinish) {
  // Except for the plain text and the link, the units leave their elements open, so nesting grows
  // with each repetition. Each unit is repeated up to 10 MiB, or 10,485,760 bytes.
  const std::string units[] = {"<b><i><u>x", "<a href=\"https://e.test/\" title=\"t\">link</a> ", "<table><tr><td>c",
                               "plain text &amp; more ", "<div style=\"color:red;position:fixed\">"};
  for (const std::string& unit : units) {
    std::string big;
    while (big.size() < size_t{10} * 1024 * 1024) big += unit;
    std::string out = sanitize_html(big);
    EXPECT_FALSE(out.empty()) << unit;
    EXPECT_LT(out.size(), big.size()) << unit;  // cut at the size cap
  }
}

// Moves on by one character after a match, so overlapping matches would count separately. The
// strings searched for here cannot overlap themselves.
size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string_view::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(Sanitizer, AttributesOnEndTagsAreIgnored) {
  std::string attributes;
  for (int i = 0; i < 200000; ++i) attributes += " a" + std::to_string(i) + "=v";
  // The title is there because the parser reads its content as text and looks for its end tag by
  // another path than for a paragraph. Both end tags carry the 200,000 names.
  const std::string html = "<p>one</p" + attributes + "><title>t</title" + attributes + "><p>two</p>";
  EXPECT_EQ(sanitize_html(html), "<p>one</p>t<p>two</p>");
}

// Formatting elements left open are opened again in every later paragraph; the tree must stay in
// proportion to the input while every paragraph's text stays.
TEST(Sanitizer, ReopenedFormattingStaysInProportion) {
  // The differing attributes matter: HTML parsers reopen at most three identical formatting
  // elements, but 400 distinct ones would all return in every paragraph.
  std::string distinct = "<p>";
  for (int i = 0; i < 400; ++i) distinct += "<b a" + std::to_string(i) + "=" + std::to_string(i) + ">";
  const std::string openers[] = {distinct, "<p><a href=\"https://e.test/" + std::string(10000, 'u') + "\">"};
  for (const std::string& opener : openers) {
    // With the second opener, the input is about 90 KB. Reopening its link of 10,000 letters in
    // each of 20,000 paragraphs would write some 200 MB, far beyond the factor of four allowed
    // below.
    const std::string html = opener + "x</p>" + repeat("<p>y", 20000);
    const std::string out = sanitize_html(html);
    // The letter y occurs in neither opener nor in the markup written out, so each one found
    // stands for one paragraph's text.
    EXPECT_EQ(count(out, "y"), 20000u) << opener.substr(0, 20);
    EXPECT_LT(out.size(), 4 * html.size()) << opener.substr(0, 20);
    EXPECT_EQ(count(html_to_text(html), "y"), 20000u);
  }
  // Formatting that is closed again is kept, however much of it there is.
  const std::string closed = repeat("<p><b>bold</b> <a href=\"https://e.test/\">link</a> <i>it</i>", 15000);
  const std::string out = sanitize_html(closed);
  // An exact count: closed elements may be neither dropped by the limit on reopening nor written a
  // second time.
  EXPECT_EQ(count(out, "<b>"), 15000u);
  EXPECT_EQ(count(out, "<a href"), 15000u);
}

TEST(Sanitizer, DenseInputIsCutWithTheNotice) {
  const std::string notice(kCutNotice);
  // 600,000 bytes, fewer than the newsletter below, which is read whole. The cut must therefore
  // depend on how much markup there is and not just on length.
  const std::string dense = repeat("<p>x", 150000);
  // Markup the parser reads as markup, whatever it starts with.
  for (const std::string prefix : {"", "<!-->", "<!--->", "<noscript>", "<svg><style>", "<math><title>"}) {
    // Each prefix may look as if it turned what follows into a comment or raw text, but the parser
    // still sees paragraphs. A count that skipped them would let the dense markup through uncut.
    const std::string html = prefix + dense;
    const std::string out = sanitize_html(html);
    EXPECT_TRUE(out.ends_with("<p>" + notice + "</p>")) << prefix;
    EXPECT_LT(count(out, "<p>x"), 150000u) << prefix;
    EXPECT_TRUE(html_to_text(html).ends_with(notice)) << prefix;
  }
  // A newsletter of a megabyte is read whole.
  const std::string newsletter = testing::benign_newsletter_html(1'000'000);
  EXPECT_EQ(sanitize_html(newsletter).find(notice), std::string::npos);
}

}  // namespace
}  // namespace larkpost::parse

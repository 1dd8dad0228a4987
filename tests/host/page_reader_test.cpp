// The host's readers: a page as a browser reads it (gumbo), the command line, and the text
// conversions between the scripting interface, the script engine and the event log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/event_log.h"
#include "host/host_options.h"
#include "host/page_reader.h"
#include "host/script_text.h"
#include "platform/window/window.h"

namespace palum::host {
namespace {

constexpr const char* kClsid = "5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60";

// The page mixes upper and lower case tags, quoted and bare attribute values, a comment hiding an
// object and a script, and scripts in VBScript and text/template that must not count as code. The
// script holding '</scr' + 'ipt>' never contains a whole closing tag, so its body runs on to the
// real one.
TEST(PageReader, ReadsObjectsParamsAndScriptsOfRealWorldHtml) {
  std::string html = std::string(
      "<!DOCTYPE html>\n"
      "<HTML><HEAD><TITLE>x</TITLE>\n"
      "<!-- <object id=ghost classid=\"clsid:") + kClsid + "\"></object> <script>alert(1)</script> -->\n"
      "<SCRIPT LANGUAGE=\"JavaScript\">var a = 1;</SCRIPT>\n"
      "<script language=VBScript>MsgBox 1</script>\n"
      "<script type=\"text/template\"><b>not code</b></script>\n"
      "<script type='text/javascript; charset=utf-8'>\n"
      "  var b = '</scr' + 'ipt>';\n"
      "</script>\n"
      "</HEAD><BODY onLoad=\"start()\">\n"
      "<OBJECT ID='ctl' CLASSID=\"CLSID:" + kClsid + "\" WIDTH=400 Height='90%'>\n"
      "  <PARAM NAME=\"Mode\" VALUE=UPLOAD>\n"
      "  <param name='Protocol' value='HTTP'/>\n"
      "  <param name=nWidth value=\"400\">\n"
      "</OBJECT>\n"
      "<object id=flash data=movie.swf><param name=quality value=high></object>\n"
      "<SCRIPT FOR=\"ctl\" EVENT=\"LOGOUT(code, msg)\" LANGUAGE=\"javascript\">log(code)</SCRIPT>\n"
      "<script src=\"lib.js\"></script>\n"
      "</BODY></HTML>\n";
  PageDocument page = ReadPage(html);

  // Only ctl and flash are read; the ghost object inside the comment is not.
  ASSERT_EQ(page.objects.size(), 2u);
  const PageObject& ctl = page.objects[0];
  EXPECT_EQ(ctl.id, "ctl");
  ASSERT_TRUE(ctl.clsid);
  // An upper-case "CLSID:" prefix is accepted, and the GUID comes back formatted in braces.
  EXPECT_EQ(plat::com::FormatGuid(*ctl.clsid), std::string("{") + kClsid + "}");
  EXPECT_EQ(ctl.width, "400");
  EXPECT_EQ(ctl.height, "90%");
  EXPECT_EQ(ctl.line, 11);
  using Params = std::vector<std::pair<std::string, std::string>>;
  // Params keep document order and the case of their names; the self-closed param with a slash is
  // read like the others.
  EXPECT_EQ(ctl.params, (Params{{"Mode", "UPLOAD"}, {"Protocol", "HTTP"}, {"nWidth", "400"}}));
  // With no classid attribute the clsid stays empty.
  EXPECT_FALSE(page.objects[1].clsid);  // a plugin's object, not a component
  EXPECT_EQ(page.objects[1].params, (Params{{"quality", "high"}}));

  // Four scripts remain: the two JavaScript blocks in the head, the FOR/EVENT handler and the src
  // script; the VBScript and template blocks are dropped.
  ASSERT_EQ(page.scripts.size(), 4u);
  EXPECT_EQ(page.scripts[0].code, "var a = 1;");
  EXPECT_EQ(page.scripts[0].line, 4);
  // Code is kept verbatim, with the newline after the start tag and the indentation, and its line
  // is that of the start tag (7), not of the first code line.
  EXPECT_EQ(page.scripts[1].code, "\n  var b = '</scr' + 'ipt>';\n");
  EXPECT_EQ(page.scripts[1].line, 7);
  EXPECT_EQ(page.scripts[2].forId, "ctl");
  EXPECT_EQ(page.scripts[2].event, "LOGOUT(code, msg)");
  EXPECT_EQ(page.scripts[2].code, "log(code)");
  EXPECT_EQ(page.scripts[2].line, 17);
  // A src script is listed with its source even though it has no inline code.
  EXPECT_EQ(page.scripts[3].src, "lib.js");
  EXPECT_EQ(page.onload, "start()");
}

// What a page shows, in document order: its title, text blocks, buttons, inputs and objects.
TEST(PageReader, ReadsTheTitleAndVisibleElementsInDocumentOrder) {
  // The expected list below shows the rules: only the first title counts and its whitespace is
  // collapsed and trimmed, inline children merge into their block, br splits a block, style and
  // head scripts give no text, and hidden and checkbox inputs, object fallback content, textarea
  // and noscript are all left out.
  std::string html = std::string(
      "<!DOCTYPE html>\n"
      "<html><head><meta charset=utf-8><TITLE>  Upload\n   files </TITLE><title>second</title>\n"
      "<style>p { color: red }</style><script>var hidden = 'not text';</script></head>\n"
      "<body onload=\"init()\">\n"
      "<h1>Send  <b>your</b>\n files</h1>\n"
      "Loose text <span>inline</span><br>after a break\n"
      "<div><p>First &amp; only</p>   <ul><li>one</li><li> two </li></ul></div><h3>three</h3>\n"
      "<label for=addr>Address</label> <input id=addr size=40 value=\" http://h/up \">\n"
      "<input type=hidden id=secret value=x><input type=checkbox id=c><input name=plain>\n"
      "<OBJECT id=ctl classid=\"clsid:") + kClsid + "\" width=400 height=90>\n"
      "  <param name=Mode value=UPLOAD><p>Fallback text that never shows</p>\n"
      "  <input id=fallback type=button value=Hidden>\n"
      "</OBJECT>\n"
      "<button id=go onclick=\"ctl.Run()\">Up<i>load</i>\n now</button>\n"
      "<input type=submit><INPUT TYPE=Button VALUE='Add files' ONCLICK='ctl.AddFile()'>\n"
      "<table><tr><td>cell</td></tr></table><textarea>typed</textarea><noscript>no script</noscript>\n"
      "</body></html>\n";
  PageDocument page = ReadPage(html);
  EXPECT_EQ(page.title, "Upload files");
  EXPECT_EQ(page.onload, "init()");
  ASSERT_EQ(page.objects.size(), 1u);

  using Kind = PageElement::Kind;
  struct Expected {
    Kind kind;
    const char* text;
    const char* id;
    const char* onclick;
    int size;
    // Zero for elements that are not headings; otherwise the h level.
    int heading = 0;
  };
  const Expected expected[] = {
      {Kind::Text, "Send your files", "", "", 0, 1},
      {Kind::Text, "Loose text inline", "", "", 0},
      {Kind::Text, "after a break", "", "", 0},
      {Kind::Text, "First & only", "", "", 0},
      {Kind::Text, "one", "", "", 0},
      {Kind::Text, "two", "", "", 0},
      {Kind::Text, "three", "", "", 0, 3},
      {Kind::Text, "Address", "", "", 0},
      {Kind::Input, " http://h/up ", "addr", "", 40},
      {Kind::Input, "", "", "", 0},
      {Kind::Object, "", "", "", 0},
      {Kind::Button, "Upload now", "go", "ctl.Run()", 0},
      {Kind::Button, "Submit", "", "", 0},
      {Kind::Button, "Add files", "", "ctl.AddFile()", 0},
      {Kind::Text, "cell", "", "", 0},
  };
  ASSERT_EQ(page.elements.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const PageElement& e = page.elements[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(e.kind, expected[i].kind);
    EXPECT_EQ(e.text, expected[i].text);
    EXPECT_EQ(e.id, expected[i].id);
    EXPECT_EQ(e.onclick, expected[i].onclick);
    EXPECT_EQ(e.size, expected[i].size);
    EXPECT_EQ(e.heading, expected[i].heading);
  }
  // An Object element refers to its entry in page.objects by index, here the first and only
  // object.
  EXPECT_EQ(page.elements[10].object, 0u);
  EXPECT_EQ(page.elements[11].line, 16);  // onclick errors name the button's line
}

TEST(PageReader, CapsTheTextsAndTheNumberOfElementsOfAPage) {
  // A text cut at its cap keeps whole UTF-8 characters.
  std::string korean;
  while (korean.size() < 2 * kMaxElementText) korean += "파일 ";
  // The title is not an element, so only the p block and the input remain.
  PageDocument page = ReadPage("<title>" + korean + "</title><p>" + korean + "</p><input value=\"" + korean + "\">");
  ASSERT_EQ(page.elements.size(), 2u);
  for (const std::string* text : {&page.title, &page.elements[0].text, &page.elements[1].text}) {
    EXPECT_LE(text->size(), kMaxElementText);
    // Each "파일 " is 7 bytes, so a cut at the cap can land inside a 3-byte character; the lower
    // bound leaves room for the bytes dropped to keep characters whole.
    EXPECT_GE(text->size(), kMaxElementText - 4);
    // Whatever is kept must be an exact prefix of the input text.
    EXPECT_EQ(korean.compare(0, text->size(), *text), 0);
  }

  std::string many;
  // Each round adds two elements, so the page asks for 2 * (kMaxPageElements + 50) before the
  // object.
  for (size_t i = 0; i < kMaxPageElements + 50; ++i) many += "<p>x</p><button>b</button>";
  many += std::string("<object id=last classid=\"clsid:") + kClsid + "\"></object>";
  page = ReadPage(many);
  // The cap stops the text and button elements at kMaxPageElements, yet the object after them is
  // still added, giving one more.
  ASSERT_EQ(page.elements.size(), kMaxPageElements + 1);
  EXPECT_EQ(page.elements.back().kind, PageElement::Kind::Object);  // objects always get their place
}

TEST(PageReader, TellsJavaScriptFromOtherScriptLanguages) {
  struct Case {
    const char* type;
    const char* language;
    bool js;
  };
  // An empty type and language count as JavaScript, a version suffix such as 1.2 is allowed but
  // other trailing letters are not, and a given type overrides the language.
  const Case cases[] = {
      {"", "", true},
      {"text/javascript", "", true},
      {"TEXT/JAVASCRIPT", "", true},
      {"application/javascript;charset=utf-8", "", true},
      {"text/jscript", "", true},
      {"", "JavaScript", true},
      {"", "javascript1.2", true},
      {"", "JScript", true},
      {"", "VBScript", false},
      {"", "javascriptx", false},
      {"text/vbscript", "JavaScript", false},  // type decides when given
      {"text/template", "", false},
      {"module", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsJavaScript(c.type, c.language), c.js) << c.type << "|" << c.language;
}

TEST(PageReader, SplitsEventSignaturesAndSizes) {
  struct Case {
    const char* signature;
    bool ok;
    const char* name;
    const char* params;
  };
  // The name is trimmed, the parentheses are optional, and an empty name, an unclosed list or any
  // text after the closing parenthesis is refused.
  const Case cases[] = {
      {"LOGOUT(code, msg)", true, "LOGOUT", "code, msg"},
      {" Refresh() ", true, "Refresh", ""},
      {"Refresh", true, "Refresh", ""},
      {"Progress(a,b,c,d,e,f)", true, "Progress", "a,b,c,d,e,f"},
      {"(x)", false, "", ""},
      {"LOGOUT(a", false, "", ""},
      {"LOGOUT(a); evil()", false, "", ""},
      {"LOGOUT(a){", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string name, params;
    ASSERT_EQ(SplitEventSignature(c.signature, &name, &params), c.ok) << c.signature;
    if (!c.ok) continue;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(params, c.params);
  }
  // ParseExtent takes a text, the full extent and a fallback: "50%" of 800 gives 400, a px suffix
  // and leading space are accepted, and an empty or "auto" value gives the fallback 300.
  EXPECT_EQ(ParseExtent("400", 800, 300), 400);
  EXPECT_EQ(ParseExtent(" 120px", 800, 300), 120);
  EXPECT_EQ(ParseExtent("50%", 800, 300), 400);
  EXPECT_EQ(ParseExtent("", 800, 300), 300);
  EXPECT_EQ(ParseExtent("auto", 800, 300), 300);
}

TEST(HostOptions, KeepsTheScriptedUsersOrderAndGroupsFiles) {
  HostOptions o;
  std::string error;
  bool help = false;
  // Answers and actions are kept in argument order; --open-files and --drop each open a group that
  // the following --file values join, and the last bare argument is the page.
  ASSERT_TRUE(ParseHostOptions({"--box", "ok,cancel", "--open-files", "/d", "--file", "a", "--file", "b",
                                "--drop", "/x/1", "--file", "/x/2", "--folder", "/f", "--select", "a",
                                "--press-delete", "--wait", "20", "--eval", "go()", "--stop-after", "300",
                                "--events", "e.jsonl", "--timeout", "9", "--position", "-5,7", "--gui", "page.html"},
                               &o, &error, &help))
      << error;
  EXPECT_EQ(o.page, "page.html");
  EXPECT_EQ(o.eventsFile, "e.jsonl");
  EXPECT_EQ(o.timeoutSeconds, 9u);
  EXPECT_EQ(o.browserLeft, -5);
  EXPECT_EQ(o.browserTop, 7);
  EXPECT_TRUE(o.gui);
  // "ok,cancel" gives two box answers, then the open-files and folder answers make four.
  ASSERT_EQ(o.answers.size(), 4u);
  EXPECT_EQ(o.answers[0].button, plat::kIdOk);
  EXPECT_EQ(o.answers[1].button, plat::kIdCancel);
  EXPECT_EQ(o.answers[2].kind, UserAnswer::Kind::OpenFiles);
  EXPECT_EQ(o.answers[2].path, "/d");
  EXPECT_EQ(o.answers[2].names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.answers[3].kind, UserAnswer::Kind::Folder);
  // Drop, select, press-delete, wait and eval; --stop-after goes to its own list, not to the
  // actions.
  ASSERT_EQ(o.actions.size(), 5u);
  EXPECT_EQ(o.actions[0].paths, (std::vector<std::string>{"/x/1", "/x/2"}));
  EXPECT_EQ(o.actions[1].kind, UserAction::Kind::Select);
  EXPECT_EQ(o.actions[2].kind, UserAction::Kind::PressDelete);
  EXPECT_EQ(o.actions[3].ms, 20u);
  EXPECT_EQ(o.actions[4].text, "go()");
  EXPECT_EQ(o.stopAfterMs, std::vector<uint32_t>{300});

  // Each of these must fail: --file needs an open group and any other option ends it, and an
  // option whose value would be the page or is missing is refused.
  const std::vector<std::vector<std::string>> wrong = {
      {},                                     // no page
      {"a.html", "b.html"},                   // two pages
      {"--box", "maybe", "p.html"},           // no such button
      {"--file", "a", "p.html"},              // --file without a group
      {"--open-files", "/d", "--eval", "x", "--file", "a", "p.html"},  // group ended
      {"--timeout", "-1", "p.html"},
      {"--position", "3", "p.html"},
      {"--wait", "p.html"},                   // the page taken as the value
      {"--bogus", "p.html"},
      {"p.html", "--events"},                 // value missing
  };
  // A page alone is enough, and the GUI stays off unless --gui is given.
  HostOptions plain;
  ASSERT_TRUE(ParseHostOptions({"p.html"}, &plain, &error, &help));
  EXPECT_FALSE(plain.gui);
  for (const auto& args : wrong) {
    HostOptions bad;
    std::string message;
    EXPECT_FALSE(ParseHostOptions(args, &bad, &message, &help)) << ::testing::PrintToString(args);
    // Every refusal must explain itself in the message.
    EXPECT_FALSE(message.empty());
  }
}

TEST(ScriptText, ConvertsBetweenUtf16Cesu8AndUtf8) {
  // Text without surrogates reads the same in CESU-8 and UTF-8, so the round trip keeps it
  // unchanged.
  const std::u16string korean = u"파일 a.txt";
  EXPECT_EQ(Cesu8ToUtf16(Utf16ToCesu8(korean)), korean);
  EXPECT_EQ(Utf16ToUtf8(korean), "파일 a.txt");
  // A pair: the engine's form encodes each unit, the log's form the character.
  const std::u16string clef = u"\U0001D11E";
  // U+1D11E becomes its two surrogates, each written as a 3-byte sequence, 6 bytes in all.
  EXPECT_EQ(Utf16ToCesu8(clef), "\xED\xA0\xB4\xED\xB4\x9E");
  EXPECT_EQ(Cesu8ToUtf16("\xED\xA0\xB4\xED\xB4\x9E"), clef);
  // The reader also accepts the 4-byte UTF-8 form and yields the same surrogate pair.
  EXPECT_EQ(Cesu8ToUtf16("\xF0\x9D\x84\x9E"), clef);  // UTF-8 from a page's source
  EXPECT_EQ(Utf16ToUtf8(clef), "\xF0\x9D\x84\x9E");
  // Broken input never yields broken output.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800') + u"x"), "\xEF\xBF\xBDx");
  // A lead byte cut off at the end of the input becomes one U+FFFD.
  EXPECT_EQ(Cesu8ToUtf16("a\xC3"), u"a\xFFFD");
  // An invalid byte is replaced alone and decoding resumes at the next byte, so 'A' survives.
  EXPECT_EQ(Cesu8ToUtf16("\xFF\x41"), u"\xFFFD" u"A");
}

TEST(EventLog, WritesOneJsonLinePerEventInArgumentOrder) {
  using namespace plat::com;
  VARIANT code = VariantFromI4(70031);
  VARIANT name = VariantFromText(u"a \"b\"\\파일");
  VARIANT lone = VariantFromText(std::u16string(1, u'\xDC00'));
  VARIANT flag = VariantFromBool(true);
  VARIANT empty{};
  // Numbers are written bare, strings are escaped for quotes and backslashes, and Korean stays as
  // raw UTF-8 bytes.
  EXPECT_EQ(EventLog::Line("LOGOUT", {&code, &name}),
            "{\"event\":\"LOGOUT\",\"args\":[70031,\"a \\\"b\\\"\\\\파일\"]}");
  EXPECT_EQ(EventLog::Line("Refresh", {}), "{\"event\":\"Refresh\",\"args\":[]}");
  // A lone surrogate in a string becomes U+FFFD, a boolean is written as true, and an empty
  // VARIANT as null.
  EXPECT_EQ(EventLog::Line("X", {&lone, &flag, &empty}), "{\"event\":\"X\",\"args\":[\"\xEF\xBF\xBD\",true,null]}");
  // Only the two text variants are cleared; the number, boolean and empty ones hold plain values.
  VariantClear(&name);
  VariantClear(&lone);
}

}  // namespace
}  // namespace palum::host

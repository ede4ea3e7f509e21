// The cutter that stands between a tutorial's server HTML and the labels.
#include "ui/tabs/tutorials/html_entities.h"
#include "ui/tabs/tutorials/tutorial_html.h"

#include <gtest/gtest.h>

#include <cmath>

using tutorial_html::Block;
using tutorial_html::parse_tutorial_html;

namespace {

// Text blocks are expected with an empty mode and the value 0. This differs from media, whose mode
// is "auto" when no width applies.
Block html(const char* fragment) { return Block{QStringLiteral("html"), QString::fromUtf8(fragment), {}, 0}; }
// The defaults stand for media without a usable width, so a row gives mode and value only when its
// source sets one, such as "percent", 50. An empty src is a valid expectation: the block is still
// there, with no address.
Block media(const char* kind, const char* src, const char* mode = "auto", double value = 0) {
    return Block{QString::fromUtf8(kind), QString::fromUtf8(src), QString::fromUtf8(mode), value};
}

// Used only for failure messages, one line per block. std::to_string prints six decimals, so a
// width of 50 reads 50.000000, and an empty list prints nothing.
std::string show(const std::vector<Block>& blocks) {
    std::string out;
    for (const auto& b : blocks)
        out += "(" + b.kind.toStdString() + ", " + b.text.toStdString() + ", " + b.mode.toStdString() + ", " +
               std::to_string(b.value) + ")\n";
    return out;
}

// The expected blocks stand in document order. An empty list means that the source holds nothing
// to show, as with bare comments or paragraphs holding only breaks.
struct CutCase {
    const char* name;
    const char* source;
    std::vector<Block> expected;
};

}  // namespace

// Media cuts the text around it even inside open tags, and the pieces are not repaired. "<p>see <a
// ...><img></a> after</p>" leaves "<p>see <a ...>" open before the picture, while the piece behind
// it loses its leading end tag and space and becomes "after</p>".
TEST(TutorialHtml, CutsSourcesIntoTheExpectedBlocks) {
    // Some rows pin rules that are easy to break. An src is decoded twice: "&amp;amp;" becomes
    // "&amp;" in the attribute and then "&". A root-relative src such as "/i.png" stays unresolved
    // in the block, while "rel/a.png" leaves it empty. A refused link costs exactly one end tag,
    // so the nested case keeps one of its two. A video without an end tag hides later text but
    // still lets the next picture through.
    const std::vector<CutCase> cases = {
        {"empty", "", {}},
        {"white space and comments", "  \n<!-- note --> <!DOCTYPE html><?xml x?> ", {}},
        {"empty paragraphs, breaks and no-break spaces", "<p></p><p><br></p>&nbsp;<div>&#160;</div>", {}},
        {"text, a picture alone in a paragraph at 50 %, text",
         "<p>Text one</p><p><img src=\"https://x.example/a.png\" style=\"width: 50%\"></p><p>Text two</p>",
         {html("<p>Text one</p>"), media("img", "https://x.example/a.png", "percent", 50), html("<p>Text two</p>")}},
        {"two pictures in a row", "<p><img src='https://a/1.png'></p><p><img src='https://a/2.png'></p>",
         {media("img", "https://a/1.png"), media("img", "https://a/2.png")}},
        {"a picture inside a link",
         "<p>see <a href=\"https://a.example/\"><img src=\"/i.png\"></a> after</p>",
         {html("<p>see <a href=\"https://a.example/\">"), media("img", "/i.png"), html("after</p>")}},
        {"a picture without a usable src still makes a block",
         "<img><img src='data:image/png;base64,AA'><img src='javascript:x'><img src='rel/a.png'>",
         {media("img", ""), media("img", ""), media("img", ""), media("img", "")}},
        {"src trimmed and an escaped ampersand made plain", "<img src='  https://h/a.png?x=1&amp;amp;y=2 '>",
         {media("img", "https://h/a.png?x=1&y=2")}},
        {"a video with sources and fallback text, then text",
         "<video src='https://v/1.mp4' width='640'><source src='https://v/1.webm'>Your browser</video><p>after</p>",
         {media("video", "https://v/1.mp4", "px", 640), html("<p>after</p>")}},
        {"a video without src", "<video><source src='https://v/1.mp4'></video>", {media("video", "")}},
        {"an unclosed video suppresses all but media",
         "<p>a</p><video src='https://v/1.mp4'>fallback<p>after</p><img src='https://i/2.png'>tail",
         {html("<p>a</p>"), media("video", "https://v/1.mp4"), media("img", "https://i/2.png")}},
        {"a video closed with a slash suppresses nothing", "<video src='https://v/1.mp4'/>after",
         {media("video", "https://v/1.mp4"), html("after")}},
        {"refused links keep their text and swallow their end tag",
         "<a href='mailto:a@b'>m</a> <a href='javascript:alert(1)'>j</a> <a href='#top'>f</a> <a href='x.html'>r</a>",
         {html("m j f r")}},
        {"the next end tag after a refused link is swallowed",
         "<a href='mailto:x'>a <a href='https://b/'>b</a></a>", {html("a <a href=\"https://b/\">b</a>")}},
        {"a link scheme in capitals passes as written", "<a href='HTTPS://Example.com/X'>x</a>",
         {html("<a href=\"HTTPS://Example.com/X\">x</a>")}},
        {"root- and protocol-relative links pass unresolved", "<a href='/local'>l</a><a href='//host/share'>s</a>",
         {html("<a href=\"/local\">l</a><a href=\"//host/share\">s</a>")}},
        {"a target with quote, angle brackets and ampersand is escaped",
         "<a href='https://x/?q=&quot;&lt;&gt;&amp;'>t</a>",
         {html("<a href=\"https://x/?q=&quot;&lt;&gt;&amp;\">t</a>")}},
        {"escaped brackets stay text", "&lt;b&gt;bold&lt;/b&gt; it's", {html("&lt;b&gt;bold&lt;/b&gt; it&#x27;s")}},
        {"script and style lose their tags, their content is text",
         "<script>if (a < b) alert('x')</script><style>p{}</style>",
         {html("if (a &lt; b) alert(&#x27;x&#x27;)p{}")}},
        {"attributes of kept tags dropped", "<p class='c' style='color:red' align='center'>x</p>",
         {html("<p>x</p>")}},
        {"tags outside the kept set dropped, text stays",
         "<h5>h</h5><table><tr><td>a</td><td>b</td></tr></table><font color=red>f</font>",
         {html("hab" "f")}},
        {"a stray end tag inside text stays, leading ones go", "</div></p>  a</p>b",
         {html("a</p>b")}},
        {"iframe, object and embed tags dropped", "<iframe src='https://e/'>i</iframe><object>o</object>",
         {html("io")}},
        {"upper-case tag names", "<P><B>x</B></P>", {html("<p><b>x</b></p>")}},
        {"a lone < and an unterminated tag at the end are text", "a < b <p", {html("a &lt; b &lt;p")}},
        {"line breaks between tags pass", "<ul>\n<li>one</li>\n<li>two</li>\n</ul>",
         {html("<ul>\n<li>one</li>\n<li>two</li>\n</ul>")}},
    };
    for (const auto& c : cases) {
        // The trace adds the row's name to a failure, since all rows share the one comparison
        // below.
        SCOPED_TRACE(c.name);
        const auto got = parse_tutorial_html(QString::fromUtf8(c.source));
        EXPECT_EQ(got, c.expected) << "got:\n" << show(got) << "expected:\n" << show(c.expected);
    }
}

// A usable style width beats the attribute: "width: 25%" with "640" gives percent 25. Percentages
// are held within 1 to 100, so 0 and -5 become 1 and 150 becomes 100. Style pixels have a floor of
// 1 but no cap here, as 1200 shows. As an attribute, a bare number must be whole and positive:
// "2.5", "0" and "640px" all fall back to auto. Numbers that are not finite, such as "1e999%",
// also give auto and are not cut to 100.
TEST(TutorialHtml, MediaWidthRules) {
    struct Case {
        const char* style;
        const char* attr;
        const char* mode;
        double value;
    };
    const std::vector<Case> cases = {
        {"max-width: 100%; width: 300px", "", "px", 300},
        {"width: 300px; width: 40%", "", "percent", 40},
        {"WIDTH : 20 %", "", "percent", 20},
        {"width:0%", "", "percent", 1},
        {"width: 150%", "", "percent", 100},
        {"width: 0.5px", "", "px", 1},
        {"width: 1200px", "", "px", 1200},
        {"border-width: 3px; min-width: 10%", "", "auto", 0},
        {"\u00f1width: 50%", "", "auto", 0},  // a letter of any script before "width"
        {"width: 1.2.3%", "", "auto", 0},
        {"", "60%", "percent", 60},
        {"", " 30 % ", "percent", 30},
        {"", "abc%", "auto", 0},
        {"", "1e2%", "percent", 100},
        {"", "-5%", "percent", 1},
        {"", "nan%", "auto", 0},
        {"", "inf%", "auto", 0},
        {"", "1e999%", "auto", 0},
        {"", "640", "px", 640},
        {"", "0", "auto", 0},
        {"", "-3", "auto", 0},
        {"", "2.5", "auto", 0},
        {"", "640px", "auto", 0},
        {"", "", "auto", 0},
        {"width: 25%", "640", "percent", 25},
    };
    for (const auto& c : cases) {
        // Both inputs go into the trace because many rows leave one of them empty. The std::string
        // is needed, as two character pointers cannot be added.
        SCOPED_TRACE(std::string(c.style) + " | " + c.attr);
        const auto [mode, value] = tutorial_html::_media_spec(QString::fromUtf8(c.style), QString::fromUtf8(c.attr));
        EXPECT_EQ(mode.toStdString(), c.mode);
        EXPECT_DOUBLE_EQ(value, c.value);
        EXPECT_TRUE(std::isfinite(value));
    }
}

// The attribute flag matters for names without a semicolon. In text "&ampx" becomes "&x", but in
// an attribute it stays, so a query such as "a=1&copy=2" survives. The longest matching name wins:
// "&notin;" is one sign, whereas "&notit;" matches only "&not" and leaves "it;". Zero, surrogates
// and numbers above 10FFFF become U+FFFD, and 0x80 and 150 give the euro sign and the en dash.
TEST(TutorialHtml, CharacterReferences) {
    struct Case {
        const char* in;
        bool attribute;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"&amp;&lt;&gt;&quot;&#39;", false, "&<>\"'"},
        {"&amp", false, "&"},
        {"&ampx", false, "&x"},
        {"&ampx", true, "&ampx"},
        {"a=1&copy=2", true, "a=1&copy=2"},
        {"&copy;2026", true, "\u00a92026"},
        {"&#x41;&#65&#X6a;", false, "AAj"},
        {"&#0;&#xD800;&#x110000;", false, "\ufffd\ufffd\ufffd"},
        {"&#x80;&#150;", false, "\u20ac\u2013"},
        {"&#;&#x;", false, "&#;&#x;"},
        {"&notin;&notit;", false, "\u2209\u00acit;"},
        {"&unknown; & ;", false, "&unknown; & ;"},
        {"&NotEqualTilde;", false, "\u2242\u0338"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(tutorial_html::unescape(QString::fromUtf8(c.in), c.attribute).toStdString(), std::string(c.out));
    }
    // The rows above touch only a few names, so the size check catches a table that has lost a
    // large part of its entries.
    EXPECT_GT(html_entities::count(), 2000u);
}

// The base is passed in as an argument, which lets the resolving rules be checked without a login.
TEST(TutorialHtml, AddressRules) {
    using tutorial_html::_absolute_media_url_with_base;
    // The base carries a user, a port and a path on purpose. A root-relative address must keep the
    // first two and drop the path: "/img/a.png" must not end up below /api/desktop.
    const std::optional<QString> base = QStringLiteral("https://user@h.example:8443/api/desktop");
    struct Case {
        const char* in;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"HTTP://A.example/b.png", "HTTP://A.example/b.png"},
        {"  https://a/b.png  ", "https://a/b.png"},
        {"//cdn.example/x.png", "https://cdn.example/x.png"},
        {"/img/a.png", "https://user@h.example:8443/img/a.png"},
        {"/img/a.png?x=1&amp;y=2", "https://user@h.example:8443/img/a.png?x=1&y=2"},
        {"img/a.png", ""},
        {"", ""},
        {"file:///etc/passwd", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // A refused address is expected as an empty string. The conversion makes null and empty
        // look alike, so the rows do not tell them apart.
        EXPECT_EQ(_absolute_media_url_with_base(QString::fromUtf8(c.in), base).toStdString(), std::string(c.out));
    }
    EXPECT_EQ(_absolute_media_url_with_base(QStringLiteral("/x.png"), std::nullopt), QString());
    // A base that is present but yields no usable address counts the same as no base.
    EXPECT_EQ(_absolute_media_url_with_base(QStringLiteral("/x.png"), QStringLiteral("not a url")), QString());
    // Nobody is logged in here: root-relative gives nothing, absolute passes.
    EXPECT_EQ(tutorial_html::_absolute_media_url(QStringLiteral("/x.png")), QString());
    EXPECT_EQ(tutorial_html::_absolute_media_url(QStringLiteral("https://a/x.png")), QStringLiteral("https://a/x.png"));

    // Spaces are trimmed, but a protocol-relative address is returned without a scheme, unlike the
    // media rule above, which turns "//cdn.example/x.png" into an https address.
    EXPECT_EQ(tutorial_html::_safe_http(QStringLiteral(" //host/share ")), QStringLiteral("//host/share"));
    for (const char* refused : {"javascript:alert(1)", "data:text/html,x", "mailto:a@b", "ftp://x/", "#top", "a/b"})
        EXPECT_EQ(tutorial_html::_safe_http(QString::fromUtf8(refused)), QString()) << refused;
}

// Cuts a tutorial's HTML into blocks: runs of text as small rich-text
// fragments (a fixed set of tags, no attributes but checked link targets),
// and every picture and video as a block with its address and width rule.
// Server text never reaches a label as markup it did not pass through here.
#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tutorial_html {

struct Block {
    QString kind;     // "html", "img" or "video"
    QString text;     // the fragment of an "html" block, the src of a media block
    QString mode;     // media: "percent", "px" or "auto"
    double value = 0; // media: percentage, pixels, or 0 for "auto"

    bool operator==(const Block&) const = default;
};

std::vector<Block> parse_tutorial_html(const QString& source);

// Character references resolved (HTML5: named, decimal, hexadecimal). In an
// attribute a legacy name without ";" followed by a letter, digit or "=" is
// left as written, as browsers do.
QString unescape(const QString& text, bool in_attribute = false);

// The address trimmed and resolved when it is http(s), root- or
// protocol-relative; an empty text otherwise.
QString _safe_http(const QString& url);
std::pair<QString, double> _media_spec(const QString& style, const QString& attr);
// An absolute http(s) address for a media src, resolved against the logged-in
// client's server root; empty when none can be made.
QString _absolute_media_url(const QString& url);
// The same, against a given base (the session's API address).
QString _absolute_media_url_with_base(const QString& url, const std::optional<QString>& base);

// The tokenizer the cutter stands on: start tags with attributes, end tags and
// text in source order, no tree and no implied tags.
class HtmlTokenizer {
public:
    using Attributes = std::vector<std::pair<QString, std::optional<QString>>>;
    virtual ~HtmlTokenizer() = default;

    void feed(const QString& source);
    // Reports the text still held.
    virtual void close();

protected:
    virtual void handle_starttag(const QString& tag, const Attributes& attrs) = 0;
    virtual void handle_endtag(const QString& tag) = 0;
    virtual void handle_data(const QString& text) = 0;

private:
    void _emit_text(QString& pending);
    QString _source;
};

class _BlockParser : public HtmlTokenizer {
public:
    std::vector<Block> blocks;
    void close() override;

protected:
    void handle_starttag(const QString& tag, const Attributes& attrs) override;
    void handle_endtag(const QString& tag) override;
    void handle_data(const QString& text) override;

private:
    void _flush();
    void _drop_empty_open();
    QString _start(const QString& tag, const std::vector<std::pair<QString, QString>>& data);

    std::vector<QString> _buf;
    int _skip = 0;
    int _void_a = 0;
};

}  // namespace tutorial_html

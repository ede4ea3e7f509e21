#pragma once
// The grey line of a keyword field's default words: it wraps with its width
// and grows in height as the text needs, never widening its container.

#include <QFont>
#include <QLabel>
#include <QStringList>
#include <QTextDocument>
#include <memory>
#include <nlohmann/json.hpp>

namespace system_config_tab {

// Words of a QStringList in the record's form.
nlohmann::ordered_json _json_list(const QStringList& words);

// Code points of default words the grey line shows at most: a list of any
// length shows its first words (reply_bounds::ROWS_SHOWN at most, each cut
// to a cell's length) and how many more there are.
inline constexpr int _HINT_CHARS = 1000;

// What the grey line shows for a list of words (normalised): its rich text
// (empty: the line hides) and its plain tool tip when a word is cut or left
// out (the words shown, whole). A pure function: made off the GUI thread
// for a record read there.
struct HintText {
    QString html;
    QString tip;
};
HintText _hint_text(QStringList words, bool preserve_spaces = false);

class _GlobalKeywordsHint : public QLabel {
    Q_OBJECT
public:
    static constexpr int _PAD = 2;

    explicit _GlobalKeywordsHint(QWidget* parent = nullptr);

    void set_keywords(const nlohmann::ordered_json& keywords, bool preserve_spaces = false);
    void set_keywords(const QStringList& keywords, bool preserve_spaces = false);
    void set_hint(const HintText& hint);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return _doc_height(width); }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    int _wrap_width() const;
    int _doc_height(int width) const;
    // The height its text needs at a width, shown or not (a table keeps the
    // cells of rows out of view hidden, and still sizes their rows).
    int _text_height(int width) const;
    int _measure_doc_height(int width) const;

    // The last measure: its width, text and font, and the height found.
    mutable int _measured_width = -1;
    mutable QString _measured_text;
    mutable QFont _measured_font;
    mutable int _measured_height = 0;
    mutable std::unique_ptr<QTextDocument> _measure_doc;
    mutable QString _measure_doc_text;
    mutable QFont _measure_doc_font;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// "&", "<" and ">" only: quotation marks stay as they are.
QString _escape_keyword_html(const QString& text);

}  // namespace system_config_tab

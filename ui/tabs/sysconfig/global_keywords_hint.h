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

class _GlobalKeywordsHint : public QLabel {
    Q_OBJECT
public:
    static constexpr int _PAD = 2;

    explicit _GlobalKeywordsHint(QWidget* parent = nullptr);

    void set_keywords(const nlohmann::ordered_json& keywords, bool preserve_spaces = false);
    void set_keywords(const QStringList& keywords, bool preserve_spaces = false);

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

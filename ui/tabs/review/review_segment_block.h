// One editable block of the error-prone review: a title row (the segment's
// label, its parse hints and the hit keywords, with replace buttons when
// there are hits) above an editor that always shows its whole text. Heights
// are computed from the editor document's own layout at the predicted width.
#pragma once

#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>

#include "services/bet_content_check.h"

class QLabel;
class QPushButton;
class QTextEdit;

namespace review_segment_block {

inline constexpr int _BLOCK_H_MARGIN = 10;
inline constexpr int _BLOCK_V_MARGIN = 8;
inline constexpr int _BLOCK_INNER_SPACING = 6;
inline constexpr int _EDITOR_HEIGHT_EXTRA = 4;
inline constexpr int _HINT_MAX_CHARS = 120;
inline constexpr int _HINT_MAX_COUNT = 5;

// The title's rich text; hint texts, label and keywords are escaped.
QString build_title_html(const bet_content_check::ParseIssueSpan& span, const QStringList& hits);

}  // namespace review_segment_block

class _SegmentBlock : public QFrame {
    Q_OBJECT
public:
    _SegmentBlock(const bet_content_check::ParseIssueSpan& span, const QString& block_text,
                  const QStringList& keywords, const QStringList& exclusion, bool is_multi,
                  const multi_segment::MultiSegmentParser* parser, QWidget* parent = nullptr);

    void apply_block_width(int block_width);
    int content_height();
    bet_content_check::SegmentEdit segment_edit() const;

    int _inner_width() const;
    int _label_row_height(int inner_width) const;
    int _editor_text_width(int editor_widget_width) const;
    int _compute_editor_height(int text_width) const;
    int _compute_block_height() const;
    void _sync_editor_height(bool emit_signal = true);
    void _on_editor_text_changed();
    void _apply_replace(const QString& replacement);
    void _restore();

    bet_content_check::ParseIssueSpan _span;
    QString _baseline;
    QStringList _keywords;
    QStringList _exclusion;
    bool _is_multi = false;
    const multi_segment::MultiSegmentParser* _parser = nullptr;
    QStringList _hits;
    QLabel* _lbl = nullptr;
    QTextEdit* editor = nullptr;
    QList<QPushButton*> _action_btns;
    bool _syncing = false;

signals:
    void geometry_changed();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

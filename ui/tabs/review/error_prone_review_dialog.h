// The review of a pasted multi-buyer message before it can be submitted:
// one editable block per problem span, merged back into the whole text on
// "确认并继续". Every other way of closing reports a dismissal.
#pragma once

#include "ui/panels/floating_panel.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

#include "services/bet_content_check.h"

class QLabel;
class QPushButton;
class QScrollArea;
class _SegmentBlock;

namespace error_prone_review {

inline constexpr int _DIALOG_WIDTH = 560;
inline constexpr int _DIALOG_HEIGHT_DEFAULT = 520;
inline constexpr int _DIALOG_HEIGHT_MIN = 420;
inline constexpr int _DIALOG_HEIGHT_MAX = 700;
inline constexpr int _DIALOG_CHROME_EXTRA = 58;
inline constexpr int _DIALOG_HEADER_ROW = 32;
inline constexpr int _DIALOG_FOOTER_ROW = 44;

int _dialog_frame_height(int preferred = _DIALOG_HEIGHT_DEFAULT);

}  // namespace error_prone_review

class BetErrorProneReviewDialog : public FloatingPanel {
    Q_OBJECT
public:
    explicit BetErrorProneReviewDialog(QWidget* parent = nullptr);

    // The parser must outlive the review (the bet-entry screen keeps it).
    void show_review(const QString& full_text, const bet_content_check::ErrorProneReviewOptions& options,
                     const bet_keywords::BetKeywordsConfig& config, const multi_segment::MultiSegmentParser* parser,
                     QWidget* anchor = nullptr);

    void _clear_fields();
    void _on_dismiss();
    int _fields_inner_width() const;
    int _fields_content_height() const;
    int _natural_dialog_height() const;
    int _resolve_dialog_height() const;
    void _remeasure_fields_and_dialog(bool resize_dialog = true);
    void _schedule_remeasure_from_edit();
    void _flush_remeasure_from_edit();
    void _finalize_layout_after_show();
    void _on_confirm();

    QString _full_text;
    QStringList _line_arr;
    QStringList _keywords;
    QStringList _exclusion;
    bool _is_multi = false;
    const multi_segment::MultiSegmentParser* _parser = nullptr;
    std::optional<bet_content_check::ErrorProneReviewOptions> _options;
    QList<QPointer<_SegmentBlock>> _segment_blocks;
    bool _resolving = false;
    bool _remeasure_pending = false;

    QLabel* _title = nullptr;
    QLabel* _intro = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _fields = nullptr;
    class QVBoxLayout* _fields_layout = nullptr;
    QPushButton* _btn_close = nullptr;
    QPushButton* _btn_confirm = nullptr;
    // Remeasures run, for tests and the benchmark.
    int _remeasure_count = 0;

signals:
    void content_resolved(const QString& text);
    void dismissed_without_change();

protected:
    void hideEvent(QHideEvent* event) override;
};

// Before a pasted message naming several customers is submitted while some
// of them do not exist yet: the segments, the missing names and the choice
// between creating them first and submitting unchanged.
#pragma once

#include "ui/panels/floating_panel.h"

#include <QString>

#include "services/multi_segment.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace multi_segment_dialog {

inline constexpr int _PREVIEW_MAX_CHARS = 120;

// One line of a segment's text for the table: line feeds as spaces, cut
// at 120 characters with "..." behind.
QString content_preview(const QString& content);

}  // namespace multi_segment_dialog

class MultiSegmentDialog : public FloatingPanel {
    Q_OBJECT
public:
    explicit MultiSegmentDialog(QWidget* parent = nullptr);

    void set_segment_data(const multi_segment::MultiSegmentResult& data, const QString& role = QStringLiteral("买家"));

    multi_segment::MultiSegmentResult _segment_data;
    QLabel* _info = nullptr;
    QLabel* _warn = nullptr;
    QTableWidget* _table = nullptr;
    QPushButton* _btn_close = nullptr;
    QPushButton* _btn_cancel = nullptr;
    QPushButton* _btn_create = nullptr;
    QPushButton* _btn_ok = nullptr;

signals:
    void confirm_submit();
    void create_and_submit();
};

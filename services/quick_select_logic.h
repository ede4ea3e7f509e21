// Bet lines for "三中三", "三中二" and "二中二" from a short typed selection
// of numbers and an amount (the quick-select pad). Failures come back as
// texts in the results, never as exceptions.
#pragma once

#include "platform/call_stack.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <utility>

namespace quick_select_logic {

struct QuickSelectResult {
    bool success = false;
    QString content;           // success: the bet lines joined with "\n"
    QList<QStringList> groups;  // success: the two-digit number groups
    QString mode;              // success: the type text ("三中三", "三中三三中二", ...)
    QString amount;            // success: as typed
    QString error;             // failure: the reason
};

struct ComboMultilineResult {
    bool success = false;
    QString content;        // success
    int success_count = 0;  // success
    bool has_error = false;  // success
    QString error;          // success: first failed line's error or ""; failure: the reason
};

struct ModeMeta {
    int group_size;
    QString type_text;
    bool combined;
};

// A failure of the private steps, carrying the message shown to the operator.
class QuickSelectError : public std::runtime_error, public call_stack::Traced {
public:
    explicit QuickSelectError(const QString& message);
    QString message() const { return message_; }

private:
    QString message_;
};

QString _clean_input(const QString& text);
// (amount text, numbers text)
std::pair<QString, QString> _extract_amount_and_numbers(const QString& text);
// Two-digit numbers in input order; throws QuickSelectError.
QStringList _parse_numbers(const QString& numbers_str);
// Throws QuickSelectError("未知的投注模式").
ModeMeta _mode_meta(const QString& mode);

QuickSelectResult process_batch_input(const QString& text, const QString& mode);
QuickSelectResult process_combo_input(const QString& text, const QString& mode);
ComboMultilineResult process_combo_multiline(const QString& text, const QString& mode);

}  // namespace quick_select_logic

// Seven boxes for the numbers of one draw: six normal numbers, then the
// special one. Each box checks itself on every change (digits only, 01-49,
// no repeat) and shows the number's attributes under it; a valid box moves
// the focus on after a short delay.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

class SettlementNumbersInput : public QWidget {
    Q_OBJECT
public:
    struct Cell {
        QLineEdit* edit = nullptr;
        QLabel* attr = nullptr;
    };

    static constexpr int BOX_COUNT = 7;
    static constexpr int FOCUS_DELAY_MS = 100;
    static inline const QString MSG_RANGE = QStringLiteral("请输入01-49之间的数字");
    static inline const QString MSG_REPEAT = QStringLiteral("号码重复");

    explicit SettlementNumbersInput(QWidget* parent = nullptr, int input_width = 56, int input_height = 36);

    void clear_inputs();
    // Only a list of exactly seven entries is taken; unusable entries leave their box empty.
    void fill_numbers(const QStringList& numbers);
    void pad_all();
    bool all_numbers_valid() const;
    // Seven two-digit texts, or nullopt (the first bad box gets the focus; a repeat moves none).
    std::optional<QStringList> collect_numbers();
    void focus_first();

    // "normal", "success" or "error"; anything else is "normal".
    static QString _num_edit_qss(const QString& state);
    static void _apply_input_style(QLineEdit* edit, const QString& state);

    std::vector<QLineEdit*> _all_edits() const;
    // The seven boxes' texts, in order.
    QStringList _all_texts() const;
    void _on_number_input(int index);
    void _pad_number_input(int index);
    bool _input_is_error(int index) const;
    void _on_number_return(int index);

    std::vector<Cell> _number_cells;
    bool _filling_numbers = false;

signals:
    void submit_requested();
};

namespace settlement_numbers {
// Digits of `text` (any script's decimal digits as ASCII), others dropped.
QString digits_only(const QString& text);
// The two-digit form of 1..49 from trimmed all-digit text, else nullopt.
std::optional<QString> two_digit(const QString& text);
// Line 1 "07 兔", line 2 "红波 小 单", each trimmed.
QString attribute_text(int number, const QString& zodiac, const QString& wave, const QString& size,
                       const QString& parity);
}  // namespace settlement_numbers

// Entry aids of the bet-entry screen: the quick-select pad's insertions and
// generators, reading typed digits aloud, the paste button, the capture of
// text double-clicked in other programs, and the tab's activation switch.
#include "ui/tabs/bet_entry/bet_tab.h"

#include "app/config.h"
#include "app/values.h"
#include "services/quick_select_logic.h"
#include "services/spoken_words.h"
#include "services/unicode_text.h"
#include "ui/panels/app_message.h"
#include "ui/tabs/bet_entry/bet_tab_support.h"
#include "ui/tabs/review/quick_select_dialog.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <map>

using bet_tab::Json;
using bet_tab_support::guarded;

namespace {

constexpr double SPEECH_DEDUPE_SEC = 0.3;

const std::map<QString, QString>& batch_mode_labels() {
    static const std::map<QString, QString> labels = {{QStringLiteral("3in3"), QStringLiteral("三中三")},
                                                      {QStringLiteral("3in2"), QStringLiteral("三中二")},
                                                      {QStringLiteral("3in3and3in2"), QStringLiteral("三中三三中二")},
                                                      {QStringLiteral("2in2"), QStringLiteral("二中二")}};
    return labels;
}

const std::map<QString, QString>& combo_mode_labels() {
    static const std::map<QString, QString> labels = {
        {QStringLiteral("combo3in3"), QStringLiteral("复式三中三")},
        {QStringLiteral("combo3in2"), QStringLiteral("复式三中二")},
        {QStringLiteral("combo3in3and3in2"), QStringLiteral("复式三中三三中二")},
        {QStringLiteral("combo2in2"), QStringLiteral("复式二中二")}};
    return labels;
}

}  // namespace

// ---------------------------------------------------------------------------
// quick-select pad

void BetTab::_toggle_quick_select() {
    if (!_bet_input_enabled()) {
        if (on_status) on_status(QStringLiteral("请先选择") + _type_label() + QStringLiteral("后再使用快捷选择"));
        return;
    }
    if (!_quick_select) {
        auto* pad = new QuickSelectDialog(window());
        connect(pad, &QuickSelectDialog::keyword_clicked, this,
                [this](const QString& k) { guarded("keyword", [&] { _insert_keyword(k); }); });
        connect(pad, &QuickSelectDialog::batch_mode_clicked, this,
                [this](const QString& m) { guarded("batch", [&] { _on_batch_generate(m); }); });
        connect(pad, &QuickSelectDialog::combo_mode_clicked, this,
                [this](const QString& m) { guarded("combo", [&] { _on_combo_generate(m); }); });
        _quick_select = pad;
        pad->set_controls_enabled(_bet_input_enabled());
    }
    auto* pad = static_cast<QuickSelectDialog*>(_quick_select.data());
    if (pad->isVisible()) {
        pad->hide();
        return;
    }
    pad->show();
    pad->raise();
    pad->_fit_to_content();
    const QPoint corner = btn_quick_select->mapToGlobal(QPoint(0, btn_quick_select->height()));
    pad->move(corner.x(), corner.y() + 4);
}

void BetTab::_insert_keyword(const QString& keyword) {
    if (!_bet_input_enabled()) return;
    QTextCursor cursor = content_text->textCursor();
    _arm_parse_debounce();
    cursor.insertText(keyword);
    content_text->setTextCursor(cursor);
    _speak_typed_text(keyword, Qt::NoModifier, false, true);
    _refocus_bet_content();
}

std::optional<BetTab::SelectedRange> BetTab::_selected_text_range() const {
    const QTextCursor cursor = content_text->textCursor();
    if (!cursor.hasSelection()) return std::nullopt;
    QString text = cursor.selectedText();
    text.replace(QChar(0x2029), QChar('\n'));
    return SelectedRange{text, cursor.selectionStart(), cursor.selectionEnd()};
}

void BetTab::_replace_selected_text(int start, int end, const QString& new_text) {
    QTextCursor cursor(content_text->document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.insertText(new_text);
    cursor.clearSelection();
    cursor.setPosition(start + static_cast<int>(new_text.size()));
    content_text->setTextCursor(cursor);
    _on_content_changed();
}

std::optional<BetTab::SelectedRange> BetTab::_generator_selection(const QString& hint) {
    if (!_bet_input_enabled()) {
        if (on_status) on_status(QStringLiteral("请先选择买家后再使用此功能"));
        return std::nullopt;
    }
    auto range = _selected_text_range();
    if (!range || unicode_text::trim(range->selected_text).isEmpty()) {
        if (on_status) on_status(hint);
        _refocus_bet_content();
        return std::nullopt;
    }
    return range;
}

void BetTab::_refuse_generated(const SelectedRange& range, const QString& error) {
    if (on_status) on_status(error.isEmpty() ? QStringLiteral("处理失败") : error);
    QTextCursor cursor(content_text->document());
    cursor.setPosition(range.start);
    cursor.setPosition(range.end, QTextCursor::KeepAnchor);
    content_text->setTextCursor(cursor);
    _refocus_bet_content();
}

void BetTab::_on_batch_generate(const QString& mode) {
    const auto range = _generator_selection(QStringLiteral("请先在文本框中选中要生成的内容（如：3 24 33各10）"));
    if (!range) return;
    const quick_select_logic::QuickSelectResult result =
        quick_select_logic::process_batch_input(unicode_text::trim(range->selected_text), mode);
    if (!result.success) {
        _refuse_generated(*range, result.error);
        return;
    }
    _replace_selected_text(range->start, range->end, result.content);
    auto label = batch_mode_labels().find(mode);
    const QString mode_text = label != batch_mode_labels().end() ? label->second : result.mode;
    int group_count = static_cast<int>(result.groups.size());
    if (mode == QStringLiteral("3in3and3in2")) group_count *= 2;
    if (on_status)
        on_status(QStringLiteral("成功生成 ") + QString::number(group_count) + QStringLiteral(" 组") + mode_text +
                  QStringLiteral("号码"));
    _refocus_bet_content();
}

void BetTab::_on_combo_generate(const QString& mode) {
    const auto range = _generator_selection(QStringLiteral("请先在文本框中选中要生成复式的号码（如：3 24 33 45各10）"));
    if (!range) return;
    // Read line by line with blank lines kept: the selection goes untrimmed.
    const quick_select_logic::ComboMultilineResult result =
        quick_select_logic::process_combo_multiline(range->selected_text, mode);
    if (!result.success) {
        _refuse_generated(*range, result.error);
        return;
    }
    _replace_selected_text(range->start, range->end, result.content);
    auto label = combo_mode_labels().find(mode);
    const QString mode_text = label != combo_mode_labels().end() ? label->second : QString();
    QString status = QStringLiteral("成功处理 ") + QString::number(result.success_count) + QStringLiteral(" 行") + mode_text;
    if (result.has_error)
        status += QStringLiteral("号码，部分行处理失败：") + result.error;
    else
        status += QStringLiteral("号码");
    if (on_status) on_status(status);
    _refocus_bet_content();
}

void BetTab::_refocus_bet_content() {
    QPointer<BetTab> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) guarded("refocus", [&] { self->_apply_bet_content_focus(); });
    });
}

void BetTab::_apply_bet_content_focus() {
    if (QWidget* top = window()) {
        top->activateWindow();
        top->raise();
    }
    content_text->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------
// digit speech

void BetTab::_install_digit_speech_switch() {
    chk_digit_speech = new QCheckBox(QStringLiteral("朗读"), chk_external_dbl_paste->parentWidget());
    chk_digit_speech->setObjectName(QStringLiteral("chkDigitSpeech"));
    chk_digit_speech->setToolTip(QStringLiteral("开启后，手动输入会读出来。粘贴和监听双击粘进来的内容不读"));
    auto* box = qobject_cast<QBoxLayout*>(bet_tab::_layout_containing(chk_external_dbl_paste));
    if (!box) return;
    box->insertWidget(box->indexOf(chk_external_dbl_paste) + 1, chk_digit_speech);
    const QSignalBlocker block(chk_digit_speech);
    chk_digit_speech->setChecked(values::get(config::load_config(), "digit_speech") == true);
}

void BetTab::_warm_digit_speaker() {
    if (_digit_speaker_failed || !chk_digit_speech->isChecked() || _digit_speaker) return;
    try {
        _digit_speaker = entry_aids::speaker_factory()(this);
        if (!_digit_speaker) throw entry_aids::SpeakerUnavailable("no speaker");
    } catch (...) {
        _digit_speaker.reset();
        _digit_speaker_failed = true;
        if (on_status) on_status(QStringLiteral("朗读不可用"));
    }
}

void BetTab::_on_digit_speech_toggled(bool checked) {
    // A setting that cannot be written must not end the program: the box
    // keeps its new state and the operator is told.
    try {
        config::Record cfg = config::load_config();
        cfg["digit_speech"] = checked;
        config::save_config(cfg);
    } catch (const std::exception& e) {
        app_message::error(this, QStringLiteral("保存设置失败"), values::q(e.what()));
    }
    if (checked) {
        _warm_digit_speaker();
        if (on_status) on_status(QStringLiteral("已开启朗读"));
    } else {
        if (_digit_speaker) _digit_speaker->stop();
        if (on_status) on_status(QStringLiteral("已关闭朗读"));
    }
}

void BetTab::_speak_typed_text(const QString& text, Qt::KeyboardModifiers modifiers, bool from_ime, bool in_order) {
    if (!chk_digit_speech || !chk_digit_speech->isChecked()) return;
    if (!content_text->isEnabled() || content_text->isReadOnly()) return;
    const double now = entry_aids::monotonic_seconds()();
    if (from_ime) {
        if (!text.isEmpty() && text == _last_key_text && now - _last_key_at < SPEECH_DEDUPE_SEC) return;
        _last_ime_commit = text;
        _last_ime_at = now;
    } else {
        if (!text.isEmpty() && text == _last_ime_commit && now - _last_ime_at < SPEECH_DEDUPE_SEC) {
            _last_ime_commit.clear();
            return;
        }
        _last_key_text = text;
        _last_key_at = now;
    }
    const QStringList words = spoken_words::spoken_pieces(text, modifiers);
    if (words.isEmpty()) return;
    _warm_digit_speaker();
    if (!_digit_speaker) return;
    if (in_order)
        _digit_speaker->speak_sequence(words);
    else
        _digit_speaker->speak_words(words);
}

// ---------------------------------------------------------------------------
// paste, tab activation, Ctrl+S

void BetTab::_paste_clipboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    const QString text = clipboard->text();
    if (text.isEmpty()) return;
    content_text->setPlainText(text);
    content_text->setFocus(Qt::OtherFocusReason);
}

void BetTab::set_main_tab_active(bool active) {
    _main_tab_active = active;
    if (_submit_shortcut) _submit_shortcut->setEnabled(active);
    _sync_external_dblclick_listener();
}

void BetTab::_submit_by_shortcut() {
    if (_main_tab_active && btn_submit->isEnabled()) do_submit();
}

// ---------------------------------------------------------------------------
// double-click capture

bool BetTab::_external_dbl_paste_armed() const {
    return entry_aids::capture_available() && _main_tab_active && chk_external_dbl_paste->isChecked();
}

void BetTab::_on_external_dbl_paste_toggled(bool checked) {
    if (checked && !entry_aids::capture_available()) {
        const QSignalBlocker block(chk_external_dbl_paste);
        chk_external_dbl_paste->setChecked(false);
        return;
    }
    if (on_status)
        on_status(checked ? QStringLiteral("已开启监听双击：请在软件外双击选中文字（需先选择买家/上家）")
                          : QStringLiteral("已关闭监听双击"));
    _sync_external_dblclick_listener();
}

void BetTab::_sync_external_dblclick_listener() {
    if (_external_dbl_paste_armed()) {
        _ensure_external_dblclick_hook();
        if (_external_dblclick_hook) _external_dblclick_hook->set_enabled(true);
        return;
    }
    if (_external_dblclick_hook) _external_dblclick_hook->set_enabled(false);
    if (!chk_external_dbl_paste->isChecked()) _stop_external_double_click_paste();
}

void BetTab::_ensure_external_dblclick_hook() {
    if (_external_dblclick_hook || _external_hook_installed) return;
    _external_hook_installed = true;
    try {
        QPointer<BetTab> self(this);
        _external_dblclick_hook = entry_aids::capture_hook_factory()(
            [self] {
                if (self) guarded("double click", [&] { self->_on_external_double_click_triggered(); });
            },
            window());
        if (!_external_dblclick_hook) throw std::runtime_error("no capture hook");
        _external_dblclick_hook->start([self](bool ok) {
            if (!self) return;
            // The hook may be discarded from inside its own notice: later.
            QTimer::singleShot(0, self, [self, ok] {
                if (self) guarded("hook started", [&] { self->_on_external_hook_started(ok); });
            });
        });
    } catch (const std::exception& e) {
        _stop_external_double_click_paste();
        {
            const QSignalBlocker block(chk_external_dbl_paste);
            chk_external_dbl_paste->setChecked(false);
        }
        const QString text = values::q(e.what());
        if (on_status) on_status(QStringLiteral("监听双击异常：") + text);
        app_message::warning(window(), QStringLiteral("监听双击"), text);
    }
}

void BetTab::_on_external_hook_started(bool ok) {
    if (!chk_external_dbl_paste->isChecked()) return;
    if (ok) {
        if (on_status) on_status(QStringLiteral("监听双击已就绪"));
        return;
    }
    _stop_external_double_click_paste();
    {
        const QSignalBlocker block(chk_external_dbl_paste);
        chk_external_dbl_paste->setChecked(false);
    }
    if (on_status) on_status(QStringLiteral("监听双击启动失败"));
    app_message::warning(window(), QStringLiteral("监听双击"),
                         QStringLiteral("未能安装全局鼠标监听。\n请取消勾选后重新勾选；若仍失败，请使用「粘贴」按钮。"));
}

void BetTab::_stop_external_double_click_paste() {
    if (_external_dblclick_hook) {
        try {
            _external_dblclick_hook->stop();
        } catch (...) {
        }
        _external_dblclick_hook.reset();
    }
    _external_hook_installed = false;
}

void BetTab::_on_external_double_click_triggered() {
    if (!_external_dbl_paste_armed()) return;
    if (!selected_customer_id || unicode_text::trim(selected_customer_name).isEmpty()) {
        if (on_status) on_status(QStringLiteral("请先在列表中选择买家/上家，再在外部双击复制文本"));
        return;
    }
    if (_external_dblclick_hook) _external_dblclick_hook->set_busy(true);
    if (on_status) on_status(QStringLiteral("正在复制外部选区…"));
    QPointer<BetTab> self(this);
    entry_aids::external_copy()([self] {
        if (self) guarded("external copy", [&] { self->_finish_external_double_click_paste(); });
    });
}

void BetTab::_finish_external_double_click_paste() {
    entry_aids::CaptureHook* hook = _external_dblclick_hook.get();
    struct ClearBusy {
        BetTab* tab;
        entry_aids::CaptureHook* hook;
        ~ClearBusy() {
            // Only the hook of the copy's start, and only if it still exists.
            if (hook && tab->_external_dblclick_hook.get() == hook) {
                try {
                    hook->set_busy(false);
                } catch (...) {
                }
            }
        }
    } clear_busy{this, hook};
    if (!_external_dbl_paste_armed()) return;
    if (!selected_customer_id) return;
    const QString text = entry_aids::read_clipboard_text();
    if (text.isEmpty()) {
        if (on_status) on_status(QStringLiteral("未复制到文本，请在外部窗口双击选中文字后再试"));
        return;
    }
    _append_order_content_block(entry_aids::format_order_content_with_customer(selected_customer_name, text));
    entry_aids::clear_clipboard_text();
    if (on_status) on_status(QStringLiteral("已追加到下单内容（") + selected_customer_name + QStringLiteral("）"));
}

void BetTab::_append_order_content_block(const QString& block_text) {
    QString text = block_text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    if (unicode_text::trim(text).isEmpty()) return;
    QTextCursor cursor(content_text->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    cursor.movePosition(QTextCursor::End);
    content_text->setTextCursor(cursor);
}

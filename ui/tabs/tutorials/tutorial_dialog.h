// The tutorials window ("新手教程"): the list of published tutorials and the
// chosen one as native blocks (rich-text labels, pictures fetched in the
// background, embedded videos). Loaded anew on every opening; only the newest
// reply counts.
#pragma once

#include "ui/screen_api/main_tabs.h"
#include "ui/rules/load_queue.h"
#include "ui/panels/floating_panel.h"
#include "ui/tabs/tutorials/tutorial_html.h"

#include <QImage>
#include <QLabel>
#include <QList>
#include <QScrollArea>
#include <QSize>

#include <optional>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <utility>
#include <vector>

class QListWidget;
class QListWidgetItem;
class QNetworkAccessManager;
class QNetworkReply;
class QVBoxLayout;
class _VideoBlock;

namespace tutorial_dialog {

inline constexpr int _MEDIA_COLUMN = 800;
// Code points of a tutorial's text the body lays out (a longer text is cut on
// the list's worker: laying out a megabyte holds the window for seconds).
inline constexpr int _BODY_CHARS = 5000;

// Opens a link of a tutorial: resolved like a media address, and only an
// http(s) result reaches the browser. False when nothing was opened.
bool open_tutorial_link(const QString& target);

// The first opening's size for a screen's available area (none: no screen).
QSize reveal_size(const std::optional<QSize>& available);

// Shows a corner window: the first time at reveal_size for its screen,
// centred on its parent; later where the user left it.
void reveal_window(FloatingPanel& window, bool& placed);

}  // namespace tutorial_dialog

class _ImageBlock : public QLabel {
    Q_OBJECT
public:
    explicit _ImageBlock(QWidget* parent = nullptr);
    int natural_width() const;
    void set_source_image(const QImage& image);
    void set_failed(const QString& text);
    void set_display_width(int width);
    bool has_image() const { return _image.has_value(); }
    int display_width() const { return _width; }

private:
    void _apply();
    std::optional<QImage> _image;
    int _width = 0;
};

class TutorialBody : public QScrollArea {
    Q_OBJECT
public:
    using Block = tutorial_html::Block;
    explicit TutorialBody(QWidget* parent = nullptr);

    void set_html(const QString& source, const QString& empty_text = QStringLiteral("这篇教程没有正文。"));
    void reflow();
    void pause_others(QWidget* current);
    static int _media_width(const QString& mode, double value, int natural);

    const std::vector<std::pair<Block, QWidget*>>& items() const { return _items; }
    int running_downloads() const { return int(_replies.size()); }
    QWidget* inner() const { return _inner; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* _make(const Block& block);
    void _load_image(_ImageBlock* block, const QString& src);

    std::vector<std::pair<Block, QWidget*>> _items;
    QList<QNetworkReply*> _replies;
    QNetworkAccessManager* _nam = nullptr;
    QWidget* _inner = nullptr;
    QVBoxLayout* _layout = nullptr;
};

class TutorialDialog : public FramelessResizeMixin, public main_tabs::CornerDialogApi {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    explicit TutorialDialog(QWidget* parent = nullptr);

    QWidget* widget() override { return this; }
    void open_dialog() override;

    // For tests and the look.
    QListWidget* list() const { return _list; }
    QLabel* title_label() const { return _title; }
    QLabel* meta_label() const { return _meta; }
    TutorialBody* body() const { return _body; }
    QLabel* rest_note() const { return _rest; }
    long long selected_id() const { return _selected_id; }
    std::uint64_t load_generation() const { return static_cast<std::uint64_t>(_loads.sent()); }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void _reveal();
    bool _closed_by_server(std::exception_ptr error, const QString& text);
    void _remember_selection();
    void _load();
    static Json _request_list();
    void _on_loaded(const Json& reply);
    void _fill(const Json& rows);
    void _show_current(QListWidgetItem* current, QListWidgetItem* previous = nullptr);
    void _on_failure(std::exception_ptr error);

    std::map<long long, Json> _tutorials;
    // The list's loads (no parameters: the list is the tenant's whole list).
    load_queue::LoadQueue<int, Json> _loads;
    long long _selected_id = 0;
    bool _placed = false;
    QWidget* _header_wrap = nullptr;
    QListWidget* _list = nullptr;
    // "另有 N 项未显示" under the list when the server listed more.
    QLabel* _rest = nullptr;
    QLabel* _title = nullptr;
    QLabel* _meta = nullptr;
    TutorialBody* _body = nullptr;
};

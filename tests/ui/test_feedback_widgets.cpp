// The feedback window's building blocks: text and file helpers, the editor
// through real paste and drop events, the upload row and the list delegate.
#include "tests/support/test_paths.h"
#include "ui/tabs/feedback/feedback_dialog.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace feedback_dialog;

namespace {

// Pins down the helper functions with tables of inputs and expected results, then drives the
// widgets built on them. The editor receives clipboard and drop data and answers with the
// local_files signal, while pictures without a file become temporary files that it lists until
// take_temps() hands them over. Whoever takes them has to delete them, as the tests do. The upload
// row is checked through its label and bar after each progress call, and the list delegate by
// counting pixels of exact colours in a rendered list.
QString u8(const char* s) { return QString::fromUtf8(s); }

QImage picture(int w, int h, QColor color = Qt::red) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Creates a file whose content is a single byte by default, so a name such as a.png does not make
// it a real picture; the tests using it depend on its name and existence. The QFile is closed as
// the function returns, so the data is on disk for the caller.
QString write_file(const QString& dir, const QString& name, const QByteArray& data = "x") {
    const QString path = dir + u'/' + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
}

}  // namespace

TEST(FeedbackHelpers, ShortTimeAndSplitBody) {
    // Input is trimmed, and from 16 characters on, positions 5 to 15 are kept: 2024-05-06 07:08:09
    // gives 05-06 07:08. Fifteen characters come back unchanged, while 1234567890123456 loses its
    // first five and gives 67890123456. The emoji row shows that code points are counted, so no
    // surrogate pair is cut in half.
    struct {
        const char* in;
        const char* out;
    } times[] = {{"2024-05-06 07:08:09", "05-06 07:08"}, {"2024-05-06T07:08:09", "05-06T07:08"},
                 {"2024-05-06", "2024-05-06"},           {"  2024-05-06 07:08:09  ", "05-06 07:08"},
                 {"", ""},                               {"123456789012345", "123456789012345"},
                 {"1234567890123456", "67890123456"},    {"😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀😀😀😀😀"}};
    for (const auto& c : times) EXPECT_EQ(_short_time(u8(c.in)), u8(c.out)) << c.in;

    // Every line break of the set separates links; other lines are dropped.
    const QString breaks[] = {u8("\n"), u8("\r"), u8("\r\n"), u8("\v"), u8("\f"), QString(QChar(0x1C)),
                              QString(QChar(0x1D)), QString(QChar(0x1E)), QString(QChar(0x85)),
                              QString(QChar(0x2028)), QString(QChar(0x2029))};
    for (const QString& br : breaks) {
        // The body is the trimmed text before the first marker. After it each line is trimmed and
        // kept if it starts with a lower-case http or https scheme, so the words, the upper-case
        // scheme, the second marker and the ftp line drop out. The repeated first link stays, in
        // order. A break of two characters gives at most an extra empty line, which is dropped as
        // well.
        const QString text = u8("  看这里 ") + u8("[附件]") + br + u8("http://a/1.png") + br + u8("  plain words") +
                             br + br + u8("   https://b/2.mp4  ") + br + u8("HTTP://c/3.png") + br +
                             u8("[附件]") + br + u8("ftp://d/4.png") + br + u8("http://a/1.png");
        const auto [body, urls] = _split_body(text);
        EXPECT_EQ(body, u8("看这里"));
        EXPECT_EQ(urls, (QStringList{u8("http://a/1.png"), u8("https://b/2.mp4"), u8("http://a/1.png")}))
            << int(br.at(0).unicode());
    }
    // Without a marker the whole trimmed text is the body and the link list is empty; with a
    // marker alone both are empty.
    EXPECT_EQ(_split_body(u8("  只有文字 \n")), std::make_pair(u8("只有文字"), QStringList{}));
    EXPECT_EQ(_split_body(u8("[附件]")), std::make_pair(QString(), QStringList{}));
    // Two links on one line are not split apart; the line is taken whole.
    EXPECT_EQ(_split_body(u8("x[附件]http://a/b.png")).second, QStringList{u8("http://a/b.png")});
}

TEST(FeedbackHelpers, LinkAndFileKinds) {
    // The extension is compared without regard to case after everything from the first question
    // mark is cut off. A fragment is not cut, so a.png#top does not count as a picture, and an
    // extension inside the query does not count either.
    struct {
        const char* url;
        bool image;
    } links[] = {{"http://h/A.JPG", true},        {"http://h/a.png?w=200", true}, {"http://h/a.png#top", false},
                 {"http://h/a.mp4", false},       {"http://h/a?f=b.jpg", false},  {"http://h/a.webp", true},
                 {"http://h/a.jpeg?x=1?y", true}, {"http://h/a.bmp", false}};
    for (const auto& c : links) EXPECT_EQ(_is_image_url(u8(c.url)), c.image) << c.url;

    // The last suffix decides, so a.png.txt is neither kind. A name that is nothing but leading
    // dots and a suffix, such as .mp4 or ..png, has no extension at all. Unknown kinds come back
    // as an empty string, not as an error.
    struct {
        const char* path;
        const char* kind;
    } files[] = {{"photo.PNG", "image"},  {"a.PNG", "image"},        {"/x/clip.WebM", "video"}, {".mp4", ""},
                 {"/x/.png", ""},         {"a.png.txt", ""},         {"/dir.png/noext", ""},    {"noext", ""},
                 {"C:\\p\\a.JPEG", "image"}, {"C:\\d.mp4\\file", ""}, {"..png", ""},           {"/x/a.gif", "image"},
                 {"b.mp4", "video"}};
    for (const auto& c : files) EXPECT_EQ(_file_kind(u8(c.path)), u8(c.kind)) << c.path;

    // Only web addresses are fetched or played.
    EXPECT_TRUE(_is_web_url(u8("https://h/a.png")));
    // The scheme is matched in any case here, unlike in _split_body, where an upper-case one is
    // dropped.
    EXPECT_TRUE(_is_web_url(u8("HTTP://h/a.png")));
    EXPECT_FALSE(_is_web_url(u8("file:///etc/passwd.png")));
    EXPECT_FALSE(_is_web_url(u8("file://server/share/a.png")));
    EXPECT_FALSE(_is_web_url(u8("/tmp/a.png")));
    EXPECT_FALSE(_is_web_url(u8("qrc:/a.png")));
    // A web scheme is not enough; the address needs a host as well.
    EXPECT_FALSE(_is_web_url(u8("http:///nohost.png")));
}

TEST(FeedbackHelpers, SizeTextRoundsHalvesToEven) {
    // Whole KB are rounded with exact halves going to the even number: 1536 bytes are 1.5 KB and
    // give 2, 2560 are 2.5 and also give 2, 3584 are 3.5 and give 4. The unit is chosen from the
    // byte count before rounding, so 1048575 reads 1024 KB and not 1.0 MB. MB is the largest unit
    // in the table, hence 3000.0 MB.
    struct {
        qint64 bytes;
        const char* text;
    } cases[] = {{0, "0 B"},           {512, "512 B"},          {1023, "1023 B"},          {1024, "1 KB"},
                 {1536, "2 KB"},       {2560, "2 KB"},          {3584, "4 KB"},            {1048575, "1024 KB"},
                 {1048576, "1.0 MB"},  {1572864, "1.5 MB"},     {5 * 1048576, "5.0 MB"},   {80LL * 1048576, "80.0 MB"},
                 // 1.25 and 1.75 MB: exact halves of a tenth go to the even digit.
                 {1310720, "1.2 MB"},  {1835008, "1.8 MB"},     {3000LL * 1048576, "3000.0 MB"}};
    for (const auto& c : cases) EXPECT_EQ(_size_text(c.bytes), u8(c.text)) << c.bytes;
}

TEST(FeedbackHelpers, MimeDataAndTemporaryPictures) {
    testsupport::TempDir tmp;
    const QString dir = QString::fromStdString(tmp.path());
    const QString a = write_file(dir, u8("a.png"));
    // A folder with a picture's name, to show that the name alone does not make a path count as a
    // file.
    QDir(dir).mkdir(u8("folder.png"));

    QMimeData text_only;
    text_only.setText(u8("hello"));
    EXPECT_FALSE(_mime_image(&text_only));
    EXPECT_FALSE(_mime_image(nullptr));
    // Here the data does carry an image entry, but the picture in it is null, which has to count
    // as no picture.
    QMimeData null_image;
    null_image.setImageData(QImage());
    EXPECT_FALSE(_mime_image(&null_image));
    QMimeData real;
    real.setImageData(picture(4, 3));
    ASSERT_TRUE(_mime_image(&real));
    EXPECT_EQ(_mime_image(&real)->size(), QSize(4, 3));

    QMimeData urls;
    urls.setUrls({QUrl::fromLocalFile(a), QUrl(u8("https://h/x.png")), QUrl::fromLocalFile(dir + u8("/folder.png")),
                  QUrl::fromLocalFile(dir + u8("/gone.png")), QUrl::fromLocalFile(a)});
    // The web address, the folder and the missing file are left out. The order stays and the file
    // named twice is returned twice, so duplicates are not removed at this stage.
    EXPECT_EQ(_local_paths(&urls), (QStringList{a, a}));
    EXPECT_TRUE(_local_paths(&text_only).isEmpty());
    EXPECT_TRUE(_local_paths(nullptr).isEmpty());

    // Saving the same picture twice must give two names, or the second attachment would overwrite
    // the first. The files lie in the system's temporary folder and stay there until removed, as
    // is done below.
    const QString p1 = _save_temp_image(picture(10, 8));
    const QString p2 = _save_temp_image(picture(10, 8));
    ASSERT_FALSE(p1.isEmpty());
    EXPECT_NE(p1, p2);
    EXPECT_TRUE(p1.endsWith(u8(".png")));
    EXPECT_EQ(QFileInfo(p1).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    QImageReader reader(p1);
    EXPECT_EQ(reader.format(), QByteArray("png"));
    EXPECT_EQ(reader.read().size(), QSize(10, 8));
    QFile::remove(p1);
    QFile::remove(p2);

    // A picture that cannot be written leaves no file behind.
    const QStringList before = QDir(QDir::tempPath()).entryList({u8("feedback_*.png")});
    EXPECT_EQ(_save_temp_image(QImage()), QString());
    EXPECT_EQ(QDir(QDir::tempPath()).entryList({u8("feedback_*.png")}), before);
}

TEST(FeedbackHelpers, ViewerSizes) {
    // With a screen, the limit is its size less 80 each way: on 1366 x 728 the 4000 x 3000 picture
    // gets 648 of height and, at 4:3, 864 of width. The very wide one is 1286 wide and would be
    // about 6 high, so the lower bound of 220 applies. Fractions are cut: 960 * 16 / 9 = 1706.67
    // gives 1706. Without a screen the 300 x 200 picture still gets the minimum of 320 x 220, and
    // an empty one 480 x 320.
    struct {
        QSize image;
        std::optional<QSize> screen;
        QSize window;
    } cases[] = {{{1920, 1080}, QSize(1920, 1040), {1706, 960}}, {{200, 100}, QSize(2560, 1400), {480, 240}},
                 {{100, 400}, QSize(2560, 1400), {320, 400}},    {{4000, 3000}, QSize(1366, 728), {864, 648}},
                 {{300, 200}, std::nullopt, {320, 220}},         {{0, 0}, QSize(2560, 1400), {480, 320}},
                 {{20000, 100}, QSize(1366, 728), {1286, 220}}};
    for (const auto& c : cases) EXPECT_EQ(_viewer_size(c.image, c.screen), c.window) << c.image.width();
}

// ---------------- the editor ----------------

namespace {

// What the editor announced. Paths add up over several signals while the temporaries show the last
// one, so the tests assign an empty value before each new case.
struct Received {
    QStringList paths;
    QStringList temps_at_emit;
};

// The lambda holds a reference to got, which must stay alive for as long as the editor can emit.
void watch(_FeedbackEditor& editor, Received& got) {
    QObject::connect(&editor, &_FeedbackEditor::local_files, &editor, [&](const QStringList& paths) {
        got.paths << paths;
        // The window takes the temporaries inside the emission.
        got.temps_at_emit = editor.temps();
    });
}

void paste(_FeedbackEditor& editor, QMimeData* data) {
    // The clipboard takes ownership of the data, so callers allocate it with new and do not delete
    // it. The drop helper differs: its events just point at the data, which may live on the stack.
    QApplication::clipboard()->setMimeData(data);
    editor.setFocus();
    editor.paste();
}

// A drop delivered as the window system would: enter, then drop.
bool drop(_FeedbackEditor& editor, const QMimeData& data) {
    // A scroll area receives its drag events on the viewport, so sending them to the editor itself
    // would bypass the usual path. sendEvent returns after the event is handled, so results can be
    // checked straight away.
    QWidget* target = editor.viewport();
    const QPointF at(10, 10);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent ev(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &ev);
    return ev.isAccepted();
}

}  // namespace

TEST(FeedbackEditor, PasteTriesThePictureFirstAndDropTheFiles) {
    testsupport::TempDir tmp;
    const QString dir = QString::fromStdString(tmp.path());
    const QString a = write_file(dir, u8("a.png")), b = write_file(dir, u8("b.mp4"));

    _FeedbackEditor editor;
    EXPECT_EQ(editor.placeholderText(), u8("请描述您的问题，支持图片粘贴及拖拽"));
    EXPECT_EQ(editor.minimumHeight(), 180);
    EXPECT_TRUE(editor.acceptDrops());
    Received got;
    watch(editor, got);

    // A screenshot with text: the picture is attached, no text inserted.
    auto* shot = new QMimeData;
    shot->setImageData(picture(30, 20));
    shot->setText(u8("ignored"));
    paste(editor, shot);
    ASSERT_EQ(got.paths.size(), 1);
    // The temporary file is already listed when the signal goes out. If it were added afterwards,
    // a receiver taking the temporaries inside its slot would miss it.
    EXPECT_EQ(got.temps_at_emit, got.paths);
    EXPECT_EQ(editor.toPlainText(), QString());
    // Taking the set also empties it, so responsibility for deleting a file passes on exactly
    // once; the second call finds nothing.
    const QSet<QString> temps = editor.take_temps();
    EXPECT_EQ(temps, QSet<QString>{got.paths[0]});
    EXPECT_TRUE(editor.take_temps().isEmpty());
    EXPECT_EQ(QImage(got.paths[0]).size(), QSize(30, 20));
    QFile::remove(got.paths[0]);

    // Copied files with nothing but their addresses: announced like a drop.
    got = {};
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    paste(editor, files);
    EXPECT_EQ(got.paths, (QStringList{a, b}));
    EXPECT_EQ(editor.toPlainText(), QString());
    // A file manager's own text repeating the paths is still only files.
    got = {};
    auto* manager = new QMimeData;
    manager->setUrls({QUrl::fromLocalFile(a)});
    manager->setText(a + u8("\n"));
    paste(editor, manager);
    EXPECT_EQ(got.paths, QStringList{a});

    // Text that carries addresses among other words is text.
    got = {};
    auto* words = new QMimeData;
    words->setUrls({QUrl::fromLocalFile(a)});
    words->setText(u8("see ") + a);
    paste(editor, words);
    EXPECT_TRUE(got.paths.isEmpty());
    EXPECT_EQ(editor.toPlainText(), u8("see ") + a);
    // The base editor inserted the words; without clearing, the next comparison would see them
    // too.
    editor.clear();
    auto* web = new QMimeData;
    web->setText(u8("http://h/x.png 打不开"));
    paste(editor, web);
    EXPECT_TRUE(got.paths.isEmpty());
    EXPECT_EQ(editor.toPlainText(), u8("http://h/x.png 打不开"));
    editor.clear();

    // A drop with files and a picture gives the files; the picture is not written.
    got = {};
    QMimeData both;
    both.setUrls({QUrl::fromLocalFile(a)});
    both.setImageData(picture(5, 5));
    EXPECT_TRUE(drop(editor, both));
    EXPECT_EQ(got.paths, QStringList{a});
    EXPECT_TRUE(editor.temps().isEmpty());
    // A dropped picture alone becomes a temporary file.
    got = {};
    QMimeData dropped;
    dropped.setImageData(picture(7, 6));
    EXPECT_TRUE(drop(editor, dropped));
    ASSERT_EQ(got.paths.size(), 1);
    EXPECT_EQ(got.temps_at_emit, got.paths);
    EXPECT_EQ(editor.take_temps(), QSet<QString>{got.paths[0]});
    QFile::remove(got.paths[0]);
    // A folder or a missing file is left to the base editor.
    got = {};
    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(dir), QUrl::fromLocalFile(dir + u8("/gone.png"))});
    // The result is ignored because accepting or refusing is up to the base editor here; what
    // counts is that nothing is announced or written.
    drop(editor, folder);
    EXPECT_TRUE(got.paths.isEmpty());
    EXPECT_TRUE(editor.temps().isEmpty());
}

// ---------------- the upload row ----------------

TEST(FeedbackUploadStatus, WaitingProgressAndSaving) {
    _UploadStatus row(u8("截图.png"));
    EXPECT_EQ(row.name_label()->text(), u8("截图.png"));
    auto state = [&] {
        return std::make_tuple(row.detail_label()->text(), row.bar()->minimum(), row.bar()->maximum(),
                               row.bar()->value());
    };
    EXPECT_EQ(state(), std::make_tuple(u8("等待上传"), 0, 100, 0));
    struct {
        qint64 sent, total;
        const char* text;
        int max, value;
    } cases[] = {
        {512, 1024, "正在上传 50%（512 B / 1 KB）", 100, 50},
        {1023, 1024, "正在上传 99%（1023 B / 1 KB）", 100, 99},
        {1, 3, "正在上传 33%（1 B / 3 B）", 100, 33},
        {1024, 1024, "已传完，正在保存…（1 KB）", 100, 99},
        {2048, 1024, "已传完，正在保存…（1 KB）", 100, 99},
        // sent × 100 in an int would overflow here and show a negative percent.
        {30LL * 1048576, 60LL * 1048576, "正在上传 50%（30.0 MB / 60.0 MB）", 100, 50},
        {3000LL * 1048576, 4000LL * 1048576, "正在上传 75%（3000.0 MB / 4000.0 MB）", 100, 75},
    };
    // The percentage is rounded down: 1023 of 1024 is 99.9 and shows 99, 1 of 3 shows 33. Once
    // everything is sent the text changes to saving and the bar stays at 99, since the upload is
    // not finished yet. More sent than the total is handled the same way, with the total in the
    // text.
    for (const auto& c : cases) {
        row.show_progress(c.sent, c.total);
        EXPECT_EQ(row.detail_label()->text(), u8(c.text)) << c.sent;
        EXPECT_EQ(row.bar()->maximum(), c.max);
        EXPECT_EQ(row.bar()->value(), c.value) << c.sent;
    }
    // Without a usable total there is no percentage. A maximum of 0 with a minimum of 0 makes
    // QProgressBar show its busy animation.
    for (qint64 total : {0LL, -5LL}) {
        row.show_progress(0, total);
        EXPECT_EQ(row.detail_label()->text(), u8("正在上传…"));
        EXPECT_EQ(row.bar()->maximum(), 0);
    }
    // Follows the busy state on purpose of the check: waiting has to bring the range back to 0 to
    // 100 as well as the text.
    row.show_waiting();
    EXPECT_EQ(state(), std::make_tuple(u8("等待上传"), 0, 100, 0));
}

// ---------------- the list delegate ----------------

TEST(FeedbackItemDelegate, KeepsTheItemColourWhenSelected) {
    QListWidget list;
    list.setStyleSheet(u8("QListWidget { background: #fff; } QListWidget::item:selected { background: #dbeafe; }"));
    // A view does not own its delegate, so the list is passed as the parent that deletes it.
    list.setItemDelegate(new _FeedbackItemDelegate(&list));
    list.resize(240, 120);
    // Full block characters give large areas of the pure text colour, so exact colours can be
    // counted despite smoothed glyph edges.
    auto* unread = new QListWidgetItem(u8("██████"));
    unread->setForeground(QColor(u8("#dc2626")));
    auto* plain = new QListWidgetItem(u8("██████"));
    auto* odd = new QListWidgetItem(u8("██████"));
    odd->setData(Qt::ForegroundRole, QColor());  // invalid: the default colour
    list.addItem(unread);
    list.addItem(plain);
    list.addItem(odd);
    list.show();
    list.setCurrentItem(unread);
    list.setFocus();
    QApplication::processEvents();

    const QImage shot = list.viewport()->grab().toImage();
    // Counts the pixels of one exact colour in an item's rectangle. The alpha byte is masked off
    // on both sides, and the rectangle is in viewport coordinates, as the grabbed image is.
    auto count = [&](QListWidgetItem* item, QRgb rgb) {
        const QRect r = list.visualItemRect(item);
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if ((shot.pixel(x, y) & 0xffffff) == (rgb & 0xffffff)) ++n;
        return n;
    };
    EXPECT_GT(count(unread, qRgb(0xdc, 0x26, 0x26)), 20);  // red although selected
    // Without this the red text could pass on a row that was not painted as selected at all.
    EXPECT_GT(count(unread, qRgb(0xdb, 0xea, 0xfe)), 100);  // on the selection's background
    EXPECT_GT(count(plain, qRgb(0x11, 0x18, 0x27)), 20);
    EXPECT_GT(count(odd, qRgb(0x11, 0x18, 0x27)), 20);
    // Shows that the red belongs to the one item and does not carry over to the next row painted
    // by the same delegate.
    EXPECT_EQ(count(plain, qRgb(0xdc, 0x26, 0x26)), 0);
}

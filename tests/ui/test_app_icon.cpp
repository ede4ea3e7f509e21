/*
 * Checks which icon file is chosen and where the icon ends up, by writing one-colour images of
 * different sizes into temporary folders. The size that comes back tells which file was loaded, so
 * the files within a test need distinct sides. Some tests work in a single scoped app folder;
 * those that need the resource folder and the install root apart create an InstalledLayout first
 * and write their images into it afterwards. The last test reads the artwork of the source tree
 * instead.
 */
#include "ui/look/app_icon.h"

#include "app/app_paths.h"
#include "app/version.h"
#include "tests/support/test_paths.h"

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace app_icon;

namespace {

// ASSERT_TRUE may only be used in a function returning void, and it leaves just this helper: the
// calling test goes on after a failed save.
void write_image(const fs::path& p, int side, Qt::GlobalColor color, const char* format) {
    fs::create_directories(p.parent_path());
    QImage img(side, side, QImage::Format_ARGB32);
    img.fill(color);
    ASSERT_TRUE(img.save(app_paths::to_qstring(p), format)) << p;
}

QList<QSize> sizes_of(const QIcon& icon) { return icon.availableSizes(); }

// Installed layout: <root>/Tallimer助手 (launcher) and <root>/2.3.0/ holding
// the program, so that bundle_dir() is the version folder and app_dir() the root.
class InstalledLayout {
public:
    InstalledLayout() {
        root_ = tmp_.path();
        version_ = root_ / "2.3.0";
        fs::create_directories(version_);
        testsupport::write_file(root_ / app_paths::from_qstring(version::launcher_file_name()), "x");
        testsupport::write_file(version_ / "Tallimer助手", "x");
        app_paths::set_frozen_for_tests(true);
        app_paths::set_program_path_for_tests(version_ / "Tallimer助手");
        app_paths::reset_app_dir_cache_for_tests();
    }
    // The body runs before tmp_ is destroyed, so the overrides are gone before the folder they
    // point into.
    ~InstalledLayout() {
        app_paths::set_program_path_for_tests(std::nullopt);
        app_paths::set_frozen_for_tests(std::nullopt);
        app_paths::reset_app_dir_cache_for_tests();
    }
    // Filled in the constructor body, not in an initialiser list: tmp_ is declared later and would
    // not exist yet.
    fs::path root_, version_;

private:
    testsupport::TempDir tmp_;
};

}  // namespace

TEST(AppIcon, PngWinsInTheResourceFolder) {
    testsupport::ScopedAppDir dir;
    write_image(dir.path() / "ui/assets/app_icon.png", 32, Qt::red, "PNG");
    write_image(dir.path() / "ui/assets/app_icon.ico", 16, Qt::blue, "ICO");
    EXPECT_EQ(icon_png_path(), dir.path() / "ui/assets/app_icon.png");
    EXPECT_EQ(icon_ico_path(), dir.path() / "ui/assets/app_icon.ico");
    EXPECT_EQ(sizes_of(load_app_icon()), QList<QSize>{QSize(32, 32)});
}

TEST(AppIcon, PngOfTheInstallRootBeatsIcoOfTheResources) {
    InstalledLayout layout;
    ASSERT_EQ(app_paths::bundle_dir(), layout.version_);
    ASSERT_EQ(app_paths::app_dir(), layout.root_);
    // The ICO lies in the folder searched first and still loses: the file type counts before the
    // folder.
    write_image(layout.version_ / "ui/assets/app_icon.ico", 16, Qt::blue, "ICO");
    write_image(layout.root_ / "ui/assets/app_icon.png", 32, Qt::red, "PNG");
    EXPECT_EQ(icon_png_path(), layout.root_ / "ui/assets/app_icon.png");
    EXPECT_EQ(sizes_of(load_app_icon()), QList<QSize>{QSize(32, 32)});
}

TEST(AppIcon, ResourceFolderIsSearchedBeforeTheInstallRoot) {
    InstalledLayout layout;
    write_image(layout.version_ / "ui/assets/app_icon.png", 24, Qt::green, "PNG");
    write_image(layout.root_ / "ui/assets/app_icon.png", 32, Qt::red, "PNG");
    EXPECT_EQ(sizes_of(load_app_icon()), QList<QSize>{QSize(24, 24)});
}

TEST(AppIcon, FolderNamedLikeThePngDoesNotCount) {
    testsupport::ScopedAppDir dir;
    // The path exists but is no regular file; the search has to pass over it and go on to the ICO.
    fs::create_directories(dir.path() / "ui/assets/app_icon.png");
    write_image(dir.path() / "ui/assets/app_icon.ico", 16, Qt::blue, "ICO");
    EXPECT_EQ(icon_png_path(), std::nullopt);
    EXPECT_EQ(sizes_of(load_app_icon()), QList<QSize>{QSize(16, 16)});
}

TEST(AppIcon, NoFileLeavesWindowsAsTheyAreAndALaterFileIsFound) {
    testsupport::ScopedAppDir dir;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    const QIcon app_before = QApplication::windowIcon();
    QImage mark(8, 8, QImage::Format_ARGB32);
    mark.fill(Qt::yellow);
    QWidget w;
    // An own 8-pixel icon makes a window left alone distinguishable from one whose icon was
    // emptied.
    w.setWindowIcon(QIcon(QPixmap::fromImage(mark)));

    EXPECT_TRUE(load_app_icon().isNull());
    apply_app_icon(&w);
    EXPECT_EQ(sizes_of(w.windowIcon()), QList<QSize>{QSize(8, 8)});
    setup_application_icon(app);
    EXPECT_EQ(sizes_of(QApplication::windowIcon()), sizes_of(app_before));

    // The lookup has just failed in this process, so a remembered miss would show here.
    write_image(dir.path() / "ui/assets/app_icon.png", 32, Qt::red, "PNG");
    apply_app_icon(&w);
    EXPECT_EQ(sizes_of(w.windowIcon()), QList<QSize>{QSize(32, 32)});
    setup_application_icon(app);
    EXPECT_EQ(sizes_of(QApplication::windowIcon()), QList<QSize>{QSize(32, 32)});
    QApplication::setWindowIcon(app_before);
}

TEST(AppIcon, ShippedArtworkLoads) {
    const fs::path src = std::getenv("TALLIMER_TEST_SOURCE_DIR");
    for (const char* name : {"ui/assets/app_icon.png", "ui/assets/app_icon.ico"}) {
        SCOPED_TRACE(name);
        const QImage img(app_paths::to_qstring(src / name));
        // An image that fails to load is 0 by 0, so this covers loading too.
        EXPECT_EQ(img.size(), QSize(256, 256));
        EXPECT_TRUE(img.hasAlphaChannel());
    }
}

// The launcher's rules, natively: the same C core the Windows and the Linux
// launcher are built from.
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "app/version.h"
#include "launcher/launcher_core.h"

namespace {

std::u16string u16(const lc_unit* s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s));
}
const lc_unit* units(const std::u16string& s) {
    return reinterpret_cast<const lc_unit*>(s.c_str());
}

struct TailCase {
    const char* name;
    std::u16string line;
    std::u16string tail;
};

TEST(LauncherCore, TailFollowsTheProgramName) {
    const TailCase cases[] = {
        {"quoted name alone", uR"("C:\Program Files\T\Tallimer助手.exe")", u""},
        {"quoted name, blanks, inner quotes and trailing blanks kept", uR"("C:\a b\T.exe"    --x "two words" "a\"b"  )",
         uR"(--x "two words" "a\"b"  )"},
        {"text right after the closing quote belongs to the tail", uR"("C:\T.exe"next arg)", u"next arg"},
        {"unquoted name and a tab", u"C:\\T.exe\targ", u"arg"},
        {"unquoted name, blanks and tabs mixed", u"T.exe \t \targ one\t", u"arg one\t"},
        {"quote inside an unquoted name is no quote", u"C:\\a\"b.exe x", u"x"},
        {"backslash before the closing quote escapes nothing", uR"("C:\dir\" rest)", u"rest"},
        {"unclosed quote leaves nothing", uR"("C:\a b\T.exe --x)", u""},
        {"empty line", u"", u""},
        {"only blanks after the name", u"T.exe  \t ", u""},
        {"empty quoted name", uR"("" a)", u"a"},
        {"line of blanks only", u"   x", u"x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u16(lc_skip_program_name(units(c.line))), c.tail) << c.name;
    }
}

TEST(LauncherCore, TargetOf258UnitsFitsAnd259DoesNot) {
    const lc_size version = 5, name = 17;  // "2.3.0", "Tallimer助手.exe" is 14; any name
    // target = folder + "\" + version + "\" + name
    auto target_length = [&](lc_size folder) { return folder + 1 + version + 1 + name; };
    for (lc_size folder = 200; folder < 260; ++folder) {
        EXPECT_EQ(lc_target_fits(folder, version, name, LC_PATH_UNITS) != 0, target_length(folder) <= 258)
            << "folder of " << folder;
    }
    const lc_size at_258 = 258 - 2 - version - name;
    EXPECT_EQ(target_length(at_258), 258u);
    EXPECT_TRUE(lc_target_fits(at_258, version, name, LC_PATH_UNITS));
    EXPECT_FALSE(lc_target_fits(at_258 + 1, version, name, LC_PATH_UNITS));
}

TEST(LauncherCore, DecisionTable) {
    struct Case {
        const char* name;
        lc_probe probe;
        lc_action action;
        unsigned long major, minor, build;
    } const cases[] = {
        {"version unknown: unsupported with zeros", {0, 10, 0, 19045, 1}, LC_WARN_UNSUPPORTED, 0, 0, 0},
        {"version unknown and 32-bit", {0, 0, 0, 0, 0}, LC_WARN_UNSUPPORTED, 0, 0, 0},
        {"Windows 8.1", {1, 6, 3, 9600, 1}, LC_WARN_UNSUPPORTED, 6, 3, 9600},
        {"Windows 7, 32-bit: the version is told first", {1, 6, 1, 7601, 0}, LC_WARN_UNSUPPORTED, 6, 1, 7601},
        {"Windows 10, 32-bit", {1, 10, 0, 19045, 0}, LC_WARN_NOT_64BIT, 10, 0, 19045},
        {"Windows 10, 64-bit", {1, 10, 0, 19045, 1}, LC_START_PROGRAM, 10, 0, 19045},
        {"Windows 11 reports 10", {1, 10, 0, 22631, 1}, LC_START_PROGRAM, 10, 0, 22631},
        {"a later major version", {1, 11, 0, 1, 1}, LC_START_PROGRAM, 11, 0, 1},
        {"minor and build are never tested", {1, 10, 99, 0, 1}, LC_START_PROGRAM, 10, 99, 0},
        {"major 9 with a large minor", {1, 9, 99, 99999, 1}, LC_WARN_UNSUPPORTED, 9, 99, 99999},
    };
    for (const auto& c : cases) {
        const lc_decision d = lc_decide(&c.probe);
        EXPECT_EQ(d.action, c.action) << c.name;
        EXPECT_EQ(d.major, c.major) << c.name;
        EXPECT_EQ(d.minor, c.minor) << c.name;
        EXPECT_EQ(d.build, c.build) << c.name;
    }
}

TEST(LauncherCore, CommandLineIsTheQuotedTargetAndTheTailByteForByte) {
    struct Case {
        std::u16string target, tail, line;
    } const cases[] = {
        {u"C:\\T\\2.3.0\\Tallimer助手.exe", u"", u"\"C:\\T\\2.3.0\\Tallimer助手.exe\""},
        {u"C:\\T\\2.3.0\\a.exe", u"--x \"two words\"  ", u"\"C:\\T\\2.3.0\\a.exe\" --x \"two words\"  "},
        {u"C:\\a b\\x.exe", u"\t", u"\"C:\\a b\\x.exe\" \t"},
    };
    for (const auto& c : cases) {
        const lc_size bytes = lc_command_line_bytes(c.target.size(), c.tail.size());
        EXPECT_EQ(bytes, (c.target.size() + c.tail.size()) * 2 + 16);
        // Filled with a mark: the end mark must be written, not found.
        std::u16string block(bytes / 2, u'#');
        lc_compose_command_line(reinterpret_cast<lc_unit*>(block.data()), units(c.target), units(c.tail));
        ASSERT_LE(c.line.size() + 1, block.size());
        EXPECT_EQ(block.substr(0, c.line.size() + 1), c.line + u'\0');
    }
}

TEST(LauncherCore, InstallFolderAndFileNameAreSplitAtTheLastBackslash) {
    struct Case {
        std::u16string path, folder, name;
    } const cases[] = {
        {u"C:\\Program Files\\T\\Tallimer助手.exe", u"C:\\Program Files\\T", u"Tallimer助手.exe"},
        {u"\\\\server\\share\\x.exe", u"\\\\server\\share", u"x.exe"},
        {u"C:\\x.exe", u"C:", u"x.exe"},
        {u"x.exe", u"x.exe", u"x.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u16(lc_file_name_part(units(c.path))), c.name);
        std::u16string cut = c.path;
        lc_cut_at_last_backslash(reinterpret_cast<lc_unit*>(cut.data()));
        EXPECT_EQ(u16(reinterpret_cast<const lc_unit*>(cut.c_str())), c.folder);
    }
}

TEST(LauncherCore, NamesComeFromTheProgramsVersionHeader) {
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(lc_version_folder)), version::APP_VERSION);
    EXPECT_EQ(QString::fromUtf8(lc_version_folder_utf8), version::APP_VERSION);
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(lc_app_name)), version::APP_NAME);
}

}  // namespace

// The program's name, version and the texts of its version block.
#pragma once

#include <QString>

namespace version {

inline const QString APP_NAME = QStringLiteral("Tallimer助手");
inline const QString APP_VERSION = QStringLiteral("2.3.0");
inline const QString APP_COMPANY = QStringLiteral("Tallimer助手");
inline const QString APP_PRODUCT_NAME = APP_NAME;
inline const QString APP_FILE_DESCRIPTION = QStringLiteral("彩票Tallimer桌面客户端");
inline const QString APP_COPYRIGHT = QStringLiteral("Copyright © 2026 Tallimer助手");
// FileVersion / ProductVersion of the version block: APP_VERSION with a fourth 0.
inline const QString APP_FILE_VERSION = QStringLiteral("2.3.0.0");
inline const QString APP_ORIGINAL_FILENAME = QStringLiteral("Tallimer助手.exe");
inline const QString APP_INTERNAL_NAME = QStringLiteral("Tallimer助手");

// Executable suffix of the platform: the launcher is APP_NAME + this.
#ifdef _WIN32
inline const QString EXE_SUFFIX = QStringLiteral(".exe");
#else
inline const QString EXE_SUFFIX = QString();
#endif

inline QString launcher_file_name() { return APP_NAME + EXE_SUFFIX; }

}  // namespace version

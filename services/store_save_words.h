// What the clerk reads when the local store cannot be saved: what happened
// and what to do, in Chinese. The system's own text (an errno message with a
// file path, in English or in the system's language) goes to the log only.
#pragma once

#include <QString>

#include <optional>
#include <string_view>
#include <system_error>

namespace store_save_words {

// The words for a failure of the system's kind `ec` (errno, or GetLastError
// on Windows): a full disk, a read-only disk, no permission, a disk error,
// too many open files, else a general one.
QString for_error(const std::error_code& ec);

// The words for a failure known only by its text (what the store hands on: a
// filesystem or system error's what(), maybe behind "本地库无法保存："): the
// system's error message is looked for in it, in the program's language and
// in English, and SQLite's texts for a full disk, a disk error and a
// read-only file.
QString for_text(std::string_view why);

// The same words for a store that could not be opened at all (its folder or
// files could not be made or written): what happened and what to do.
QString for_open_text(std::string_view why);

// The words when `what` says the store could not be saved (it starts with
// local_store::kMsgNotSaved), else none.
std::optional<QString> for_failure(std::string_view what);

}  // namespace store_save_words

#pragma once
// File names that come from mail or from the page, read the way the reading commands use them.
#include <optional>
#include <string>
#include <string_view>

namespace larkpost::actions {

// The last component of `name` read as a Windows path: "\" and "/" both separate components,
// empty and "." components are skipped, and a drive or share prefix or a root is no name. Nothing
// when there is no name component or the path ends in "..".
std::optional<std::string> last_name_component(std::string_view name);

// The name an opened copy is written under: the last component, or "attachment". NUL and the
// other control characters become "_" first, so "evil.exe<NUL>.pdf" can never pass the type test
// as a pdf and then be written as evil.exe.
std::string safe_attachment_name(std::string_view name);

// The name the save dialog suggests: the last component, or "file".
std::string suggested_save_name(std::string_view name);

// The text after the last ".", ASCII letters lower-cased; empty without a dot or after a final dot.
std::string extension_of(std::string_view file_name);

// A file name as a sentence shows it: a name of more than 120 bytes keeps its start and its
// extension around "…", cut only between UTF-8 characters, so a refusal never repeats a name a
// sender made huge.
std::string shown_file_name(std::string_view file_name);

// Whether an attachment of this name may be opened straight from mail.
bool is_openable(std::string_view file_name);

}  // namespace larkpost::actions

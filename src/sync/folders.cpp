/*
 * Turns a server's mailbox listing into the account's stored folders. sync_folder_list fetches the
 * listing, classify_folders drops some mailboxes and gives the others a display name and a role,
 * and the result is written under the database lock before the sink is told of a change. The raw
 * server path is kept beside the decoded name, because the server knows the mailbox only by that
 * path.
 */
#include "sync/folders.h"

#include "core/utf8.h"
#include "store/mail_sync.h"
#include "store/moves.h"

#include <algorithm>
#include <array>
#include <utility>

namespace larkpost::sync {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// The modified base64 of one run (the text between "&" and "-"), or none when it is not valid
// base64 of UTF-16 without unpaired surrogates.
std::optional<std::string> decode_run(std::string_view run) {
  // `bits` holds the bits not yet emitted and `bit_count` how many there are. For "AOk" the values
  // are 0, 14 and 36: the second character completes byte 0x00 and leaves 4 bits, the third
  // completes 0xE9 and leaves 2 zero bits, giving U+00E9.
  std::vector<uint8_t> bytes;
  uint32_t bits = 0;
  int bit_count = 0;
  for (char c : run) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == ',' || c == '/') value = 63;
    else return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<uint8_t>(bits >> bit_count));
      bits &= (1u << bit_count) - 1;
    }
  }
  // Six bits left over mean a character that contributed to no byte, as in a run of one character;
  // shorter leftovers are padding and must be zero.
  if (bit_count >= 6 || bits != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t unit = static_cast<char32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      char32_t low = static_cast<char32_t>(bytes[i + 2] << 8 | bytes[i + 3]);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of `i`
      // skips the low half, which would otherwise be refused as unpaired.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    append_utf8(out, unit);
  }
  // A run too short for one UTF-16 unit counts as invalid, so the caller keeps its raw text
  // instead of dropping it silently.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> role_of_attribute(std::string_view attribute) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSpecialUse = {{
      {"\\Archive", "archive"},
      {"\\Drafts", "drafts"},
      {"\\Junk", "junk"},
      {"\\Sent", "sent"},
      {"\\Trash", "trash"},
  }};
  for (const auto& [name, role] : kSpecialUse)
    if (attribute == name) return std::string(role);
  return std::nullopt;
}

// Leaves out mailboxes that cannot be opened and those that gather messages also filed elsewhere,
// which would show the same mail twice. The last test goes by path, for a listing that carries no
// telling attribute.
bool left_out(const imap::ListEntry& entry) {
  for (const auto& a : entry.attributes)
    if (a == "\\Noselect" || a == "\\All" || a == "\\Flagged") return true;
  const std::string& n = entry.name;
  return n.size() > 9 && n.starts_with("[G") && n.ends_with("/Important");
}

}  // namespace

// Decodes IMAP's modified UTF-7 and cannot fail: whatever does not decode is copied unchanged.
// "Entw&APw-rfe" becomes "Entwürfe".
std::string decode_mailbox_name(std::string_view raw) {
  std::string out;
  size_t i = 0;
  while (i < raw.size()) {
    size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    size_t dash = raw.find('-', amp + 1);
    if (dash == std::string_view::npos) {
      out.append(raw.substr(amp));
      break;
    }
    std::string_view run = raw.substr(amp + 1, dash - amp - 1);
    // "&-" is how a literal ampersand is written, so "R&-D" becomes "R&D".
    if (run.empty()) {
      out += '&';
    } else if (auto decoded = decode_run(run)) {
      out += *decoded;
    } else {
      out.append(raw.substr(amp, dash - amp + 1));
    }
    i = dash + 1;
  }
  return out;
}

// Compares the whole name, ignoring ASCII case only: "Sent Items" gives "sent", while "Sent 2020"
// gives "custom".
std::string role_from_folder_name(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kNames = {{
      {"inbox", "inbox"},
      {"sent", "sent"},
      {"sent mail", "sent"},
      {"sent items", "sent"},
      {"sent messages", "sent"},
      {"draft", "drafts"},
      {"drafts", "drafts"},
      {"trash", "trash"},
      {"bin", "trash"},
      {"deleted items", "trash"},
      {"deleted messages", "trash"},
      {"junk", "junk"},
      {"spam", "junk"},
      {"bulk mail", "junk"},
      {"junk email", "junk"},
      {"junk e-mail", "junk"},
      {"archive", "archive"},
      {"archives", "archive"},
  }};
  const std::string lowered = ascii_lowered(name);
  for (const auto& [text, role] : kNames)
    if (lowered == text) return std::string(role);
  return "custom";
}

// Works in two passes, since a server-given role may stand later in the listing than a folder
// whose name suggests the same one. With a plain "Sent" listed before "Sent Messages" marked
// \Sent, the second keeps "sent" and the first becomes "custom".
std::vector<ServerFolder> classify_folders(const std::vector<imap::ListEntry>& listed) {
  std::vector<ServerFolder> kept;
  std::vector<bool> role_known;
  for (const auto& entry : listed) {
    if (left_out(entry)) continue;
    ServerFolder folder{entry.name, {}, {}};
    if (imap::is_inbox_path(entry.name)) {
      folder.name = "Inbox";
      folder.role = "inbox";
    } else {
      // Only the last path segment is shown and used for guessing: "Work/Sent" with delimiter "/"
      // becomes "Sent". Without a delimiter the whole path is the name.
      std::string_view segment = entry.name;
      if (entry.delimiter && !entry.delimiter->empty()) {
        size_t at = segment.rfind(*entry.delimiter);
        if (at != std::string_view::npos) segment = segment.substr(at + entry.delimiter->size());
      }
      folder.name = decode_mailbox_name(segment);
      for (const auto& attribute : entry.attributes) {
        if (auto role = role_of_attribute(attribute)) {
          folder.role = *role;
          break;
        }
      }
    }
    role_known.push_back(!folder.role.empty());
    kept.push_back(std::move(folder));
  }
  // Roles guessed from names never beat a role given by the server, and the first guess wins.
  for (size_t i = 0; i < kept.size(); ++i) {
    if (role_known[i]) continue;
    std::string guess = role_from_folder_name(kept[i].name);
    // "custom" may be shared by many folders, so it skips the search. Folders further on that
    // still await a guess have an empty role and cannot match.
    bool taken = guess != "custom" && std::any_of(kept.begin(), kept.end(), [&](const ServerFolder& other) {
                   return &other != &kept[i] && other.role == guess;
                 });
    kept[i].role = taken ? "custom" : guess;
  }
  return kept;
}

// Needs the unfiltered listing, because classify_folders drops the very entry sought here.
std::optional<std::string> all_mail_mailbox(const std::vector<imap::ListEntry>& listed) {
  for (const auto& entry : listed) {
    const auto& attributes = entry.attributes;
    if (std::find(attributes.begin(), attributes.end(), "\\All") != attributes.end() &&
        std::find(attributes.begin(), attributes.end(), "\\Noselect") == attributes.end())
      return entry.name;
  }
  return std::nullopt;
}

asio::awaitable<Result<FolderList>> fetch_folder_list(imap::Session& session) {
  LP_CO_ASSIGN(auto listed, co_await session.list_mailboxes());
  co_return FolderList{classify_folders(listed), all_mail_mailbox(listed)};
}

// A stable partition keeps the server's order among the remaining folders.
void sort_inbox_first(std::vector<StoredFolder>& folders) {
  std::stable_partition(folders.begin(), folders.end(),
                        [](const StoredFolder& f) { return imap::is_inbox_path(f.path); });
}

asio::awaitable<Result<std::vector<StoredFolder>>> sync_folder_list(AppState& state, imap::Session& session,
                                                                    int64_t account_id, SyncEventSink& sink) {
  report_progress(sink, account_id, "folders", 0, 0, "");
  LP_CO_ASSIGN(FolderList list, co_await fetch_folder_list(session));
  const std::vector<ServerFolder>& listed = list.folders;
  std::vector<StoredFolder> stored;
  // The lambda confines the lock: an early return on failure releases it too, and it is gone
  // before the sink is called. After a failure the sink hears of no change.
  Status written = [&]() -> Status {
    auto db = state.db.lock();
    std::vector<int64_t> keep;
    for (const auto& folder : listed) {
      LP_ASSIGN(int64_t id, store::upsert_folder(*db, account_id, folder.path, folder.name, folder.role));
      keep.push_back(id);
      stored.push_back(StoredFolder{folder.path, id, folder.name});
    }
    // Every server has an INBOX: an answer without one is cut short or broken, and removing the
    // folders it lacks would delete their mail.
    const bool whole =
        std::any_of(listed.begin(), listed.end(), [](const ServerFolder& f) { return f.role == "inbox"; });
    // Without an inbox, the listed folders are still stored, but nothing is removed and the stored
    // all-mail path stays as it was.
    if (whole) {
      LP_TRY(store::remove_vanished_folders(*db, account_id, keep));
      LP_TRY(store::set_all_mail_path(*db, account_id, list.all_mail));
    }
    return {};
  }();
  LP_CO_TRY(std::move(written));
  sink.changed(account_id);
  sort_inbox_first(stored);
  co_return stored;
}

}  // namespace larkpost::sync

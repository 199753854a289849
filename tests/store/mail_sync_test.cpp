#include "store/mail_sync.h"
#include "db/schema.h"
#include "db/search_merging.h"
#include "store/mail_fixture.h"
#include "store/search_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace larkpost::store {
namespace {
using testing::MailFixture;

int64_t synchronous(db::Connection& conn) {
  return conn.query_row("PRAGMA synchronous", [](const db::Row& r) { return r.int64(0); }).value();
}

// Server mail may be committed without a flush; whatever happens inside, the user's next commit is
// flushed again.
TEST(RefetchableTransaction, RelaxesOnlyItsOwnCommit) {
  MailFixture f;
  auto db = f.lock();
  constexpr int64_t kNormal = 1, kFull = 2;
  ASSERT_EQ(synchronous(*db), kFull);
  int64_t inside = 0;
  ASSERT_TRUE(in_refetchable_transaction(*db, [&]() -> Status {
                inside = synchronous(*db);
                LP_TRY(db->execute("INSERT INTO settings (key, value) VALUES ('a', '1')"));
                return {};
              }).ok());
  EXPECT_EQ(inside, kNormal);
  EXPECT_EQ(synchronous(*db), kFull);

  auto failed = in_refetchable_transaction(*db, [&]() -> Status {
    (void)db->execute("INSERT INTO settings (key, value) VALUES ('b', '1')");
    return error("stop");
  });
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(synchronous(*db), kFull);
  EXPECT_EQ(db->query_row("SELECT COUNT(*) FROM settings WHERE key IN ('a', 'b')",
                          [](const db::Row& r) { return r.int64(0); })
                .value(),
            1);
}

// A message indexed with the words of its whole chunk is indexed exactly as indexing it again
// leaves it: the same order key, the same text, the same word list.
TEST(FetchedMessages, ChunkIndexingMatchesIndexingAgain) {
  MailFixture f;
  const int64_t account = f.account("a@example.org");
  const int64_t inbox = f.folder(account, "INBOX", "inbox");
  auto db = f.lock();
  auto snapshot = [&] {
    auto rows = [&](const std::string& sql) {
      return db->query_all(sql, [](const db::Row& r) { return r.text(0); }).value();
    };
    return std::tuple(rows("SELECT word FROM search_words ORDER BY word"),
                      rows("SELECT message_id || ':' || key FROM search_index_by_date_keys ORDER BY message_id"),
                      rows("SELECT rowid || subject || sender || recipients FROM search_index ORDER BY rowid"),
                      rows("SELECT rowid FROM search_index_by_date WHERE search_index_by_date MATCH 'zebra'"));
  };
  std::vector<FetchedMessage> chunk;
  for (const char* subject : {"Zebra crossing", "Über Café"}) {
    FetchedMessage m;
    m.uid = static_cast<uint32_t>(chunk.size() + 1);
    m.account_id = account;
    m.folder_id = inbox;
    m.headers.subject = subject;
    m.headers.from_name = "Ann";
    m.headers.from_address = "ann@example.org";
    m.headers.to_list = "Bob";
    m.headers.date = 1'700'000'000;
    chunk.push_back(m);
  }
  std::vector<std::optional<int64_t>> ids;
  ASSERT_TRUE(db::in_transaction(*db, [&]() -> Status {
                LP_ASSIGN(ids, store_fetched_chunk(*db, chunk));
                return {};
              }).ok());
  ASSERT_EQ(ids.size(), 2u);
  std::vector<std::pair<int64_t, SearchText>> stored;
  for (size_t i = 0; i < chunk.size(); ++i) {
    ASSERT_TRUE(ids[i].has_value());
    stored.emplace_back(*ids[i], SearchText{chunk[i].headers.subject, "Ann ann@example.org", "Bob ", ""});
  }
  const auto chunked = snapshot();
  EXPECT_EQ(std::get<0>(chunked),
            (std::vector<std::string>{"ann", "bob", "cafe", "crossing", "example", "org", "uber", "zebra"}));
  for (const auto& [id, text] : stored) ASSERT_TRUE(write_search_text(*db, id, text).ok());
  EXPECT_EQ(snapshot(), chunked);
}

// Several messages indexed again at once, listed out of id and date order, leave both full-text
// tables as indexing them one by one does: old words gone, new words found, the order's rows
// under their date keys.
TEST(SearchTexts, SeveralAtOnceReplaceEachMessagesWords) {
  MailFixture f;
  const int64_t account = f.account("a@example.org");
  const int64_t inbox = f.folder(account, "INBOX", "inbox");
  std::vector<int64_t> ids;
  for (int64_t date : {400, 100, 300, 200}) {
    ids.push_back(f.message(account, inbox, date));
    f.exec("UPDATE messages SET date = " + std::to_string(date) + " WHERE id = " + std::to_string(ids.back()));
  }
  auto db = f.lock();
  auto found = [&](const std::string& table, const std::string& word) {
    return db
        ->query_all(
            "SELECT rowid FROM " + table + " WHERE " + table + " MATCH ?1 ORDER BY rowid",
            [](const db::Row& r) { return r.int64(0); }, word)
        .value();
  };
  auto by_date = [&](std::vector<int64_t> messages) {
    std::vector<int64_t> keys;
    for (int64_t id : messages)
      keys.push_back(db::search_key(
          db->query_row(
                "SELECT date FROM messages WHERE id = ?1", [](const db::Row& r) { return r.int64(0); }, id)
              .value(),
          id));
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  std::vector<std::pair<int64_t, SearchText>> first;
  for (int64_t id : {ids[2], ids[0], ids[3], ids[1]}) first.emplace_back(id, SearchText{"alpha", "", "", "one"});
  ASSERT_TRUE(write_search_texts(*db, first).ok());
  EXPECT_EQ(found("search_index", "alpha"), ids);
  EXPECT_EQ(found("search_index_by_date", "alpha"), by_date(ids));

  std::vector<std::pair<int64_t, SearchText>> again;
  for (int64_t id : {ids[3], ids[0], ids[2]}) again.emplace_back(id, SearchText{"beta", "", "", "two"});
  ASSERT_TRUE(write_search_texts(*db, again).ok());
  EXPECT_EQ(found("search_index", "alpha"), (std::vector<int64_t>{ids[1]}));
  EXPECT_EQ(found("search_index_by_date", "alpha"), by_date({ids[1]}));
  EXPECT_EQ(found("search_index_by_date", "one"), by_date({ids[1]}));
  EXPECT_EQ(found("search_index", "beta"), (std::vector<int64_t>{ids[0], ids[2], ids[3]}));
  EXPECT_EQ(found("search_index_by_date", "two"), by_date({ids[0], ids[2], ids[3]}));
  for (const char* table : {"search_index", "search_index_by_date"})
    EXPECT_TRUE(db->execute_batch(std::string("INSERT INTO ") + table + " (" + table + ") VALUES ('integrity-check')"))
        << table;
}

// The sync's chunk writers leave merging to the steps run after each chunk: the full-text tables
// gather one segment per chunk until then, few after, and every message is found by exactly the
// words it holds now, in both tables, however often it was indexed again.
TEST(SearchMerging, StepsAfterEachChunkKeepFewSegmentsAndFindEveryMessage) {
  MailFixture f;
  const int64_t account = f.account("a@example.org");
  const int64_t inbox = f.folder(account, "INBOX", "inbox");
  constexpr int kChunks = 12, kChunk = 20;
  const std::vector<std::string> tables = {"search_index", "search_index_by_date"};
  auto segments = [&](const std::string& table) {
    auto db = f.lock();
    return db
        ->query_row("SELECT count(DISTINCT segid) FROM " + table + "_idx", [](const db::Row& r) { return r.int64(0); })
        .value();
  };
  auto merge = [&] { db::merge_search_indexes(f.state().db); };
  // Newer messages get lower ids, so the date order runs against the id order.
  std::vector<int64_t> ids;
  for (int c = 0; c < kChunks; ++c) {
    std::vector<FetchedMessage> chunk(kChunk);
    for (int i = 0; i < kChunk; ++i) {
      const int n = c * kChunk + i;
      chunk[i].uid = static_cast<uint32_t>(n + 1);
      chunk[i].account_id = account;
      chunk[i].folder_id = inbox;
      chunk[i].headers.date = 1'700'000'000 - int64_t{n} * 60;
      chunk[i].headers.subject = "head" + std::to_string(n);
    }
    auto db = f.lock();
    ASSERT_TRUE(db::in_transaction(*db, [&]() -> Status {
                  LP_ASSIGN(auto stored, store_fetched_chunk(*db, chunk));
                  for (const auto& id : stored) ids.push_back(id.value());
                  return {};
                }).ok());
  }
  // Nothing merged inside the commits.
  for (const auto& table : tables) EXPECT_GE(segments(table), kChunks) << table;
  merge();
  for (const auto& table : tables) EXPECT_LT(segments(table), 4) << table;

  // Bodies in chunks, then again for every third message with other words.
  std::vector<std::string> words(ids.size());
  auto store = [&](const std::vector<size_t>& which, const std::string& word) {
    std::vector<parse::ParsedBody> bodies(which.size());
    std::vector<std::pair<int64_t, const parse::ParsedBody*>> chunk;
    for (size_t k = 0; k < which.size(); ++k) {
      words[which[k]] = word + std::to_string(which[k]);
      bodies[k].plain = words[which[k]] + " shared text";
      chunk.emplace_back(ids[which[k]], &bodies[k]);
    }
    auto db = f.lock();
    ASSERT_TRUE(store_bodies(*db, chunk).failure.ok());
  };
  for (const std::string word : {"body", "again"}) {
    std::vector<size_t> which;
    for (size_t n = 0; n < ids.size(); n += word == "body" ? 1 : 3) {
      which.push_back(n);
      if (which.size() == kChunk) {
        store(which, word);
        merge();
        which.clear();
      }
    }
    if (!which.empty()) store(which, word);
    merge();
  }
  for (const auto& table : tables) EXPECT_LT(segments(table), 8) << table;

  auto db = f.lock();
  for (const auto& table : tables)
    EXPECT_TRUE(db->execute_batch("INSERT INTO " + table + " (" + table + ") VALUES ('integrity-check')")) << table;
  auto found = [&](const std::string& table, const std::string& word) {
    return db
        ->query_all(
            "SELECT rowid FROM " + table + " WHERE " + table + " MATCH ?1", [](const db::Row& r) { return r.int64(0); },
            word)
        .value();
  };
  for (size_t n = 0; n < ids.size(); ++n) {
    const std::vector<int64_t> message = {ids[n]};
    const std::vector<int64_t> key = {db::search_key(1'700'000'000 - static_cast<int64_t>(n) * 60, ids[n])};
    for (const std::string& word : {"head" + std::to_string(n), words[n]}) {
      EXPECT_EQ(found("search_index", word), message) << word;
      EXPECT_EQ(found("search_index_by_date", word), key) << word;
    }
    if (n % 3 == 0) {
      const std::string lost = "body" + std::to_string(n);
      EXPECT_TRUE(found("search_index", lost).empty()) << lost;
      EXPECT_TRUE(found("search_index_by_date", lost).empty()) << lost;
    }
  }
  EXPECT_EQ(found("search_index_by_date", "shared").size(), ids.size());
}

// Every new message of a chunk is placed under its UID with its own date (the arrival time when
// it has none) and enters the page order with its flag; a locally moved copy that waits for its
// server UID takes the UID instead of becoming a second message.
TEST(FetchedMessages, ChunkPlacesNewMailAndReclaimsWaitingCopies) {
  MailFixture f;
  const int64_t account = f.account("a@example.org");
  const int64_t inbox = f.folder(account, "INBOX", "inbox");
  const int64_t moved = f.message(account, inbox, std::nullopt);
  f.exec("UPDATE messages SET message_id = 'moved@example.org' WHERE id = " + std::to_string(moved));
  std::vector<FetchedMessage> chunk(3);
  for (uint32_t i = 0; i < chunk.size(); ++i) {
    chunk[i].uid = 10 + i;
    chunk[i].account_id = account;
    chunk[i].folder_id = inbox;
    chunk[i].arrival = 1'600'000'000;
  }
  chunk[0].headers.message_id = "moved@example.org";
  chunk[1].headers.date = 1'700'000'000;
  chunk[1].flagged = true;
  std::vector<std::optional<int64_t>> ids;
  {
    auto db = f.lock();
    ASSERT_TRUE(db::in_transaction(*db, [&]() -> Status {
                  LP_ASSIGN(ids, store_fetched_chunk(*db, chunk));
                  return {};
                }).ok());
  }
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_FALSE(ids[0].has_value());
  ASSERT_TRUE(ids[1] && ids[2]);
  EXPECT_EQ(f.placements(moved), (std::vector<testing::Placement>{{inbox, 10}}));
  EXPECT_EQ(f.placements(*ids[1]), (std::vector<testing::Placement>{{inbox, 11}}));
  EXPECT_EQ(f.placements(*ids[2]), (std::vector<testing::Placement>{{inbox, 12}}));
  const std::string placed_date = "SELECT date FROM message_folders WHERE message_id = ?1";
  EXPECT_EQ(f.integer(placed_date, *ids[1]), 1'700'000'000);
  EXPECT_EQ(f.integer(placed_date, *ids[2]), 1'600'000'000);
  const std::string ordered = "SELECT date * 2 + flagged FROM folder_page_order WHERE message_id = ?1";
  EXPECT_EQ(f.integer(ordered, *ids[1]), 2 * 1'700'000'000LL + 1);
  EXPECT_EQ(f.integer(ordered, *ids[2]), 2 * 1'600'000'000LL);
}

// A folder's UIDs read page by page come whole and once each, their flags with them; placements
// without a UID and other folders' are left out, and a full last page is followed by an empty one.
TEST(FolderUids, PagesCoverTheFolderOnce) {
  MailFixture f;
  const int64_t account = f.account("a@example.org");
  const int64_t inbox = f.folder(account, "INBOX", "inbox");
  const int64_t other = f.folder(account, "Other");
  for (int64_t uid : {7, 3, 12, 5, 9}) f.message(account, inbox, uid);
  f.message(account, inbox, std::nullopt);
  f.message(account, other, 4);
  f.exec(
      "UPDATE messages SET unread = 0, flagged = 1 WHERE id IN (SELECT message_id FROM message_folders WHERE uid = "
      "12)");
  auto db = f.lock();
  for (int64_t limit : {1, 2, 5, 6}) {
    std::vector<StoredUid> read;
    int pages = 0;
    for (std::optional<int64_t> after = -1; after; ++pages) {
      auto next = folder_uids(*db, inbox, *after, limit, read);
      ASSERT_TRUE(next.ok()) << next.error();
      after = *next;
    }
    EXPECT_EQ(pages, 5 / limit + 1) << limit;
    std::vector<uint32_t> uids;
    for (const auto& held : read) uids.push_back(held.uid);
    EXPECT_EQ(uids, (std::vector<uint32_t>{3, 5, 7, 9, 12})) << limit;  // in UID order
    EXPECT_FALSE(read[4].unread);
    EXPECT_TRUE(read[4].flagged);
    EXPECT_TRUE(read[0].unread);
    EXPECT_FALSE(read[0].flagged);
  }
}

// The generation moves with every write to a placement or a read or flagged mark, whoever makes
// it (a cascade from a deleted message too), and stands still for everything else a sync writes.
TEST(PlacementGeneration, MovesWithPlacementsAndMarksOnly) {
  MailFixture f;
  const int64_t account = f.account("a@example.org");
  const int64_t inbox = f.folder(account, "INBOX", "inbox");
  const int64_t kept = f.message(account, inbox, 1);
  const int64_t gone = f.message(account, inbox, 2);
  auto generation = [&] {
    auto db = f.lock();
    return placement_generation(*db).value();
  };
  int64_t last = generation();
  EXPECT_EQ(generation(), last);
  const std::string id = std::to_string(kept);
  for (const std::string& write :
       {"UPDATE messages SET preview = 'p', auth = '', unsubscribe = '', has_attachment = 1 WHERE id = " + id,
        "INSERT INTO bodies (message_id, html, plain) VALUES (" + id + ", NULL, 'text')",
        "UPDATE message_folders SET date = 5 WHERE message_id = " + id}) {
    f.exec(write);
    EXPECT_EQ(generation(), last) << write;
  }
  for (const std::string& write :
       {"UPDATE messages SET unread = 0 WHERE id = " + id, "UPDATE messages SET flagged = 1 WHERE id = " + id,
        "UPDATE message_folders SET uid = 7 WHERE message_id = " + id,
        "DELETE FROM messages WHERE id = " + std::to_string(gone)}) {
    f.exec(write);
    EXPECT_GT(generation(), last) << write;
    last = generation();
  }
  f.message(account, inbox, 3);
  EXPECT_GT(generation(), last);
}

}  // namespace
}  // namespace larkpost::store

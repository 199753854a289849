// Byte-exact JSON of every record the back end writes.
#include "ipc/records.h"
#include "ipc/arguments.h"
#include "ipc/json_write.h"
#include "ipc/server_settings.h"

#include <gtest/gtest.h>

namespace larkpost::ipc {
namespace {

// Fields left unset count too: the expected text has `flagged`, `focused` and `hasAttachment` as
// false and `snoozedUntil` and `auth` as null. The summary case and the detail case both start
// from this record, so a value changed here must change in both expected texts.
MessageSummary sample_summary() {
  MessageSummary m;
  m.id = 42;
  m.account_id = 1;
  m.folder_id = 7;
  m.folder_name = "Inbox";
  m.account_address = "me@example.org";
  m.from_name = "Ann \"A\" Lee";
  m.from_address = "ann@example.org";
  m.to = "me@example.org";
  // The bytes C3 A9 are one UTF-8 character and come out unchanged; the single backslash comes out
  // as two.
  m.subject = "Caf\xC3\xA9 \\ tab\there";
  m.preview = "line\nbreak";
  m.date = -5;
  m.unread = true;
  m.pinned = true;
  m.categories = {"Red", "Work"};
  return m;
}

// The braces are left out so that a case can add its own. The subject line is an ordinary literal
// because a raw one would keep \xC3 as four characters instead of one byte.
constexpr const char* kSummaryFields =
    R"("id":42,"accountId":1,"folderId":7,"folderName":"Inbox","accountAddress":"me@example.org",)"
    R"("fromName":"Ann \"A\" Lee","fromAddress":"ann@example.org","to":"me@example.org",)"
    "\"subject\":\"Caf\xC3\xA9 \\\\ tab\\there\",\"preview\":\"line\\nbreak\",\"date\":-5,"
    R"("unread":true,"flagged":false,"pinned":true,"focused":false,"hasAttachment":false,)"
    R"("categories":["Red","Work"],"snoozedUntil":null,"auth":null)";

TEST(RecordJson, EveryRecordHasItsKeysInOrder) {
  MessageDetail detail;
  detail.summary = sample_summary();
  detail.summary.snoozed_until = 1700000000;
  detail.summary.auth = "id=mx.example.org;dmarc=pass";
  // Empty and absent are written differently: `cc` set to "" gives "", while `html`, not set here,
  // gives null.
  detail.cc = "";
  detail.plain = "Hello";
  // `hasAttachment` is still expected as false with two attachments listed, so the flag comes from
  // the summary and is not worked out from this list.
  detail.attachments = {{"a.pdf", "application/pdf", 1234}, {"b.png", "image/png", 0}};
  detail.to_addresses = "me@example.org";
  detail.unsubscribe = "one-click";
  detail.unsubscribe_to = "list.example.org";

  ipc::AccountInfo account{3, "me@example.org", "Me", "imap", std::nullopt};
  ipc::AccountInfo gmail{4, "g@gmail.com", "G", "gmail", "mx.google.com"};

  struct Case {
    std::string written;
    std::string expected;
  };
  // Building this list runs every writer before the first comparison. `total` is 4294967295, the
  // largest 32-bit unsigned number, and must not come out as -1. The draft's content is itself
  // JSON but is written as a string, so its quotes gain backslashes. `lastError` is tried both
  // ways, null in one outbox case and text in the next.
  const std::vector<Case> cases = {
      {to_json(sample_summary()), std::string("{") + kSummaryFields + "}"},
      {message_detail_to_json(detail),
       std::string("{") +
           R"("id":42,"accountId":1,"folderId":7,"folderName":"Inbox","accountAddress":"me@example.org",)" +
           R"("fromName":"Ann \"A\" Lee","fromAddress":"ann@example.org","to":"me@example.org",)" +
           "\"subject\":\"Caf\xC3\xA9 \\\\ tab\\there\",\"preview\":\"line\\nbreak\",\"date\":-5," +
           R"("unread":true,"flagged":false,"pinned":true,"focused":false,"hasAttachment":false,)" +
           R"("categories":["Red","Work"],"snoozedUntil":1700000000,"auth":"id=mx.example.org;dmarc=pass",)" +
           R"("cc":"","html":null,"plain":"Hello","attachments":[{"name":"a.pdf","mimeType":"application/pdf","size":1234},)" +
           R"({"name":"b.png","mimeType":"image/png","size":0}],"messageIdHeader":null,"references":null,)" +
           R"("toAddresses":"me@example.org","ccAddresses":"","unsubscribe":"one-click","unsubscribeTo":"list.example.org"})"},
      {to_json(FolderInfo{9, 1, "Sent items", "sent", true, 12}),
       R"({"id":9,"accountId":1,"name":"Sent items","role":"sent","favorite":true,"unread":12})"},
      {to_json(std::vector<ipc::AccountInfo>{account, gmail}),
       R"([{"id":3,"address":"me@example.org","displayName":"Me","kind":"imap","authServer":null},)"
       R"({"id":4,"address":"g@gmail.com","displayName":"G","kind":"gmail","authServer":"mx.google.com"}])"},
      {to_json(ContactSuggestion{"", "x@example.org"}), R"({"name":"","address":"x@example.org"})"},
      {to_json(StoredDraft{5, 1, R"({"to":"a@b.c","subject":"Hi"})", 1700000001}),
       R"({"id":5,"accountId":1,"content":"{\"to\":\"a@b.c\",\"subject\":\"Hi\"}","updatedAt":1700000001})"},
      {to_json(OutboxItem{6, 1, "a@b.c", "Hi", 1700000002, 0, std::nullopt}),
       R"({"id":6,"accountId":1,"to":"a@b.c","subject":"Hi","sendAt":1700000002,"attempts":0,"lastError":null})"},
      {to_json(OutboxItem{6, 1, "a@b.c", "Hi", 1700000002, 2, "550 refused"}),
       R"({"id":6,"accountId":1,"to":"a@b.c","subject":"Hi","sendAt":1700000002,"attempts":2,"lastError":"550 refused"})"},
      {to_json(Signature{2, "Work", "<p>Ann</p>", "left", ""}),
       R"({"id":2,"name":"Work","html":"<p>Ann</p>","layout":"left","image":""})"},
      {to_json(SignatureDefaults{1, 2, std::nullopt}), R"({"accountId":1,"newId":2,"replyId":null})"},
      {to_json(SyncProgress{1, "headers", 1200, 4294967295u, "Inbox"}),
       R"({"accountId":1,"phase":"headers","done":1200,"total":4294967295,"message":"Inbox"})"},
      {unsubscribe_to_json(Unsubscribe{"https://list.example.org/u", std::nullopt, true}),
       R"({"https":"https://list.example.org/u","mailto":null,"oneClick":true})"},
      {app_info_to_json(
           AppInfo{"0.1.12", 9, "/home/a/.local/share/org.larkpost.app", "4.5.5 community", "Noto Sans", true, "deb",
                   false, true, AppLinks{"https://h", "https://c", "", "", "https://p", ""}}),
       R"({"version":"0.1.12","schemaVersion":9,"dataDir":"/home/a/.local/share/org.larkpost.app",)"
       R"("cipher":"4.5.5 community","systemFont":"Noto Sans","systemFontLight":true,"package":"deb",)"
       R"("updateCheck":false,"usageCount":true,"links":{"home":"https://h","code":"https://c","changelog":"",)"
       R"("download":"","privacy":"https://p","sponsor":""}})"},
      {to_json(Rule{3, "News", false, "news@", "", "move", "Archive"}),
       R"({"id":3,"name":"News","enabled":false,"fromContains":"news@","subjectContains":"","action":"move","target":"Archive"})"},
      {account_settings_to_json(AccountSettings{}), R"({"imap":null,"smtp":null,"oauth":false})"},
      {account_settings_to_json(AccountSettings{ServerSettings{"imap.example.org", 993, Security::Tls, "me"},
                                                ServerSettings{"smtp.example.org", 587, Security::Starttls, "me"},
                                                true}),
       R"({"imap":{"host":"imap.example.org","port":993,"security":"tls","username":"me"},)"
       R"("smtp":{"host":"smtp.example.org","port":587,"security":"starttls","username":"me"},"oauth":true})"},
      {to_json(std::vector<MessageSummary>{}), "[]"},
      {to_json(std::vector<int64_t>{3, -1}), "[3,-1]"},
  };
  // EXPECT_EQ carries on after a failure, so one run shows every record that differs.
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(RecordJson, StringsAreEscapedAndAlwaysValidUtf8) {
  // Control characters escaped, other characters as UTF-8, stray bytes replaced by U+FFFD.
  EXPECT_EQ(to_json(std::string("a\x01\x1f\b\f\r/\xE2\x82\xAC")), "\"a\\u0001\\u001f\\b\\f\\r/\xE2\x82\xAC\"");
  // C3 announces a two-byte character, but "(" cannot be its second byte. Only C3 is replaced and
  // the "(" survives; FF is never valid in UTF-8.
  EXPECT_EQ(to_json(std::string("bad\xC3(\xFF")), "\"bad\xEF\xBF\xBD(\xEF\xBF\xBD\"");
  // After ED, UTF-8 allows a second byte only up to 9F, so A0 does not fit and each of the three
  // bytes is replaced by itself.
  EXPECT_EQ(to_json(std::string("\xED\xA0\x80")), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");  // a surrogate
  // Escapes between plain runs, at both ends, and a DEL left as it is.
  EXPECT_EQ(to_json(std::string("\"say \\ \"hi\"\x7f\n\t\"")), R"("\"say \\ \"hi\")"
                                                               "\x7f"
                                                               R"(\n\t\"")");
  EXPECT_EQ(to_json(std::string("")), "\"\"");
}

TEST(RecordJson, UpdateStatusIsHandedOutWhole) {
  // The ordered type keeps the keys as parsed. Plain nlohmann::json would sort them to how, notes,
  // version and fail the next check.
  auto status = nlohmann::ordered_json::parse(R"({"version":"0.2.0","notes":"Faster","how":"system"})");
  EXPECT_EQ(to_json(std::optional<nlohmann::ordered_json>(status)),
            R"({"version":"0.2.0","notes":"Faster","how":"system"})");
  EXPECT_EQ(to_json(std::optional<nlohmann::ordered_json>()), "null");
}

TEST(Categories, OnlyAnArrayOfStringsCounts) {
  EXPECT_EQ(parse_categories(R"(["Red","Work"] )"), (std::vector<std::string>{"Red", "Work"}));
  // One bad element discards the whole list: ["Red",1] gives nothing, not "Red". A caller cannot
  // tell broken text from a real [], as both give an empty list.
  for (const char* text : {"[]", "", "[\"Red\",1]", "{}", "[\"Red\"] x", "[\"Red\""})
    EXPECT_TRUE(parse_categories(text).empty()) << text;
}

}  // namespace
}  // namespace larkpost::ipc

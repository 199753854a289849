// Readers of argument records and stored texts: what they accept and the exact reasons they give.
#include "ipc/arguments.h"
#include "ipc/server_settings.h"

#include <gtest/gtest.h>

namespace larkpost::ipc {
namespace {

// Takes the same two steps for each record type: the text becomes a JSON value, then read_into
// fills the record from it. A failure in either step comes back as the error, so tests need not
// know which step refused.
template <class T>
Result<T> read_argument_text(std::string_view json) {
  auto value = parse_arguments(json);
  if (!value) return std::move(value).take_error();
  // Starts from the type's own defaults, so a field that read_into leaves alone still has a
  // defined value.
  T out{};
  LP_TRY(read_into(*value, out));
  return out;
}

// Gives "read" on success, so a text that is wrongly accepted shows up as a plain mismatch in the
// table instead of a call to error() on a good result.
template <class T>
std::string reason(std::string_view json) {
  auto read = read_argument_text<T>(json);
  return read ? "read" : read.error();
}

TEST(ArgumentRecords, RefusalReasons) {
  // Both sides are whole sentences compared exactly, so any change of wording, quoting or field
  // name in a reader shows up here.
  struct Case {
    std::string got;
    std::string expected;
  };
  // A record may come as an object or as an array with its fields in order, and the array has two
  // reasons of its own: 2 elements are too few for the 5 of NewAccount, and 6 are too many. For
  // numbers, 65536 is one past the u16 range and so an invalid value, while 993.0 is an invalid
  // type, although it is whole. A required field refuses null, as sendAt does, and variant names
  // must match in letter case: "TLS" is not "tls".
  const std::vector<Case> cases = {
      {reason<NewAccount>(R"({"address":"a","displayName":"b"})"), "missing field `password`"},
      {reason<NewAccount>(R"({"address":5})"), "invalid type: integer `5`, expected a string"},
      {reason<NewAccount>(R"("me")"), "invalid type: string \"me\", expected struct NewAccount"},
      {reason<NewAccount>(R"(["a","b"])"), "invalid length 2, expected struct NewAccount with 5 elements"},
      {reason<NewAccount>(R"(["a","b","c",null,null,1])"), "invalid length 6, expected fewer elements in array"},
      {reason<NewAccount>(
           R"({"address":"a","displayName":"b","password":"c","imap":{"host":"h","port":65536,"security":"tls","username":"u"}})"),
       "invalid value: integer `65536`, expected u16"},
      {reason<NewAccount>(
           R"({"address":"a","displayName":"b","password":"c","imap":{"host":"h","port":993.0,"security":"tls","username":"u"}})"),
       "invalid type: floating point `993.0`, expected u16"},
      {reason<NewAccount>(
           R"({"address":"a","displayName":"b","password":"c","smtp":{"host":"h","port":25,"security":"TLS","username":"u"}})"),
       "unknown variant `TLS`, expected one of `tls`, `starttls`, `none`"},
      {reason<NewAccount>(
           R"({"address":"a","displayName":"b","password":"c","smtp":{"host":"h","port":25,"security":{},"username":"u"}})"),
       "invalid value: map, expected map with a single key"},
      {reason<NewAccount>(
           R"({"address":"a","displayName":"b","password":"c","smtp":{"host":"h","port":25,"security":1,"username":"u"}})"),
       "invalid type: integer `1`, expected string or map"},
      {reason<NewAccount>(R"({"address":"a","displayName":"b","password":"c","smtp":{"host":"h","port":25}})"),
       "missing field `security`"},
      {reason<NewAccount>(R"({"address":"a","displayName":"b","password":"c","smtp":"x"})"),
       "invalid type: string \"x\", expected struct ServerSettings"},
      {reason<OutgoingDraft>(R"({"accountId":1,"to":"a","subject":"s","html":"h","sendAt":null})"),
       "invalid type: null, expected i64"},
      {reason<OutgoingDraft>(
           R"({"accountId":1,"to":"a","subject":"s","html":"h","sendAt":1,"forwarded":{"messageId":2,"indexes":[-1]}})"),
       "invalid value: integer `-1`, expected u64"},
      {reason<OutgoingDraft>(
           R"({"accountId":1,"to":"a","subject":"s","html":"h","sendAt":1,"forwarded":{"messageId":2,"indexes":[1.5]}})"),
       "invalid type: floating point `1.5`, expected u64"},
      {reason<OutgoingDraft>(
           R"({"accountId":1,"to":"a","subject":"s","html":"h","sendAt":1,"inlineImages":[{"cid":"c"}]})"),
       "missing field `dataUrl`"},
      {reason<OutgoingDraft>(R"({"accountId":9223372036854775808,"to":"a","subject":"s","html":"h","sendAt":1})"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {reason<OutgoingDraft>(R"({"to":"a"})"), "missing field `accountId`"},
      {reason<Signature>(R"({"name":"n","html":"h","image":null})"), "invalid type: null, expected a string"},
      {reason<SignatureDefaults>("[3]"), "invalid length 1, expected struct SignatureDefaults with 3 elements"},
      {reason<SearchFilters>(R"({"hasAttachment":1})"), "invalid type: integer `1`, expected a boolean"},
      {reason<Rule>(R"({"name":"n"})"), "missing field `action`"},
      {reason<Rule>("true"), "invalid type: boolean `true`, expected struct Rule"},
      {reason<Rule>(R"({"name":"n","action":"move","target":["x"]})"), "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(ArgumentRecords, DefaultsAndForms) {
  // Has just the five required fields. Absent texts become empty strings, absent lists become
  // empty, and absent optional fields stay without a value.
  auto draft = read_argument_text<OutgoingDraft>(R"({"accountId":1,"to":"a","subject":"s","html":"h","sendAt":9})");
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(draft->cc, "");
  EXPECT_EQ(draft->bcc, "");
  EXPECT_FALSE(draft->in_reply_to);
  EXPECT_FALSE(draft->references);
  EXPECT_TRUE(draft->attachments.empty());
  EXPECT_FALSE(draft->forwarded);
  EXPECT_TRUE(draft->inline_images.empty());
  EXPECT_EQ(draft->send_at, 9);

  // A null imap and an absent smtp come out the same: no server.
  auto account = read_argument_text<NewAccount>(R"({"address":"a","displayName":"b","password":"c","imap":null})");
  ASSERT_TRUE(account);
  EXPECT_FALSE(account->imap);
  EXPECT_FALSE(account->smtp);

  // In the array form null holds the place of the second field, so 5 still lands in reply_id.
  // Leaving it out would shift the rest, and "[3]" alone is refused in the table above.
  auto defaults = read_argument_text<SignatureDefaults>("[3, null, 5]");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->account_id, 3);
  EXPECT_FALSE(defaults->new_id);
  EXPECT_EQ(defaults->reply_id, 5);

  auto filters = read_argument_text<SearchFilters>("{}");
  ASSERT_TRUE(filters);
  EXPECT_FALSE(filters->account_id);
  // Unset is not the same as false: without the key there is no filter on attachments.
  EXPECT_FALSE(filters->has_attachment);
  EXPECT_EQ(filters->date, "");

  // Undeclared keys (snake_case ones too) are skipped, also when repeated; a declared key given
  // twice is refused.
  EXPECT_EQ(reason<Rule>(R"({"name":"first","action":"read","name":"second"})"), "duplicate field `name`");
  auto rule = read_argument_text<Rule>(R"({"name":"first","action":"read","from_contains":"x","from_contains":"y"})");
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->name, "first");
  // The text says nothing about enabled, so a new rule starts switched on.
  EXPECT_TRUE(rule->enabled);
  // The snake_case key is not the declared name, so neither "x" nor "y" reaches the field, and
  // giving it twice is no error.
  EXPECT_EQ(rule->from_contains, "");

  // An empty image is a valid text, whereas the table above refuses null for the same field. The
  // absent id reads as 0.
  auto signature = read_argument_text<Signature>(R"({"name":"n","html":"h","image":""})");
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->id, 0);
  EXPECT_EQ(signature->image, "");

  // Combines the lenient parts: keys in any order, an unknown key, port 0, and a variant written
  // as a map with its name as the single key and null as the value.
  auto server = read_argument_text<ServerSettings>(
      R"({"username":"u","security":{"starttls":null},"port":0,"host":"h","extra_key":1})");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->security, Security::Starttls);
  // The writer uses its own key order and the plain string form of the variant, and it writes null
  // for the missing server instead of dropping the key.
  EXPECT_EQ(account_settings_to_json({*server, std::nullopt, false}),
            R"({"imap":{"host":"h","port":0,"security":"starttls","username":"u"},"smtp":null,"oauth":false})");
  // 65535 is the highest port that fits, next to the 65536 refused above.
  EXPECT_TRUE(read_argument_text<ServerSettings>(R"(["h",65535,"none","u"])"));
}

TEST(ArgumentRecords, WrongTypeIsReportedBeforeAnAbsentField) {
  // The password is missing too, but a wrong type is known as soon as its field is read, while an
  // absence is certain only at the end of the object.
  EXPECT_EQ(reason<NewAccount>(R"({"address":5,"displayName":"b"})"), "invalid type: integer `5`, expected a string");
}

TEST(StoredTexts, AccountSettingsColumn) {
  // A column holding "{}" is valid and means no servers and no oauth. Written back, it has all
  // three keys, so the text changes even though the settings do not.
  auto empty = read_account_settings("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->imap);
  EXPECT_FALSE(empty->oauth);
  EXPECT_EQ(account_settings_to_json(*empty), R"({"imap":null,"smtp":null,"oauth":false})");

  // Whatever order the text had, the writer puts port second and username last.
  auto read =
      read_account_settings(" {\"smtp\":{\"username\":\"u\",\"port\":465,\"host\":\"h\",\"security\":\"tls\"}}\n");
  // The space before the object and the newline after it are allowed; other text after the end is
  // refused, as the first case below shows.
  ASSERT_TRUE(read);
  EXPECT_EQ(account_settings_to_json(*read),
            R"({"imap":null,"smtp":{"host":"h","port":465,"security":"tls","username":"u"},"oauth":false})");

  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"{} x", "trailing characters at line 1 column 4"},
      {R"({"oauth":true,"oauth":false})", "duplicate field `oauth` at line 1 column 21"},
      {R"({"imap":{"host":"h"}})", "missing field `port` at line 1 column 20"},
      {"{\n\"imap\": {\"host\":\"h\",\"port\":-1}}", "invalid value: integer `-1`, expected u16 at line 2 column 29"},
      {R"("text")", "invalid type: string \"text\", expected struct AccountSettings at line 1 column 6"},
      {"{\"imap\":", "EOF while parsing a value at line 1 column 8"},
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    auto outcome = read_account_settings(c.text);
    ASSERT_FALSE(outcome) << c.text;
    EXPECT_EQ(outcome.error(), c.expected) << c.text;
  }
  // The array form works for stored text too, in the order imap, smtp, oauth.
  EXPECT_TRUE(read_account_settings("[null,null,true]"));
}

TEST(StoredTexts, DraftContentAndUnsubscribe) {
  auto draft =
      read_draft_content(R"({"subject":"Hi","attachments":["/tmp/a"],"composerMode":"reply","inReplyTo":null})");
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(draft->subject, "Hi");
  EXPECT_EQ(draft->attachments, std::vector<std::string>{"/tmp/a"});
  auto twice = read_draft_content(R"({"subject":"a","subject":"b"})");
  ASSERT_FALSE(twice);
  // A repeated key is refused instead of the last one winning. Column 24 is the closing quote of
  // the second "subject".
  EXPECT_EQ(twice.error(), "duplicate field `subject` at line 1 column 24");

  auto unsubscribe = read_unsubscribe(R"({"mailto":"mailto:u@example.org"})");
  ASSERT_TRUE(unsubscribe);
  EXPECT_FALSE(unsubscribe->https);
  EXPECT_FALSE(unsubscribe->one_click);
  // Writes a record without mailto and reads it back, so the writer's form of a missing address
  // must be one that the reader accepts.
  auto round_trip = read_unsubscribe(unsubscribe_to_json(Unsubscribe{"https://x.example/u?a=1", std::nullopt, true}));
  ASSERT_TRUE(round_trip);
  EXPECT_EQ(round_trip->https, "https://x.example/u?a=1");
  EXPECT_TRUE(round_trip->one_click);
  // An empty text is not an empty record: it is refused just like a value of the wrong type.
  EXPECT_FALSE(read_unsubscribe(""));
  EXPECT_FALSE(read_unsubscribe("5"));
}

TEST(JsonText, EscapesAndNumbers) {
  auto value = parse_json_text(R"(["\u00e9\ud83d\ude00\n", -9223372036854775808, 18446744073709551615, 1e3])");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->items[0].text, "\xC3\xA9\xF0\x9F\x98\x80\n");
  // The kinds depend on how a number is written and what it fits: the lowest 64-bit signed value
  // is Signed, the highest unsigned one is Unsigned, and 1e3 is Float although it equals 1000.
  EXPECT_EQ(value->items[1].kind, JsonValue::Kind::Signed);
  EXPECT_EQ(value->items[2].kind, JsonValue::Kind::Unsigned);
  EXPECT_EQ(value->items[3].kind, JsonValue::Kind::Float);
  // Half of a surrogate pair names no character, so it is refused rather than replaced.
  EXPECT_FALSE(parse_json_text(R"(["\ud83d"])"));
  // The byte 0x01 stands raw inside the string here; JSON allows control characters there only as
  // escapes.
  EXPECT_FALSE(parse_json_text("[\"a\x01\"]"));
  EXPECT_FALSE(parse_json_text("[1,]"));
  EXPECT_FALSE(parse_json_text("01"));
}

}  // namespace
}  // namespace larkpost::ipc

// Address suggestions and the record of addresses used.
#include "read_fixture.h"

#include "store/contacts.h"

namespace larkpost::testing {
namespace {

using std::vector;

// Suggestions are asked for through the command, while uses are recorded by calling the store
// function directly. Both work on the contacts table, which contact() fills and stored() reads
// back.
class Contacts : public MailStore {
 protected:
  // Writes the row as given, past record_contact_use() and its lower-casing, so tests pass
  // addresses in lower case.
  void contact(const std::string& address, const std::string& name, int64_t uses, std::optional<int64_t> last_used) {
    exec("INSERT INTO contacts (address, name, use_count, last_used) VALUES (?1, ?2, ?3, ?4)", address, name, uses,
         last_used);
  }

  vector<std::string> suggested(const std::string& typed) {
    // Dumping the typed text as a JSON string adds the quotes and escapes it needs, so any input
    // makes valid arguments.
    auto answer = call("suggest_contacts", R"({"typed":)" + nlohmann::json(typed).dump() + "}");
    EXPECT_TRUE(answer.ok) << answer.text;
    vector<std::string> out;
    // The text of a rejected call is a plain message, and parsing it as JSON would throw.
    if (answer.ok)
      for (const auto& c : nlohmann::json::parse(answer.text)) out.push_back(c["address"].get<std::string>());
    return out;
  }

  struct Stored {
    std::string name;
    int64_t uses = 0;
    std::optional<int64_t> last_used;
    bool operator==(const Stored&) const = default;
  };

  vector<std::pair<std::string, Stored>> stored() {
    auto db = state_->db.lock();
    // Sorted by address, so the expected lists don't depend on the order of insertion.
    auto rows = db->query_all("SELECT address, name, use_count, last_used FROM contacts ORDER BY address",
                              [](const db::Row& r) {
                                return std::pair(r.text(0), Stored{r.text(1), r.int64(2), r.opt_int64(3)});
                              });
    if (!rows) {
      ADD_FAILURE() << rows.error();
      return {};
    }
    return *rows;
  }

  void record(const std::string& name, const std::string& address, int64_t count, int64_t time) {
    // Held for this one call, so that stored() can take the lock afterwards.
    auto db = state_->db.lock();
    auto done = store::record_contact_use(*db, name, address, count, time);
    EXPECT_TRUE(done) << done.error();
  }
};

TEST_F(Contacts, SuggestsByAddressOrNameMostUsedFirst) {
  contact("john.smith@example.org", "John Smith", 5, 100);
  contact("jo@example.net", "", 9, 50);
  contact("ann@example.com", "Ann", 20, 10);
  contact("fifty50@example.com", "", 1, std::nullopt);
  contact("older@example.com", "Tie", 3, 10);
  contact("never@example.com", "Tie", 3, std::nullopt);
  contact("newer@example.com", "Tie", 3, 20);
  EXPECT_EQ(suggested("jo"), (vector<std::string>{"jo@example.net", "john.smith@example.org"}));
  // The address has a dot where the typed text has a space, so this match can only come from the
  // name, with case ignored.
  EXPECT_EQ(suggested("JOHN s"), (vector<std::string>{"john.smith@example.org"}));
  // % and _ are dropped, not wildcards.
  EXPECT_EQ(suggested("50%"), (vector<std::string>{"fifty50@example.com"}));
  // Without the underscore this is "50". As a wildcard it would ask for a character between 5 and
  // 0, and nothing would match.
  EXPECT_EQ(suggested("5_0"), (vector<std::string>{"fifty50@example.com"}));
  // Dropping the only character leaves an empty text, which matches every contact.
  EXPECT_EQ(suggested("%"), suggested(""));
  // Equal counts: the most recent use first, never used last.
  EXPECT_EQ(suggested("tie"), (vector<std::string>{"newer@example.com", "older@example.com", "never@example.com"}));
  // Makes 12 contacts with the 7 above, more than the 8 that one answer holds.
  for (int i = 0; i < 5; ++i) contact("more" + std::to_string(i) + "@example.org", "", 0, 0);
  const auto all = suggested("");
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all.front(), "ann@example.com");
  EXPECT_EQ(
      call("suggest_contacts", R"({"typed":"j"})"),
      resolved(R"([{"name":"","address":"jo@example.net"},{"name":"John Smith","address":"john.smith@example.org"}])"));
}

TEST_F(Contacts, RecordingUsesAddsToOneLowerCaseRowPerAddress) {
  record("Bob", "Bob@Example.org", 1, 100);
  EXPECT_EQ(stored(), (vector<std::pair<std::string, Stored>>{{"bob@example.org", {"Bob", 1, 100}}}));
  // An empty name keeps the stored one; an earlier time still becomes the last use.
  record("", "bob@example.org", 2, 50);
  // The count adds up, 1 + 2 = 3, while the time is simply replaced: 50 takes the place of 100.
  EXPECT_EQ(stored(), (vector<std::pair<std::string, Stored>>{{"bob@example.org", {"Bob", 3, 50}}}));
  record("Robert", "BOB@example.org", 1, 70);
  EXPECT_EQ(stored(), (vector<std::pair<std::string, Stored>>{{"bob@example.org", {"Robert", 4, 70}}}));
  // A name that is only the address is no name.
  record("carl@example.org", "carl@example.org", 5, 1);
  record("Carl", "carl@example.org", 1, 2);
  record("carl@example.org", "carl@example.org", 1, 3);
  // No at sign: no address, and no failure.
  record("Nobody", "nobody", 1, 1);
  // Carl's uses add up to 5 + 1 + 1 = 7, and the third call, whose name is the address, leaves
  // "Carl" in place.
  EXPECT_EQ(stored(), (vector<std::pair<std::string, Stored>>{{"bob@example.org", {"Robert", 4, 70}},
                                                              {"carl@example.org", {"Carl", 7, 3}}}));
}

}  // namespace
}  // namespace larkpost::testing

/*
 * Turns school lists and terminal facts into outbox items (a kind, a key and JSON content), and
 * later reads them back and writes them to the shared store. The writing and reading functions
 * mirror each other: the school or uuid travels as the key, the rest in the content.
 * send_outgoing() stores lists one by one and a batch's facts together.
 */
#include "lib/shared/outgoing.h"

#include <nlohmann/json.hpp>

#include "lib/logger.h"
#include "lib/shared/pg_connection.h"

namespace {

constexpr const char* FACTS = "facts";

// Queued items keep these texts across restarts: after a change, those already queued would no
// longer be recognised and would be dropped.
const char* kind_text(SchoolListKind kind) {
  return kind == SchoolListKind::roster ? "roster" : "ranges";
}

// By default dump() throws on text that is not valid UTF-8; with `replace` the bad bytes become
// U+FFFD and the item can still be queued.
std::string dump(const nlohmann::json& object) {
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

ServiceJournal::Outgoing school_list_outgoing(SchoolListKind kind, const SchoolList& list) {
  return {kind_text(kind), list.school,
          dump({{"content", list.content},
                {"technician", list.technician},
                {"workstation", list.workstation}})};
}

ServiceJournal::Outgoing facts_outgoing(const SharedTerminalFacts& facts) {
  nlohmann::json content = nlohmann::json::object();
  for (const auto& [name, field] : FACTS_FIELDS) {
    if (field != &SharedTerminalFacts::uuid)  // the item's key
      content[name] = facts.*field;
  }
  return {FACTS, facts.uuid, dump(content)};
}

namespace {

// An item's facts or school list as the store takes them; throws nlohmann::json::exception
// when its content cannot be read.
SharedTerminalFacts read_facts(const ServiceJournal::Outgoing& item) {
  const auto content = nlohmann::json::parse(item.content);
  SharedTerminalFacts f;
  f.uuid = item.key;
  for (const auto& [name, field] : FACTS_FIELDS) {
    // at() throws when a name is missing and get() when its value is not a string, so facts are
    // read whole or not at all.
    if (field != &SharedTerminalFacts::uuid)
      f.*field = content.at(name).get<std::string>();
  }
  return f;
}

SchoolList read_list(const ServiceJournal::Outgoing& item) {
  const auto content = nlohmann::json::parse(item.content);
  SchoolList list;
  list.school = item.key;
  list.content = content.at("content").get<std::string>();
  list.technician = content.at("technician").get<std::string>();
  list.workstation = content.at("workstation").get<std::string>();
  return list;
}

}  // namespace

void send_outgoing(ServiceJournal& journal, PgConnection& connection, std::size_t batch) {
  // Each item of a batch must be reported to the journal before the next one is fetched, or the
  // same items would come back.
  for (auto items = journal.outgoing(batch); !items.empty(); items = journal.outgoing(batch)) {
    std::vector<SharedTerminalFacts> facts;
    std::vector<const ServiceJournal::Outgoing*> facts_items;
    for (const auto& item : items) {
      const bool roster = item.kind == kind_text(SchoolListKind::roster);
      const bool ranges = item.kind == kind_text(SchoolListKind::ranges);
      try {
        if (item.kind == FACTS) {
          // Read before either list grows: if this throws, the item joins neither and is dropped
          // below as unreadable.
          facts.push_back(read_facts(item));
          facts_items.push_back(&item);
          continue;
        }
        if (roster || ranges) {
          // A PgError is not caught here: it leaves the function before the item is marked as
          // sent.
          put_school_list(connection, roster ? SchoolListKind::roster : SchoolListKind::ranges,
                          read_list(item));
        } else {
          logger.warning("共享记录：待同步的" + item.kind + "[" + item.key + "]无法识别，已丢弃");
        }
      } catch (const nlohmann::json::exception& e) {
        logger.warning("共享记录：无法读取待同步的" + item.kind + "[" + item.key + "]，已丢弃：" +
                       e.what());
      }
      journal.sent_outgoing(item);
    }
    // Facts are marked only after this returns. If it throws, they all stay queued, though the
    // batch's lists are already marked.
    put_terminal_facts(connection, facts);
    for (const auto* item : facts_items)
      journal.sent_outgoing(*item);
  }
}

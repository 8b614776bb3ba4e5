#pragma once

#include <cstddef>

#include "lib/fleet/service_journal.h"
#include "lib/shared/school_lists.h"
#include "lib/shared/terminal_facts_store.h"

class PgConnection;

// What a tool queues for the shared store besides the journal's entries, in the
// journal's outbox (offline first: kept across restarts until the store has it).

// A school's roster or ranges, replacing what the store has for that school.
ServiceJournal::Outgoing school_list_outgoing(SchoolListKind kind, const SchoolList& list);
// A terminal's facts.
ServiceJournal::Outgoing facts_outgoing(const SharedTerminalFacts& facts);

// Sends what the outbox holds, `batch` at a time, each item removed once the store has
// it (an item replaced meanwhile stays for the next round); an item the tool cannot
// read (written by a later version, say) is dropped with a warning rather than hold up
// the rest. Throws PgError (the items not sent stay) or JournalError.
void send_outgoing(ServiceJournal& journal, PgConnection& connection, std::size_t batch);

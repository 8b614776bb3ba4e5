#pragma once

class PgConnection;

// The shared store's tables, made and brought up to date by the tool itself: numbered
// migrations, each run once, in one transaction under an advisory lock (two tools
// starting at once wait for each other; the second finds the work done). A store already
// up to date is only read, which a technician's role may do; making or migrating it
// needs the administrator's. With `roles`, the migration also makes the role
// "campus_writer" (no login: technicians' logins are granted it) that may read the
// journal and add entries, but neither change nor delete one, nor name another writer.
// Throws PgError.
void migrate_shared_store(PgConnection& connection, bool roles = false);

// The newest schema version this tool knows.
int shared_schema_version();

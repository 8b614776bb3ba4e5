#pragma once

#include <string>
#include <string_view>

// `text` with the value of every secret it names masked as "******": a value after a
// name that holds "pass", "secret" or "token" (in any case) in the forms that logs and
// command lines use: `name=value`, `name: value`, `"name": "value"` and an intent's
// `--es name value`; and of a "cmdb_id" value, all after its first "_" (the init sends the
// CMDB ID, the school and the pass code joined by "_"). Lines that name no secret stay
// as they are.
std::string redact_secrets(std::string_view text);

#pragma once

#include <string>
#include <string_view>

// `text` with the value of every secret it names masked as "******": the value after a
// name that holds "pass", "secret", "token", "psk", "pwd", "credential", "apikey",
// "private_key" or "authorization" (in any case), in every form Android and logs print
// it: `name=value` and `name: value` (a bare value runs to the line's end or to the next
// pair), getprop's `[name]: [value]`, JSON's `"name": value` (escaped inside a text
// too; strings, numbers, objects), XML's `<string name="…">value</string>` and an
// intent's `--es name value`; the password of a URL's `user:password@`; and of a
// "cmdb_id" value, all after its first "_" (the init sends the CMDB ID, the school and
// the pass code joined by "_"). Lines that name no secret stay as they are.
std::string redact_secrets(std::string_view text);

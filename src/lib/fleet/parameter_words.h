#pragma once

#include <string>
#include <string_view>

// A journal entry's parameters (a JSON object, secrets masked) as a technician reads
// them: "项目：plavet，渠道：kestrum，设备类型：rk", each name in words, empty values left
// out, what a deploy installed listed by package and versionCode. A text that is no JSON
// object is given back as it is.
std::string parameters_in_words(std::string_view parameters);

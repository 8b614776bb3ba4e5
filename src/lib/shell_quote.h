#pragma once

#include <string>

// One argument for the terminal's POSIX shell: the value in single quotes, each single
// quote inside written as '\'' (close, escaped quote, reopen). Nothing inside is then
// special to the shell: blanks, $, `, ;, |, line feeds and non-ASCII all stay as they are.
std::string shell_quote(const std::string& value);

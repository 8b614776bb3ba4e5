#pragma once

#include <string>
#include <vector>

// The program's arguments after its name, as UTF-8 like every other text of the
// program. Windows hands main() its arguments in the user's code page, so there they
// are taken from the wide command line instead.
std::vector<std::string> program_arguments(int argc, char** argv);

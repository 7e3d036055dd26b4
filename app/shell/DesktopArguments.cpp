#include "app/shell/DesktopArguments.h"

namespace korvane {

bool isInstanceCheckOnly(int argc, const char* const* argv) {
    if (argc < 2 || argv[1] == nullptr) return false;
    const char* argument = argv[1];
    // Compared by hand: the C libraries of the two systems spell a caseless compare differently.
    return argument[0] == '-' && (argument[1] == 'i' || argument[1] == 'I') && argument[2] == '\0';
}

}  // namespace korvane

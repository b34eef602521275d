// kvdtables: the table engine on the command line, for administrators, installers and scripts.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Verbs.h"

namespace {

std::vector<kvd::tool::Verb> allVerbs() {
    auto verbs = kvd::tool::tableVerbs();
    auto index = kvd::tool::indexVerbs();
    // The order here is the order of the usage listing, and main runs the first verb whose name
    // matches.
    verbs.insert(verbs.end(), index.begin(), index.end());
    return verbs;
}

// Returns the status it is given, so the caller can print and exit in one step: stdout with 0 when
// help was asked for, stderr with 2 after a mistake.
int usage(FILE* out, int status) {
    std::fprintf(out, "usage: kvdtables VERB ARGUMENTS\n       kvdtables --version\n");
    for (const auto& verb : allVerbs())
        std::fprintf(out, "  kvdtables %s %s\n", verb.name, verb.usage);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage(stderr, 2);
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
        return usage(stdout, 0);
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("kvdtables %s\n", KVD_VERSION);
        return 0;
    }
    for (const auto& verb : allVerbs()) {
        // The name must match exactly, letter case included. With no arguments after the verb,
        // argv + 2 equals argv + argc and the verb gets an empty list.
        if (std::strcmp(argv[1], verb.name) == 0)
            return verb.run(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "kvdtables: unknown verb '%s'\n", argv[1]);
    return usage(stderr, 2);
}

// The verbs of kvdtables. Each runs with the arguments after its name and returns the exit
// status; errors go to stderr as one line naming the file.
#pragma once

#include <string>
#include <vector>

namespace kvd::tool {

struct Verb {
    const char* name;
    const char* usage;  // one line: the arguments after the verb
    int (*run)(const std::vector<std::string>& args);
};

std::vector<Verb> tableVerbs();  // create, append, dump
std::vector<Verb> indexVerbs();  // index, seek, check, reindex

}  // namespace kvd::tool

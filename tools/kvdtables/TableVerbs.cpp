#include "Verbs.h"

namespace kvd::tool {
std::vector<Verb> tableVerbs() { return {}; }
}  // namespace kvd::tool

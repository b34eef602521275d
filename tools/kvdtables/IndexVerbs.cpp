#include "Verbs.h"

namespace kvd::tool {
std::vector<Verb> indexVerbs() { return {}; }
}  // namespace kvd::tool

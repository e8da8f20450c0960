// What a shared object offers and needs, as the dynamic linker sees it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vtest {

// The names it defines, without the linker's own markers (_init, _end and
// the like); nullopt if nm fails.
std::optional<std::vector<std::string>> exported_names(const std::string &lib);

// The libraries it needs, from its dynamic section.
std::vector<std::string> needed_libraries(const std::string &lib);

}  // namespace vtest

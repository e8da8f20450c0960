// Why a #! script can't be executed, in words the user can act on: the
// kernel only says "No such file or directory" when its interpreter isn't
// there, and a script saved with DOS line ends names an interpreter whose
// name ends in a carriage return.
#pragma once

#include <string>

namespace vellcli {

// "" when path is no #! script or its interpreter line looks runnable.
std::string script_fault(const std::string &path);

}  // namespace vellcli

// Where the build put the programs the tests start, and the source tree whose
// scripts they run. One generated file holds the paths, so the test sources
// compile alike in every checkout and a compiler cache serves them all.
#pragma once

#include <string>

namespace zelto::testing::build {

std::string sourceRoot();
std::string helper();           // zelto-helper
std::string fakeMeetingApp();   // the stand-in call application
std::string bluezRingStandin(); // the stand-in BlueZ with its ring

} // namespace zelto::testing::build
